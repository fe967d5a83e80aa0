// The process and its environment: arguments, executable path, variables.
//
// `argc`/`argv` are stored by the process entry on its first entry and read
// by `getCommandArgs`.  Every failure is a VtError whose position names the
// raising operation.
#ifndef SYSINFO_H
#define SYSINFO_H

#include <new>
#include <string>

#include "tstrings.h"

namespace SysInfo {

extern int argc;
extern char** argv;

// Any value other than ExcludeProgramName behaves like IncludeProgramName.
enum CommandArgProgramNameMode : int { IncludeProgramName = 0, ExcludeProgramName = 1 };

// argv from index 0 or 1, without the arguments that begin with "-psn_".
tstring_array getCommandArgs(CommandArgProgramNameMode mode = ExcludeProgramName);

// Absolute path of the running executable, one level of symbolic link
// followed; or, once `setProcessModulePath` named one, of that executable.
std::string getProcessModulePath();

// A tool that runs the start-up sequence for a bundle's launcher other than
// itself (the check) names that launcher here, so that every part of the
// sequence derives the bundle from it.  An empty path names no executable:
// getProcessModulePath then raises.
void setProcessModulePath(const std::string& path);

// The link text of `path` if it is a symbolic link, else `path` itself.
std::string getRealPath(std::string path);

// Never raises: `defValue` when the variable is unset.
std::string getEnvVariable(const std::nothrow_t&, const std::string& name,
                           const std::string& defValue);
// Raises when the variable is unset.
std::string getEnvVariable(const std::string& name);
bool isEnvVariableSet(const std::string& name);
void setEnvVariable(const std::string& name, const std::string& value);

} // namespace SysInfo

#endif
