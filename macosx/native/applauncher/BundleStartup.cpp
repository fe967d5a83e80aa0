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

std::unique_ptr<Jvm> createJvm(const SourceCodePos& reportPos) {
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
