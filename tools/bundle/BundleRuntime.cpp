#include "BundleRuntime.h"

#include <sys/stat.h>

#include <cstring>

#include "BundleStartup.h"
#include "FileUtils.h"
#include "InputFile.h"
#include "Fault.h"
#include "bundlesign/TreeCopy.h"

namespace {

// The launcher library of a Java home, in the launcher's search order.
std::string libraryIn(const std::string& home) {
    for (const char* location : BundleStartup::runtimeLibraries) {
        // The location in the home itself, after "Contents/Home/".
        const char* library = location + std::strlen(BundleStartup::runtimeHome) + 1;
        const std::string path = FileUtils::combinePath(home, library);
        if (FileUtils::isFileExists(path)) {
            return path;
        }
    }
    return std::string();
}

} // namespace

Outcome<BundleRuntime> BundleRuntime::find(const std::string& dir, BinaryKind launcherKind) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fault(tstrings::any() << "--runtime \"" << dir << "\" is not a folder");
    }
    BundleRuntime runtime{dir, false, libraryIn(dir)};
    if (runtime.library.empty()) {
        runtime.isBundle = true;
        runtime.library = libraryIn(FileUtils::combinePath(dir, BundleStartup::runtimeHome));
    }
    if (runtime.library.empty()) {
        return fault(tstrings::any()
                 << "--runtime \"" << dir
                 << "\" is not a macOS Java runtime: it has no lib/libjli.dylib or "
                    "lib/jli/libjli.dylib, nor Contents/Home with one");
    }
    if (Outcome<void> done = InputFile::require("--runtime", runtime.library); !done) {
        return fault(done);
    }
    const BinaryKind kind = binaryKind(runtime.library);
    if (kind != launcherKind) {
        return fault(tstrings::any() << "--runtime: \"" << runtime.library << "\" is "
                                     << describe(kind) << " file, and the launcher "
                                     << describe(launcherKind)
                                     << " executable: it cannot load that library");
    }
    return runtime;
}

Outcome<void> BundleRuntime::copyInto(const std::string& runtimeDir,
                                      TreeCopy::Links links) const {
    if (isBundle) {
        return TreeCopy::copyTree("--runtime", dir, runtimeDir, links);
    }
    const std::string home = FileUtils::combinePath(runtimeDir, BundleStartup::runtimeHome);
    if (Outcome<void> done = TreeCopy::makeDir(runtimeDir); !done) {
        return done;
    }
    if (Outcome<void> done = TreeCopy::makeDir(FileUtils::dirname(home)); !done) {
        return done;
    }
    return TreeCopy::copyTree("--runtime", dir, home, links);
}
