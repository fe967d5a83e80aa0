/*
 * Checks that a folder is a Java runtime the launcher can load, then copies it into a bundle. The
 * runtime may be a plain home or a bundle with its home in Contents/Home; find records which one
 * it met, and copyInto relies on that to give both the same layout.
 */
#include "BundleRuntime.h"

#include <sys/stat.h>

#include "FileUtils.h"
#include "TreeCopy.h"
#include "VtError.h"

namespace {

// Where a home holds its launcher library, in the launcher's search order.
const char* const homeLibraries[] = {"lib/libjli.dylib", "lib/jli/libjli.dylib"};

std::string libraryIn(const std::string& home) {
    for (const char* library : homeLibraries) {
        const std::string path = FileUtils::combinePath(home, library);
        if (FileUtils::isFileExists(path)) {
            return path;
        }
    }
    return std::string();
}

} // namespace

BundleRuntime BundleRuntime::find(const std::string& dir, BinaryKind launcherKind) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        VT_THROW(tstrings::any() << "--runtime \"" << dir << "\" is not a folder");
    }
    BundleRuntime runtime{dir, false, libraryIn(dir)};
    // An empty path means no library was found, so Contents/Home is tried only when the folder
    // itself is not a home.
    if (runtime.library.empty()) {
        runtime.isBundle = true;
        runtime.library = libraryIn(FileUtils::combinePath(dir, "Contents/Home"));
    }
    if (runtime.library.empty()) {
        VT_THROW(tstrings::any()
                 << "--runtime \"" << dir
                 << "\" is not a macOS Java runtime: it has no lib/libjli.dylib or "
                    "lib/jli/libjli.dylib, nor Contents/Home with one");
    }
    const BinaryKind kind = binaryKind(runtime.library);
    if (kind != launcherKind) {
        VT_THROW(tstrings::any() << "--runtime: \"" << runtime.library << "\" is "
                                 << describe(kind) << " file, and the launcher "
                                 << describe(launcherKind)
                                 << " executable: it cannot load that library");
    }
    return runtime;
}

void BundleRuntime::copyInto(const std::string& contents) const {
    const std::string runtimeDir = FileUtils::combinePath(contents, "runtime");
    if (isBundle) {
        TreeCopy::copyTree(dir, runtimeDir);
        return;
    }
    // A plain home is wrapped: its lib/libjli.dylib ends up as
    // runtime/Contents/Home/lib/libjli.dylib. makeDir creates one level and fails on an existing
    // folder, so the parents come first.
    TreeCopy::makeDir(runtimeDir);
    TreeCopy::makeDir(FileUtils::combinePath(runtimeDir, "Contents"));
    TreeCopy::copyTree(dir, FileUtils::combinePath(runtimeDir, "Contents/Home"));
}
