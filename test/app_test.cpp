#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestScopes.h"
#include "TestSupport.h"
#include "VtError.h"
#include "app.h"
#include "runframe_work.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

namespace {

// `pattern` is the exact text, except that '#' stands for any line number
// and '@' for one line number that is the same wherever '@' stands.
bool matchesLines(const std::string& text, const std::string& pattern) {
    std::string re;
    bool firstAt = true;
    for (const char c : pattern) {
        if (c == '#') {
            re += "\\d+";
        } else if (c == '@') {
            re += firstAt ? "(\\d+)" : "\\1";
            firstAt = false;
        } else {
            if (std::strchr(".^$|()[]{}*+?\\", c)) {
                re += '\\';
            }
            re += c;
        }
    }
    return std::regex_match(text, std::regex(re));
}

ProcessResult runChild(const std::string& mode, const char* debug) {
    ProcessOptions options;
    if (debug) {
        options.set["VANTREL_DEBUG"] = debug;
    } else {
        options.unset.push_back("VANTREL_DEBUG");
    }
    return testsupport::runProcess(RUNFRAME_CHILD, {mode}, options);
}

const char* const entering = "[TRACE] app.cpp:@: Entering launch\n";
const char* const workLine = "[TRACE] runframe_work.h:#: work starts\n";
const char* const exiting = "[TRACE] app.cpp:0: Exiting launch (entered at app.cpp:@)\n";

TEST(RunFrame, StatusAndWholeStandardErrorForEachOutcome) {
    const std::string enoent = std::strerror(ENOENT);
    struct Case {
        const char* mode;
        const char* debug; // null: unset
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"succeed", nullptr, 0, ""},
        {"vterror", nullptr, 1, "raw failure\n"},
        {"runtime", nullptr, 1, enoent + "\n"},
        {"int", nullptr, 1, "Unknown error\n"},
        {"succeed", "true", 0, std::string(entering) + workLine + exiting},
        {"vterror", "true", 1,
         std::string(entering) + workLine +
             "[ERROR] app.cpp:#: Exception with message "
             "'runframe_work.h(#) at failWithVtError(): raw failure' caught\n"
             "raw failure\n" +
             exiting},
        {"runtime", "true", 1,
         std::string(entering) + workLine +
             "[ERROR] app.cpp:#: Exception with message 'plain failure' caught\n" +
             enoent + "\n" + exiting},
        {"int", "true", 1,
         std::string(entering) + workLine +
             "[ERROR] app.cpp:#: Unknown exception caught\n"
             "Unknown error\n" +
             exiting},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runChild(c.mode, c.debug);
        const std::string what = std::string(c.mode) + (c.debug ? " with logging" : "");
        EXPECT_EQ(c.status, r.status) << what;
        EXPECT_TRUE(matchesLines(r.err, c.err))
            << what << "\nstandard error:\n" << r.err << "expected:\n" << c.err;
        EXPECT_EQ("lastErrorMsg=[]\n", r.out) << what;
    }
}

TEST(RunFrame, LoggingIsOnOnlyForExactlyTrue) {
    for (const char* debug : {static_cast<const char*>(nullptr), "", "TRUE", "True", "1",
                              " true", "true ", "false", "yes"}) {
        const ProcessResult r = runChild("vterror", debug);
        const std::string what = debug ? std::string("'") + debug + "'" : "unset";
        EXPECT_EQ(1, r.status) << what;
        EXPECT_EQ("raw failure\n", r.err) << what;
    }
}

// Keeps, for every event it is given, the level, the message and the last
// error message as the run frame has recorded it at that moment.
class LastErrorRecorder : public LogAppender {
public:
    void append(const LogEvent& e) override {
        seen.push_back(e.logLevel + "|" + e.message + "|" + app::lastErrorMsg());
    }
    std::vector<std::string> seen;
};

// The frame's own trace events are made whether logging is on or off; with
// it off they go nowhere, so the last-error appender is all there is to see.
class RunFrameInProcess : public ::testing::Test {
protected:
    void TearDown() override { Logger::defaultLogger().setAppender(saved); }

private:
    const testsupport::ScopedEnv env{{{"VANTREL_DEBUG", std::nullopt}}};
    LogAppender* const saved = Logger::defaultLogger().getAppender();
};

TEST_F(RunFrameInProcess, LastErrorAppenderSeesOnlyTheReportWithTheMessageRecorded) {
    struct Case {
        void (*fn)();
        int status;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {runframework::succeed, 0, {}},
        {runframework::failWithVtError, 1, {"ERROR|Exception with message "
          "'runframe_work.h(#) at failWithVtError(): raw failure' caught|raw failure"}},
        {runframework::failWithRuntimeError, 1,
         {std::string("ERROR|Exception with message 'plain failure' caught|") +
          std::strerror(ENOENT)}},
        {runframework::failWithInt, 1, {"ERROR|Unknown exception caught|Unknown error"}},
    };
    for (const Case& c : cases) {
        LastErrorRecorder recorder;
        EXPECT_EQ(c.status, app::launch(std::nothrow, c.fn, &recorder));
        ASSERT_EQ(c.seen.size(), recorder.seen.size());
        for (std::size_t i = 0; i < c.seen.size(); ++i) {
            EXPECT_TRUE(matchesLines(recorder.seen[i], c.seen[i])) << recorder.seen[i];
        }
        EXPECT_EQ("", app::lastErrorMsg());
    }
}

class ThrowingAppender : public LogAppender {
public:
    void append(const LogEvent&) override { throw std::runtime_error("appender failed"); }
};

void failWithLongMessage() {
    VT_THROW("a failure whose message is too long for a small string");
}

TEST_F(RunFrameInProcess, AppenderThatThrowsLeavesNoLastErrorMessageBehind) {
    ThrowingAppender appender;
    EXPECT_THROW(app::launch(std::nothrow, failWithLongMessage, &appender),
                 std::runtime_error);
    EXPECT_EQ("", app::lastErrorMsg());
}

} // namespace
