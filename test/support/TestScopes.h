// Scoped changes of process state for tests (environment variables, the
// default logger's appender, file descriptor 2), each undone when it goes
// out of scope, and the capture of what a call raises.
#ifndef TESTSCOPES_H
#define TESTSCOPES_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Logger.h"
#include "VtError.h"
#include "TestSupport.h"

namespace testsupport {

// Sets (a value) or unsets (nullopt) variables; restores them all after.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& kv : vars) {
            const char* old = std::getenv(kv.first.c_str());
            saved[kv.first] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(kv.first, kv.second);
        }
    }
    ~ScopedEnv() {
        for (const auto& kv : saved) {
            apply(kv.first, kv.second);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved;
};

// Takes the default logger's events while alive.
class LogCapture : public LogAppender {
public:
    LogCapture() : previous(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(this);
    }
    ~LogCapture() override { Logger::defaultLogger().setAppender(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void append(const LogEvent& event) override { events.push_back(event); }

    // The messages of the events of one level ("TRACE", "WARNING", ...).
    std::vector<std::string> messages(const std::string& level) const {
        std::vector<std::string> result;
        for (const LogEvent& event : events) {
            if (event.logLevel == level) {
                result.push_back(event.message);
            }
        }
        return result;
    }

    std::vector<LogEvent> events;

private:
    LogAppender* previous;
};

// What `fn` wrote to file descriptor 2.
inline std::string captureStderr(const std::function<void()>& fn) {
    TempDir dir("stderr");
    const std::string path = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (saved < 0 || !file) {
        throw std::runtime_error("cannot redirect standard error");
    }
    ::dup2(fileno(file), 2);
    std::fclose(file);
    try {
        fn();
    } catch (...) {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        throw;
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return readFile(path);
}

// The raw message of the VtError that `fn` raises, or "<no error>".
inline std::string raisedMessage(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const VtErrorBase& e) {
        return e.rawMessage();
    }
    return "<no error>";
}

} // namespace testsupport

#endif
