#include <mach-o/dyld.h>

#include <cstdint>

#include "ToolPath.h"

namespace ToolPath {

std::string executablePath() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(&path[0], &size) != 0) return "";
    path.resize(path.find('\0'));
    return path;
}

} // namespace ToolPath
