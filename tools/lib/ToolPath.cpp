#include "ToolPath.h"

#include <cstdlib>
#include <memory>

#include "FileUtils.h"
#include "SysInfo.h"

namespace ToolPath {

std::string toolDir() {
    const std::string path = SysInfo::getProcessModulePath();
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    return FileUtils::dirname(real ? std::string(real.get()) : path);
}

} // namespace ToolPath
