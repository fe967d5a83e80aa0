#include "CheckedExecutable.h"

#include <mach-o/dyld.h>

#include "ExecutablePathBuffer.h"

namespace {

std::string checkedPath;

} // namespace

namespace CheckedExecutable {

void setPath(const std::string& path) { checkedPath = path; }

} // namespace CheckedExecutable

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
    return fillExecutablePath(checkedPath.c_str(), checkedPath.size(), buf, bufsize);
}
