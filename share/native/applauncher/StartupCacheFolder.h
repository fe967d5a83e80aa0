// The platform's part of the start-up cache: where a user's caches of one
// bundle live, and whether the bundle runs from a path the system chose.
#ifndef STARTUPCACHEFOLDER_H
#define STARTUPCACHEFOLDER_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace StartupCacheFolder {

// The JVM library inside a runtime home.
extern const char* const jvmLibrary;

// Where the caches of a bundle live: `folder`, made by the launcher with
// the folders between it and `base`, the user's (or the system's) folder of
// caches.  `bundles` holds the folder of each bundle (of one identifier on
// macOS), the launcher's alone, so that those of bundles gone can be
// removed; `former` is where caches of the bundle's identifier lived before
// they had a folder per bundle, empty where none did.
struct Place {
    std::string base;
    std::string bundles;
    std::string folder;
    std::string former;
};

// The place for the bundle at `rootDir` (a real path) whose executable is
// `executablePath`; an empty folder when there is none (no home folder).
Place forBundle(const std::string& rootDir, const std::string& executablePath);

// True for a bundle that the system runs from a random read-only copy (a
// quarantined download, App Translocation).
bool isSystemChosenPath(const std::string& rootDir);

// The process's environment, "NAME=value" each, for the process that
// creates a cache; read only then, so that a launch without a cache pays
// nothing for it.
std::vector<std::string> environment();

// The modification time in `st`, which each system keeps under its own
// field name.
void modificationTime(const struct stat& st, long long& seconds, long long& nanoseconds);

} // namespace StartupCacheFolder

#endif
