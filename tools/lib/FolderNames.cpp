#include "FolderNames.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

FolderNames folderNames(const std::string& dir) {
    FolderNames result;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) {
        result.failedCall = "opendir";
        result.error = errno;
        return result;
    }
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            result.names.push_back(name);
        }
        errno = 0;
    }
    if (errno != 0) {
        result.failedCall = "readdir";
        result.error = errno;
        result.names.clear();
        return result;
    }
    std::sort(result.names.begin(), result.names.end());
    return result;
}
