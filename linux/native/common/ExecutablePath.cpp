// Linux stand-in for _NSGetExecutablePath.  The auxiliary vector's AT_EXECFN
// is the file name that was given to exec, exactly what the macOS call
// reports; /proc/self/exe (already resolved) is the fallback when the vector
// has none.  With neither there is no path to give: a positive result then
// reports the failure, where an empty path would pass for success.
#include <mach-o/dyld.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ExecutablePathBuffer.h"

namespace {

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
