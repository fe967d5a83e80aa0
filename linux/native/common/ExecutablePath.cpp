// Linux stand-in for _NSGetExecutablePath.  The auxiliary vector's AT_EXECFN
// is the file name that was given to exec, exactly what the macOS call
// reports; /proc/self/exe (already resolved) is the fallback when the vector
// has none.  With neither there is no path to give: a positive result then
// reports the failure, where an empty path would pass for success.
#include <mach-o/dyld.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The call's buffer contract: the `length` bytes of `path` and a NUL go
// into `buf` when they fit in `*bufsize`, and the result is 0; otherwise it
// is -1 and `*bufsize` is the size needed, NUL included.  An empty path is
// no path at all: 1.
int fillExecutablePath(const char* path, std::size_t length, char* buf, uint32_t* bufsize) {
    if (length == 0) {
        return 1;
    }
    const uint32_t needed = static_cast<uint32_t>(length + 1);
    if (!bufsize || !buf || *bufsize < needed) {
        if (bufsize) {
            *bufsize = needed;
        }
        return -1;
    }
    std::memcpy(buf, path, length);
    buf[length] = '\0';
    return 0;
}

std::string linkedPath() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t len = readlink("/proc/self/exe", &buf[0], buf.size());
        if (len < 0) {
            return std::string();
        }
        if (static_cast<size_t>(len) < buf.size()) {
            buf.resize(static_cast<size_t>(len));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    if (const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
        return fillExecutablePath(execfn, std::strlen(execfn), buf, bufsize);
    }
    const std::string path = linkedPath();
    return fillExecutablePath(path.c_str(), path.size(), buf, bufsize);
}
