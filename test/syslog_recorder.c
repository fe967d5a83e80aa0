/* Preloaded into a launcher process, takes the place of the system log:
 * every message appends one line to the file named by SYSLOG_RECORD_FILE,
 *
 *   ident=<string> option=<n> facility=<n> priority=<n> message=<string>
 *
 * with the identity and options of the last openlog (ident=null before
 * one, and after closelog), the facility and priority of the message
 * (LOG_USER when it names none and openlog gave none).  A <string> is
 * written as support/RecordedString.h says, so one message is one line.
 * Nothing reaches the real system log.
 *
 * With SYSLOG_RECORD_PARENT_PID set, getppid returns that number: 1 makes
 * the launcher take itself for started by the system's launch service.
 * SYSLOG_RECORD_DELAY_US makes each message take that many microseconds
 * more, as a slow system log would. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/RecordedString.h"

static const char* currentIdent = NULL;
static int currentOption = 0;
static int currentFacility = LOG_USER;
/* Opened once: the record of a flood of lines must not be the slow part. */
static int recordFd = -1;

static void record(int priority, const char* format, va_list ap) {
    const char* path = getenv("SYSLOG_RECORD_FILE");
    char* message = NULL;
    char* line = NULL;
    size_t size = 0;
    FILE* out;
    int fd;
    const char* delay = getenv("SYSLOG_RECORD_DELAY_US");
    if (!path || vasprintf(&message, format, ap) < 0) {
        return;
    }
    if (delay) {
        usleep((useconds_t)atol(delay));
    }
    out = open_memstream(&line, &size);
    if (out) {
        fputs("ident=", out);
        putString(out, currentIdent);
        fprintf(out, " option=%d facility=%d priority=%d message=", currentOption,
                (priority & LOG_FACMASK) ? (priority & LOG_FACMASK) : currentFacility,
                LOG_PRI(priority));
        putString(out, message);
        fputc('\n', out);
        fclose(out);
        /* One write a message: messages from several threads stay whole. */
        if (recordFd < 0) {
            recordFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        fd = recordFd;
        if (fd >= 0 && write(fd, line, size) < 0) {
            /* Nothing to do: the test sees the message missing. */
        }
    }
    free(line);
    free(message);
}

void openlog(const char* ident, int option, int facility) {
    currentIdent = ident;
    currentOption = option;
    currentFacility = facility ? facility : LOG_USER;
}

void closelog(void) {
    currentIdent = NULL;
    currentOption = 0;
    currentFacility = LOG_USER;
}

void vsyslog(int priority, const char* format, va_list ap) { record(priority, format, ap); }

void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

/* What the fortified forms of syslog and vsyslog call. */
void __vsyslog_chk(int priority, int flag, const char* format, va_list ap) {
    (void)flag;
    record(priority, format, ap);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
    va_list ap;
    (void)flag;
    va_start(ap, format);
    record(priority, format, ap);
    va_end(ap);
}

pid_t getppid(void) {
    const char* parent = getenv("SYSLOG_RECORD_PARENT_PID");
    return parent ? (pid_t)atol(parent) : (pid_t)syscall(SYS_getppid);
}
