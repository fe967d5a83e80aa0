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
// - The key's files live in the platform's per-user cache folder
//   (StartupCacheFolder), named by the key: `<key>.aot` or `<key>.jsa` (the
//   cache, read-only), `<key>.stamp` (the key's whole text and the cache
//   file's device, inode, size and modification time when the launcher put
//   it in place), `<key>.lock` (held by the one start, and then the one
//   process, making the cache), `<key>.bad` (this key is not trained again),
//   `<key>.creating` (a detached process is creating the AOT cache; found
//   with the lock free, it died before it finished, and the key is marked
//   bad), `<key>.run-<pid>` (a start using the cache, locked while it runs),
//   `<key>.crashed-<pid>` (that marker, renamed when its start crashed) and
//   `<key>.tmp-<pid>.*` (what a trainer writes).  Files of other keys are
//   removed unless a running start holds them.  A folder that another user
//   can change (CacheFiles::folderProblem), or whose path holds the
//   runtime's separator of paths, is neither used nor written.
// - A cache is used only when its stamp holds this key's text and the file
//   is the very one stamped: same inode, size and modification time.  Only
//   the launcher writes that folder; it never writes a cache file in place
//   but renames a finished one there, so any later change to the file (a
//   write changes the modification time, a replacement the inode, a
//   truncation the size) makes it unused, without reading it.  A start that
//   uses it leaves a marker that its normal exit removes, and that its
//   abort (how the runtime ends a crash, whatever the fault) renames: a
//   crash marker whose start is gone means a crash with the cache, which is
//   dropped and the key marked bad; a plain marker whose start is gone was
//   killed from outside, and only the marker goes.
// - Without a usable cache, the one start that takes the key's lock records:
//   the class-data archive is dumped at exit into a temporary file and
//   renamed into place by the same process; the AOT configuration is
//   recorded at exit, and a detached process (the launcher itself, output
//   on /dev/null, given the lock) creates the cache from it, checks the
//   runtime's status and the file, and renames it into place.  A trainer
//   needs a writable folder with room; other starts start normally.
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
enum class Mode { Launch, Inspect };

// `appArgCount` is how many of the `Jvm`'s last arguments are the
// application's; `rootDir` is the bundle's root.
Report prepare(Jvm& jvm, const CfgFile& cfg, size_t appArgCount, const std::string& rootDir,
               Mode mode);

} // namespace StartupCache

#endif
