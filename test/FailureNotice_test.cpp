// The decision and the texts of a failure's notice, for every kind of
// start: from a terminal, by another program, by the launch service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FailureNotice.h"

using FailureNotice::Notice;
using FailureNotice::Situation;

namespace {

// A notice as one line, so that a case asserts the whole of it.
std::string describe(const Notice& n) {
    std::string text;
    if (n.toSystemLog) {
        text += "log [" + n.identity + "] " + n.line;
    }
    if (n.alert) {
        text += " | alert [" + n.title + "] " + n.message;
    }
    return text.empty() ? "nothing" : text;
}

Situation situation(bool terminal, long parent, bool alertShown = false) {
    Situation s;
    s.stderrIsTerminal = terminal;
    s.parentPid = parent;
    s.alertShown = alertShown;
    return s;
}

TEST(FailureNotice, DecidesFromTheTerminalAndTheParentAndComposesTheTexts) {
    const std::string exe = "/Applications/My App.app/Contents/MacOS/Tool";
    const std::string root = "/Applications/My App.app";
    const std::string line = "Failed to launch JVM";
    const struct {
        const char* name;
        Situation situation;
        std::string exe;
        std::string root;
        std::string line;
        std::string notice;
    } cases[] = {
        {"from a terminal", situation(true, 4242), exe, root, line, "nothing"},
        {"a terminal, even under the first process", situation(true, 1), exe, root, line,
         "nothing"},
        {"by another program, output on a pipe", situation(false, 4242), exe, root, line,
         "log [Tool] Failed to launch JVM"},
        {"by the launch service", situation(false, 1), exe, root, line,
         "log [Tool] Failed to launch JVM | alert [My App could not be started] "
         "Failed to launch JVM"},
        {"by the launch service, an alert shown before", situation(false, 1, true), exe,
         root, line, "log [Tool] Failed to launch JVM"},
        {"outside a bundle the executable names the alert", situation(false, 1),
         "/opt/x/bin/tool/Tool", "/opt/x", line,
         "log [Tool] Failed to launch JVM | alert [Tool could not be started] "
         "Failed to launch JVM"},
        {"a folder named only .app is no bundle name", situation(false, 1),
         "/.app/Contents/MacOS/Tool", "/.app", line,
         "log [Tool] Failed to launch JVM | alert [Tool could not be started] "
         "Failed to launch JVM"},
        {"executable path unknown", situation(false, 1), "", "", line,
         "log [] Failed to launch JVM | alert [The application could not be started] "
         "Failed to launch JVM"},
        // The log gets the line's own bytes; the alert's strings are UTF-8,
        // a stray byte read as Latin-1.
        {"bytes that are not UTF-8", situation(false, 1), "/A/\xe9t\xc3\xa9.app/Contents/MacOS/X",
         "/A/\xe9t\xc3\xa9.app", "Error opening \"/A/\xe9t\xc3\xa9.app\" file",
         "log [X] Error opening \"/A/\xe9t\xc3\xa9.app\" file | alert [\xc3\xa9t\xc3\xa9 could "
         "not be started] Error opening \"/A/\xc3\xa9t\xc3\xa9.app\" file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.notice,
                  describe(FailureNotice::compose(c.situation, c.exe, c.root, c.line)));
    }
}

// With the output forwarded, the line is in the log already; the alert
// puts the runtime's last error lines before it.  An empty line stands for
// the runtime ending the process during the launch: an alert only when it
// reported a failed start.
TEST(FailureNotice, TheAlertShowsTheRuntimesLastErrorLines) {
    const std::string exe = "/A/X.app/Contents/MacOS/X";
    const std::string root = "/A/X.app";
    const std::string failed = "Failed to launch JVM";
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back("at f" + std::to_string(i));
    }
    std::vector<std::string> twelveAndLine = twelve;
    twelveAndLine.push_back(failed);
    const std::string lastTen = "at f3\nat f4\nat f5\nat f6\nat f7\nat f8\nat f9\nat f10\n"
                                "at f11\nat f12";
    const struct {
        const char* name;
        bool forwarded;
        long parent;
        std::vector<std::string> recent;
        std::string line;
        std::string notice;
    } cases[] = {
        {"the launcher's line after the runtime's", true, 1,
         {"Exception in thread \"main\" java.lang.Error: x", "\tat app.Main.main", failed},
         failed,
         "alert [X could not be started] Exception in thread \"main\" java.lang.Error: x\n"
         "\tat app.Main.main\nFailed to launch JVM"},
        {"at most ten of the runtime's lines, most recent last", true, 1, twelveAndLine, failed,
         "alert [X could not be started] " + lastTen + "\nFailed to launch JVM"},
        {"the line not yet among them", true, 1, {"a"}, failed,
         "alert [X could not be started] a\nFailed to launch JVM"},
        {"nothing kept: the line alone", true, 1, {}, failed,
         "alert [X could not be started] Failed to launch JVM"},
        {"output not forwarded: the launcher logs the line", false, 1, {}, failed,
         "log [X] Failed to launch JVM | alert [X could not be started] Failed to launch JVM"},
        {"forwarded, not by the launch service", true, 4242, {"a"}, failed, "nothing"},
        {"the runtime ends the launch after reporting a failed start", true, 1,
         {"Unrecognized option: -v", "Error: Could not create the Java Virtual Machine.",
          "Error: A fatal exception has occurred. Program will exit."},
         "",
         "alert [X could not be started] Unrecognized option: -v\nError: Could not create the "
         "Java Virtual Machine.\nError: A fatal exception has occurred. Program will exit."},
        {"the report among the last ten lines", true, 1,
         {"Error: Could not find or load main class a.B", "Caused by: java.lang.Class"}, "",
         "alert [X could not be started] Error: Could not find or load main class a.B\n"
         "Caused by: java.lang.Class"},
        {"the application exits after lines of its own", true, 1, {"warning: x", "done"}, "",
         "nothing"},
        {"the application exits after an error line of its own", true, 1,
         {"working", "Error: the input file is missing"}, "", "nothing"},
        {"the runtime cannot use the main JAR", true, 1, {"no main manifest attribute, in /a.jar"},
         "", "alert [X could not be started] no main manifest attribute, in /a.jar"},
        {"the report older than the last ten lines", true, 1,
         [&] {
             std::vector<std::string> v{"Error: Could not find or load main class a.B"};
             v.insert(v.end(), twelve.begin(), twelve.begin() + 10);
             return v;
         }(),
         "", "nothing"},
        {"ended without any line", true, 1, {}, "", "nothing"},
        {"ended, not by the launch service", true, 4242,
         {"Error: Could not find or load main class a.B"}, "", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Situation s = situation(false, c.parent);
        s.outputForwarded = c.forwarded;
        s.recentErrors = c.recent;
        const std::string text = describe(FailureNotice::compose(s, exe, root, c.line));
        EXPECT_EQ(c.notice, text.compare(0, 3, " | ") == 0 ? text.substr(3) : text);
    }
}

} // namespace
