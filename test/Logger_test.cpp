#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Logger.h"
#include "TestScopes.h"

using testsupport::LogCapture;

namespace {

Logger::LogLevel level(int value) { return static_cast<Logger::LogLevel>(value); }

std::vector<std::string> lines(const std::vector<LogEvent>& events) {
    std::vector<std::string> result;
    for (const LogEvent& e : events) {
        result.push_back(e.logLevel + "|" + e.fileName + "|" + std::to_string(e.lineNum) +
                         "|" + e.funcName + "|" + e.message);
    }
    return result;
}

TEST(StreamLogAppender, WritesPositionLineThenLevelAndMessage) {
    struct Case {
        int level;
        const char* file;
        int line;
        const char* func;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {Logger::LOG_TRACE, "share/native/common/Mod.cpp", 42, "run", "hello",
         "[Mod.cpp:42 (run)]\n\tTRACE: hello\n"},
        {Logger::LOG_INFO, "Mod.cpp", 1, "f", "", "[Mod.cpp:1 (f)]\n\tINFO: \n"},
        {Logger::LOG_WARNING, "a\\b/c\\Mod.cpp", 7, "operator void *", "m",
         "[Mod.cpp:7 (operator void *)]\n\tWARNING: m\n"},
        {Logger::LOG_ERROR, "dir/", 0, "~Guard", "it's 100%",
         "[:0 (~Guard)]\n\tERROR: it's 100%\n"},
        {4, "x.cpp", 3, "f", "m", "[x.cpp:3 (f)]\n\tUNKNOWN: m\n"},
        {-1, "x.cpp", 3, "f", "m", "[x.cpp:3 (f)]\n\tUNKNOWN: m\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        StreamLogAppender appender(out);
        const Logger logger(appender);
        logger.log(level(c.level), c.file, c.line, c.func, c.message);
        EXPECT_EQ(c.expected, out.str()) << c.file << " level " << c.level;
    }
}

TEST(Logger, IsLoggableFromItsLevelUpwards) {
    struct Case {
        int loggerLevel;
        int level;
        bool expected;
    };
    const Case cases[] = {
        {Logger::LOG_TRACE, Logger::LOG_TRACE, true},
        {Logger::LOG_INFO, Logger::LOG_TRACE, false},
        {Logger::LOG_INFO, Logger::LOG_INFO, true},
        {Logger::LOG_INFO, Logger::LOG_ERROR, true},
        {Logger::LOG_TRACE, -1, false},
        {Logger::LOG_ERROR, 4, true},
    };
    NopLogAppender nop;
    for (const Case& c : cases) {
        const Logger logger(nop, level(c.loggerLevel));
        EXPECT_EQ(c.expected, logger.isLoggable(level(c.level)))
            << c.loggerLevel << " " << c.level;
    }
}

TEST(Logger, LogDoesNotAskTheLevel) {
    LogCapture capture;
    const Logger logger(capture, Logger::LOG_ERROR);
    logger.log(Logger::LOG_TRACE, "a/b.cpp", 5, "f", "below the level");
    EXPECT_EQ(std::vector<std::string>{"TRACE|b.cpp|5|f|below the level"},
              lines(capture.events));
}

// Writes its name into a shared list, so the order of calls shows.
class NamingAppender : public LogAppender {
public:
    NamingAppender(const char* name, std::vector<std::string>& calls)
        : name(name), calls(calls) {}
    void append(const LogEvent&) override { calls.push_back(name); }

private:
    const char* name;
    std::vector<std::string>& calls;
};

TEST(TeeLogAppender, ForwardsToFirstThenSecondSkippingNulls) {
    std::vector<std::string> calls;
    NamingAppender a("a", calls);
    NamingAppender b("b", calls);
    struct Case {
        LogAppender* first;
        LogAppender* second;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {&a, &b, {"a", "b"}},
        {&b, &a, {"b", "a"}},
        {nullptr, &b, {"b"}},
        {&a, nullptr, {"a"}},
        {nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        TeeLogAppender tee(c.first, c.second);
        tee.append(LogEvent());
        EXPECT_EQ(c.expected, calls);
    }
}

TEST(WithExtraLogAppender, AddsExtraAfterCurrentAndRestoresIt) {
    std::vector<std::string> calls;
    NamingAppender extra("extra", calls);
    NamingAppender other("other", calls);
    LogCapture current;
    {
        const WithExtraLogAppender with(extra);
        Logger::defaultLogger().log(Logger::LOG_TRACE, "f.cpp", 1, "f", "m");
        EXPECT_EQ(std::vector<std::string>{"TRACE|f.cpp|1|f|m"}, lines(current.events));
        EXPECT_EQ(std::vector<std::string>{"extra"}, calls);
    }
    EXPECT_EQ(&current, Logger::defaultLogger().getAppender());

    {
        const WithExtraLogAppender with(extra);
        // Someone replaces the tee; the destructor still goes back to the
        // appender that was current when it was built.
        Logger::defaultLogger().setAppender(&other);
    }
    EXPECT_EQ(&current, Logger::defaultLogger().getAppender());
}

TEST(ScopeTracer, LogsEntryAndExitWhenLoggableAtConstruction) {
    const std::vector<std::string> both = {
        "TRACE|Mod.cpp|17|func|Entering scope",
        "TRACE|Mod.cpp|0|func|Exiting scope (entered at Mod.cpp:17)",
    };
    struct Case {
        int loggerLevel;
        int levelInside; // the logger's level while the scope is open
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {Logger::LOG_TRACE, Logger::LOG_TRACE, both},
        {Logger::LOG_INFO, Logger::LOG_INFO, {}},
        {Logger::LOG_TRACE, Logger::LOG_ERROR, both},
        {Logger::LOG_ERROR, Logger::LOG_TRACE, {}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        Logger logger(capture, level(c.loggerLevel));
        {
            const Logger::ScopeTracer tracer(logger, Logger::LOG_TRACE,
                                             "src/dir\\Mod.cpp", 17, "func", "scope");
            logger.setLogLevel(level(c.levelInside));
        }
        EXPECT_EQ(c.expected, lines(capture.events))
            << c.loggerLevel << " then " << c.levelInside;
    }
}

} // namespace
