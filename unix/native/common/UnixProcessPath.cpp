// The running executable's path through `_NSGetExecutablePath`: macOS's own
// call, which the Linux build stands in for (linux/native/common), so that
// both resolve the path the same way.
#include <mach-o/dyld.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "FileUtils.h"
#include "SysInfo.h"
#include "VtError.h"

namespace SysInfo {

tstring_array getCommandArgs(CommandArgProgramNameMode mode) {
    tstring_array result;
    for (int i = mode == ExcludeProgramName ? 1 : 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!tstrings::startsWith(arg, "-psn_")) {
            result.push_back(arg);
        }
    }
    return result;
}

namespace {

// Never destroyed: the launcher registers no exit-time destructor of its
// own for what only the tools set.
std::string* namedPath = nullptr;

} // namespace

void setProcessModulePath(const std::string& path) {
    delete namedPath;
    namedPath = new std::string(path);
}

std::string getProcessModulePath() {
    if (namedPath) {
        if (namedPath->empty()) {
            VT_THROW("_NSGetExecutablePath() failed");
        }
        return FileUtils::toAbsolutePath(getRealPath(*namedPath));
    }
    std::vector<char> buffer;
    uint32_t size = 0;
    for (;;) {
        const int rc = _NSGetExecutablePath(buffer.data(), &size);
        if (rc == 0) {
            break;
        }
        if (rc > 0) {
            VT_THROW("_NSGetExecutablePath() failed");
        }
        buffer.resize(size, 0);
    }
    return FileUtils::toAbsolutePath(getRealPath(buffer.data()));
}

std::string getRealPath(std::string path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        VT_THROW(tstrings::any() << "lstat(" << path
                                 << ") failed. Error: " << lastCRTError());
    }
    if (!S_ISLNK(st.st_mode)) {
        return path;
    }
    // A link text that fills the buffer may have been cut: grow and read
    // again until it fits, so a long link never yields a wrong path.
    std::vector<char> buf(1024, 0);
    for (;;) {
        const ssize_t len = readlink(path.c_str(), buf.data(), buf.size());
        if (len < 0) {
            VT_THROW(tstrings::any() << "readlink(" << path
                                     << ") failed. Error: " << lastCRTError());
        }
        if (static_cast<size_t>(len) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(len));
        }
        buf.assign(buf.size() * 2, 0);
    }
}

} // namespace SysInfo
