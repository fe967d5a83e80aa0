// The start-up cache: what a bundle's JVM gets so that it starts from a
// cache of the application's loaded classes, and how the launcher knows
// which cache file belongs to which launch.
//
// This module decides; it touches no file.  StartupCacheRun puts the
// decisions to use at launch, with the key (StartupCacheKey), the files of
// the cache folder (CacheKeyFiles, CacheFiles, StartupCacheFolder) and the
// process that creates an AOT cache (StartupCacheCreator).
//
// - The setting: "app.startupcache" in [Application], "on" (the runtime's
//   best mechanism), "class-data-archive" (that mechanism even where the
//   AOT cache exists, for applications that break under it) or "off".  No
//   property, or any other value, is off: the launch is exactly one without
//   a cache.
// - The mechanism follows the runtime's `release` file: the AOT cache from
//   feature version 25 on; the class-data archive on 17 to 24 (and on 25+
//   when asked for) when the runtime has its base archive; none otherwise.
//   No cache either when the JVM's own options (the configuration's and
//   those of the JVM's environment variables) already choose sharing, an
//   archive or AOT option, or a heap layout that a cache cannot serve.
// - The key: a text naming everything a cache depends on
//   (StartupCacheKey).  Its name, 32 hex digits of two 64-bit FNV-1a hashes,
//   names the key's files; the whole text is kept beside the cache and
//   compared, so a hash collision can never pick another key's cache.
// - The options: every JVM option the cache adds is one the runtime's
//   version knows, and each run silences only the cache's own log
//   categories, so that what the application prints stays the same.
#ifndef STARTUPCACHE_H
#define STARTUPCACHE_H

#include <string>
#include <vector>

#include "CfgFile.h"
#include "tstrings.h"

namespace StartupCache {

enum class Setting { Off, On, ClassDataArchive };
enum class Mechanism { None, AotCache, ClassDataArchive };

// The values of the property.
extern const char* const settingOn;
extern const char* const settingOff;
extern const char* const settingClassDataArchive;

// Off for a configuration without the property; `unknown` is set when the
// property holds a value that is none of the three (then also Off).
Setting settingOf(const CfgFile& cfg, bool* unknown = nullptr);

// The value of JAVA_VERSION in the text of a runtime's `release` file,
// without its quotes; empty when the file has none.
std::string releaseVersion(const std::string& releaseText);
// The feature version of a version text ("25.0.3" 25, "1.8.0_412" 8), 0
// when it does not begin with a number.
int featureVersion(const std::string& version);

struct Runtime {
    std::string home;      // real path
    std::string version;   // JAVA_VERSION, empty when unknown
    bool hasBaseArchive = false;
};

struct Choice {
    Mechanism mechanism = Mechanism::None;
    std::string why;   // why there is none
};

// `jvmOptions` are the options the JVM gets without a cache, the
// environment's included.
Choice choose(Setting setting, const Runtime& runtime, const tstring_array& jvmOptions);

const char* mechanismName(Mechanism mechanism);
// The cache file's suffix for `mechanism`.
const char* cacheSuffix(Mechanism mechanism);
// The first bytes of a cache file of `mechanism`, as the runtime writes
// them (little-endian magic number).
unsigned int cacheMagic(Mechanism mechanism);

// The 32 hex digits that name the key's files.
std::string keyName(const std::string& keyText);
// The name of the cache folder of the bundle at `rootDir` (a real path):
// its executable's name and a hash of that path.
std::string bundleFolderName(const std::string& rootDir, const std::string& executablePath);

// The JVM options of a start that uses the cache `file`, one that records
// into `tmpFile` (the AOT configuration, or the archive dumped at exit), and
// the launch that creates the AOT cache `tmpCache` from `configuration`.
tstring_array useOptions(Mechanism mechanism, const Runtime& runtime, const std::string& file);
tstring_array recordOptions(Mechanism mechanism, const Runtime& runtime,
                            const std::string& tmpFile);
tstring_array createOptions(const std::string& configuration, const std::string& tmpCache);

// The configuration's options for starts that use a cache
// ([AppCDSJavaOptions]) and for those that record one
// ([AppCDSGenerateCacheJavaOptions]).
tstring_array cacheJavaOptions(const CfgFile& cfg);
tstring_array recordJavaOptions(const CfgFile& cfg);

// The class-path and module-path entries that `jvmOptions` name, in order,
// as the JVM gets them: a "dir/*" class-path entry is not expanded here.
struct PathEntry {
    std::string path;
    bool modulePath = false;
};
std::vector<PathEntry> pathEntries(const tstring_array& jvmOptions);

} // namespace StartupCache

#endif
