/* Preloaded into applauncher-bundle by its interrupt test: the first
 * symlink() call sends the process the signal named by
 * BUNDLE_INTERRUPT_SIGNAL (a number), as a user's Ctrl-C in the middle of
 * a copy would, then makes the link. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>

int symlink(const char* target, const char* link) {
    static int sent = 0;
    const char* signal = getenv("BUNDLE_INTERRUPT_SIGNAL");
    if (!sent && signal) {
        sent = 1;
        raise(atoi(signal));
    }
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "symlink");
    return real(target, link);
}
