// macOS keeps a user's caches of an application in
// ~/Library/Caches/<bundle identifier>: the bundle itself is often
// read-only, signed, or run from a path the system chose.  Two bundles may
// have one identifier (two versions side by side), so each has a folder of
// its own in vantrel/ there.
#include <CoreFoundation/CoreFoundation.h>
#include <crt_externs.h>

#include "FileUtils.h"
#include "StartupCache.h"
#include "StartupCacheFolder.h"
#include "SysInfo.h"

namespace StartupCacheFolder {

const char* const jvmLibrary = "lib/server/libjvm.dylib";

namespace {

// The folder where the system runs a quarantined download from, a random
// read-only copy made anew for each start.
const char* const translocationFolder = "/AppTranslocation/";

std::string utf8(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    CFIndex size = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr,
                     0, &size);
    std::string out(static_cast<std::size_t>(size), '\0');
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(&out[0]), size, nullptr);
    return out;
}

// CFBundleIdentifier of the bundle at `rootDir`, empty when it has none.
std::string bundleIdentifier(const std::string& rootDir) {
    std::string identifier;
    const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(rootDir.data()),
        static_cast<CFIndex>(rootDir.size()), true);
    if (!url) {
        return identifier;
    }
    if (const CFBundleRef bundle = CFBundleCreate(nullptr, url)) {
        if (const CFStringRef id = CFBundleGetIdentifier(bundle)) {
            identifier = utf8(id);
        }
        CFRelease(bundle);
    }
    CFRelease(url);
    return identifier;
}

} // namespace

Place forBundle(const std::string& rootDir, const std::string& executablePath) {
    const std::string home = SysInfo::getEnvVariable(std::nothrow, "HOME", "");
    const std::string identifier = bundleIdentifier(rootDir);
    // The identifier names one folder.
    if (home.empty() || identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos) {
        return Place();
    }
    const std::string base = FileUtils::combinePath(home, "Library/Caches");
    const std::string former = FileUtils::combinePath(base, identifier);
    const std::string bundles = FileUtils::combinePath(former, "vantrel");
    return Place{base, bundles,
                 FileUtils::combinePath(bundles,
                                        StartupCache::bundleFolderName(rootDir, executablePath)),
                 former};
}

bool isSystemChosenPath(const std::string& rootDir) {
    return rootDir.find(translocationFolder) != std::string::npos;
}

std::vector<std::string> environment() {
    std::vector<std::string> variables;
    for (char** e = *_NSGetEnviron(); *e; ++e) {
        variables.push_back(*e);
    }
    return variables;
}

void modificationTime(const struct stat& st, long long& seconds, long long& nanoseconds) {
    seconds = static_cast<long long>(st.st_mtimespec.tv_sec);
    nanoseconds = static_cast<long long>(st.st_mtimespec.tv_nsec);
}

} // namespace StartupCacheFolder
