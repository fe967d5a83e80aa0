#include "AppLauncher.h"

#include <memory>
#include <utility>

#include "CfgFile.h"
#include "CfgKeys.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "SysInfo.h"
#include "VtError.h"

namespace {

std::string findJvmLib(const CfgFile& cfgFile, const std::string& defaultRuntimeDir,
                       const tstring_array& jvmLibSubpaths,
                       AppLauncher::Observer* observer) {
    std::string runtimeDir;
    if (const CfgFile::Property* runtime = CfgKeys::find(cfgFile, CfgKeys::runtime)) {
        runtimeDir = CfgFile::asString(*runtime);
    } else {
        runtimeDir = defaultRuntimeDir;
        VT_LOG_TRACE("Property \"" << CfgKeys::runtime.property.name()
                                   << "\" not found in \""
                                   << CfgKeys::runtime.section.name()
                                   << "\" section of launcher config file."
                                   << " Using Java runtime from \"" << runtimeDir
                                   << "\" directory");
    }
    if (observer) {
        observer->runtimeDirChosen(runtimeDir);
    }

    for (const std::string& subpath : jvmLibSubpaths) {
        const std::string path = FileUtils::combinePath(runtimeDir, subpath);
        if (FileUtils::isFileExists(path)) {
            // The loader would wait forever on a FIFO, or read a device
            // without end.
            if (!FileUtils::isRegularFile(path)) {
                VT_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimeDir
                                         << "\" directory: \"" << path
                                         << "\" is not a regular file.");
            }
            return path;
        }
    }

    VT_THROW(tstrings::any() << "Failed to find JVM in \"" << runtimeDir
                             << "\" directory.");
}

} // namespace

AppLauncher::AppLauncher() {
    executablePath = SysInfo::getProcessModulePath();
    commandArgs = SysInfo::getCommandArgs(SysInfo::ExcludeProgramName);
}

bool AppLauncher::libEnvVariableContainsAppDir() const {
    tstring_array entries;
    tstrings::split(entries,
                    SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, ""),
                    std::string(1, FileUtils::pathSeparator), tstrings::KeepEmpty);
    for (const std::string& entry : entries) {
        if (entry == appDir) {
            return true;
        }
    }
    return false;
}

std::string AppLauncher::getCfgFilePath() const {
    const std::string fileName =
        FileUtils::stripExeSuffix(FileUtils::basename(executablePath)) + ".cfg";

    for (const std::string& dir : cfgFileDirs) {
        const std::string path = FileUtils::combinePath(dir, fileName);
        VT_LOG_TRACE("Check [" << path << "] file exit");
        const bool exists = FileUtils::isFileExists(path);
        if (observer) {
            observer->cfgFileChecked(path, exists);
        }
        if (exists) {
            return path;
        }
    }

    return FileUtils::combinePath(appDir, fileName);
}

Jvm* AppLauncher::createJvmLauncher() const {
    const std::string cfgFilePath = getCfgFilePath();
    VT_LOG_TRACE("Launcher config file path: \"" << cfgFilePath << "\"");
    if (observer) {
        observer->cfgFileChosen(cfgFilePath);
    }

    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::dirname(executablePath);
    macros["$ROOTDIR"] = rootDir;

    CfgFile loaded =
        CfgFile::load(cfgFilePath, observer ? observer->cfgLoadObserver() : nullptr);
    if (observer) {
        observer->cfgLoaded(loaded, macros);
    }
    CfgFile cfgFile = std::move(loaded).expandMacros(macros);

    if (!commandArgs.empty()) {
        cfgFile.setPropertyValue(CfgKeys::arguments.section, CfgKeys::arguments.property,
                                 commandArgs);
    }
    if (observer) {
        observer->cfgReady(cfgFile);
    }

    std::unique_ptr<Jvm> jvm(new Jvm());

    if (!libEnvVariableContainsAppDir()) {
        // An empty entry in a library search path means the current
        // directory, so an unset or empty variable gets the application
        // directory alone, never ":" in front of it.
        std::string value =
            SysInfo::getEnvVariable(std::nothrow, libEnvVariableName, "");
        if (!value.empty()) {
            value += FileUtils::pathSeparator;
        }
        value += appDir;
        jvm->addEnvVariable(libEnvVariableName, value);
    }

    jvm->setPath(findJvmLib(cfgFile, defaultRuntimeDir, jvmLibSubpaths, observer));
    jvm->addArgument(executablePath);
    jvm->initFromConfigFile(cfgFile);

    const CfgFile::Property* appArgs = CfgKeys::find(cfgFile, CfgKeys::arguments);
    const StartupCache::Report cache =
        StartupCache::prepare(*jvm, cfgFile, appArgs ? appArgs->second.size() : 0, rootDir,
                              startupCacheMode);
    if (observer) {
        observer->startupCacheDecided(cache);
    }

    return jvm.release();
}

void AppLauncher::launch() const {
    std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
