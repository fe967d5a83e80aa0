// Turns a bundle layout into a ready launch request (`Jvm`).
//
// The caller names every directory, the library locations inside a runtime
// directory and the library search-path variable; `createJvmLauncher` finds
// and loads the configuration file, expands "$APPDIR", "$BINDIR" and
// "$ROOTDIR", lets the command-line arguments replace the configured ones,
// puts the application directory on the library search path for the JVM,
// finds the runtime's launcher library (the first location that exists; it
// must be a regular file, which the loader can open without waiting or
// reading without end) and fills a new `Jvm`.  It reads the
// disk and the environment afresh on every call and returns either a
// complete `Jvm` (owned by the caller) or raises.
//
// An `Observer`, when one is set, hears what `createJvmLauncher` decides as
// it decides it, so that a tool can show what a launch will do from the
// launcher's own code; the launch is the same with or without one.
#ifndef APPLAUNCHER_H
#define APPLAUNCHER_H

#include <string>

#include "CfgFile.h"
#include "StartupCacheRun.h"
#include "tstrings.h"

class Jvm;

class AppLauncher {
public:
    // Called in the order below as `createJvmLauncher` gets there; a step
    // that raises ends the calls.
    class Observer {
    public:
        // A directory of `addCfgFileDir` was looked in: `path` is the file
        // looked for there.
        virtual void cfgFileChecked(const std::string& /*path*/, bool /*exists*/) {}
        // The configuration file to load.
        virtual void cfgFileChosen(const std::string& /*path*/) {}
        // Passed to CfgFile::load; null for none.
        virtual CfgFile::LoadObserver* cfgLoadObserver() { return nullptr; }
        // The configuration as loaded, and the macros it is expanded with.
        virtual void cfgLoaded(const CfgFile& /*cfg*/, const CfgFile::Macros& /*macros*/) {}
        // The configuration as the Jvm is filled from: expanded, with the
        // command-line arguments in place.
        virtual void cfgReady(const CfgFile& /*cfg*/) {}
        // The runtime directory searched for the launcher library.
        virtual void runtimeDirChosen(const std::string& /*dir*/) {}
        // What the start-up cache decided for the complete Jvm.
        virtual void startupCacheDecided(const StartupCache::Report& /*report*/) {}

    protected:
        ~Observer() = default;
    };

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
    // Inspect: the start-up cache is decided and looked at, never changed
    // and not put into the Jvm (a tool's view of a launch).
    AppLauncher& setStartupCacheMode(StartupCache::Mode v) {
        startupCacheMode = v;
        return *this;
    }
    // Not owned; null for none.
    AppLauncher& setObserver(Observer* v) {
        observer = v;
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
    Observer* observer = nullptr;
    StartupCache::Mode startupCacheMode = StartupCache::Mode::Launch;
};

#endif
