#include "FileBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace FileBytes {

const char* const notRegularFile = "is not a regular file";

namespace {

std::string cannotRead(int error) { return std::string("cannot be read: ") + std::strerror(error); }

// The open regular file at `path` and its size; -1 with `problem` set.
int openRegular(const std::string& path, std::string& problem, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = cannotRead(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        problem = cannotRead(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = notRegularFile;
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// The bytes of the open `fd`, at most `limit`.
std::optional<std::string> readAll(int fd, std::uint64_t limit, const std::string& tooLarge,
                                   std::string& problem) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = cannotRead(errno);
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        // It may grow while read.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            problem = tooLarge;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

Outcome<std::string> readBounded(const std::string& path, std::uint64_t limit,
                                 const std::string& tooLarge) {
    std::string problem;
    std::uint64_t size = 0;
    const int fd = openRegular(path, problem, size);
    if (fd < 0) {
        return Outcome<std::string>::failure(problem);
    }
    std::optional<std::string> bytes;
    if (size > limit) {
        problem = tooLarge;
    } else {
        bytes = readAll(fd, limit, tooLarge, problem);
    }
    ::close(fd);
    if (!bytes) {
        return Outcome<std::string>::failure(problem);
    }
    return std::move(*bytes);
}

namespace {

// A private read-only mapping of the open `fd` of `size` bytes.
std::optional<void*> map(int fd, std::uint64_t size, std::string& problem) {
    if (size > std::numeric_limits<std::size_t>::max()) {
        problem = cannotRead(EFBIG);
        return std::nullopt;
    }
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        problem = cannotRead(errno);
        return std::nullopt;
    }
    return data;
}

} // namespace

Outcome<std::string> read(const std::string& path) {
    return readBounded(path, std::numeric_limits<std::uint64_t>::max(), std::string());
}

Outcome<std::string> read(const std::string& path, std::uint64_t limitMiB) {
    return readBounded(path, limitMiB << 20,
                       "is larger than " + std::to_string(limitMiB) + " MiB");
}

Outcome<Mapping> Mapping::open(const std::string& path) {
    std::string problem;
    std::uint64_t size = 0;
    const int fd = openRegular(path, problem, size);
    if (fd < 0) {
        return Outcome<Mapping>::failure(problem);
    }
    const std::optional<void*> data =
        size ? map(fd, size, problem) : std::optional<void*>(nullptr);
    ::close(fd);
    if (!data) {
        return Outcome<Mapping>::failure(problem);
    }
    return Mapping(*data, static_cast<std::size_t>(size));
}

Mapping::Mapping(Mapping&& other) noexcept : data(other.data), size(other.size) {
    other.data = nullptr;
    other.size = 0;
}

void Mapping::drop(const char* begin, std::size_t length) const {
    const char* base = static_cast<const char*>(data);
    if (!data || begin < base || length > size ||
        static_cast<std::size_t>(begin - base) > size - length) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t from = (at + page - 1) / page * page;
    const std::uintptr_t to = (at + length) / page * page;
    if (to > from) {
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
}

Mapping::~Mapping() {
    if (data) {
        ::munmap(data, size);
    }
}

} // namespace FileBytes
