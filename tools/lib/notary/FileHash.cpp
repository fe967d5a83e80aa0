#include "notary/FileHash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "MachOFormat.h"
#include "codesign/Digest.h"

namespace notary {

namespace {

// Read at a time.
constexpr std::size_t hashChunk = 1 << 20;

} // namespace

Outcome<std::string> sha256Hex(const std::string& path, std::uint64_t offset, std::uint64_t size) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file || fseeko(file.get(), off_t(offset), SEEK_SET) != 0) {
        return Outcome<std::string>::failure(path + ": cannot be read: " + std::strerror(errno));
    }
    signing::digest::Hasher hasher(macho::codeDirectory::hashSha256);
    std::vector<char> buffer(hashChunk);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, buffer.size()));
        const std::size_t n = std::fread(buffer.data(), 1, want, file.get());
        if (n == 0) {
            return Outcome<std::string>::failure(
                path + (std::ferror(file.get()) ? ": cannot be read" : ": shorter than it was"));
        }
        hasher.update(buffer.data(), n);
        left -= n;
    }
    return signing::digest::hex(hasher.finish());
}

} // namespace notary
