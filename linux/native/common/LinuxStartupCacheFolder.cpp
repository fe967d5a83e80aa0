// Linux keeps caches under $XDG_CACHE_HOME (~/.cache when unset or not
// absolute), in vantrel/, one folder per bundle, since nothing names the
// bundle otherwise.
#include <cstdio>

#include "FileUtils.h"
#include "StartupCache.h"
#include "StartupCacheFolder.h"
#include "SysInfo.h"

namespace StartupCacheFolder {

const char* const jvmLibrary = "lib/server/libjvm.so";

Place forBundle(const std::string& rootDir, const std::string& executablePath) {
    std::string base = SysInfo::getEnvVariable(std::nothrow, "XDG_CACHE_HOME", "");
    if (base.empty() || base[0] != '/') {
        const std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
        if (home.empty()) {
            return Place();
        }
        base = FileUtils::combinePath(home, ".cache");
    }
    const std::string bundles = FileUtils::combinePath(base, "vantrel");
    return Place{base, bundles,
                 FileUtils::combinePath(bundles,
                                        StartupCache::bundleFolderName(rootDir, executablePath)),
                 std::string()};
}

bool isSystemChosenPath(const std::string&) { return false; }

// The environment the process started with, which is the one the launcher
// has read until it launches: /proc keeps it, and the launcher's start-up
// needs no `environ` symbol to be bound.
std::vector<std::string> environment() {
    std::vector<std::string> variables;
    std::FILE* file = std::fopen("/proc/self/environ", "rb");
    if (!file) {
        return variables;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
        text.append(buf, n);
    }
    std::fclose(file);
    std::string::size_type at = 0;
    while (at < text.size()) {
        std::string::size_type end = text.find('\0', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > at) {
            variables.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return variables;
}

void modificationTime(const struct stat& st, long long& seconds, long long& nanoseconds) {
    seconds = static_cast<long long>(st.st_mtim.tv_sec);
    nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
}

} // namespace StartupCacheFolder
