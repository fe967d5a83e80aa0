#include "Logger.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>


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

// FileUtils::basename of a source path, without a copy of the whole path.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = !slash || (backslash && backslash > slash) ? backslash : slash;
    return last ? last + 1 : path;
}

// The two lines of an event, without the line end.
std::string formatEvent(const LogEvent& event) {
    std::string platform;
    LogEvent::appendFormatted(event, platform);
    return (tstrings::any() << "[" << platform << event.fileName << ":"
                            << event.lineNum << " (" << event.funcName
                            << ")]\n\t" << event.logLevel << ": "
                            << event.message)
        .str();
}

// The default appender: the stream appender's lines on standard output.
// It writes through C's stdout, which std::cout (synchronised with stdio)
// writes through as well, so the bytes and their order are the same; yet
// no iostream object has to be set up when the process starts, or at all
// unless an event is written.
class StandardOutputLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override {
        std::string text = formatEvent(event);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

// Neither default object is ever destroyed, so logging keeps working while
// the process ends; the logger is constant-initialised, so no start-up code
// runs for it either.
alignas(StandardOutputLogAppender) unsigned char
    defaultLogAppenderMemory[sizeof(StandardOutputLogAppender)];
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
    *stream << formatEvent(event) << std::endl;
}

Logger& Logger::defaultLogger() {
    Logger& logger = DefaultLoggerStorage::instance;
    if (!logger.appender) {
        logger.appender = new (defaultLogAppenderMemory) StandardOutputLogAppender();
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
                 const char* funcName, std::string message) const {
    LogEvent event;
    LogEvent::init(event);
    event.fileName = baseName(fileName);
    event.funcName = funcName;
    event.logLevel = levelName(level);
    event.lineNum = lineNum;
    event.message = std::move(message);
    appender->append(event);
}

Logger::ScopeTracer::ScopeTracer(Logger& logger, LogLevel level,
                                 const char* fileName, int lineNum,
                                 const char* funcName, const std::string& scope)
    : logger(logger), level(level), file(fileName), line(lineNum),
      func(funcName), scope(scope), needLog(logger.isLoggable(level)) {
    if (needLog) {
        logger.log(level, file.c_str(), line, func.c_str(),
                   std::move(tstrings::any() << "Entering " << scope).str());
    }
}

Logger::ScopeTracer::~ScopeTracer() {
    if (needLog) {
        try {
            logger.log(level, file.c_str(), 0, func.c_str(),
                       std::move(tstrings::any() << "Exiting " << scope << " (entered at "
                                                 << baseName(file.c_str()) << ":"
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
