/*
 * Runs the check tool as a child process, collects its standard output through a pipe and turns
 * the JSON into success or a one-line reason. The verdict comes from the JSON alone: the exit
 * status appears only in the message for output that cannot be parsed. Whatever is absent or of an
 * unexpected kind on the way to the readiness flag counts as not ready.
 */
#include "Readiness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ToolPath.h"

extern char** environ;

namespace Readiness {

namespace {

// The check's JSON of a large bundle is well below this.
constexpr std::size_t largestReport = 64 * 1024 * 1024;

// The check's standard output, and how it ended.
Outcome<std::string> runCheck(const std::string& check, const std::string& bundle, int& status) {
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        return Outcome<std::string>::failure(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec, so the child keeps neither of them; the copy that dup2
    // makes on standard output does not inherit that flag and is the one descriptor that survives
    // into the check.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string operand = bundle[0] == '-' ? "./" + bundle : bundle;
    char* argv[] = {const_cast<char*>(check.c_str()), const_cast<char*>("--json"),
                    const_cast<char*>(operand.c_str()), nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, check.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop: while it is open the pipe never
    // reports end of file, and the loop would wait forever after the child had exited.
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return Outcome<std::string>::failure(check + " cannot be started: " + std::strerror(error));
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but dropped, because a child blocked on a full
        // pipe would not exit and waitpid would hang. A report cut short this way fails to parse
        // in `require`.
        if (out.size() < largestReport) out.append(buffer, std::size_t(n));
    }
    close(ends[0]);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

} // namespace

Outcome<void> require(const std::string& bundle) {
    const std::string check = ToolPath::toolDir() + "/applauncher-check";
    int status = 0;
    const Outcome<std::string> out = runCheck(check, bundle, status);
    if (!out) return Outcome<void>::failure(out.problem());
    const nlohmann::json facts = nlohmann::json::parse(*out, nullptr, false);
    if (facts.is_discarded() || !facts.is_object()) {
        // An exit code is shown as it is and a signal as 128 plus its number, as shells do: a
        // check killed by signal 9 reads as 137.
        return Outcome<void>::failure(
            bundle + ": applauncher-check could not check it (exit status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
    }
    // An object without signatures is the check's way to report an error, so its own "error" text
    // is passed on when it is a string.
    const auto signatures = facts.find("signatures");
    if (signatures == facts.end() || !signatures->is_object()) {
        const auto error = facts.find("error");
        return Outcome<void>::failure(bundle + ": not ready for notarizing: " +
                                      (error != facts.end() && error->is_string()
                                           ? error->get<std::string>()
                                           : std::string("its signatures cannot be read")));
    }
    const nlohmann::json& notarization = signatures->value("notarization", nlohmann::json());
    if (notarization.is_object() && notarization.value("ready", false)) return {};
    std::string reasons;
    if (notarization.is_object() && notarization.contains("reasons") && notarization["reasons"].is_array()) {
        for (const nlohmann::json& reason : notarization["reasons"]) {
            if (reason.is_string()) reasons += (reasons.empty() ? "" : "; ") + reason.get<std::string>();
        }
    }
    return Outcome<void>::failure(bundle + ": not ready for notarizing: " +
                                  (reasons.empty() ? std::string("the check gives no reason") : reasons));
}

} // namespace Readiness
