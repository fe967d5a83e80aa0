#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestScopes.h"
#include "VtError.h"

namespace {

TEST(VtError, ComposedMessageIsBaseNameLineFunctionThenRawMessage) {
    struct Case {
        const char* file;
        const char* func;
        int line;
        const char* raw;
        const char* expected;
    };
    const Case cases[] = {
        {"share/native/common/Mod.cpp", "toAbsolutePath", 12, "boom",
         "Mod.cpp(12) at toAbsolutePath(): boom"},
        {"Mod.cpp", "f", 1, "", "Mod.cpp(1) at f(): "},
        {"dir/", "f", 3, "m", "(3) at f(): m"},
        {"dir\\", "f", 3, "m", "(3) at f(): m"},
        {"a\\b/Mod.cpp", "~Guard", 4, "m", "Mod.cpp(4) at ~Guard(): m"},
        {"a/b\\Mod.cpp", "operator void *", 5, "m",
         "Mod.cpp(5) at operator void *(): m"},
    };
    for (const Case& c : cases) {
        const SourceCodePos pos(c.file, c.func, c.line);
        EXPECT_EQ(c.expected, makeMessage(std::runtime_error(c.raw), pos));
        const VtError<std::runtime_error> e = makeException(c.raw, pos);
        EXPECT_STREQ(c.expected, e.what());
        EXPECT_STREQ(c.raw, e.rawMessage());
    }
}

TEST(VtError, ThrowRecordsTheRaiseSiteAndCopiesKeepBothTexts) {
    const int line = __LINE__ + 2;
    try {
        VT_THROW(tstrings::any() << "value " << 7 << " is too big");
    } catch (const VtError<std::runtime_error>& caught) {
        const VtError<std::runtime_error> copy = caught;
        const std::runtime_error& asRuntimeError = copy;
        const VtErrorBase& asBase = copy;
        EXPECT_EQ("VtError_test.cpp(" + std::to_string(line) +
                      ") at TestBody(): value 7 is too big",
                  asRuntimeError.what());
        EXPECT_STREQ("value 7 is too big", asBase.rawMessage());
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(JoinErrorMessages, JoinsWithSeparatorThatFitsTheFirstMessage) {
    struct Case {
        const char* a;
        const char* b;
        const char* expected;
    };
    const Case cases[] = {
        {"Failed:", "reason", "Failed: reason"},
        {"Failed", "reason", "Failed. reason"},
        {"Why?   ", "  because ", "Why? because"},
        {"a;", "b", "a; b"},
        {"a.", "b", "a. b"},
        {"a,", "b", "a, b"},
        {"a!", "b", "a! b"},
        {"a", "b c", "a. b c"},
        {"a\t\n", "\v\fb\r", "a. b"},
        {"", "  b  ", "b"},
        {" \t ", "b", "b"},
        {"a  ", "", "a"},
        {"a:  ", " \n ", "a:"},
        {"  a", "b", "  a. b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, joinErrorMessages(c.a, c.b))
            << "'" << c.a << "' + '" << c.b << "'";
    }
}

TEST(ReportError, LogsAtErrorWhateverTheLoggersLevel) {
    const SourceCodePos raiseSite("src/Raise.cpp", "raise", 3);
    struct Case {
        std::function<void()> report;
        std::string message;
    };
    const Case cases[] = {
        {[] { reportError(SourceCodePos("x/Catch.cpp", "handler", 9),
                          std::runtime_error("plain failure")); },
         "Exception with message 'plain failure' caught"},
        {[&] { reportError(SourceCodePos("x/Catch.cpp", "handler", 9),
                           makeException("raw", raiseSite)); },
         "Exception with message 'Raise.cpp(3) at raise(): raw' caught"},
        {[] { reportUnknownError(SourceCodePos("x/Catch.cpp", "handler", 9)); },
         "Unknown exception caught"},
    };
    for (const Case& c : cases) {
        const testsupport::LogCapture capture;
        // Above every level there is: only a report that ignores the level
        // gets through.
        Logger::defaultLogger().setLogLevel(static_cast<Logger::LogLevel>(4));
        c.report();
        Logger::defaultLogger().setLogLevel(Logger::LOG_TRACE);
        ASSERT_EQ(1u, capture.events.size()) << c.message;
        const LogEvent& e = capture.events[0];
        EXPECT_EQ("ERROR", e.logLevel);
        EXPECT_EQ("Catch.cpp", e.fileName);
        EXPECT_EQ(9, e.lineNum);
        EXPECT_EQ("handler", e.funcName);
        EXPECT_EQ(c.message, e.message);
    }
}

} // namespace
