// The decision and the texts of a failure's notice, for every kind of
// start: from a terminal, by another program, by the launch service.
#include <gtest/gtest.h>

#include <string>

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

} // namespace
