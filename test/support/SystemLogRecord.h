// What the stand-in system log (syslog_recorder.c) heard in a launcher
// process, and a run of the launcher with it preloaded.
#ifndef SYSTEMLOGRECORD_H
#define SYSTEMLOGRECORD_H

#include <string>
#include <vector>

#include "JliRecord.h"
#include "LauncherBundle.h"

namespace testsupport {

struct LogMessage {
    JliString ident;
    int option = -1;
    int facility = -1;
    int priority = -1;
    std::string message;
};

std::vector<LogMessage> readLog(const std::string& path);

// The run with the stand-in system log preloaded; `log` gets what it heard.
ProcessResult runLogged(const LauncherBundle& bundle, EnvChanges changes,
                        std::vector<LogMessage>& log, const std::string& program = "@EXE",
                        const std::vector<std::string>& args = {});

} // namespace testsupport

#endif
