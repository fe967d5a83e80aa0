#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "CacheFiles.h"
#include "CfgKeys.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Logger.h"
#include "StartupCacheFolder.h"
#include "StartupCacheRun.h"
#include "SysInfo.h"

namespace StartupCache {

namespace {

using namespace CacheFiles;

// Tells a launcher process that it is the one that creates the AOT cache:
// "<key name>:<file name of the recorded configuration>"; the key's lock is
// its descriptor creatorLockFd.
const char* const creatorVariable = "VANTREL_STARTUP_CACHE_CREATE";
const int creatorLockFd = 3;

// The JVM's own environment variables that add options.
const char* const optionVariables[] = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS",
                                       "_JAVA_OPTIONS"};

// The longest stamp file read; a key's text is a few KB.
const size_t maximumStampSize = 1 << 20;

// Bytes of an archive's magic number.
const size_t magicSize = 4;

const size_t keyNameLength = 32;

const char* const creatorGone = "the creation of the AOT cache ended before it finished";
const char* const notMadeAgain = "not made again for this key";
const char* const crashedInfix = ".crashed-";

// A trainer needs this much free room in the cache folder: a recorded
// configuration and a cache of a large application take some tens of MB,
// and a full disk must never be what the application meets.
const unsigned long long minimumRoom = 512ULL << 20;

const char* const baseArchive = "lib/server/classes.jsa";
const char* const moduleImage = "lib/modules";

bool isKeyFileName(const std::string& name) {
    if (name.size() <= keyNameLength || name[keyNameLength] != '.') {
        return false;
    }
    for (size_t i = 0; i != keyNameLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void appendField(std::string& key, const char* name, const std::string& value) {
    key += name;
    key += ' ';
    key += std::to_string(value.size());
    key += ':';
    key += value;
    key += '\n';
}

std::string factsField(const FileFacts& facts) {
    if (!facts.exists) {
        return "missing";
    }
    return std::to_string(facts.size) + " " + std::to_string(facts.mtimeSec) + "." +
           std::to_string(facts.mtimeNsec);
}

bool hasJarSuffix(const std::string& name) {
    return tstrings::endsWith(name, ".jar") || tstrings::endsWith(name, ".JAR");
}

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
    std::string keyName;
    std::string executable;
    int lockFd = -1;
    // The creator's arguments and environment, made before the launch: the
    // exit handler only spawns.
    std::vector<std::string> creatorEnvText;
    std::vector<char*> creatorEnv;
    std::vector<char*> creatorArgv;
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

void noticeCrashes() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

void markBad(const std::string& badFile, const std::string& why) {
    writeFileAtomically(badFile, badFile + ".tmp-" + std::to_string(getpid()), why + "\n");
}

// The text of the key's marker that says it is not made again; nothing
// when there is none.  Anything at the marker's name marks the key, and only
// a regular file of the user's is read.
std::optional<std::string> badMarker(const std::string& badFile) {
    if (!linkFactsOf(badFile).exists) {
        return std::nullopt;
    }
    std::string text;
    if (!readOwnFile(badFile, maximumStampSize, text)) {
        text.clear();
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

bool hasMagic(const std::string& path, Mechanism mechanism) {
    const unsigned int magic = cacheMagic(mechanism);
    const unsigned char bytes[magicSize] = {
        static_cast<unsigned char>(magic & 0xff), static_cast<unsigned char>((magic >> 8) & 0xff),
        static_cast<unsigned char>((magic >> 16) & 0xff),
        static_cast<unsigned char>((magic >> 24) & 0xff)};
    return beginsWith(path, bytes, magicSize);
}

// Puts the finished `tmp` in place as the key's cache: read-only, stamped,
// renamed.  The stamp comes first: a reader that sees the cache then finds
// its stamp.
bool putInPlace(const std::string& tmp, Mechanism mechanism, const std::string& cacheFile,
                const std::string& stampFile, const std::string& keyText) {
    const FileFacts facts = linkFactsOf(tmp);
    if (!facts.regular || !facts.own || facts.size <= static_cast<long long>(magicSize) ||
        !hasMagic(tmp, mechanism) || chmod(tmp.c_str(), 0444) != 0) {
        return false;
    }
    const FileFacts stamped = linkFactsOf(tmp);
    if (!writeFileAtomically(stampFile, stampFile + ".tmp-" + std::to_string(getpid()),
                             stampText(stamped) + "\n" + keyText)) {
        return false;
    }
    return rename(tmp.c_str(), cacheFile.c_str()) == 0;
}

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
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, work.lockFd, creatorLockFd);
    // Its own session: the terminal's signals for the application (Ctrl-C)
    // do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // Says that a creator runs; it removes it when it ends, so a creator
    // that died is found by the next start (the lock is free then).
    const bool creating = makeEmptyFile(work.creatingFile);
    pid_t pid;
    if (!creating || posix_spawn(&pid, work.executable.c_str(), &actions, &attr,
                                    work.creatorArgv.data(), work.creatorEnv.data()) != 0) {
        unlink(work.creatingFile.c_str());
        unlink(work.recordFile.c_str());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

ExitWork& exitWorkOnce() {
    if (!exitWork) {
        exitWork = new ExitWork();
        std::atexit(atExit);
    }
    return *exitWork;
}

void prepareCreatorLaunch(ExitWork& work, const std::string& recordName) {
    for (const std::string& variable : StartupCacheFolder::environment()) {
        if (!tstrings::startsWith(variable, std::string(creatorVariable) + "=")) {
            work.creatorEnvText.push_back(variable);
        }
    }
    work.creatorEnvText.push_back(std::string(creatorVariable) + "=" + work.keyName + ":" +
                                  recordName);
    for (std::string& text : work.creatorEnvText) {
        work.creatorEnv.push_back(&text[0]);
    }
    work.creatorEnv.push_back(nullptr);
    work.creatorArgv.push_back(&work.executable[0]);
    work.creatorArgv.push_back(nullptr);
}

struct Inputs {
    Runtime runtime;
    tstring_array options;      // the JVM options of the key
    tstring_array envOptions;   // the environment's, split at blanks
    std::string envText;        // the environment's, for the key
};

// The key's text, or empty with `why` set when the entries keep a cache
// from being sound.
std::string makeKeyText(const Inputs& in, Mechanism mechanism, const CfgFile& cfg,
                        std::string& why) {
    std::string key = "vantrel-startup-cache 1\n";
    appendField(key, "runtime", in.runtime.home);
    appendField(key, "version", in.runtime.version);
    appendField(key, "mechanism", mechanismName(mechanism));
    appendField(key, "jvm", factsField(factsOf(
                                FileUtils::combinePath(in.runtime.home, StartupCacheFolder::jvmLibrary))));
    appendField(key, "modules",
                factsField(factsOf(FileUtils::combinePath(in.runtime.home, moduleImage))));
    for (const std::string& option : in.options) {
        appendField(key, "option", option);
    }
    key += in.envText;
    const auto addEntry = [&key](const std::string& path, const char* kind) {
        const std::string real = realPathOr(path);
        appendField(key, kind, real);
        appendField(key, "facts", factsField(factsOf(real)));
    };
    for (const PathEntry& entry : pathEntries(in.options)) {
        const std::string& path = entry.path;
        if (!entry.modulePath && (path == "*" || tstrings::endsWith(path, "/*"))) {
            const std::string dir = path.size() == 1 ? "." : path.substr(0, path.size() - 2);
            appendField(key, "wildcard", realPathOr(dir));
            for (const std::string& name : listDir(dir)) {
                if (hasJarSuffix(name)) {
                    addEntry(FileUtils::combinePath(dir, name), "jar");
                }
            }
            continue;
        }
        const FileFacts facts = factsOf(path.empty() ? "." : path);
        if (facts.directory) {
            if (!entry.modulePath) {
                // The JVM loads a folder's classes afresh and caches none of
                // them; a change inside would go unseen by the key.
                why = "a class-path entry is a folder: " + path;
                return std::string();
            }
            appendField(key, "module-folder", realPathOr(path));
            for (const std::string& name : listDir(path)) {
                addEntry(FileUtils::combinePath(path, name), "module");
            }
            continue;
        }
        addEntry(path, entry.modulePath ? "module" : "class");
    }
    if (const CfgFile::Property* version = CfgKeys::find(cfg, CfgKeys::appVersion)) {
        appendField(key, "app-version", CfgFile::asString(*version));
    }
    return key;
}

Inputs gatherInputs(const Jvm& jvm, size_t appArgCount) {
    Inputs in;
    // The JVM finds its home from the real path of the launcher library:
    // <home>/lib/libjli, or <home>/lib/jli/libjli in older runtimes.
    std::string libDir = FileUtils::dirname(realPathOr(jvm.getPath()));
    if (FileUtils::basename(libDir) == "jli") {
        libDir = FileUtils::dirname(libDir);
    }
    in.runtime.home = FileUtils::dirname(libDir);
    std::string release;
    if (readFile(FileUtils::combinePath(in.runtime.home, "release"), maximumStampSize,
                 release)) {
        in.runtime.version = releaseVersion(release);
    }
    in.runtime.hasBaseArchive =
        factsOf(FileUtils::combinePath(in.runtime.home, baseArchive)).regular;

    const tstring_array& args = jvm.getArgs();
    const size_t end = args.size() >= appArgCount ? args.size() - appArgCount : 0;
    for (size_t i = 1; i < end; ++i) {
        in.options.push_back(args[i]);
    }
    for (const char* name : optionVariables) {
        if (const char* value = std::getenv(name)) {
            appendField(in.envText, "env", std::string(name) + "=" + value);
            tstring_array parts;
            tstrings::split(parts, value, " ");
            for (const std::string& part : parts) {
                if (!part.empty()) {
                    in.envOptions.push_back(part);
                }
            }
        }
    }
    return in;
}

// Whether `cacheFile` is the file stamped for `keyText`.
bool isStampedCache(const std::string& cacheFile, const std::string& stampFile,
                    const std::string& keyText) {
    std::string stamp;
    if (!readOwnFile(stampFile, maximumStampSize, stamp)) {
        return false;
    }
    const std::string::size_type newline = stamp.find('\n');
    if (newline == std::string::npos || stamp.compare(newline + 1, std::string::npos,
                                                      keyText) != 0) {
        return false;
    }
    const FileFacts facts = linkFactsOf(cacheFile);
    return facts.regular && facts.own && stamp.compare(0, newline, stampText(facts)) == 0;
}

struct KeyFiles {
    std::string cache, stamp, lock, bad, creating, prefix;
};

KeyFiles keyFiles(const std::string& folder, const std::string& name, Mechanism mechanism) {
    KeyFiles files;
    files.prefix = FileUtils::combinePath(folder, name);
    files.cache = files.prefix + cacheSuffix(mechanism);
    files.stamp = files.prefix + ".stamp";
    files.lock = files.prefix + ".lock";
    files.bad = files.prefix + ".bad";
    files.creating = files.prefix + ".creating";
    return files;
}

void dropCache(const KeyFiles& files, const std::string& why) {
    VT_LOG_TRACE("Startup cache: dropping \"" << files.cache << "\": " << why);
    unlink(files.stamp.c_str());
    removeTree(files.cache);
    markBad(files.bad, why);
}

// Removes what other keys left, and finds crashed starts of this key.
void sweep(const std::string& folder, const std::string& name, const KeyFiles& files) {
    const std::vector<std::string> names = listDir(folder);
    std::set<std::string> busyKeys;
    for (const std::string& file : names) {
        if (!isKeyFileName(file) || file.compare(0, keyNameLength, name) == 0 ||
            !tstrings::endsWith(file, ".lock")) {
            continue;
        }
        const std::string path = FileUtils::combinePath(folder, file);
        const int fd = tryLock(path, false);
        if (fd < 0) {
            busyKeys.insert(file.substr(0, keyNameLength));
        } else {
            unlink(path.c_str());
            close(fd);
        }
    }
    for (const std::string& file : names) {
        if (!isKeyFileName(file)) {
            continue;
        }
        const std::string path = FileUtils::combinePath(folder, file);
        const std::string fileKey = file.substr(0, keyNameLength);
        const std::string rest = file.substr(keyNameLength);
        const bool isMarker = tstrings::startsWith(rest, ".run-");
        const bool isNewMarker = tstrings::startsWith(rest, ".new-");
        const bool isCrashMarker = tstrings::startsWith(rest, crashedInfix);
        if (fileKey == name) {
            // This very process before the runtime's launcher library
            // executed it again (it may, to set its library path): the
            // marker is replaced, not taken for a crash.
            if (rest == ".run-" + std::to_string(getpid())) {
                continue;
            }
            if (isMarker || isNewMarker || isCrashMarker) {
                const int fd = tryLock(path, false);
                if (fd >= 0) {
                    if (isCrashMarker) {
                        dropCache(files, "a start that used the cache crashed");
                    }
                    unlink(path.c_str());
                    close(fd);
                }
            }
            continue;
        }
        if (busyKeys.count(fileKey) || tstrings::endsWith(rest, ".lock")) {
            continue;
        }
        if (isMarker || isNewMarker || isCrashMarker) {
            const int fd = tryLock(path, false);
            if (fd < 0) {
                continue;
            }
            unlink(path.c_str());
            close(fd);
            continue;
        }
        VT_LOG_TRACE("Startup cache: removing \"" << path << "\" of a key no longer current");
        removeTree(path);
    }
}

// A marker that exists only locked: made under another name, locked, then
// renamed, so that no start can see it unlocked.
int makeMarker(const std::string& prefix, std::string& markerPath) {
    const std::string pid = std::to_string(getpid());
    const std::string tmp = prefix + ".new-" + pid;
    const int fd = open(tmp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    markerPath = prefix + ".run-" + pid;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(tmp.c_str(), markerPath.c_str()) != 0) {
        unlink(tmp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void removeLeftovers(const std::string& folder, const std::string& name) {
    for (const std::string& file : listDir(folder)) {
        if (file.compare(0, keyNameLength, name) == 0 &&
            file.compare(keyNameLength, 5, ".tmp-") == 0) {
            unlink(FileUtils::combinePath(folder, file).c_str());
        }
    }
}

// The launcher started to create the AOT cache: this process waits for a
// child that launches the JVM in create mode, then puts the cache in place
// and ends; the child returns and launches.
void runCreator(Jvm& jvm, const std::string& task, const CfgFile& cfg,
                const std::string& folder, const std::string& name,
                const std::string& keyText) {
    const std::string::size_type colon = task.find(':');
    const KeyFiles files = keyFiles(folder, name, Mechanism::AotCache);
    struct stat held, lock;
    if (colon == std::string::npos || task.substr(0, colon) != name ||
        fstat(creatorLockFd, &held) != 0 || lstat(files.lock.c_str(), &lock) != 0 ||
        held.st_ino != lock.st_ino || held.st_dev != lock.st_dev ||
        flock(creatorLockFd, LOCK_EX | LOCK_NB) != 0) {
        std::exit(1);
    }
    const std::string recordName = task.substr(colon + 1);
    if (recordName.find('/') != std::string::npos ||
        recordName.compare(0, keyNameLength + 5, name + ".tmp-") != 0) {
        std::exit(1);
    }
    const std::string configuration = FileUtils::combinePath(folder, recordName);
    const std::string tmpCache =
        files.prefix + ".tmp-" + std::to_string(getpid()) + cacheSuffix(Mechanism::AotCache);
    tstring_array options = createOptions(configuration, tmpCache);
    const tstring_array extra = recordJavaOptions(cfg);
    options.insert(options.end(), extra.begin(), extra.end());
    jvm.insertArguments(jvm.getAppPathIndex(), options);

    const pid_t child = fork();
    if (child == 0) {
        close(creatorLockFd);
        return;
    }
    int status = 0;
    bool ok = false;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             putInPlace(tmpCache, Mechanism::AotCache, files.cache, files.stamp, keyText);
    }
    if (!ok) {
        markBad(files.bad, "the runtime could not create the AOT cache");
    }
    unlink(tmpCache.c_str());
    unlink(configuration.c_str());
    unlink(files.creating.c_str());
    std::exit(0);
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
    Report report;
    report.configured = CfgKeys::find(cfg, CfgKeys::startupCache) != nullptr;
    report.setting = settingOf(cfg, &report.unknownSetting);
    const char* task = std::getenv(creatorVariable);
    const std::string creatorTask = task ? task : "";
    if (task && mode == Mode::Launch) {
        unsetenv(creatorVariable);
    }
    if (report.setting == Setting::Off) {
        report.why = report.unknownSetting ? "the setting's value is unknown, so it is off"
                                           : "off";
        // A configuration without the property traces as it always did.
        if (report.configured) {
            VT_LOG_TRACE("Startup cache: " << report.why);
        }
        if (!creatorTask.empty() && mode == Mode::Launch) {
            std::exit(1);
        }
        return report;
    }

    const Inputs in = gatherInputs(jvm, appArgCount);
    tstring_array allOptions = in.options;
    allOptions.insert(allOptions.end(), in.envOptions.begin(), in.envOptions.end());
    const Choice choice = choose(report.setting, in.runtime, allOptions);
    VT_LOG_TRACE("Startup cache: runtime \"" << in.runtime.home << "\" version \""
                                             << in.runtime.version << "\", mechanism "
                                             << mechanismName(choice.mechanism));
    const auto disabled = [&](const std::string& why) {
        report.state = State::Disabled;
        report.why = why;
        VT_LOG_TRACE("Startup cache: none: " << why);
        if (!creatorTask.empty() && mode == Mode::Launch) {
            std::exit(1);
        }
        return report;
    };
    if (choice.mechanism == Mechanism::None) {
        return disabled(choice.why);
    }
    report.mechanism = choice.mechanism;
    if (StartupCacheFolder::isSystemChosenPath(rootDir)) {
        return disabled("the bundle runs from a path the system chose (App Translocation)");
    }
    const StartupCacheFolder::Place place =
        StartupCacheFolder::forBundle(realPathOr(rootDir), SysInfo::getProcessModulePath());
    report.folder = place.folder;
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
    const std::string untrusted = folderProblem(place.base, place.folder);
    if (!untrusted.empty()) {
        return disabled(untrusted);
    }
    std::string why;
    const std::string keyText = makeKeyText(in, choice.mechanism, cfg, why);
    if (keyText.empty()) {
        return disabled(why);
    }
    const std::string name = keyName(keyText);
    const KeyFiles files = keyFiles(report.folder, name, choice.mechanism);
    report.cacheFile = files.cache;
    VT_LOG_TRACE("Startup cache: key " << name << ", cache file \"" << files.cache << "\"");

    if (!creatorTask.empty() && mode == Mode::Launch) {
        runCreator(jvm, creatorTask, cfg, report.folder, name, keyText);
        report.state = State::None;
        report.why = "creating the AOT cache";
        return report;
    }

    if (mode == Mode::Inspect) {
        if (const std::optional<std::string> bad = badMarker(files.bad)) {
            report.state = State::Disabled;
            report.why = notMadeAgain + (bad->empty() ? "" : ": " + *bad);
        } else if (const int free = linkFactsOf(files.creating).exists
                                        ? tryLock(files.lock, false)
                                        : -1;
                   free >= 0) {
            close(free);
            report.state = State::Disabled;
            report.why = std::string(notMadeAgain) + ": " + creatorGone;
        } else if (isStampedCache(files.cache, files.stamp, keyText)) {
            report.state = State::Valid;
            report.why = "used";
        } else if (const int fd = tryLock(files.lock, false); fd < 0 &&
                                                              linkFactsOf(files.lock).exists) {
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

    if (!makeDirs(report.folder)) {
        return disabled("the cache folder cannot be made");
    }
    const std::string madeUntrusted = folderProblem(place.base, place.folder);
    if (!madeUntrusted.empty()) {
        return disabled(madeUntrusted);
    }
    sweep(report.folder, name, files);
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
        const int marker = makeMarker(files.prefix, work.marker);
        if (marker < 0) {
            work.marker.clear();
            return false;
        }
        work.crashMarker = files.prefix + crashedInfix + std::to_string(getpid());
        noticeCrashes();
        tstring_array options = useOptions(choice.mechanism, in.runtime, files.cache);
        const tstring_array extra = cacheJavaOptions(cfg);
        options.insert(options.end(), extra.begin(), extra.end());
        jvm.insertArguments(jvm.getAppPathIndex(), options);
        report.state = State::Valid;
        report.why = "used";
        VT_LOG_TRACE("Startup cache: using \"" << files.cache << "\"");
        return true;
    };
    if (isStampedCache(files.cache, files.stamp, keyText)) {
        if (!use()) {
            return disabled("the marker of a start cannot be made");
        }
        return report;
    }

    int lockFd = tryLock(files.lock, true);
    if (lockFd == creatorLockFd) {
        // The creator gets the lock as this number; a descriptor handed to
        // itself may keep its close-on-exec flag.
        const int moved = fcntl(lockFd, F_DUPFD_CLOEXEC, creatorLockFd + 1);
        close(lockFd);
        lockFd = moved;
    }
    if (lockFd < 0) {
        report.state = State::BeingMade;
        report.why = "another start is making it";
        VT_LOG_TRACE("Startup cache: " << report.why);
        return report;
    }
    if (isStampedCache(files.cache, files.stamp, keyText)) {
        close(lockFd);
        if (!use()) {
            return disabled("the marker of a start cannot be made");
        }
        return report;
    }
    report.state = linkFactsOf(files.cache).exists ? State::Stale : State::None;
    unlink(files.stamp.c_str());
    removeTree(files.cache);
    removeLeftovers(report.folder, name);
    if (!hasRoom(report.folder, minimumRoom)) {
        close(lockFd);
        return disabled("the cache folder is not writable or has too little room");
    }

    ExitWork& work = exitWorkOnce();
    work.mechanism = choice.mechanism;
    work.cacheFile = files.cache;
    work.stampFile = files.stamp;
    work.badFile = files.bad;
    work.creatingFile = files.creating;
    work.keyText = keyText;
    work.keyName = name;
    work.lockFd = lockFd;
    work.executable = SysInfo::getProcessModulePath();
    const std::string recordName =
        name + ".tmp-" + std::to_string(getpid()) +
        (choice.mechanism == Mechanism::AotCache ? ".aotconf" : cacheSuffix(choice.mechanism));
    work.recordFile = FileUtils::combinePath(report.folder, recordName);
    if (choice.mechanism == Mechanism::AotCache) {
        prepareCreatorLaunch(work, recordName);
    }
    tstring_array options = recordOptions(choice.mechanism, in.runtime, work.recordFile);
    const tstring_array extra = recordJavaOptions(cfg);
    options.insert(options.end(), extra.begin(), extra.end());
    jvm.insertArguments(jvm.getAppPathIndex(), options);
    report.why = (report.state == State::Stale ? "not the file the launcher made: " : "") +
                 std::string("this start records it into \"") + work.recordFile + "\"";
    VT_LOG_TRACE("Startup cache: " << report.why);
    return report;
}

} // namespace StartupCache
