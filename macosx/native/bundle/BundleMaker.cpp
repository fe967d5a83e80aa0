#include "BundleMaker.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "BinaryKind.h"
#include "BundleCfg.h"
#include "BundleRuntime.h"
#include "BundleStartup.h"
#include "FileUtils.h"
#include "InfoPlist.h"
#include "Interrupt.h"
#include "Staging.h"
#include "TreeCopy.h"
#include "VtError.h"

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The real path of an existing file, or empty.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool isSameOrInside(const std::string& path, const std::string& dir) {
    return !path.empty() && !dir.empty() &&
           (path == dir || tstrings::startsWith(path, dir == "/" ? dir : dir + "/"));
}

std::string checkedLauncher(const BundleRequest& request, const std::string& defaultLauncher,
                            BinaryKind& kind) {
    const std::string launcher = request.launcher ? *request.launcher : defaultLauncher;
    if (!isRegularFile(launcher)) {
        VT_THROW(tstrings::any() << "--launcher \"" << launcher << "\" is not a file");
    }
    kind = binaryKind(launcher);
    if (kind == BinaryKind::Other) {
        VT_THROW(tstrings::any() << "--launcher \"" << launcher
                                 << "\" is neither a Mach-O nor an ELF executable");
    }
    return launcher;
}

std::string checkedTarget(const BundleRequest& request) {
    if (!isDir(request.dest)) {
        VT_THROW(tstrings::any() << "--dest \"" << request.dest << "\" is not a folder");
    }
    const std::string target = FileUtils::combinePath(request.dest, request.name + ".app");
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (!request.force) {
            VT_THROW(tstrings::any() << "\"" << target << "\" exists: give --force to replace it");
        }
        if (!S_ISDIR(st.st_mode)) {
            VT_THROW(tstrings::any() << "\"" << target
                                     << "\" exists and is not a folder: --force replaces "
                                        "only a bundle");
        }
    }
    return target;
}

// A class-path entry "dir/*" names the JARs of `dir`.
bool isInInput(const std::string& input, const std::string& entry, bool wildcard) {
    const std::string path = FileUtils::combinePath(input, entry);
    if (wildcard && tstrings::endsWith(entry, "/*")) {
        return isDir(path.substr(0, path.size() - 2));
    }
    return FileUtils::isFileExists(path);
}

void checkInput(const BundleRequest& request) {
    if (!request.input) {
        return;
    }
    const std::string& input = *request.input;
    if (!isDir(input)) {
        VT_THROW(tstrings::any() << "--input \"" << input << "\" is not a folder");
    }
    if (request.mainKind == BundleRequest::MainJar &&
        !isRegularFile(FileUtils::combinePath(input, request.main))) {
        VT_THROW(tstrings::any() << "--main-jar \"" << request.main
                                 << "\" is not a file in --input \"" << input << "\"");
    }
    const struct {
        const char* option;
        const tstring_array& entries;
        bool wildcard;
    } lists[] = {{"--class-path", request.classPath, true},
                 {"--module-path", request.modulePath, false}};
    for (const auto& list : lists) {
        for (const std::string& entry : list.entries) {
            if (!isInInput(input, entry, list.wildcard)) {
                VT_THROW(tstrings::any() << list.option << " \"" << entry
                                         << "\" is not in --input \"" << input << "\"");
            }
        }
    }
    if (request.splash && !isRegularFile(FileUtils::combinePath(input, *request.splash))) {
        VT_THROW(tstrings::any() << "--splash \"" << *request.splash
                                 << "\" is not a file in --input \"" << input << "\"");
    }
    // The files that the bundle maker writes into Contents/app itself.
    std::vector<std::string> own = {request.name + ".cfg"};
    if (request.packageName) {
        own.push_back(".package");
    }
    for (const std::string& name : own) {
        if (FileUtils::isFileExists(FileUtils::combinePath(input, name))) {
            VT_THROW(tstrings::any() << "--input \"" << input << "\" holds \"" << name
                                     << "\", which the bundle's own would replace");
        }
    }
}

void checkIcon(const BundleRequest& request) {
    if (!request.icon) {
        return;
    }
    const std::string& icon = *request.icon;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(icon.c_str(), "rb"),
                                                         &std::fclose);
    char magic[4] = {};
    if (!isRegularFile(icon) || !file ||
        std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic ||
        std::string(magic, sizeof magic) != "icns") {
        VT_THROW(tstrings::any() << "--icon \"" << icon << "\" is not an .icns file");
    }
}

// The staging folder lands beside the target, so a source that holds the
// destination would copy the bundle into itself.
void checkDestOutside(const BundleRequest& request, const char* option,
                      const std::optional<std::string>& source) {
    if (source && isSameOrInside(realPath(request.dest), realPath(*source))) {
        VT_THROW(tstrings::any() << "--dest \"" << request.dest << "\" is inside " << option
                                 << " \"" << *source << "\", which would copy the bundle "
                                                        "into itself");
    }
}

// The folders come from the launcher's own layout for an executable at
// Contents/MacOS/<name>.
void assemble(const std::string& root, const BundleRequest& request,
              const std::string& launcher, const std::optional<BundleRuntime>& runtime) {
    const std::string contents = FileUtils::combinePath(root, "Contents");
    const std::string macos = FileUtils::combinePath(contents, "MacOS");
    const std::string executable = FileUtils::combinePath(macos, request.name);
    const BundleStartup::Layout layout = BundleStartup::layout(executable);
    TreeCopy::makeDir(contents);
    if (runtime) {
        runtime->copyInto(layout.defaultRuntimeDir);
    }
    Interrupt::check();
    // A new folder, not one with the input's permissions: the tool writes
    // its own files into it, and an input may be read-only.
    TreeCopy::makeDir(layout.appDir);
    if (request.input) {
        TreeCopy::copyInto("--input", *request.input, layout.appDir);
    }
    Interrupt::check();
    const std::string cfg = FileUtils::combinePath(layout.appDir, request.name + ".cfg");
    TreeCopy::writeFile(cfg, BundleCfg::text(request));
    BundleCfg::verify(cfg, request);
    if (request.packageName) {
        TreeCopy::writeFile(FileUtils::combinePath(layout.appDir, ".package"),
                            *request.packageName + "\n");
    }
    std::optional<std::string> iconFile;
    if (request.icon) {
        const std::string resources = FileUtils::combinePath(contents, "Resources");
        TreeCopy::makeDir(resources);
        iconFile = FileUtils::basename(*request.icon);
        TreeCopy::copyFile(*request.icon, FileUtils::combinePath(resources, *iconFile));
    }
    TreeCopy::makeDir(macos);
    TreeCopy::copyFile(launcher, executable);
    TreeCopy::writeFile(FileUtils::combinePath(contents, "Info.plist"),
                        InfoPlist::xml(request, launcher, iconFile));
    TreeCopy::writeFile(FileUtils::combinePath(contents, "PkgInfo"), "APPL????");
    Interrupt::check();
}

} // namespace

namespace BundleMaker {

Result make(const BundleRequest& request, const std::string& defaultLauncher) {
    BinaryKind launcherKind;
    const std::string launcher = checkedLauncher(request, defaultLauncher, launcherKind);
    const std::string target = checkedTarget(request);
    checkInput(request);
    std::optional<BundleRuntime> runtime;
    if (request.runtime) {
        runtime = BundleRuntime::find(*request.runtime, launcherKind);
    }
    checkIcon(request);
    checkDestOutside(request, "--input", request.input);
    checkDestOutside(request, "--runtime", request.runtime);

    Staging staging(target);
    assemble(staging.path(), request, launcher, runtime);
    return Result{target, staging.commit(request.force)};
}

} // namespace BundleMaker
