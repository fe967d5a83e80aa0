#include "FailureNotice.h"

#include "FileUtils.h"
#include "Utf8.h"

namespace {

const char bundleSuffix[] = ".app";

// The name the Finder shows for the bundle: its folder without ".app";
// the executable's name when the executable is not inside a bundle.
std::string bundleName(const std::string& bundleRoot, const std::string& exeName) {
    const std::string folder = FileUtils::basename(bundleRoot);
    const std::string::size_type suffixLength = sizeof bundleSuffix - 1;
    if (folder.size() > suffixLength &&
        folder.compare(folder.size() - suffixLength, suffixLength, bundleSuffix) == 0) {
        return folder.substr(0, folder.size() - suffixLength);
    }
    return exeName;
}

// Several entries of `main` may fail in one process; one alert is enough.
bool alertShown = false;

} // namespace

namespace FailureNotice {

Notice compose(const Situation& situation, const std::string& executablePath,
               const std::string& bundleRoot, const std::string& errorLine) {
    Notice notice;
    if (situation.stderrIsTerminal) {
        return notice;
    }
    notice.toSystemLog = true;
    notice.identity = FileUtils::basename(executablePath);
    notice.line = errorLine;
    if (situation.parentPid == 1 && !situation.alertShown) {
        notice.alert = true;
        std::string name = bundleName(bundleRoot, notice.identity);
        notice.title = Utf8::valid(name.empty() ? "The application" : name) +
                       " could not be started";
        notice.message = Utf8::valid(errorLine);
    }
    return notice;
}

void tell(const std::string& errorLine, const std::string& executablePath,
          const std::string& bundleRoot) {
    Situation situation = currentSituation();
    situation.alertShown = alertShown;
    const Notice notice = compose(situation, executablePath, bundleRoot, errorLine);
    if (notice.toSystemLog) {
        writeToSystemLog(notice.identity, notice.line);
    }
    if (notice.alert) {
        alertShown = true;
        showAlert(notice.title, notice.message);
    }
}

} // namespace FailureNotice
