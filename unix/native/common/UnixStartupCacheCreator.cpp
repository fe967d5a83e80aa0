/*
 * Hands the making of an AOT cache from the start that recorded its configuration to a separate
 * launcher process, and does the work there. In the recording start, prepareCreatorLaunch builds
 * the arguments and environment, and startCreator spawns the process with the key's lock already
 * open on a fixed descriptor. In the spawned process, prepareCreation checks the task and that
 * lock, adds the JVM options and fills `creation`; create must come after it, and forks a child to
 * run the JVM while the parent waits and puts the result in place.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "CacheFiles.h"
#include "CacheKeyFiles.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "StartupCache.h"
#include "StartupCacheCreator.h"
#include "StartupCacheFolder.h"
#include "VtError.h"

namespace StartupCache {

namespace {

// Tells a launcher process that it is the one that creates the AOT cache:
// "<key name>:<file name of the recorded configuration>"; the key's lock is
// its descriptor creatorLockFd.
const char* const creatorVariable = "VANTREL_STARTUP_CACHE_CREATE";
const int creatorLockFd = 3;

// What prepareCreation found, for `create`.
struct Creation {
    KeyFiles files;
    std::string keyText;
    std::string configuration;
    std::string tmpCache;
};

// Null until prepareCreation has accepted the task; create throws while it is null.
Creation* creation = nullptr;

} // namespace

// A variable that is set but empty does not count as a task.
bool isCreator() {
    const char* task = std::getenv(creatorVariable);
    return task && *task;
}

void forgetCreatorTask() {
    if (std::getenv(creatorVariable)) {
        unsetenv(creatorVariable);
    }
}

// launch.executable must be set before the call, since argv points into it.
void prepareCreatorLaunch(CreatorLaunch& launch, const std::string& keyName,
                          const std::string& recordName) {
    const std::string prefix = std::string(creatorVariable) + "=";
    for (const std::string& variable : StartupCacheFolder::environment()) {
        if (!tstrings::startsWith(variable, prefix)) {
            launch.envText.push_back(variable);
        }
    }
    launch.envText.push_back(prefix + keyName + ":" + recordName);
    // Pointers are taken only once envText is complete: a later push_back could move the strings
    // and leave env dangling. They also tie env to this very launch object.
    for (std::string& text : launch.envText) {
        launch.env.push_back(&text[0]);
    }
    launch.env.push_back(nullptr);
    launch.argv.push_back(&launch.executable[0]);
    launch.argv.push_back(nullptr);
}

bool startCreator(const CreatorLaunch& launch, int lockFd, const std::string& creatingFile) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The duplicate shares the lock's open file description, so the lock stays held after the
    // launcher exits, and dup2 leaves it open across exec.
    posix_spawn_file_actions_adddup2(&actions, lockFd, creatorLockFd);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    // The creating file is made before the spawn: if the creator dies midway, a later start finds
    // the file with the lock free and marks the key bad.
    const bool started =
        CacheFiles::makeEmptyFile(creatingFile) &&
        posix_spawn(&pid, launch.executable.c_str(), &actions, &attr, launch.argv.data(),
                    launch.env.data()) == 0;
    if (!started) {
        unlink(creatingFile.c_str());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Moves a lock off descriptor 3, as dup2 onto the same number would not make a new, inheritable
// descriptor. A failed lock (-1) passes through; if the duplication fails, the lock is closed and
// -1 returned.
int clearOfCreatorLock(int fd) {
    if (fd != creatorLockFd) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, creatorLockFd + 1);
    close(fd);
    return moved;
}

void prepareCreation(Jvm& jvm, const CfgFile& cfg, const std::string& folder,
                     const std::string& name, const std::string& keyText) {
    const char* variable = std::getenv(creatorVariable);
    const std::string task = variable ? variable : "";
    unsetenv(creatorVariable);
    const std::string::size_type colon = task.find(':');
    const KeyFiles files = keyFiles(folder, name, Mechanism::AotCache);
    struct stat held, lock;
    // Descriptor 3 must be the very file at the lock's path, by inode and device. flock succeeds
    // again on a description that already holds the lock, and fails if another one does.
    if (colon == std::string::npos || task.substr(0, colon) != name ||
        fstat(creatorLockFd, &held) != 0 || lstat(files.lock.c_str(), &lock) != 0 ||
        held.st_ino != lock.st_ino || held.st_dev != lock.st_dev ||
        flock(creatorLockFd, LOCK_EX | LOCK_NB) != 0) {
        VT_THROW(tstrings::any() << "The start-up cache's creation task \"" << task
                                 << "\" does not hold this key's lock");
    }
    // For key K, the task "K:K.tmp-41.aotconf" gives "K.tmp-41.aotconf"; refusing a slash keeps
    // the path inside the cache folder.
    const std::string recordName = task.substr(colon + 1);
    if (recordName.find('/') != std::string::npos ||
        !tstrings::startsWith(recordName, name + ".tmp-")) {
        VT_THROW(tstrings::any() << "The start-up cache's creation task \"" << task
                                 << "\" names no recording of this key");
    }
    creation = new Creation{files, keyText, FileUtils::combinePath(folder, recordName),
                            files.prefix + ".tmp-" + std::to_string(getpid()) +
                                cacheSuffix(Mechanism::AotCache)};
    tstring_array options = createOptions(creation->configuration, creation->tmpCache);
    const tstring_array extra = recordJavaOptions(cfg);
    options.insert(options.end(), extra.begin(), extra.end());
    jvm.insertArguments(jvm.getAppPathIndex(), options);
}

// Returns in both processes: in the child after launch(), in the parent after the cleanup.
void create(const std::function<void()>& launch) {
    if (!creation) {
        VT_THROW("No start-up cache to create");
    }
    const Creation& c = *creation;
    const pid_t child = fork();
    if (child == 0) {
        // Only the parent keeps the lock, so nothing the child leaves running can hold it on.
        close(creatorLockFd);
        launch();
        return;
    }
    int status = 0;
    bool ok = false;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
             putInPlace(c.tmpCache, Mechanism::AotCache, c.files.cache, c.files.stamp,
                        c.keyText);
    }
    // Also reached when fork fails, as ok is then still false.
    if (!ok) {
        markBad(c.files.bad, "the runtime could not create the AOT cache");
    }
    // The creating file goes last, after the outcome is on disk, so an interruption before that
    // still shows as an unfinished creation.
    unlink(c.tmpCache.c_str());
    unlink(c.configuration.c_str());
    unlink(c.files.creating.c_str());
}

} // namespace StartupCache
