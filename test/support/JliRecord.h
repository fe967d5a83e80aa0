// Reads back the file in which the stand-in runtime library (jli_recorder.c)
// writes down its JLI_Launch calls, one `JliCall` per call in file order.
// A malformed file raises std::runtime_error naming the line.
#ifndef JLIRECORD_H
#define JLIRECORD_H

#include <map>
#include <optional>
#include <string>
#include <vector>

// A string parameter as JLI_Launch saw it; nullopt for a null pointer.
typedef std::optional<std::string> JliString;

struct JliCall {
    int depth = 0;                    // 1, or 2 for a call from a re-entry
    int argc = -1;
    std::vector<JliString> argv;      // argv[0] .. argv[argc], terminator included
    int jargc = -1;
    bool jargvNull = false;
    int appclassc = -1;
    bool appclassvNull = false;
    JliString fullversion;
    JliString dotversion;
    JliString pname;
    JliString lname;
    int javaargs = -1;
    int cpwildcard = -1;
    int javaw = -1;
    int ergo = -1;
    std::map<std::string, JliString> env;   // the variables it was asked to report
    std::optional<int> nestedResult;        // what the re-entered main returned
    std::string nestedError;

    // argv[0] .. argv[argc - 1], with "<null>" for a null slot.
    std::vector<std::string> args() const;
    // The twelve parameters after argc and argv in one line, as
    // `jargc=0 jargv=null ... fullversion="" ... ergo=0`; strings quoted,
    // null pointers "null".
    std::string fixedParameters() const;
};

std::vector<JliCall> readJliRecord(const std::string& path);

// A string as the stand-in libraries write it (RecordedString.h).
JliString decodeRecordedString(const std::string& text);

#endif
