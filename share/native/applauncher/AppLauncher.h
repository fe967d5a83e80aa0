// Turns a bundle layout into a ready launch request (`Jvm`).
//
// The caller names every directory, the library locations inside a runtime
// directory and the library search-path variable; `createJvmLauncher` finds
// and loads the configuration file, expands "$APPDIR", "$BINDIR" and
// "$ROOTDIR", lets the command-line arguments replace the configured ones,
// puts the application directory on the library search path for the JVM,
// finds the runtime's launcher library and fills a new `Jvm`.  It reads the
// disk and the environment afresh on every call and returns either a
// complete `Jvm` (owned by the caller) or raises.
#ifndef APPLAUNCHER_H
#define APPLAUNCHER_H

#include <string>

#include "tstrings.h"

class Jvm;

class AppLauncher {
public:
    AppLauncher();

    AppLauncher& setDefaultRuntimeDir(const std::string& v) {
        defaultRuntimeDir = v;
        return *this;
    }
    AppLauncher& setAppDir(const std::string& v) {
        appDir = v;
        return *this;
    }
    AppLauncher& setLibEnvVariableName(const std::string& v) {
        libEnvVariableName = v;
        return *this;
    }
    AppLauncher& setRootDir(const std::string& v) {
        rootDir = v;
        return *this;
    }
    AppLauncher& addJvmLibSubpath(const std::string& v) {
        jvmLibSubpaths.push_back(v);
        return *this;
    }
    AppLauncher& addCfgFileDir(const std::string& v) {
        cfgFileDirs.push_back(v);
        return *this;
    }

    std::string getCfgFilePath() const;
    Jvm* createJvmLauncher() const;
    bool libEnvVariableContainsAppDir() const;
    void launch() const;

private:
    tstring_array commandArgs;
    std::string executablePath;
    std::string defaultRuntimeDir;
    std::string appDir;
    std::string libEnvVariableName;
    std::string rootDir;
    tstring_array jvmLibSubpaths;
    tstring_array cfgFileDirs;
};

#endif
