// SystemSigning's part on macOS: /usr/bin/codesign run once an invocation,
// in a copy that replaces the original only when every one succeeded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "PathName.h"
#include "SystemSigning.h"
#include "bundlesign/BundleCode.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/Signer.h"
#include "bundlesign/Staging.h"
#include "bundlesign/TreeCopy.h"

extern char** environ;

namespace SystemSigning {

namespace {

// Of codesign's standard error, what is kept for the message; the rest is
// read and dropped, so that it cannot block on a full pipe.
const std::size_t keptErrorBytes = 64 * 1024;

const char* const devNull = "/dev/null";

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder made for the signing, removed with what it holds when done.
class Scratch {
public:
    // `pattern` ends in XXXXXX for mkdtemp; `failure` begins the message
    // when the folder cannot be made.
    static Outcome<std::unique_ptr<Scratch>> make(std::string pattern, const std::string& failure) {
        if (!mkdtemp(&pattern[0])) return Outcome<std::unique_ptr<Scratch>>::failure(systemError(failure));
        return std::unique_ptr<Scratch>(new Scratch(std::move(pattern)));
    }
    ~Scratch() { TreeCopy::removeTree(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return dir; }

private:
    explicit Scratch(std::string made) : dir(std::move(made)) {}
    std::string dir;
};

// The entitlements' bytes in a new file for codesign to read, in `scratch`.
Outcome<std::string> writeEntitlements(const Scratch& scratch, const std::string& bytes) {
    const std::string path = scratch.path() + "/entitlements.plist";
    if (const Outcome<void> written = TreeCopy::writeFile(path, bytes); !written) {
        return Outcome<std::string>::failure(written.problem());
    }
    return path;
}

// A new folder for the entitlements file.
Outcome<std::unique_ptr<Scratch>> temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/applauncher-sign.XXXXXX";
    return Scratch::make(pattern, "mkdtemp(" + pattern + ")");
}

// How a waited-for child ended, for a message.
std::string ending(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

Outcome<pid_t> spawn(const Invocation& invocation, int errorsOut) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, devNull, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, devNull, O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorsOut, STDERR_FILENO);
    // The child gets the default action of every signal (this process
    // catches or ignores some), none blocked, and no other descriptor.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_CLOEXEC_DEFAULT);
    std::vector<char*> argv;
    for (const std::string& arg : invocation.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, tool, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return Outcome<pid_t>::failure(invocation.file + ": " + tool + " cannot be started: " +
                                       std::strerror(error));
    }
    return pid;
}

// Runs one invocation; fails with its failure.
Outcome<void> run(const Invocation& invocation) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return Outcome<void>::failure(systemError("pipe"));
    const Outcome<pid_t> spawned = spawn(invocation, pipeEnds[1]);
    close(pipeEnds[1]);
    if (!spawned) {
        close(pipeEnds[0]);
        return Outcome<void>::failure(spawned.problem());
    }
    const pid_t pid = *spawned;
    std::string errors;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            if (errors.size() < keptErrorBytes) {
                errors.append(buffer, std::min(std::size_t(n), keptErrorBytes - errors.size()));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (const Outcome<void> go = Interrupt::check(); !go) {
                close(pipeEnds[0]);
                kill(pid, SIGTERM);
                waitFor(pid);
                return go;
            }
            continue;
        }
        break;
    }
    close(pipeEnds[0]);
    const int status = waitFor(pid);
    // An interrupt that reached codesign too is said as such, not as its failure.
    if (const Outcome<void> go = Interrupt::check(); !go) return go;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Outcome<void>::failure(failure(invocation, errors, ending(status)));
    }
    return {};
}

Outcome<void> runAll(const std::vector<Invocation>& invocations, const Options& options) {
    for (const Invocation& invocation : invocations) {
        if (const Outcome<void> go = Interrupt::check(); !go) return go;
        if (const Outcome<void> done = run(invocation); !done) return done;
        if (options.signedFile) options.signedFile(invocation.file);
    }
    return {};
}

// The reason of a failed Outcome of any kind, as an action's.
template <class T>
Outcome<void> failed(const Outcome<T>& outcome) {
    return Outcome<void>::failure(outcome.problem());
}

Outcome<void> signBundle(const std::string& bundle, const Options& options) {
    // Read before the copy, so that a bundle that is none is said as such.
    if (const Outcome<std::string> info = BundleCode::read(bundle + "/Contents/Info.plist"); !info) {
        return failed(info);
    }
    if (const Outcome<void> writable = BundleCode::refuseReadOnly(bundle); !writable) return writable;
    const Outcome<std::unique_ptr<Scratch>> scratch = temporaryFolder();
    if (!scratch) return failed(scratch);
    const Outcome<std::string> entitlements = writeEntitlements(
        **scratch, options.entitlements ? *options.entitlements : Signer::defaultEntitlements());
    if (!entitlements) return failed(entitlements);
    Outcome<Staging> staging = Staging::make(bundle);
    if (!staging) return failed(staging);
    Outcome<void> done = TreeCopy::copyInto("PATH", bundle, staging->path());
    if (done) done = BundleCode::dropRuntimeSeal(staging->path());
    if (!done) return done;
    const Outcome<std::vector<Invocation>> invocations = forBundle(staging->path(), bundle, options, *entitlements);
    if (!invocations) return failed(invocations);
    if (done = runAll(*invocations, options); !done) return done;
    if (done = Interrupt::check(); !done) return done;
    if (const Outcome<std::string> committed = staging->commit(true); !committed) return failed(committed);
    return {};
}

Outcome<void> signFile(const std::string& path, const Options& options) {
    if (const Outcome<std::string> code = BundleCode::readMachO(path); !code) return failed(code);
    // The copy is signed in a folder beside the file, under the file's
    // name, from which codesign takes the identifier of a file given none.
    const std::string name = PathName::nameOf(path);
    const std::string parent = PathName::folderOf(path);
    const Outcome<std::unique_ptr<Scratch>> copyDir =
        Scratch::make((parent.empty() ? std::string(".") : parent) + "/." + name + ".sign.XXXXXX",
                      path + ": cannot be replaced");
    if (!copyDir) return failed(copyDir);
    std::unique_ptr<Scratch> scratch;
    std::string entitlements;
    if (options.entitlements) {
        Outcome<std::unique_ptr<Scratch>> made = temporaryFolder();
        if (!made) return failed(made);
        scratch = std::move(*made);
        const Outcome<std::string> written = writeEntitlements(*scratch, *options.entitlements);
        if (!written) return failed(written);
        entitlements = *written;
    }
    const std::string copy = (*copyDir)->path() + "/" + name;
    if (const Outcome<void> copied = TreeCopy::copyFile(path, copy); !copied) return copied;
    const Outcome<Invocation> invocation = forFile(copy, path, options, entitlements);
    if (!invocation) return failed(invocation);
    if (const Outcome<void> done = runAll({*invocation}, options); !done) return done;
    if (const Outcome<void> go = Interrupt::check(); !go) return go;
    if (rename(copy.c_str(), path.c_str()) != 0) {
        return Outcome<void>::failure(path + ": cannot be written: " + std::strerror(errno));
    }
    return {};
}

} // namespace

Outcome<void> sign(const std::vector<std::string>& paths, const Options& options) {
    for (const std::string& path : paths) {
        struct stat st;
        const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (const Outcome<void> done = folder ? signBundle(path, options) : signFile(path, options); !done) {
            return done;
        }
    }
    return {};
}

} // namespace SystemSigning
