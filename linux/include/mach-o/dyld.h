// The one call of the macOS executable-path interface that the launcher
// uses, provided on Linux by linux/native/common/ExecutablePath.cpp.
//
// Writes the path the process was started with (the file name given to
// exec: not resolved, possibly relative, possibly a symbolic link) and its
// NUL into `buf`.  Returns 0 when it fits; otherwise returns -1 and stores
// the size needed, NUL included, in `*bufsize`.  Returns 1 when no path can
// be found at all.
#ifndef VANTREL_LINUX_MACH_O_DYLD_H
#define VANTREL_LINUX_MACH_O_DYLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif
