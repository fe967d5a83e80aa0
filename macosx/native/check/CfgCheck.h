// A launcher configuration file checked for what the launcher accepts
// without a word and what usually is a mistake.
//
// The file is loaded with the launcher's own parser and an observer, and
// expanded with the launcher's macro map, so the model checked is the one
// the launcher builds.  Warnings name the file and the line: a dropped line
// (before the first section, unknown section, unknown key, blanks around a
// key), a carriage return at a line end, a later block of a section that
// loses properties of an earlier one, a property that the launcher reads
// in another section, a value whose macros do not settle; and, on the
// expanded model, a class-path or module-path entry, main JAR or splash
// file that does not exist (relative paths against the current directory,
// as the JVM takes them), and no main JAR, module or class at all (line 0:
// the file as a whole).  Nothing raises: a file that does not load gives
// the warnings found up to the failure and no model.
#ifndef CFGCHECK_H
#define CFGCHECK_H

#include <optional>
#include <string>
#include <vector>

#include "CfgFile.h"

struct Warning {
    std::string file;
    long long line;       // 0: the file as a whole
    std::string kind;     // a fixed name for scripts, such as "unknown-key"
    std::string message;
};

namespace CfgCheck {

struct Result {
    std::vector<Warning> warnings;     // by line, whole-file ones last
    std::optional<CfgFile> expanded;   // the model the launcher reads
};

Result check(const std::string& path, const CfgFile::Macros& macros);

} // namespace CfgCheck

#endif
