// The key of a start-up cache: a text naming everything a cache depends on,
// gathered from a launch request and the files it names.  It reads the
// runtime's `release` file and looks at files (CacheFiles), and writes
// nothing.
//
// The text holds the runtime's real home, version, JVM library and module
// image (size and modification time), the mechanism, the exact JVM options,
// the options of the JVM's environment variables, every class-path and
// module-path entry by real path with its size and modification time (the
// JARs of a "dir/*" entry and of a module folder one by one), and the
// application's version; each field is "<name> <length>:<value>" on a line
// of its own, so that no value can pass for another field.
#ifndef STARTUPCACHEKEY_H
#define STARTUPCACHEKEY_H

#include <cstddef>
#include <string>

#include "CacheFiles.h"
#include "CfgFile.h"
#include "StartupCache.h"
#include "tstrings.h"

class Jvm;

namespace StartupCache {

struct Inputs {
    Runtime runtime;
    tstring_array options;      // the JVM options of the key
    tstring_array envOptions;   // the environment's, split at blanks
    std::string envText;        // the environment's, for the key
};

// What the key of `jvm` is made of; its last `appArgCount` arguments are
// the application's.
Inputs gatherInputs(const Jvm& jvm, std::size_t appArgCount);

// The longest key: its stamp, a line of the cache file's facts (five
// numbers, well within the 4 KB left) and then the key, must be read back
// whole by a later start.
const std::size_t maximumKeySize = CacheFiles::maximumTextSize - 4096;

// The key's text, or empty with `why` set when the entries keep a cache
// from being sound (a class-path entry that is a folder), or when it is
// longer than `maximumKeySize`.
std::string makeKeyText(const Inputs& in, Mechanism mechanism, const CfgFile& cfg,
                        std::string& why);

} // namespace StartupCache

#endif
