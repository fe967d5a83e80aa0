// Where the launcher's error line goes besides standard error.
//
// An application started from the Finder has its standard error connected
// to nothing, so the one line that says why it did not start reaches
// nobody.  So, whenever standard error is not a terminal, each error line
// also goes to the system log, with the executable's name as the identity
// and error priority (through the forwarding of standard error, when that
// is on, else written there).  When, besides, the parent is the first process (the
// system's application launch service started the application), the first
// error line of the process is also shown in a modal alert titled after
// the bundle; its message is the error line after the last lines (at most
// `alertErrorLines`) that the runtime printed on standard error before it,
// which the output forwarding (OutputForwarding.h) kept: the runtime's own
// "Could not find or load main class" says more than the launcher's line.
// Standard error itself is left alone: a terminal user and a calling
// program see nothing new.
//
// The Java runtime's launcher ends the process itself when the runtime
// cannot start (a JVM option it does not know, a main class it cannot
// load): exit(1) before its JLI_Launch returns, so the launcher prints no
// line.  An exit while the launch is under way cannot be told by its
// status (an exit handler does not get it on macOS), nor from an
// application's own System.exit, since the runtime's launch call runs the
// whole application.  So it is told by what the runtime printed: its
// launcher reports each failed start in one of a few lines of its own
// (`startFailureReports`, its English texts), which are among the last
// standard-error lines when it ends the process.  `tellEndDuringLaunch`
// then shows the alert with those lines, and writes nothing to the log
// (the forwarding did).  An application's own "Error: ..." line before it
// exits is none of them and shows no alert.
//
// `compose` is the whole decision and the texts; `tell` takes the running
// process's facts from the platform, composes and delivers.  The platform
// folders supply `currentSituation`, `writeToSystemLog` and `showAlert`
// (a stand-in where there is no alert, which shows the texts only in the
// debug trace).  Nothing else here logs or writes to a standard stream,
// since it runs while a failure is being reported; only running out of
// memory raises; and a system log or alert that cannot be reached changes
// nothing.
#ifndef FAILURENOTICE_H
#define FAILURENOTICE_H

#include <cstddef>
#include <string>
#include <vector>

namespace FailureNotice {

const std::size_t alertErrorLines = 10;

struct Situation {
    bool stderrIsTerminal = true;
    long parentPid = 0;
    bool alertShown = false;   // an earlier error line of this process was shown
    // Standard error goes to the system log already: the line is not
    // written there a second time.
    bool outputForwarded = false;
    // The last lines on standard error, the error line itself possibly last.
    std::vector<std::string> recentErrors;
};

// Standard error connected to nothing a person reads, and the parent the
// first process: the system's launch service started the application.
bool startedByLaunchService(const Situation& situation);

struct Notice {
    bool toSystemLog = false;
    bool alert = false;
    std::string identity;   // the executable's name, empty when unknown
    std::string line;       // the error line, byte for byte
    std::string title;      // valid UTF-8, only with `alert`
    std::string message;    // valid UTF-8, only with `alert`
};

// How the runtime's launcher begins the line that reports a start it gave
// up: an option or main class it cannot use, a JAR it cannot open.
extern const char* const startFailureReports[];
extern const std::size_t startFailureReportCount;

// Whether one of the last `alertErrorLines` of `recentErrors` begins as one
// of `startFailureReports`.
bool reportsStartFailure(const std::vector<std::string>& recentErrors);

// The notice for `errorLine` printed by the executable at `executablePath`
// (empty when unknown) of the bundle at `bundleRoot`; an empty `errorLine`
// stands for the runtime ending the process during the launch.
Notice compose(const Situation& situation, const std::string& executablePath,
               const std::string& bundleRoot, const std::string& errorLine);

void tell(const std::string& errorLine, const std::string& executablePath,
          const std::string& bundleRoot);
void tellEndDuringLaunch(const std::string& executablePath, const std::string& bundleRoot);

// Platform part.
Situation currentSituation();
// An empty identity leaves the system's default, the program's name.
void writeToSystemLog(const std::string& identity, const std::string& line);
void showAlert(const std::string& title, const std::string& message);

} // namespace FailureNotice

#endif
