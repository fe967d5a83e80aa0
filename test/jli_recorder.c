/* A stand-in for the Java runtime's launcher library.  Its JLI_Launch writes
 * down everything it receives, appending one block to the file named by
 * JLI_RECORD_FILE:
 *
 *   begin depth=<1 for the first call, 2 for a call made from the re-entry>
 *   argc=<n>
 *   argv[<i>]=<string>          for i = 0 .. argc, the terminator included
 *   jargc=<n>  jargv=<ptr>  appclassc=<n>  appclassv=<ptr>
 *   fullversion=<string>  dotversion=<string>  pname=<string>  lname=<string>
 *   javaargs=<n>  cpwildcard=<n>  javaw=<n>  ergo=<n>
 *   env[<name>]=<string>        for each name in JLI_REPORT_ENV (comma list)
 *   nested-result=<n>           only after a re-entry
 *   end
 *
 * one item a line.  A <string> is null or a double-quoted text in which a
 * backslash, a double quote, and every byte outside printable ASCII are
 * escaped (\\, \", \n, \xHH), so one record is one line whatever it holds.
 * A <ptr> is null or nonnull.
 *
 * It returns the number in JLI_RESULT (0 when unset).  With JLI_REENTER=1
 * the first call enters the executable's main again, from a new thread with
 * the same argc and argv, as the runtime may do, and records what main
 * returned.  JLI_REENTER_DELETE=<path> removes that file just before the
 * re-entry, so a nested main that read it again would fail.
 *
 * Built with JLI_RECORDER_NO_LAUNCH it exports no JLI_Launch at all. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/RecordedString.h"

#ifndef JLI_RECORDER_NO_LAUNCH

static int depth = 0;

static void putItem(FILE* out, const char* key, const char* value) {
    fprintf(out, "%s=", key);
    putString(out, value);
    fputc('\n', out);
}

/* The argument array may begin at any byte address. */
static const char* argAt(char** argv, int i) {
    const char* value;
    memcpy(&value, (const char*)argv + (size_t)i * sizeof(char*), sizeof value);
    return value;
}

static void putEnv(FILE* out, const char* names) {
    char* list;
    char* name;
    char* rest;
    if (!names) {
        return;
    }
    list = strdup(names);
    for (name = strtok_r(list, ",", &rest); name; name = strtok_r(NULL, ",", &rest)) {
        fprintf(out, "env[%s]=", name);
        putString(out, getenv(name));
        fputc('\n', out);
    }
    free(list);
}

struct MainCall {
    int (*mainFn)(int, char**);
    int argc;
    char** argv;
    int result;
};

static void* runMain(void* arg) {
    struct MainCall* call = (struct MainCall*)arg;
    call->result = call->mainFn(call->argc, call->argv);
    return NULL;
}

/* Writes the nested-result line, or a line saying why there is none. */
static void reenter(FILE* out, int argc, char** argv) {
    struct MainCall call;
    pthread_t thread;
    void* sym = dlsym(RTLD_DEFAULT, "main");
    const char* deletePath = getenv("JLI_REENTER_DELETE");
    if (deletePath && unlink(deletePath) != 0) {
        fprintf(out, "nested-error=unlink failed: %s\n", strerror(errno));
        return;
    }
    if (!sym) {
        fputs("nested-error=main not found\n", out);
        return;
    }
    memcpy(&call.mainFn, &sym, sizeof sym);
    call.argc = argc;
    call.argv = argv;
    call.result = -1;
    if (pthread_create(&thread, NULL, runMain, &call) != 0) {
        fputs("nested-error=pthread_create failed\n", out);
        return;
    }
    pthread_join(thread, NULL);
    fprintf(out, "nested-result=%d\n", call.result);
}

int JLI_Launch(int argc, char** argv, int jargc, const char** jargv,
               int appclassc, const char** appclassv, const char* fullversion,
               const char* dotversion, const char* pname, const char* lname,
               unsigned char javaargs, unsigned char cpwildcard,
               unsigned char javaw, int ergo) {
    const char* resultText = getenv("JLI_RESULT");
    const char* reenterText = getenv("JLI_REENTER");
    const char* recordPath = getenv("JLI_RECORD_FILE");
    char* text = NULL;
    size_t textSize = 0;
    FILE* out = open_memstream(&text, &textSize);
    FILE* file;
    int i;

    /* The block goes to the file in one piece at the end, so the block of a
     * nested call never lands inside this one. */
    ++depth;
    fprintf(out, "begin depth=%d\n", depth);
    fprintf(out, "argc=%d\n", argc);
    for (i = 0; i <= argc; ++i) {
        char key[32];
        snprintf(key, sizeof key, "argv[%d]", i);
        putItem(out, key, argAt(argv, i));
    }
    fprintf(out, "jargc=%d\njargv=%s\n", jargc, jargv ? "nonnull" : "null");
    fprintf(out, "appclassc=%d\nappclassv=%s\n", appclassc,
            appclassv ? "nonnull" : "null");
    putItem(out, "fullversion", fullversion);
    putItem(out, "dotversion", dotversion);
    putItem(out, "pname", pname);
    putItem(out, "lname", lname);
    fprintf(out, "javaargs=%d\ncpwildcard=%d\njavaw=%d\nergo=%d\n", javaargs,
            cpwildcard, javaw, ergo);
    putEnv(out, getenv("JLI_REPORT_ENV"));
    if (depth == 1 && reenterText && strcmp(reenterText, "1") == 0) {
        reenter(out, argc, argv);
    }
    fputs("end\n", out);
    fclose(out);

    if (recordPath && (file = fopen(recordPath, "a")) != NULL) {
        fwrite(text, 1, textSize, file);
        fclose(file);
    }
    free(text);
    --depth;
    return resultText ? atoi(resultText) : 0;
}

#else

/* Something to export, so the library is a valid one without the entry. */
int JLI_Recorder_NoLaunch(void) { return 0; }

#endif
