#include "ToolPath.h"

#include <cstdlib>
#include <memory>

namespace ToolPath {

std::string toolDir() {
    const std::string path = executablePath();
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    const std::string resolved = real ? std::string(real.get()) : path;
    const std::string::size_type slash = resolved.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : resolved.substr(0, slash);
}

} // namespace ToolPath
