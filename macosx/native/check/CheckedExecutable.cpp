#include "CheckedExecutable.h"

#include <mach-o/dyld.h>

#include <cstring>

namespace {

std::string checkedPath;

} // namespace

namespace CheckedExecutable {

void setPath(const std::string& path) { checkedPath = path; }

} // namespace CheckedExecutable

// The contract of the system call: the path and its NUL when they fit,
// otherwise -1 and the size needed.
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    if (checkedPath.empty()) {
        return 1;
    }
    const uint32_t needed = static_cast<uint32_t>(checkedPath.size() + 1);
    if (!bufsize || !buf || *bufsize < needed) {
        if (bufsize) {
            *bufsize = needed;
        }
        return -1;
    }
    std::memcpy(buf, checkedPath.c_str(), needed);
    return 0;
}
