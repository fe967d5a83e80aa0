#include <syslog.h>
#include <unistd.h>

#include "FailureNotice.h"

namespace FailureNotice {

Situation currentSituation() {
    Situation situation;
    situation.stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    situation.parentPid = static_cast<long>(getppid());
    return situation;
}

void writeToSystemLog(const std::string& identity, const std::string& line) {
    // Neither LOG_CONS nor LOG_PERROR: a log that cannot be reached must not
    // make the line turn up on the console or a second time on standard
    // error.  openlog keeps the identity's pointer until closelog.
    openlog(identity.empty() ? nullptr : identity.c_str(), LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
}

} // namespace FailureNotice
