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

#include "FileUtils.h"
#include "SystemSigning.h"
#include "VtError.h"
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

// The signing library's fault raised as this tool's.
void raised(const Outcome<void>& done) {
    if (!done) {
        VT_THROW(done.problem());
    }
}

// A folder made for the signing, removed with what it holds when done.
class Scratch {
public:
    // `pattern` ends in XXXXXX for mkdtemp; `failure` begins the message
    // when the folder cannot be made.
    Scratch(std::string pattern, const std::string& failure) : dir(std::move(pattern)) {
        if (!mkdtemp(&dir[0])) {
            VT_THROW(systemError(failure));
        }
    }
    ~Scratch() { TreeCopy::removeTree(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// The entitlements' bytes in a new file for codesign to read, in `scratch`.
std::string writeEntitlements(const Scratch& scratch, const std::string& bytes) {
    const std::string path = scratch.path() + "/entitlements.plist";
    raised(TreeCopy::writeFile(path, bytes));
    return path;
}

// A new folder for the entitlements file.
std::unique_ptr<Scratch> temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/applauncher-sign.XXXXXX";
    return std::make_unique<Scratch>(pattern, "mkdtemp(" + pattern + ")");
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

pid_t spawn(const Invocation& invocation, int errorsOut) {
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
        VT_THROW(tstrings::any() << invocation.file << ": " << tool
                                 << " cannot be started: " << std::strerror(error));
    }
    return pid;
}

// Runs one invocation; raises its failure.
void run(const Invocation& invocation) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        VT_THROW(systemError("pipe"));
    }
    pid_t pid = 0;
    try {
        pid = spawn(invocation, pipeEnds[1]);
    } catch (...) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        throw;
    }
    close(pipeEnds[1]);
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
                VT_THROW(go.problem());
            }
            continue;
        }
        break;
    }
    close(pipeEnds[0]);
    const int status = waitFor(pid);
    // An interrupt that reached codesign too is said as such, not as its failure.
    raised(Interrupt::check());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VT_THROW(failure(invocation, errors, ending(status)));
    }
}

void runAll(const std::vector<Invocation>& invocations, const Options& options) {
    for (const Invocation& invocation : invocations) {
        raised(Interrupt::check());
        run(invocation);
        if (options.signedFile) options.signedFile(invocation.file);
    }
}

void signBundle(const std::string& bundle, const Options& options) {
    // Read before the copy, so that a bundle that is none is said as such.
    if (const Outcome<std::string> info = BundleCode::read(bundle + "/Contents/Info.plist"); !info) {
        VT_THROW(info.problem());
    }
    raised(BundleCode::refuseReadOnly(bundle));
    const std::unique_ptr<Scratch> scratch = temporaryFolder();
    const std::string entitlements = writeEntitlements(
        *scratch, options.entitlements ? *options.entitlements : Signer::defaultEntitlements());
    Outcome<Staging> staging = Staging::make(bundle);
    if (!staging) {
        VT_THROW(staging.problem());
    }
    raised(TreeCopy::copyInto("PATH", bundle, staging->path()));
    raised(BundleCode::dropRuntimeSeal(staging->path()));
    runAll(forBundle(staging->path(), bundle, options, entitlements), options);
    raised(Interrupt::check());
    if (const Outcome<std::string> committed = staging->commit(true); !committed) {
        VT_THROW(committed.problem());
    }
}

void signFile(const std::string& path, const Options& options) {
    if (const Outcome<std::string> code = BundleCode::readMachO(path); !code) {
        VT_THROW(code.problem());
    }
    // The copy is signed in a folder beside the file, under the file's
    // name, from which codesign takes the identifier of a file given none.
    const std::string name = FileUtils::basename(path);
    const std::string parent = FileUtils::dirname(path);
    const Scratch copyDir((parent.empty() ? std::string(".") : parent) + "/." + name + ".sign.XXXXXX",
                          path + ": cannot be replaced");
    const std::unique_ptr<Scratch> scratch = options.entitlements ? temporaryFolder() : nullptr;
    const std::string entitlements = scratch ? writeEntitlements(*scratch, *options.entitlements) : "";
    const std::string copy = copyDir.path() + "/" + name;
    raised(TreeCopy::copyFile(path, copy));
    runAll({forFile(copy, path, options, entitlements)}, options);
    raised(Interrupt::check());
    if (rename(copy.c_str(), path.c_str()) != 0) {
        VT_THROW(tstrings::any() << path << ": cannot be written: " << std::strerror(errno));
    }
}

} // namespace

void sign(const std::vector<std::string>& paths, const Options& options) {
    for (const std::string& path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            signBundle(path, options);
        } else {
            signFile(path, options);
        }
    }
}

} // namespace SystemSigning
