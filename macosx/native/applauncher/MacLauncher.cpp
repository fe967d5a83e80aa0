// The bundle executable's entry.
//
// The first entry into `main` works out the bundle layout from the
// executable's own path (two directory levels below the bundle root),
// prepares the `Jvm` and launches it.  The Java runtime may enter `main`
// again while the launch is under way; such an entry finds `jvmLauncher`
// set and only launches the same `Jvm` again.  Each entry runs in a run
// frame of its own, which turns any failure into one line on standard error
// and exit status 1.
#include <new>
#include <stdexcept>

#include "AppLauncher.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "PackageFile.h"
#include "SysInfo.h"
#include "VtError.h"
#include "app.h"

namespace {

// Written once, just before the first launch; never destroyed.
Jvm* jvmLauncher = nullptr;

void launchJvm() { jvmLauncher->launch(); }

void initJvmLauncher() {
    const std::string modulePath = SysInfo::getProcessModulePath();
    const std::string rootDir =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(modulePath)));
    const std::string appDir = FileUtils::combinePath(rootDir, "Contents/app");

    const PackageFile pkgFile = PackageFile::loadFromAppDir(appDir);

    AppLauncher appLauncher =
        AppLauncher()
            .setRootDir(rootDir)
            .addJvmLibSubpath("Contents/Home/lib/libjli.dylib")
            .addJvmLibSubpath("Contents/Home/lib/jli/libjli.dylib")
            .setAppDir(appDir)
            .setLibEnvVariableName("DYLD_LIBRARY_PATH")
            .setDefaultRuntimeDir(FileUtils::combinePath(rootDir, "Contents/runtime"));

    if (!pkgFile.getPackageName().empty()) {
        std::string homeDir;
        try {
            homeDir = SysInfo::getEnvVariable("HOME");
        } catch (const std::runtime_error& e) {
            reportError(VT_SOURCE_POS, e);
        } catch (...) {
            reportUnknownError(VT_SOURCE_POS);
        }
        if (!homeDir.empty()) {
            appLauncher.addCfgFileDir(FileUtils::combinePath(
                FileUtils::combinePath(homeDir, "Library/Application Support"),
                pkgFile.getPackageName()));
        }
    }

    jvmLauncher = appLauncher.createJvmLauncher();
    jvmLauncher->launch();
}

} // namespace

int main(int argc, char* argv[]) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
