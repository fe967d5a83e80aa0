/* Preloaded into applauncher-bundle by its tests, to bring about what a
 * user or another process could do to it mid-run, each switched on by a
 * variable:
 *
 *   BUNDLE_INTERRUPT_SIGNAL=N  the first symlink() sends the process signal
 *                              N (as a Ctrl-C in the middle of a copy
 *                              would), then makes the link;
 *   BUNDLE_KILL_AFTER_RENAME   the first rename() or renameat2() that
 *                              succeeds is followed by SIGKILL;
 *   BUNDLE_NO_EXCHANGE         renameat2() with RENAME_EXCHANGE fails with
 *                              EINVAL, as on a file system without it;
 *   BUNDLE_CHANGE_FILE=PATH, BUNDLE_CHANGE=truncate|grow|touch
 *                              after the first read() from PATH, the file is
 *                              cut to 10 bytes, grows by 2 MiB, or gets
 *                              another modification time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int symlink(const char* target, const char* link) {
    static int sent = 0;
    const char* signal = getenv("BUNDLE_INTERRUPT_SIGNAL");
    if (!sent && signal) {
        sent = 1;
        raise(atoi(signal));
    }
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("symlink");
    return real(target, link);
}

static int killAfter(int result) {
    if (result == 0 && getenv("BUNDLE_KILL_AFTER_RENAME")) {
        raise(SIGKILL);
    }
    return result;
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
    return killAfter(real(from, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if ((flags & RENAME_EXCHANGE) && getenv("BUNDLE_NO_EXCHANGE")) {
        errno = EINVAL;
        return -1;
    }
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
    return killAfter(real(fromDir, from, toDir, to, flags));
}

static void change(const char* path, const char* how) {
    if (strcmp(how, "truncate") == 0) {
        truncate(path, 10);
    } else if (strcmp(how, "grow") == 0) {
        static char more[1 << 20];
        const int fd = open(path, O_WRONLY | O_APPEND);
        (void)!write(fd, more, sizeof more);
        (void)!write(fd, more, sizeof more);
        close(fd);
    } else {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        utimensat(AT_FDCWD, path, times, 0);
    }
}

ssize_t read(int fd, void* buffer, size_t size) {
    static int changed = 0;
    ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))next("read");
    const ssize_t n = real(fd, buffer, size);
    const char* path = getenv("BUNDLE_CHANGE_FILE");
    const char* how = getenv("BUNDLE_CHANGE");
    struct stat a, b;
    if (!changed && path && how && n > 0 && fstat(fd, &a) == 0 && stat(path, &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        changed = 1;
        change(path, how);
    }
    return n;
}
