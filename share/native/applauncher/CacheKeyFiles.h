// The files of the start-up cache's keys in a bundle's cache folder, and the
// protocol by which the starts of one user share them.  None of this
// raises: a cache that cannot be kept only means a start without it.
//
// A key's files are named by the key (StartupCache::keyName): `<key>.aot` or
// `<key>.jsa` (the cache, read-only), `<key>.stamp` (the key's whole text
// and the cache file's device, inode, size and modification time when the
// launcher put it in place), `<key>.lock` (held by the one start, and then
// the one process, making the cache), `<key>.bad` (this key is not trained
// again, and why), `<key>.creating` (a detached process is creating the AOT
// cache; found with the lock free, it died before it finished, and the key
// is marked bad), `<key>.run-<pid>` (a start using the cache, locked while
// it runs), `<key>.crashed-<pid>` (that marker, renamed when its start
// crashed), `<key>.recording-<pid>` (a start recording, locked while it
// runs; found with the lock free, it ended before its exit handler ran, as
// the runtime ends one whose recording it cannot write, and the key is
// marked bad), `<key>.new-<pid>` (a marker in the making, never removed by
// another start of the key) and
// `<key>.tmp-<pid>.*` (what a trainer writes).  A marker exists only
// locked while its process lives.  Files of other keys are removed unless a
// running start holds them, and a bundle's folder has a file `bundle` that
// names the bundle's real path.
//
// Only the launcher writes the folder (it is one that no other user can
// change), and it never writes a cache file in place but renames a finished
// one there: a cache is used only when its stamp holds the key's text and
// the file is the very one stamped, so any later change to the file (a
// write changes the modification time, a replacement the inode, a
// truncation the size) makes it unused, without reading it.
#ifndef CACHEKEYFILES_H
#define CACHEKEYFILES_H

#include <optional>
#include <string>

#include "StartupCache.h"
#include "StartupCacheFolder.h"

namespace StartupCache {

// The texts of a key marked bad.
extern const char* const creatorGone;
extern const char* const notMadeAgain;

struct KeyFiles {
    std::string cache, stamp, lock, bad, creating, prefix;
};

KeyFiles keyFiles(const std::string& folder, const std::string& name, Mechanism mechanism);

// Whether `name` is one of a key's files.
bool isKeyFileName(const std::string& name);

// The text of the key's marker that says it is not made again; nothing
// when there is none.  Anything at the marker's name marks the key, and only
// a regular file of the user's is read.
std::optional<std::string> badMarker(const std::string& badFile);
void markBad(const std::string& badFile, const std::string& why);

// Whether `cacheFile` is the file stamped for `keyText`.
bool isStampedCache(const std::string& cacheFile, const std::string& stampFile,
                    const std::string& keyText);
// Puts the finished `tmp` in place as the key's cache: read-only, stamped,
// renamed.
bool putInPlace(const std::string& tmp, Mechanism mechanism, const std::string& cacheFile,
                const std::string& stampFile, const std::string& keyText);
// Removes the cache and its stamp, and marks the key bad.
void dropCache(const KeyFiles& files, const std::string& why);

// Removes what other keys left, and finds the starts of the key `name`
// that crashed or ended while recording.
void sweep(const std::string& folder, const std::string& name, const KeyFiles& files);
// Removes what a trainer of the key `name` left.
void removeLeftovers(const std::string& folder, const std::string& name);
// Says which bundle (`rootDir`, a real path) the folder serves, and removes
// a few folders of bundles gone; `now` is the file system's time of a file
// just made, the clock that the folders' times come from.
void sweepBundles(const StartupCacheFolder::Place& place, const std::string& rootDir,
                  long long now);

// The locked marker of this process, a start using the cache or one
// recording it, as an open descriptor kept until the process ends; -1 when
// it cannot be made.  `markerPath` is set to its name.
int makeRunMarker(const std::string& prefix, std::string& markerPath);
int makeRecordingMarker(const std::string& prefix, std::string& markerPath);
// The name a run marker takes when its start crashed.
std::string crashMarkerName(const std::string& prefix);

} // namespace StartupCache

#endif
