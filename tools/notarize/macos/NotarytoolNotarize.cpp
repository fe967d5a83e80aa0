// Notarize's part on a Mac: Apple's ditto, notarytool and stapler run one
// after the other (NotarytoolCommands.h), their output the user's own,
// the first that fails ending the run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileUtils.h"
#include "Notarize.h"
#include "NotarytoolCommands.h"
#include "Readiness.h"
#include "VtError.h"
#include "ZipFolder.h"

extern char** environ;

using NotarizeOptions::Request;

namespace Notarize {

namespace {

std::string ending(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Runs `command`; raises "`what` failed (...)" when it does not end well.
void run(const NotarytoolCommands::Command& command, const std::string& what) {
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, command[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        VT_THROW(tstrings::any() << command[0] << " cannot be started: " << std::strerror(error));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VT_THROW(tstrings::any() << what << " failed (" << ending(status) << ")");
    }
}


} // namespace

void run(const Request& request) {
    using namespace NotarytoolCommands;
    switch (request.action) {
    case Request::Staple:
        run(staple(request.path), request.path + ": stapling");
        return;
    case Request::Status:
        run(info(request), request.id + ": notarytool info");
        return;
    case Request::WaitFor:
        run(waitFor(request), request.id + ": notarytool wait");
        break;
    default: {
        if (request.zip()) {
            run(submit(request, request.path), request.path + ": notarytool submit");
        } else {
            Readiness::require(request.path);
            ZipFolder folder(request.path);
            run(zip(request.path, folder.file()), request.path + ": ditto");
            run(submit(request, folder.file()), request.path + ": notarytool submit");
        }
        break;
    }
    }
    if (request.staple) {
        run(staple(request.path), request.path + ": stapling");
    }
}

} // namespace Notarize
