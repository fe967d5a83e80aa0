// Where the launcher's error line goes besides standard error.
//
// An application started from the Finder has its standard error connected
// to nothing, so the one line that says why it did not start reaches
// nobody.  So, whenever standard error is not a terminal, each error line
// also goes to the system log, with the executable's name as the identity
// and error priority.  When, besides, the parent is the first process (the
// system's application launch service started the application), the first
// error line of the process is also shown in a modal alert titled after
// the bundle.  Standard error itself is left alone: a terminal user and a
// calling program see nothing new.
//
// `compose` is the whole decision and the texts; `tell` takes the running
// process's facts from the platform, composes and delivers.  The platform
// folders supply `currentSituation`, `writeToSystemLog` and `showAlert`
// (a stand-in showing nothing where there is no alert).  Nothing here logs
// or writes to a standard stream, since it runs while a failure is being
// reported; only running out of memory raises; and a system log or alert
// that cannot be reached changes nothing.
#ifndef FAILURENOTICE_H
#define FAILURENOTICE_H

#include <string>

namespace FailureNotice {

struct Situation {
    bool stderrIsTerminal = true;
    long parentPid = 0;
    bool alertShown = false;   // an earlier error line of this process was shown
};

struct Notice {
    bool toSystemLog = false;
    bool alert = false;
    std::string identity;   // the executable's name, empty when unknown
    std::string line;       // the error line, byte for byte
    std::string title;      // valid UTF-8, only with `alert`
    std::string message;    // valid UTF-8, only with `alert`
};

// The notice for `errorLine` printed by the executable at `executablePath`
// (empty when unknown) of the bundle at `bundleRoot`.
Notice compose(const Situation& situation, const std::string& executablePath,
               const std::string& bundleRoot, const std::string& errorLine);

void tell(const std::string& errorLine, const std::string& executablePath,
          const std::string& bundleRoot);

// Platform part.
Situation currentSituation();
// An empty identity leaves the system's default, the program's name.
void writeToSystemLog(const std::string& identity, const std::string& line);
void showAlert(const std::string& title, const std::string& message);

} // namespace FailureNotice

#endif
