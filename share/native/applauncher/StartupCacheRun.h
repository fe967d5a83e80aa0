// The start-up cache at launch: finds the cache of a launch request's key
// in the user's cache folder and puts it to use, or has one made.
//
// `prepare` runs once per process, after the `Jvm` is complete and before it
// is launched.  With the setting off it reads nothing but the configuration,
// and the `Jvm` is untouched.  Otherwise, in order:
//
// - The runtime's home (the folder above the real path of its launcher
//   library, where the JVM itself finds its home), its `release` file and
//   base archive decide the mechanism (StartupCache::choose).  A bundle at a
//   path the system chose for a quarantined download uses no cache.
// - The key (StartupCacheKey) names the key's files (CacheKeyFiles) in the
//   platform's per-user folder of the bundle (StartupCacheFolder).  A folder
//   that another user can change (CacheFiles::folderProblem), or whose path
//   holds the runtime's separator of paths, is neither used nor written.
// - A cache is used only when it is the very file stamped for the key.  A
//   start that uses it leaves a marker that its normal exit removes, and
//   that its abort (how the runtime ends a crash, whatever the fault)
//   renames: a crash marker whose start is gone means a crash with the
//   cache, which is dropped and the key marked bad; a plain marker whose
//   start is gone was killed from outside, and only the marker goes.
// - Without a usable cache, the one start that takes the key's lock records:
//   the class-data archive is dumped at exit into a temporary file and
//   renamed into place by the same process; the AOT configuration is
//   recorded at exit, and a detached process (StartupCacheCreator) creates
//   the cache from it and puts it into place.  A trainer needs a writable
//   folder with room and a file size limit above that room; other starts
//   start normally.
//
// Nothing here changes what the application prints or its exit status:
// every failure only means a start without the cache, traced with
// VANTREL_DEBUG=true.
#ifndef STARTUPCACHERUN_H
#define STARTUPCACHERUN_H

#include <string>

#include "CfgFile.h"
#include "StartupCache.h"

class Jvm;

namespace StartupCache {

enum class State { None, Valid, Stale, BeingMade, Disabled };
const char* stateName(State state);

// What a launch decides about the cache.
struct Report {
    bool configured = false;       // the configuration has the property
    Setting setting = Setting::Off;
    bool unknownSetting = false;   // a value that is none of the three
    Mechanism mechanism = Mechanism::None;
    std::string folder;
    std::string cacheFile;
    State state = State::Disabled;
    std::string why;               // with Disabled: why; otherwise what happens
};

// Inspect decides and looks, changing nothing on disk and not the `Jvm`.
// Create, in the process that creates the AOT cache, gives the `Jvm` the
// options that create the one the task names, and raises when it cannot.
enum class Mode { Launch, Inspect, Create };

// `appArgCount` is how many of the `Jvm`'s last arguments are the
// application's; `rootDir` is the bundle's root.
Report prepare(Jvm& jvm, const CfgFile& cfg, size_t appArgCount, const std::string& rootDir,
               Mode mode);

} // namespace StartupCache

#endif
