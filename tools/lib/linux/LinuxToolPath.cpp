#include <unistd.h>

#include "ToolPath.h"

namespace ToolPath {

std::string executablePath() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    path.resize(n > 0 && std::size_t(n) < path.size() ? std::size_t(n) : 0);
    return path;
}

} // namespace ToolPath
