#include "FailureNotice.h"

#include "FileUtils.h"
#include "OutputForwarding.h"
#include "Utf8.h"

namespace {

// The name the Finder shows for the bundle: its folder without ".app";
// the executable's name when the executable is not inside a bundle.
std::string bundleName(const std::string& bundleRoot, const std::string& exeName) {
    const std::string folder = FileUtils::basename(bundleRoot);
    const std::string name = FileUtils::withoutAppSuffix(folder);
    return !name.empty() && name != folder ? name : exeName;
}

// The runtime's lines before the error line (none when it is empty), then
// the error line.
std::string alertMessage(std::vector<std::string> recent, const std::string& errorLine) {
    if (!errorLine.empty() && !recent.empty() && recent.back() == errorLine) {
        recent.pop_back();
    }
    const std::size_t skip = recent.size() > FailureNotice::alertErrorLines
                                 ? recent.size() - FailureNotice::alertErrorLines
                                 : 0;
    std::string message;
    for (std::size_t i = skip; i < recent.size(); ++i) {
        message += message.empty() ? "" : "\n";
        message += recent[i];
    }
    if (!errorLine.empty()) {
        message += message.empty() ? "" : "\n";
        message += errorLine;
    }
    return message;
}

// Several entries of `main` may fail in one process; one alert is enough.
bool alertShown = false;

} // namespace

namespace FailureNotice {

const char* const startFailureReports[] = {
    "Error: Could not create the Java Virtual Machine.",
    "Error: A fatal exception has occurred. Program will exit.",
    "Error: Could not find or load main class ",
    "Error: Unable to load main class ",
    "Error: Unable to initialize main class ",
    "Error: LinkageError occurred while loading main class ",
    "Error: Main method not found in class ",
    "Error: JavaFX runtime components are missing",
    "Error: Unable to access jarfile ",
    "Error: Invalid or corrupt jarfile ",
    "Error: An unexpected error occurred while trying to open file ",
    "no main manifest attribute, in ",
    "manifest not found in ",
};
const std::size_t startFailureReportCount =
    sizeof startFailureReports / sizeof startFailureReports[0];

bool startedByLaunchService(const Situation& situation) {
    return !situation.stderrIsTerminal && situation.parentPid == 1;
}

bool reportsStartFailure(const std::vector<std::string>& recentErrors) {
    const std::size_t skip =
        recentErrors.size() > alertErrorLines ? recentErrors.size() - alertErrorLines : 0;
    for (std::size_t i = skip; i < recentErrors.size(); ++i) {
        for (std::size_t r = 0; r < startFailureReportCount; ++r) {
            if (recentErrors[i].rfind(startFailureReports[r], 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

Notice compose(const Situation& situation, const std::string& executablePath,
               const std::string& bundleRoot, const std::string& errorLine) {
    Notice notice;
    if (situation.stderrIsTerminal) {
        return notice;
    }
    const bool endedByRuntime = errorLine.empty();
    notice.toSystemLog = !situation.outputForwarded && !endedByRuntime;
    notice.identity = FileUtils::basename(executablePath);
    notice.line = errorLine;
    if (startedByLaunchService(situation) && !situation.alertShown &&
        (!endedByRuntime || reportsStartFailure(situation.recentErrors))) {
        notice.alert = true;
        std::string name = bundleName(bundleRoot, notice.identity);
        notice.title = Utf8::valid(name.empty() ? "The application" : name) +
                       " could not be started";
        notice.message = Utf8::valid(alertMessage(situation.recentErrors, errorLine));
    }
    return notice;
}

void tell(const std::string& errorLine, const std::string& executablePath,
          const std::string& bundleRoot) {
    Situation situation = currentSituation();
    situation.alertShown = alertShown;
    situation.outputForwarded = OutputForwarding::active();
    if (startedByLaunchService(situation) && !alertShown) {
        situation.recentErrors = OutputForwarding::recentErrorLines();
    }
    const Notice notice = compose(situation, executablePath, bundleRoot, errorLine);
    if (notice.toSystemLog) {
        writeToSystemLog(notice.identity, notice.line);
    }
    if (notice.alert) {
        alertShown = true;
        showAlert(notice.title, notice.message);
    }
}

void tellEndDuringLaunch(const std::string& executablePath, const std::string& bundleRoot) {
    tell(std::string(), executablePath, bundleRoot);
}

} // namespace FailureNotice
