#include "BundleStartup.h"

#include <stdexcept>
#include <string>

#include "AppLauncher.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "PackageFile.h"
#include "SysInfo.h"
#include "VtError.h"

namespace BundleStartup {

const char* const runtimeHome = "Contents/Home";
const char* const runtimeLibraries[2] = {"Contents/Home/lib/libjli.dylib",
                                         "Contents/Home/lib/jli/libjli.dylib"};

Layout layout(const std::string& modulePath) {
    Layout result;
    result.rootDir =
        FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(modulePath)));
    result.appDir = FileUtils::combinePath(result.rootDir, "Contents/app");
    result.defaultRuntimeDir = FileUtils::combinePath(result.rootDir, "Contents/runtime");
    return result;
}

std::unique_ptr<Jvm> createJvm(const SourceCodePos& reportPos, Observer* observer,
                               StartupCache::Mode cacheMode) {
    const Layout dirs = layout(SysInfo::getProcessModulePath());
    if (observer) {
        observer->layoutFound(dirs);
    }

    const PackageFile pkgFile = PackageFile::loadFromAppDir(dirs.appDir);

    AppLauncher appLauncher = AppLauncher()
                                  .setRootDir(dirs.rootDir)
                                  .addJvmLibSubpath(runtimeLibraries[0])
                                  .addJvmLibSubpath(runtimeLibraries[1])
                                  .setAppDir(dirs.appDir)
                                  .setLibEnvVariableName("DYLD_LIBRARY_PATH")
                                  .setDefaultRuntimeDir(dirs.defaultRuntimeDir)
                                  .setObserver(observer)
                                  .setStartupCacheMode(cacheMode);

    if (!pkgFile.getPackageName().empty()) {
        std::string homeDir;
        try {
            homeDir = SysInfo::getEnvVariable("HOME");
        } catch (const std::runtime_error& e) {
            reportError(reportPos, e);
        } catch (...) {
            reportUnknownError(reportPos);
        }
        if (!homeDir.empty()) {
            appLauncher.addCfgFileDir(FileUtils::combinePath(
                FileUtils::combinePath(homeDir, "Library/Application Support"),
                pkgFile.getPackageName()));
        }
    }

    return std::unique_ptr<Jvm>(appLauncher.createJvmLauncher());
}

} // namespace BundleStartup
