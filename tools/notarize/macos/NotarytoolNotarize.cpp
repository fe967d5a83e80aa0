// Notarize's part on a Mac: Apple's ditto, notarytool and stapler run one
// after the other (NotarytoolCommands.h), their output the user's own,
// the first that fails ending the run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Notarize.h"
#include "NotarytoolCommands.h"
#include "Readiness.h"
#include "ZipFolder.h"

extern char** environ;

using NotarizeOptions::Request;

namespace Notarize {

namespace {

// waitpid is called without WUNTRACED, so the status is of a child that exited or was killed by a
// signal, and two cases suffice.
std::string ending(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Runs `command`; fails with "`what` failed (...)" when it does not end well.
Outcome<void> run(const NotarytoolCommands::Command& command, const std::string& what) {
    // The pointers borrow the strings of `command`, which outlive this call, and posix_spawn needs
    // the null pointer at the end. `command` must not be empty, since its first string is the
    // program's path.
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns its error number instead of setting errno,
    // so that number is what strerror gets.
    const int error = posix_spawn(&pid, command[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        return Outcome<void>::failure(command[0] + " cannot be started: " + std::strerror(error));
    }
    int status = 0;
    // A signal handled in this process can cut the wait short with EINTR; waiting again reaps the
    // child and fills `status`.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Outcome<void>::failure(what + " failed (" + ending(status) + ")");
    }
    return {};
}


} // namespace

Outcome<void> run(const Request& request) {
    using namespace NotarytoolCommands;
    switch (request.action) {
    case Request::Staple:
        return run(staple(request.path), request.path + ": stapling");
    case Request::Status:
        return run(info(request), request.id + ": notarytool info");
    case Request::WaitFor: {
        const Outcome<void> waited = run(waitFor(request), request.id + ": notarytool wait");
        if (!waited) return waited;
        // Leaves the switch instead of returning, so that a finished wait can still be followed by
        // stapling.
        break;
    }
    default: {
        if (request.zip()) {
            const Outcome<void> submitted = run(submit(request, request.path), request.path + ": notarytool submit");
            if (!submitted) return submitted;
        } else {
            const Outcome<void> ready = Readiness::require(request.path);
            if (!ready) return ready;
            // `folder` stays in scope until both ditto and the submission have run, as both use
            // the file named by it.
            const Outcome<std::unique_ptr<ZipFolder>> folder = ZipFolder::make(request.path);
            if (!folder) return Outcome<void>::failure(folder.problem());
            const std::string& file = (*folder)->file();
            Outcome<void> done = run(zip(request.path, file), request.path + ": ditto");
            if (done) done = run(submit(request, file), request.path + ": notarytool submit");
            if (!done) return done;
        }
        break;
    }
    }
    // Reached after a successful wait or submission; the staple and status actions have returned
    // by now.
    if (request.staple) return run(staple(request.path), request.path + ": stapling");
    return {};
}

} // namespace Notarize
