#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "CacheFiles.h"
#include "CacheKeyFiles.h"
#include "CfgKeys.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "StartupCacheCreator.h"
#include "StartupCacheFolder.h"
#include "StartupCacheKey.h"
#include "StartupCacheRun.h"
#include "SysInfo.h"
#include "VtError.h"

namespace StartupCache {

namespace {

using namespace CacheFiles;

// A trainer needs this much free room in the cache folder: a recorded
// configuration and a cache of a large application take some tens of MB,
// and a full disk must never be what the application meets.
const unsigned long long minimumRoom = 512ULL << 20;

const char* const noMarker = "the marker of a start cannot be made";

// The state of one launch's work on the cache, kept for the exit handler.
struct ExitWork {
    std::string marker;        // to remove at exit
    std::string crashMarker;   // the marker's name after a crash
    std::string recordFile;    // the trainer's temporary recording
    Mechanism mechanism = Mechanism::None;
    std::string cacheFile;
    std::string stampFile;
    std::string badFile;
    std::string creatingFile;
    std::string keyText;
    int lockFd = -1;
    CreatorLaunch creator;
};

ExitWork* exitWork = nullptr;

// The runtime ends a crash, whatever fault it met, by aborting: the start's
// marker is renamed to say so, which a start killed from outside (SIGKILL,
// a power loss) never does.  Only what is safe in a signal handler.
void onAbort(int) {
    if (exitWork && !exitWork->marker.empty()) {
        rename(exitWork->marker.c_str(), exitWork->crashMarker.c_str());
    }
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

void noticeCrashes() { signal(SIGABRT, onAbort); }

void atExit() {
    ExitWork& work = *exitWork;
    if (!work.marker.empty()) {
        unlink(work.marker.c_str());
    }
    if (work.recordFile.empty()) {
        return;
    }
    if (work.mechanism == Mechanism::ClassDataArchive) {
        if (!putInPlace(work.recordFile, work.mechanism, work.cacheFile, work.stampFile,
                        work.keyText)) {
            markBad(work.badFile, "the runtime wrote no usable archive");
        }
        unlink(work.recordFile.c_str());
        return;
    }
    const FileFacts recorded = linkFactsOf(work.recordFile);
    if (!recorded.regular || !recorded.own || recorded.size == 0) {
        markBad(work.badFile, "the runtime recorded no AOT configuration");
        unlink(work.recordFile.c_str());
        return;
    }
    if (!startCreator(work.creator, work.lockFd, work.creatingFile)) {
        unlink(work.recordFile.c_str());
    }
}

ExitWork& exitWorkOnce() {
    if (!exitWork) {
        exitWork = new ExitWork();
        std::atexit(atExit);
    }
    return *exitWork;
}

// What every mode finds after the setting: the mechanism, the folder and
// the key; a report of state Disabled, and no key, when there is no cache to
// be had.
struct Decision {
    Report report;
    Inputs in;
    StartupCacheFolder::Place place;
    std::string keyText;
    std::string name;
    KeyFiles files;
};

Decision decide(const Jvm& jvm, const CfgFile& cfg, size_t appArgCount,
                const std::string& rootDir, const Report& setting) {
    Decision d;
    d.report = setting;
    Report& report = d.report;
    d.in = gatherInputs(jvm, appArgCount);
    tstring_array allOptions = d.in.options;
    allOptions.insert(allOptions.end(), d.in.envOptions.begin(), d.in.envOptions.end());
    const Choice choice = choose(report.setting, d.in.runtime, allOptions);
    VT_LOG_TRACE("Startup cache: runtime \"" << d.in.runtime.home << "\" version \""
                                             << d.in.runtime.version << "\", mechanism "
                                             << mechanismName(choice.mechanism));
    const auto disabled = [&d](const std::string& why) {
        d.report.state = State::Disabled;
        d.report.why = why;
        VT_LOG_TRACE("Startup cache: none: " << why);
        return d;
    };
    if (choice.mechanism == Mechanism::None) {
        return disabled(choice.why);
    }
    report.mechanism = choice.mechanism;
    if (StartupCacheFolder::isSystemChosenPath(rootDir)) {
        return disabled("the bundle runs from a path the system chose (App Translocation)");
    }
    d.place = StartupCacheFolder::forBundle(realPathOr(rootDir), SysInfo::getProcessModulePath());
    report.folder = d.place.folder;
    if (report.folder.empty()) {
        return disabled("there is no cache folder (no home folder, or no bundle identifier)");
    }
    // The runtime splits its cache options' values at the separator of a
    // path list, and then reads another file or refuses to start.
    if (report.folder.find(FileUtils::pathSeparator) != std::string::npos) {
        return disabled("the cache folder \"" + report.folder + "\" holds \"" +
                        FileUtils::pathSeparator + "\", which the runtime takes for a separator "
                        "of paths");
    }
    // Another user who can change the folder could hand this user's JVM a
    // cache of theirs, or have the launcher write through a link.
    const std::string untrusted = folderProblem(d.place.base, d.place.folder);
    if (!untrusted.empty()) {
        return disabled(untrusted);
    }
    std::string why;
    d.keyText = makeKeyText(d.in, choice.mechanism, cfg, why);
    if (d.keyText.empty()) {
        return disabled(why);
    }
    d.name = keyName(d.keyText);
    d.files = keyFiles(report.folder, d.name, choice.mechanism);
    report.cacheFile = d.files.cache;
    VT_LOG_TRACE("Startup cache: key " << d.name << ", cache file \"" << d.files.cache << "\"");
    return d;
}

// What a start would do with the key's files, which it only looks at.
Report inspect(const Decision& d) {
    Report report = d.report;
    const KeyFiles& files = d.files;
    if (const std::optional<std::string> bad = badMarker(files.bad)) {
        report.state = State::Disabled;
        report.why = notMadeAgain + (bad->empty() ? "" : ": " + *bad);
    } else if (const int free = linkFactsOf(files.creating).exists ? tryLock(files.lock, false)
                                                                   : -1;
               free >= 0) {
        close(free);
        report.state = State::Disabled;
        report.why = std::string(notMadeAgain) + ": " + creatorGone;
    } else if (isStampedCache(files.cache, files.stamp, d.keyText)) {
        report.state = State::Valid;
        report.why = "used";
    } else if (const int fd = tryLock(files.lock, false);
               fd < 0 && linkFactsOf(files.lock).exists) {
        report.state = State::BeingMade;
        report.why = "another start is making it";
    } else {
        if (fd >= 0) {
            close(fd);
        }
        const bool present = linkFactsOf(files.cache).exists;
        report.state = present ? State::Stale : State::None;
        report.why = present ? "not the file the launcher made: made again"
                             : "the next start records it";
    }
    return report;
}

// Uses the key's cache, or records it, or starts without it.
Report launch(Jvm& jvm, const CfgFile& cfg, const std::string& rootDir, const Decision& d) {
    Report report = d.report;
    const KeyFiles& files = d.files;
    const Mechanism mechanism = report.mechanism;
    const auto disabled = [&report](const std::string& why) {
        report.state = State::Disabled;
        report.why = why;
        VT_LOG_TRACE("Startup cache: none: " << why);
        return report;
    };
    if (!makeDirs(report.folder)) {
        return disabled("the cache folder cannot be made");
    }
    const std::string untrusted = folderProblem(d.place.base, d.place.folder);
    if (!untrusted.empty()) {
        return disabled(untrusted);
    }
    sweep(report.folder, d.name, files);
    if (linkFactsOf(files.creating).exists) {
        const int fd = tryLock(files.lock, false);
        if (fd >= 0) {
            markBad(files.bad, creatorGone);
            unlink(files.creating.c_str());
            close(fd);
        }
    }
    if (badMarker(files.bad)) {
        return disabled(notMadeAgain);
    }

    const auto use = [&]() {
        ExitWork& work = exitWorkOnce();
        if (makeRunMarker(files.prefix, work.marker) < 0) {
            work.marker.clear();
            return disabled(noMarker);
        }
        work.crashMarker = crashMarkerName(files.prefix);
        noticeCrashes();
        tstring_array options = useOptions(mechanism, d.in.runtime, files.cache);
        const tstring_array extra = cacheJavaOptions(cfg);
        options.insert(options.end(), extra.begin(), extra.end());
        jvm.insertArguments(jvm.getAppPathIndex(), options);
        report.state = State::Valid;
        report.why = "used";
        VT_LOG_TRACE("Startup cache: using \"" << files.cache << "\"");
        return report;
    };
    if (isStampedCache(files.cache, files.stamp, d.keyText)) {
        return use();
    }

    const int lockFd = clearOfCreatorLock(tryLock(files.lock, true));
    if (lockFd < 0) {
        report.state = State::BeingMade;
        report.why = "another start is making it";
        VT_LOG_TRACE("Startup cache: " << report.why);
        return report;
    }
    if (isStampedCache(files.cache, files.stamp, d.keyText)) {
        close(lockFd);
        return use();
    }
    report.state = linkFactsOf(files.cache).exists ? State::Stale : State::None;
    unlink(files.stamp.c_str());
    removeTree(files.cache);
    removeLeftovers(report.folder, d.name);
    if (!hasRoom(report.folder, minimumRoom)) {
        close(lockFd);
        return disabled("the cache folder is not writable or has too little room");
    }
    // The runtime ends a start whose recording it cannot write, before the
    // exit handler runs: a limit it would meet is seen here, and the marker
    // tells the next start of one that ended so for a reason none can see
    // (a quota).
    if (!mayWriteFilesOf(minimumRoom)) {
        close(lockFd);
        return disabled("the file size limit (ulimit -f) is below " +
                        std::to_string(minimumRoom) + " bytes");
    }
    ExitWork& work = exitWorkOnce();
    if (makeRecordingMarker(files.prefix, work.marker) < 0) {
        work.marker.clear();
        close(lockFd);
        return disabled(noMarker);
    }
    sweepBundles(d.place, realPathOr(rootDir), linkFactsOf(work.marker).mtimeSec);

    work.mechanism = mechanism;
    work.cacheFile = files.cache;
    work.stampFile = files.stamp;
    work.badFile = files.bad;
    work.creatingFile = files.creating;
    work.keyText = d.keyText;
    work.lockFd = lockFd;
    work.creator.executable = SysInfo::getProcessModulePath();
    const std::string recordName =
        d.name + ".tmp-" + std::to_string(getpid()) +
        (mechanism == Mechanism::AotCache ? ".aotconf" : cacheSuffix(mechanism));
    work.recordFile = FileUtils::combinePath(report.folder, recordName);
    if (mechanism == Mechanism::AotCache) {
        prepareCreatorLaunch(work.creator, d.name, recordName);
    }
    tstring_array options = recordOptions(mechanism, d.in.runtime, work.recordFile);
    const tstring_array extra = recordJavaOptions(cfg);
    options.insert(options.end(), extra.begin(), extra.end());
    jvm.insertArguments(jvm.getAppPathIndex(), options);
    report.why = (report.state == State::Stale ? "not the file the launcher made: " : "") +
                 std::string("this start records it into \"") + work.recordFile + "\"";
    VT_LOG_TRACE("Startup cache: " << report.why);
    return report;
}

} // namespace

const char* stateName(State state) {
    switch (state) {
    case State::None: return "none";
    case State::Valid: return "valid";
    case State::Stale: return "stale";
    case State::BeingMade: return "being made";
    case State::Disabled: break;
    }
    return "disabled";
}

Report prepare(Jvm& jvm, const CfgFile& cfg, size_t appArgCount, const std::string& rootDir,
               Mode mode) {
    if (mode == Mode::Launch) {
        forgetCreatorTask();
    }
    Report report;
    report.configured = CfgKeys::find(cfg, CfgKeys::startupCache) != nullptr;
    report.setting = settingOf(cfg, &report.unknownSetting);
    if (report.setting == Setting::Off) {
        report.why = report.unknownSetting ? "the setting's value is unknown, so it is off"
                                           : "off";
        // A configuration without the property traces as it always did.
        if (report.configured) {
            VT_LOG_TRACE("Startup cache: " << report.why);
        }
        if (mode == Mode::Create) {
            VT_THROW("The start-up cache cannot be created: it is " + report.why);
        }
        return report;
    }
    const Decision d = decide(jvm, cfg, appArgCount, rootDir, report);
    if (mode == Mode::Create) {
        if (d.keyText.empty()) {
            VT_THROW("The start-up cache cannot be created: " + d.report.why);
        }
        prepareCreation(jvm, cfg, d.report.folder, d.name, d.keyText);
        report = d.report;
        report.state = State::None;
        report.why = "creating the AOT cache";
        return report;
    }
    if (d.keyText.empty()) {
        return d.report;
    }
    return mode == Mode::Inspect ? inspect(d) : launch(jvm, cfg, rootDir, d);
}

} // namespace StartupCache
