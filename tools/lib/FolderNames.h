// The names in a folder, "." and ".." left out, sorted by their bytes, so
// that whatever walks a tree walks it in one order on every system.  A
// folder that cannot be opened or read gives the call that failed and its
// errno, for the caller to word as its messages do.
#ifndef FOLDERNAMES_H
#define FOLDERNAMES_H

#include <string>
#include <vector>

struct FolderNames {
    std::vector<std::string> names;
    const char* failedCall = nullptr;   // "opendir" or "readdir"; null when read
    int error = 0;                      // its errno

    explicit operator bool() const { return failedCall == nullptr; }
};

FolderNames folderNames(const std::string& dir);

#endif
