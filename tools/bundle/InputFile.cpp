#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Fault.h"
#include "tstrings.h"

namespace {

std::string notAFile(const char* option, const std::string& path) {
    return tstrings::any() << option << " \"" << path << "\" is not a file";
}

std::string failed(const char* option, const char* call, const std::string& path) {
    const std::string error = std::strerror(errno);
    return tstrings::any() << option << ": " << call << "(" << path << ") failed. Error: "
                           << error;
}

} // namespace

namespace InputFile {

Outcome<void> require(const char* option, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fault(notAFile(option, path));
    }
    return {};
}

Outcome<std::string> head(const char* option, const std::string& path, std::size_t size) {
    if (Outcome<void> done = require(option, path); !done) {
        return fault(done.problem());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fault(failed(option, "open", path));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fault(notAFile(option, path));
    }
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, &bytes[got], size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return fault(failed(option, "read", path));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

} // namespace InputFile
