// The process-wide logger and its appenders.
//
// `Logger::defaultLogger()` lives in static storage, starts at LOG_TRACE with
// an appender on standard output, and is never destroyed.  A log site goes
// through `VT_LOG(level, a << b << ...)`, which asks `isLoggable` first and
// only then composes the message and passes the site's file, line and
// function.  Appenders never own the appenders they forward to; the logger
// never owns its appender.
#ifndef LOGGER_H
#define LOGGER_H

#include <ostream>
#include <string>
#include <utility>

#include "tstrings.h"

// The platform's part of an event; empty here.
class PlatformLogEvent {};

class LogEvent : public PlatformLogEvent {
public:
    LogEvent() : lineNum(0) {}

    static void init(PlatformLogEvent& event);
    static void appendFormatted(const PlatformLogEvent& event,
                                std::string& buf);

    std::string logLevel;
    std::string fileName;
    int lineNum;
    std::string funcName;
    std::string message;
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogEvent& event) = 0;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogEvent&) override {}
};

class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* first, LogAppender* second)
        : first(first), second(second) {}
    void append(const LogEvent& event) override;

private:
    LogAppender* first;
    LogAppender* second;
};

// Two lines an event: "[file:line (func)]" and "\tLEVEL: message".
class StreamLogAppender : public LogAppender {
public:
    explicit StreamLogAppender(std::ostream& stream) : stream(&stream) {}
    void append(const LogEvent& event) override;

private:
    std::ostream* stream;
};

class Logger {
public:
    // Held in an int, so that any value can be passed and printed as
    // "UNKNOWN".
    enum LogLevel : int { LOG_TRACE = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

    constexpr Logger(LogAppender& appender, LogLevel logLevel = LOG_TRACE)
        : logLevel(logLevel), appender(&appender) {}
    ~Logger() = default;

    static Logger& defaultLogger();

    void setLogLevel(LogLevel level) { logLevel = level; }
    bool isLoggable(LogLevel level) const {
        return static_cast<int>(level) >= static_cast<int>(logLevel);
    }
    // `message` by value, so that a composed message moves into the event.
    void log(LogLevel level, const char* fileName, int lineNum,
             const char* funcName, std::string message) const;

    LogAppender* getAppender() const { return appender; }
    void setAppender(LogAppender* a) { appender = a; }

    static void initializeLogging();
    static void initializingLogging();

    // Logs "Entering <scope>" now and "Exiting <scope> (entered at
    // <file>:<line>)" when it goes out of scope, if the level was loggable
    // when it was made.
    class ScopeTracer {
    public:
        ScopeTracer(Logger& logger, LogLevel level, const char* fileName,
                    int lineNum, const char* funcName,
                    const std::string& scope);
        ~ScopeTracer();
        ScopeTracer(const ScopeTracer&) = delete;
        ScopeTracer& operator=(const ScopeTracer&) = delete;

    private:
        Logger& logger;
        LogLevel level;
        std::string file;
        int line;
        std::string func;
        std::string scope;
        bool needLog;
    };

private:
    friend struct DefaultLoggerStorage;
    constexpr Logger() : logLevel(LOG_TRACE), appender(nullptr) {}

    LogLevel logLevel;
    LogAppender* appender;
};

// While alive, every event goes to the default logger's previous appender
// first and to `extra` second.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* previousAppender;
    TeeLogAppender tee;
};

#define VT_LOG(level, msg)                                                    \
    do {                                                                      \
        const Logger& vtLogger_ = Logger::defaultLogger();                    \
        if (vtLogger_.isLoggable(level)) {                                    \
            vtLogger_.log((level), __FILE__, __LINE__, __func__,              \
                          std::move(tstrings::any() << msg).str());           \
        }                                                                     \
    } while (false)

#define VT_LOG_TRACE(msg) VT_LOG(Logger::LOG_TRACE, msg)
#define VT_LOG_WARNING(msg) VT_LOG(Logger::LOG_WARNING, msg)

// Traces the enclosing scope at LOG_TRACE under the given name.
#define VT_TRACE_SCOPE(name)                                                  \
    Logger::ScopeTracer vtScopeTracer_(Logger::defaultLogger(),               \
                                       Logger::LOG_TRACE, __FILE__, __LINE__, \
                                       __func__, (name))

#endif
