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
#include "TestSupport.h"

using testsupport::EnvChanges;
using testsupport::LauncherBundle;
using testsupport::ProcessResult;
using testsupport::lines;

namespace {

typedef std::vector<std::string> Strings;

struct LogMessage {
    JliString ident;
    int option = -1;
    int facility = -1;
    int priority = -1;
    std::string message;
};

// One value of a record line at `pos`: a quoted string up to its closing
// quote, or a word up to the next blank.
std::string valueAt(const std::string& line, std::string::size_type& pos) {
    const std::string::size_type start = pos;
    if (pos < line.size() && line[pos] == '"') {
        for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
            if (line[pos] == '\\') {
                ++pos;
            }
        }
        ++pos;
    } else {
        pos = line.find(' ', pos);
        if (pos == std::string::npos) {
            pos = line.size();
        }
    }
    return line.substr(start, pos - start);
}

std::vector<LogMessage> readLog(const std::string& path) {
    std::vector<LogMessage> result;
    for (const std::string& line : lines(testsupport::readFile(path))) {
        LogMessage m;
        std::string::size_type pos = 0;
        while (pos < line.size()) {
            const std::string::size_type eq = line.find('=', pos);
            if (eq == std::string::npos) {
                throw std::runtime_error("malformed system log record: " + line);
            }
            const std::string key = line.substr(pos, eq - pos);
            pos = eq + 1;
            const std::string value = valueAt(line, pos);
            ++pos;
            if (key == "ident") {
                m.ident = decodeRecordedString(value);
            } else if (key == "message") {
                m.message = decodeRecordedString(value).value_or("<null>");
            } else {
                (key == "option" ? m.option : key == "facility" ? m.facility : m.priority) =
                    std::stoi(value);
            }
        }
        result.push_back(m);
    }
    return result;
}

// The run with the stand-in system log preloaded; `log` gets what it heard.
ProcessResult runLogged(const LauncherBundle& bundle, EnvChanges changes,
                        std::vector<LogMessage>& log, const std::string& program = "@EXE",
                        const std::vector<std::string>& args = {}) {
    const std::string record = bundle.dir / "syslog.txt";
    unlink(record.c_str());
    changes["LD_PRELOAD"] = std::string(SYSLOG_RECORDER_PATH);
    changes["SYSLOG_RECORD_FILE"] = record;
#ifdef VANTREL_SANITIZED_BUILD
    // The sanitizer runtime wants to come first, before the stand-in.
    const char* asan = std::getenv("ASAN_OPTIONS");
    changes["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    const ProcessResult result = bundle.run(args, changes, program);
    log = access(record.c_str(), F_OK) == 0 ? readLog(record) : std::vector<LogMessage>();
    return result;
}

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
