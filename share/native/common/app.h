// The run frame: runs the launcher's work, turns every failure into one
// message line on standard error and an exit status.
//
// `launch` picks the default logger's appender ("VANTREL_DEBUG" exactly
// "true": standard error, else nothing), traces its own scope, runs `fn` and
// catches whatever it throws.  A failure is logged at LOG_ERROR through the
// appender chosen, and its message is then printed by the last-error
// appender, which is added beside it only while the failure is reported.
// Returns 0 when `fn` returned, 1 when it threw anything.
#ifndef APP_H
#define APP_H

#include <new>
#include <string>

#include "Logger.h"

namespace app {

int launch(const std::nothrow_t&, void (*fn)(), LogAppender* lastErrorLogAppender);

bool isWithLogging();

// The message of the failure being reported, or "" outside a report.
std::string lastErrorMsg();

LogAppender* defaultLastErrorLogAppender();

} // namespace app

// "[LEVEL] file:line: message" on standard error, flushed.
class StandardLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override;
};

// Prints app::lastErrorMsg() on standard error, whatever the event.
class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogEvent& event) override;
};

#endif
