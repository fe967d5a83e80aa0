/*
 * Reads a regular file in binary mode into one string; whatever stops it becomes a text in
 * `problem` and an empty result.
 */
#include "FileBytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace FileBytes {

std::optional<std::string> read(const std::string& path, std::string& problem) {
    std::error_code ec;
    // When the check itself fails, `fopen` below goes on to give the reason.
    if (!std::filesystem::is_regular_file(path, ec) && !ec) {
        problem = "is not a regular file";
        return std::nullopt;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.append(buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before `fclose`, which may change `errno`.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        problem = std::string("cannot be read: ") + std::strerror(error);
        return std::nullopt;
    }
    return bytes;
}

} // namespace FileBytes
