#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "FileUtils.h"
#include "VtError.h"

namespace FileUtils {

bool isFileExists(const std::string& path) {
    struct stat buf;
    return stat(path.c_str(), &buf) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat buf;
    return stat(path.c_str(), &buf) == 0 && S_ISREG(buf.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat buf;
    return stat(path.c_str(), &buf) == 0 && S_ISDIR(buf.st_mode);
}

namespace {

// A folder opens as a file does and then fails its first read, which each
// reader reports in its own way; nothing else but a regular file is opened.
bool isReadable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

} // namespace

std::FILE* openTextFile(const std::string& path, std::string& error) {
    std::string reason;
    struct stat buf;
    // Looked at before the open, so that no device is ever opened; the
    // open does not wait for a FIFO that takes this name meanwhile, and the
    // open file is looked at again.
    if (stat(path.c_str(), &buf) == 0 && !isReadable(buf.st_mode)) {
        reason = "not a regular file";
    } else {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            reason = lastCRTError();
        } else if (fstat(fd, &buf) != 0) {
            reason = lastCRTError();
            close(fd);
        } else if (!isReadable(buf.st_mode)) {
            reason = "not a regular file";
            close(fd);
        } else if (S_ISREG(buf.st_mode) &&
                   static_cast<unsigned long long>(buf.st_size) > maxTextFileSize) {
            close(fd);
            error = tooLargeMessage(path);
            return nullptr;
        } else if (std::FILE* file = fdopen(fd, "r")) {
            return file;
        } else {
            reason = lastCRTError();
            close(fd);
        }
    }
    error = tstrings::any() << "Error opening \"" << path << "\" file: " << reason;
    return nullptr;
}

std::string toAbsolutePath(std::string path) {
    if (!path.empty()) {
        if (isDirSeparator(path[0])) {
            return path;
        }
        return combinePath(toAbsolutePath(combinePath(std::string(), std::string())),
                           path);
    }
    // A folder deeper than any fixed buffer is still a folder the system
    // allows: the buffer grows until the path fits.
    std::vector<char> buf(1024, 0);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            VT_THROW(tstrings::any() << "getcwd() failed. Error: " << lastCRTError());
        }
        buf.assign(buf.size() * 2, 0);
    }
    if (buf[0] == 0) {
        VT_THROW("getcwd() returned empty string");
    }
    return buf.data();
}

std::string stripExeSuffix(const std::string& path) { return path; }

} // namespace FileUtils
