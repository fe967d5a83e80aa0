#include "ExecutablePathBuffer.h"

#include <cstring>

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
