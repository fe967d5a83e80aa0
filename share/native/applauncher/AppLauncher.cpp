#include "AppLauncher.h"

#include <memory>

#include "CfgFile.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "SysInfo.h"
#include "VtError.h"

namespace {

std::string findJvmLib(const CfgFile& cfgFile, const std::string& defaultRuntimeDir,
                       const tstring_array& jvmLibSubpaths) {
    const CfgFile::Properties& appOptions =
        cfgFile.getProperties(SectionName::Application);
    const CfgFile::Properties::const_iterator runtime =
        appOptions.find(PropertyName::runtime);

    std::string runtimeDir;
    if (runtime != appOptions.end()) {
        runtimeDir = CfgFile::asString(*runtime);
    } else {
        runtimeDir = defaultRuntimeDir;
        VT_LOG_TRACE("Property \"" << PropertyName::runtime.name()
                                   << "\" not found in \""
                                   << SectionName::Application.name()
                                   << "\" section of launcher config file."
                                   << " Using Java runtime from \"" << runtimeDir
                                   << "\" directory");
    }

    for (const std::string& subpath : jvmLibSubpaths) {
        const std::string path = FileUtils::combinePath(runtimeDir, subpath);
        if (FileUtils::isFileExists(path)) {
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
        if (FileUtils::isFileExists(path)) {
            return path;
        }
    }

    return FileUtils::combinePath(appDir, fileName);
}

Jvm* AppLauncher::createJvmLauncher() const {
    const std::string cfgFilePath = getCfgFilePath();
    VT_LOG_TRACE("Launcher config file path: \"" << cfgFilePath << "\"");

    CfgFile::Macros macros;
    macros["$APPDIR"] = appDir;
    macros["$BINDIR"] = FileUtils::dirname(executablePath);
    macros["$ROOTDIR"] = rootDir;

    CfgFile cfgFile = CfgFile::load(cfgFilePath).expandMacros(macros);

    if (!commandArgs.empty()) {
        cfgFile.setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                                 commandArgs);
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

    jvm->setPath(findJvmLib(cfgFile, defaultRuntimeDir, jvmLibSubpaths));
    jvm->addArgument(executablePath);
    jvm->initFromConfigFile(cfgFile);

    return jvm.release();
}

void AppLauncher::launch() const {
    std::unique_ptr<Jvm> jvm(createJvmLauncher());
    jvm->launch();
}
