// The process and its environment: arguments, executable path, variables.
//
// `argc`/`argv` are stored by the process entry on its first entry and read
// by `getCommandArgs`.  Every failure is a VtError whose position names the
// raising operation.  The executable-path functions are the macOS part; the
// environment functions are the Unix part.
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
// followed.
std::string getProcessModulePath();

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
