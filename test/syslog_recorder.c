/* Preloaded into a launcher process, takes the place of the system log:
 * every message appends one line to the file named by SYSLOG_RECORD_FILE,
 *
 *   ident=<string> option=<n> facility=<n> priority=<n> message=<string>
 *
 * with the identity and options of the last openlog (ident=null before
 * one, and after closelog), the facility and priority of the message
 * (LOG_USER when it names none and openlog gave none).  A <string> is
 * written as support/RecordedString.h says, so one message is one line.
 * Nothing reaches the real system log. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "support/RecordedString.h"

static const char* currentIdent = NULL;
static int currentOption = 0;
static int currentFacility = LOG_USER;

static void record(int priority, const char* format, va_list ap) {
    const char* path = getenv("SYSLOG_RECORD_FILE");
    char* message = NULL;
    char* line = NULL;
    size_t size = 0;
    FILE* out;
    int fd;
    if (!path || vasprintf(&message, format, ap) < 0) {
        return;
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
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            if (write(fd, line, size) < 0) {
                /* Nothing to do: the test sees the message missing. */
            }
            close(fd);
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
