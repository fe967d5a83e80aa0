// What the launcher of a bundle would do, worked out without loading the
// runtime.
//
// `checkBundle` runs the launcher's own start-up sequence in the launcher's
// run frame, as the first entry into the bundle executable at `executable`
// with `args` would, up to the launch request: the executable path comes
// from SysInfo::setProcessModulePath, the arguments from SysInfo::argv, the per-user
// directory from ".package" and HOME, the library search path from the
// environment.  The start-up's observer meanwhile takes what it decides (the
// layout, the configuration candidates and the file chosen, the models
// loaded and expanded, the runtime directory), and its load of the
// configuration file is checked as it reads (CfgCheck); the `Jvm` gives the
// rest, and the run frame's last-error appender the launcher's error line.
// The start-up cache is decided by the launcher's own code and looked at,
// never made, used or changed.
// A per-user configuration file older than the bundle's own is a warning
// (stale-user-cfg), and so is a backslash in the bundle's or the launcher's
// name ("backslash-in-path"), both after those of the configuration file;
// the macOS side of the bundle is checked last (MacosCheck), its warnings
// after them.  Everything the launcher would
// print with "VANTREL_DEBUG" set to "true" is
// printed as it would be.  Run it once per process: the run frame's state
// is the process's.
#ifndef BUNDLECHECK_H
#define BUNDLECHECK_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CfgCheck.h"
#include "MacosCheck.h"
#include "Outcome.h"
#include "StartupCacheRun.h"
#include "tstrings.h"

struct CfgCandidate {
    std::string path;
    bool found;
};

// Facts the run did not get to are unset.
struct BundleFacts {
    std::optional<std::string> rootDir;
    std::optional<std::string> appDir;
    std::vector<CfgCandidate> cfgCandidates;   // the per-user files looked for
    std::optional<std::string> cfgFile;
    std::optional<std::string> runtimeDir;
    std::optional<std::string> runtimeLibrary;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<tstring_array> jvmArgs;
    // What the launcher decides about the start-up cache, when the
    // configuration has its property.
    std::optional<StartupCache::Report> startupCache;
    std::optional<MacosCheck::Facts> macos;    // once the bundle root is known
    std::vector<Warning> warnings;
    // The launcher's error line; or, when its start-up would get as far as
    // loading the runtime, the macOS side's reason why that load fails.
    std::optional<std::string> error;
};

// The launcher of the bundle at `bundle`: Contents/MacOS/<name>, where
// <name> is the bundle folder's name without ".app" when that file exists,
// else the one file in Contents/MacOS (hidden files aside).  Fails when
// neither is there.
Outcome<std::string> findLauncher(const std::string& bundle);

BundleFacts checkBundle(const std::string& executable, const tstring_array& args);

// 0: the launch would be attempted and nothing was found; 2: it would be
// attempted, with warnings; 1: the launcher would fail.
int exitStatus(const BundleFacts& facts);

#endif
