// The forwarding's pipes and helper process (see OutputForwarding.h).
//
// The helper keeps the process's original standard output and error open
// until it ends: whoever reads them learns from their end of file that the
// last line has been logged.  It leaves its process group, so that a
// signal meant for the application's group does not end the logging of its
// last lines, and ignores SIGPIPE: a reader gone away (the launcher, the
// system log) is not a reason to stop.  It answers the launcher's question
// for the last standard-error lines over a socket, after reading
// everything that the pipes hold, so the answer covers all that was
// written before the question.
//
// The application must not notice the helper's end either: were the helper
// killed, its writes would fail (EPIPE, and SIGPIPE for a writer that does
// not ignore it).  So the application's process keeps the pipes' read ends
// too, which no writer can tell from the helper's, and a thread of its own
// waits on a pipe whose one write end only the helper holds.  Once that
// pipe ends while the helper's pipes still have writers, the thread puts
// the original standard output and error back in place of the pipes that
// the process still has at 1 and 2, copies what the pipes hold to where
// it would have gone, and goes on copying for the processes that inherited
// the pipes.  Lines written in the moment of the swap may come out of
// order with the next ones; none is lost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "OutputForwarding.h"

namespace {

using OutputForwarding::Forwarder;
using OutputForwarding::Stream;

bool forwarding = false;
// The launcher's end of the question socket; -1 when nothing is forwarded
// or the helper stopped answering.
int questionFd = -1;

const char question = '?';
const std::size_t readChunk = 64 * 1024;
const std::size_t replyChunk = 4096;
const int answerTimeoutMs = 1000;
// The system log's priorities: standard output at the log's default level,
// standard error at error level.
const int priorities[2] = {LOG_NOTICE, LOG_ERR};

// A peer gone away is an error to see, not a signal that ends the process.
ssize_t sendQuietly(int fd, const char* data, std::size_t size) {
    ssize_t n;
    while ((n = send(fd, data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n;
}

void closeAll(const int* fds, std::size_t count) {
    for (std::size_t i = 0; i != count; ++i) {
        if (fds[i] >= 0) {
            close(fds[i]);
        }
    }
}

// `fd` moved to a number above 2, so that it cannot be, or later be
// replaced as, a standard stream; close-on-exec.
bool settle(int& fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return false;
    }
    close(fd);
    fd = moved;
    return true;
}

class Helper {
public:
    Helper(int out, int err, int socket) : fds{out, err, socket} {}

    // Without a second thread (none to be had), the reader logs the lines
    // itself: slower, but the helper must not end while the application
    // writes, or its writes would fail.
    void run(const std::string& identity) {
        openlog(identity.empty() ? nullptr : identity.c_str(), LOG_PID, LOG_USER);
        std::thread logger;
        try {
            logger = std::thread(&Helper::logLines, this);
        } catch (const std::system_error&) {
        }
        alone = !logger.joinable();
        readStreams();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            forwarder.finish();
            done = true;
        }
        wake.notify_one();
        if (alone) {
            logLines();
        } else {
            logger.join();
        }
        closelog();
    }

private:
    // Until both streams end.
    void readStreams() {
        for (int i = 0; i != 3; ++i) {
            fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        }
        while (fds[0] >= 0 || fds[1] >= 0) {
            pollfd polled[3];
            for (int i = 0; i != 3; ++i) {
                polled[i] = pollfd{fds[i], POLLIN, 0};
            }
            if (poll(polled, 3, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            for (int i = 0; i != 2; ++i) {
                if (polled[i].revents != 0) {
                    drain(i);
                }
            }
            if (polled[2].revents != 0) {
                answer();
            }
        }
    }

    // Reads stream `i` until the pipe is empty, or closes it at its end.
    void drain(int i) {
        char buffer[readChunk];
        while (fds[i] >= 0) {
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    forwarder.feed(static_cast<Stream>(i), buffer, static_cast<std::size_t>(n));
                }
                wake.notify_one();
                if (alone) {
                    logQueued();
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close(fds[i]);
                    fds[i] = -1;
                }
                return;
            }
        }
    }

    void answer() {
        char c;
        const ssize_t n = read(fds[2], &c, 1);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            // The launcher's end is closed: no more questions.
            close(fds[2]);
            fds[2] = -1;
            return;
        }
        drain(0);
        drain(1);
        std::string reply;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            reply = OutputForwarding::encodeReply(forwarder.recentErrors());
        }
        // Far below a socket's buffer: it goes in one piece, or not at all.
        sendQuietly(fds[2], reply.data(), reply.size());
    }

    void logQueued() {
        while (!forwarder.empty()) {
            const OutputForwarding::Message m = forwarder.pop();
            syslog(priorities[m.stream], "%s", m.text.c_str());
        }
    }

    void logLines() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return done || !forwarder.empty(); });
            if (forwarder.empty()) {
                return;
            }
            const OutputForwarding::Message m = forwarder.pop();
            lock.unlock();
            syslog(priorities[m.stream], "%s", m.text.c_str());
            lock.lock();
        }
    }

    int fds[3];
    std::mutex mutex;
    std::condition_variable wake;
    Forwarder forwarder;
    bool done = false;
    bool alone = false;
};

// The application's side once the helper is gone (see the top of the
// file): `pipes` are the read ends, `originals` where the streams went
// before (-1: nowhere), `writers` what stood for each pipe's write end.
class Fallback {
public:
    Fallback(const int pipes[2], const int originals[2], const struct stat writers[2],
             int lifeline)
        : lifeline(lifeline) {
        for (int i = 0; i != 2; ++i) {
            this->pipes[i] = pipes[i];
            this->originals[i] = originals[i];
            this->writers[i] = writers[i];
        }
    }

    void run() {
        waitForTheHelpersEnd();
        for (int i = 0; i != 2; ++i) {
            fcntl(pipes[i], F_SETFL, fcntl(pipes[i], F_GETFL) | O_NONBLOCK);
            // The process's own stream is still the pipe: neither closed nor
            // replaced by the application.
            struct stat now;
            if (copyAvailable(i) && fstat(i + 1, &now) == 0 && now.st_dev == writers[i].st_dev &&
                now.st_ino == writers[i].st_ino) {
                if (originals[i] >= 0) {
                    dup2(originals[i], i + 1);
                } else {
                    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
                    if (null >= 0) {
                        dup2(null, i + 1);
                        close(null);
                    }
                }
            }
        }
        copyUntilTheEnd();
    }

private:
    void waitForTheHelpersEnd() {
        for (;;) {
            pollfd polled = {lifeline, POLLIN, 0};
            if (poll(&polled, 1, -1) > 0) {
                char c;
                if (read(lifeline, &c, 1) <= 0) {
                    break;
                }
            } else if (errno != EINTR) {
                break;
            }
        }
        close(lifeline);
    }

    // Copies what pipe `i` holds now; false when its writers are all gone.
    bool copyAvailable(int i) {
        char buffer[readChunk];
        for (;;) {
            const ssize_t n = read(pipes[i], buffer, sizeof buffer);
            if (n > 0) {
                writeAll(originals[i], buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
    }

    void copyUntilTheEnd() {
        bool open[2] = {true, true};
        while (open[0] || open[1]) {
            pollfd polled[2];
            for (int i = 0; i != 2; ++i) {
                polled[i] = pollfd{open[i] ? pipes[i] : -1, POLLIN, 0};
            }
            if (poll(polled, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            for (int i = 0; i != 2; ++i) {
                if (open[i] && polled[i].revents != 0 && !copyAvailable(i)) {
                    open[i] = false;
                }
            }
        }
        closeAll(pipes, 2);
        closeAll(originals, 2);
    }

    // What cannot be written is dropped: the streams' reader is gone.
    static void writeAll(int fd, const char* data, std::size_t size) {
        while (fd >= 0 && size != 0) {
            const ssize_t n = write(fd, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    int pipes[2];
    int originals[2];
    struct stat writers[2];
    int lifeline;
};

} // namespace

namespace OutputForwarding {

bool start(const std::string& identity) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int sockets[2] = {-1, -1};
    int lifeline[2] = {-1, -1};
    // Where the streams went before: -1 for a stream that was closed.
    int originals[2] = {fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3),
                        fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)};
    const auto closeEverything = [&] {
        closeAll(out, 2);
        closeAll(err, 2);
        closeAll(sockets, 2);
        closeAll(lifeline, 2);
        closeAll(originals, 2);
    };
    if (pipe(out) != 0 || pipe(err) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0 ||
        pipe(lifeline) != 0) {
        closeEverything();
        return false;
    }
    int* const ends[8] = {&out[0],     &out[1],     &err[0],      &err[1],
                          &sockets[0], &sockets[1], &lifeline[0], &lifeline[1]};
    for (int i = 0; i != 8; ++i) {
        if (!settle(*ends[i])) {
            closeEverything();
            return false;
        }
    }
    // Nothing is buffered yet: the launcher has printed nothing.
    const pid_t child = fork();
    if (child < 0) {
        closeEverything();
        return false;
    }
    if (child == 0) {
        const pid_t helper = fork();
        if (helper != 0) {
            _exit(helper < 0 ? 1 : 0);
        }
        setsid();
        signal(SIGPIPE, SIG_IGN);
        close(out[1]);
        close(err[1]);
        close(sockets[0]);
        close(lifeline[0]);
        closeAll(originals, 2);
        Helper(out[0], err[0], sockets[1]).run(identity);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0) {
        closeEverything();
        return false;
    }
    struct stat writers[2];
    fstat(out[1], &writers[0]);
    fstat(err[1], &writers[1]);
    close(out[1]);
    close(err[1]);
    close(sockets[1]);
    close(lifeline[1]);
    const int pipes[2] = {out[0], err[0]};
    try {
        std::thread(&Fallback::run, Fallback(pipes, originals, writers, lifeline[0])).detach();
    } catch (const std::system_error&) {
        // Without the thread, a write to a pipe that nobody reads would wait
        // for ever: better the failed write of a gone helper.
        closeAll(pipes, 2);
        closeAll(originals, 2);
        close(lifeline[0]);
    }
    questionFd = sockets[0];
    forwarding = true;
    // Lines reach the log as they are printed, as they reach a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

bool active() { return forwarding; }

std::vector<std::string> recentErrorLines() {
    std::vector<std::string> lines;
    if (questionFd < 0 || sendQuietly(questionFd, &question, 1) != 1) {
        return lines;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(answerTimeoutMs);
    std::string reply;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd polled = {questionFd, POLLIN, 0};
        const int ready = poll(&polled, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char buffer[replyChunk];
        const ssize_t n = read(questionFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
        if (decodeReply(reply, lines)) {
            return lines;
        }
    }
    // No whole answer: the helper is gone or stuck; ask no more.
    close(questionFd);
    questionFd = -1;
    lines.clear();
    return lines;
}

} // namespace OutputForwarding
