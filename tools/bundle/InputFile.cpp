#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VtError.h"

namespace {

[[noreturn]] void notAFile(const char* option, const std::string& path) {
    VT_THROW(tstrings::any() << option << " \"" << path << "\" is not a file");
}

[[noreturn]] void fail(const char* option, const char* call, const std::string& path) {
    const std::string error = lastCRTError();
    VT_THROW(tstrings::any() << option << ": " << call << "(" << path << ") failed. Error: "
                             << error);
}

} // namespace

namespace InputFile {

void require(const char* option, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        notAFile(option, path);
    }
}

std::string head(const char* option, const std::string& path, std::size_t size) {
    require(option, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(option, "open", path);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        notAFile(option, path);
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
            fail(option, "read", path);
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
