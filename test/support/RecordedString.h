/* How the stand-in libraries of the tests (jli_recorder.c,
 * syslog_recorder.c) write a string into their records: null, or between
 * double quotes with a backslash, a double quote and every byte outside
 * printable ASCII escaped (\\, \", \n, \xHH), so that one record is one
 * line whatever it holds.  C, for the C libraries; readers are in
 * JliRecord. */
#ifndef RECORDEDSTRING_H
#define RECORDEDSTRING_H

#include <stdio.h>

static inline void putString(FILE* out, const char* s) {
    const unsigned char* p;
    if (!s) {
        fputs("null", out);
        return;
    }
    fputc('"', out);
    for (p = (const unsigned char*)s; *p; ++p) {
        if (*p == '\\' || *p == '"') {
            fprintf(out, "\\%c", *p);
        } else if (*p == '\n') {
            fputs("\\n", out);
        } else if (*p < 0x20 || *p >= 0x7f) {
            fprintf(out, "\\x%02x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

#endif
