// The buffer contract of `_NSGetExecutablePath`, for the definitions that
// stand in for the system's (the Linux build's, the check tool's): the
// `length` bytes of `path` and a NUL go into `buf` when they fit in
// `*bufsize`, and the result is 0; otherwise it is -1 and `*bufsize` is the
// size needed, NUL included.  An empty path is no path at all: 1.
#ifndef EXECUTABLEPATHBUFFER_H
#define EXECUTABLEPATHBUFFER_H

#include <cstddef>
#include <cstdint>

int fillExecutablePath(const char* path, std::size_t length, char* buf, uint32_t* bufsize);

#endif
