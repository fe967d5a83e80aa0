// The launcher's error line in the system log, seen through a stand-in
// system log preloaded into the process (syslog_recorder.c): what reaches
// it, under which identity and priority, for output on a pipe and on a
// terminal, and that standard error stays what it always was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "JliRecord.h"
#include "LauncherBundle.h"
#include "SystemLogRecord.h"
#include "TestSupport.h"

using testsupport::EnvChanges;
using testsupport::LauncherBundle;
using testsupport::LogMessage;
using testsupport::ProcessResult;
using testsupport::lines;
using testsupport::runLogged;

namespace {

typedef std::vector<std::string> Strings;

// Every message under the executable's name at error priority, and the
// options that would copy it to the console or standard error left out.
Strings messagesOf(const std::vector<LogMessage>& log, const std::string& ident) {
    Strings messages;
    for (const LogMessage& m : log) {
        EXPECT_EQ(JliString(ident), m.ident);
        EXPECT_EQ(LOG_ERR, m.priority);
        EXPECT_EQ(LOG_USER, m.facility);
        EXPECT_EQ(0, m.option & (LOG_CONS | LOG_PERROR));
        messages.push_back(m.message);
    }
    return messages;
}

const char* const simpleCfg =
    "[Application]\n"
    "app.mainclass=app.Main\n";

TEST(FailureNoticeE2e, WithStandardErrorOnAPipeTheSystemLogGetsEachErrorLineOnce) {
    const struct {
        const char* name;
        bool cfg;
        EnvChanges env;
        std::string program;   // "@DIR/bin/Y": a link to the executable
        std::string err;       // the whole of standard error
        Strings logged;
    } cases[] = {
        {"no configuration file", false, {}, "@EXE",
         "Error opening \"@APP/X.cfg\" file: No such file or directory\n",
         {"Error opening \"@APP/X.cfg\" file: No such file or directory"}},
        {"started through a link of another name", false, {}, "@DIR/bin/Y",
         "Error opening \"@APP/X.cfg\" file: No such file or directory\n",
         {"Error opening \"@APP/X.cfg\" file: No such file or directory"}},
        {"the runtime fails", true, {{"JLI_RESULT", std::string("1")}}, "@EXE",
         "Failed to launch JVM\n", {"Failed to launch JVM"}},
        {"the runtime fails in a re-entry, and then the first entry", true,
         {{"JLI_REENTER", std::string("1")}, {"JLI_RESULT", std::string("2")}}, "@EXE",
         "Failed to launch JVM\nFailed to launch JVM\n",
         {"Failed to launch JVM", "Failed to launch JVM"}},
        {"a launch that succeeds", true, {}, "@EXE", "", {}},
        {"a launch that succeeds after a re-entry", true,
         {{"JLI_REENTER", std::string("1")}}, "@EXE", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        if (c.cfg) {
            bundle.writeCfg(simpleCfg);
        }
        testsupport::symlinkTo(bundle.exe, bundle.dir / "bin/Y");
        std::vector<LogMessage> log;

        const ProcessResult result = runLogged(bundle, c.env, log, c.program);

        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(bundle.sub(c.err), result.err);
        EXPECT_EQ(bundle.sub(c.logged), messagesOf(log, "X"));
    }
}

TEST(FailureNoticeE2e, WithTheDebugTraceOnlyTheErrorLineGoesToTheSystemLog) {
    LauncherBundle bundle;
    std::vector<LogMessage> log;

    const ProcessResult result = runLogged(bundle, {{"VANTREL_DEBUG", std::string("true")}}, log);

    const std::string line =
        bundle.sub("Error opening \"@APP/X.cfg\" file: No such file or directory");
    EXPECT_EQ(1, result.status);
    Strings untraced;
    for (const std::string& l : lines(result.err)) {
        if (l.compare(0, 1, "[") != 0) {
            untraced.push_back(l);
        }
    }
    EXPECT_EQ(Strings{line}, untraced);
    EXPECT_EQ(Strings{line}, messagesOf(log, "X"));
}

// Standard error on the slave side of a pseudo-terminal, by way of a shell
// that opens it: what the run leaves on the terminal and in the log.
TEST(FailureNoticeE2e, WithStandardErrorOnATerminalNothingGoesToTheSystemLog) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_LE(0, master);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    const std::string slave = ptsname(master);
    // Held open here too, so the terminal stays up until it has been read.
    const int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_LE(0, slaveFd);
    LauncherBundle bundle;
    std::vector<LogMessage> log;

    const ProcessResult result = runLogged(bundle, {}, log, "/bin/sh",
                                           {"-c", "exec \"$0\" 2>\"$1\"", bundle.exe, slave});

    std::string terminal;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        terminal.append(buf, static_cast<size_t>(n));
    }
    close(slaveFd);
    close(master);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("", result.err);
    // The terminal turns each line feed into CR LF.
    EXPECT_EQ(bundle.sub("Error opening \"@APP/X.cfg\" file: No such file or directory\r\n"),
              terminal);
    EXPECT_EQ(0u, log.size());
}

} // namespace
