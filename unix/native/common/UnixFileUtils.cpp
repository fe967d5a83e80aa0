#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "FileUtils.h"
#include "VtError.h"

namespace FileUtils {

bool isFileExists(const std::string& path) {
    struct stat buf;
    return stat(path.c_str(), &buf) == 0;
}

std::string toAbsolutePath(std::string path) {
    if (!path.empty()) {
        if (isDirSeparator(path[0])) {
            return path;
        }
        return combinePath(toAbsolutePath(combinePath(std::string(), std::string())),
                           path);
    }
    std::vector<char> buf(1024, 0);
    if (!getcwd(buf.data(), buf.size())) {
        VT_THROW(tstrings::any() << "getcwd() failed. Error: " << lastCRTError());
    }
    if (buf[0] == 0) {
        VT_THROW("getcwd() returned empty string");
    }
    return buf.data();
}

std::string stripExeSuffix(const std::string& path) { return path; }

} // namespace FileUtils
