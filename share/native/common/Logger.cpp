#include "Logger.h"

#include <iostream>
#include <new>

#include "FileUtils.h"

namespace {

const char* levelName(Logger::LogLevel level) {
    switch (level) {
    case Logger::LOG_TRACE:
        return "TRACE";
    case Logger::LOG_INFO:
        return "INFO";
    case Logger::LOG_WARNING:
        return "WARNING";
    case Logger::LOG_ERROR:
        return "ERROR";
    }
    return "UNKNOWN";
}

// Neither default object is ever destroyed, so logging keeps working while
// the process ends; the logger is constant-initialised, so no start-up code
// runs for it either.
alignas(StreamLogAppender) unsigned char
    defaultLogAppenderMemory[sizeof(StreamLogAppender)];
int state = 0;

} // namespace

// Declared here rather than in the anonymous namespace so that it can reach
// the private constructor.
struct DefaultLoggerStorage {
    static Logger instance;
};
Logger DefaultLoggerStorage::instance;

void LogEvent::init(PlatformLogEvent&) {}
void LogEvent::appendFormatted(const PlatformLogEvent&, std::string&) {}

void TeeLogAppender::append(const LogEvent& event) {
    if (first) {
        first->append(event);
    }
    if (second) {
        second->append(event);
    }
}

void StreamLogAppender::append(const LogEvent& event) {
    std::string platform;
    LogEvent::appendFormatted(event, platform);
    const std::string text =
        (tstrings::any() << "[" << platform << event.fileName << ":"
                         << event.lineNum << " (" << event.funcName << ")]\n\t"
                         << event.logLevel << ": " << event.message)
            .str();
    *stream << text << std::endl;
}

Logger& Logger::defaultLogger() {
    Logger& logger = DefaultLoggerStorage::instance;
    if (!logger.appender) {
        logger.appender = new (defaultLogAppenderMemory) StreamLogAppender(std::cout);
    }
    if (state == 0) {
        state = 1;
        initializeLogging();
        state = 2;
    } else if (state == 1) {
        initializingLogging();
    }
    return logger;
}

void Logger::initializeLogging() {}
void Logger::initializingLogging() {}

void Logger::log(LogLevel level, const char* fileName, int lineNum,
                 const char* funcName, const std::string& message) const {
    LogEvent event;
    LogEvent::init(event);
    event.fileName = FileUtils::basename(fileName);
    event.funcName = funcName;
    event.logLevel = levelName(level);
    event.lineNum = lineNum;
    event.message = message;
    appender->append(event);
}

Logger::ScopeTracer::ScopeTracer(Logger& logger, LogLevel level,
                                 const char* fileName, int lineNum,
                                 const char* funcName, const std::string& scope)
    : logger(logger), level(level), file(fileName), line(lineNum),
      func(funcName), scope(scope), needLog(logger.isLoggable(level)) {
    if (needLog) {
        logger.log(level, file.c_str(), line, func.c_str(),
                   (tstrings::any() << "Entering " << scope).str());
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    if (needLog) {
        try {
            logger.log(level, file.c_str(), 0, func.c_str(),
                       (tstrings::any() << "Exiting " << scope << " (entered at "
                                        << FileUtils::basename(file) << ":"
                                        << line << ")")
                           .str());
        } catch (...) {
            // A destructor never throws; the exit line is lost.
        }
    }
}

WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : previousAppender(Logger::defaultLogger().getAppender()),
      tee(previousAppender, &extra) {
    Logger::defaultLogger().setAppender(&tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    Logger::defaultLogger().setAppender(previousAppender);
}
