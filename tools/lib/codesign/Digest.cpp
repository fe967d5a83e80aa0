#include "codesign/Digest.h"

#include "MachOFormat.h"

namespace signing::digest {

namespace cd = macho::codeDirectory;

std::size_t size(std::uint8_t type) {
    switch (type) {
    case cd::hashSha1: return 20;
    case cd::hashSha256: return 32;
    case cd::hashSha256Truncated: return 20;
    case cd::hashSha384: return 48;
    default: return 0;
    }
}

std::string name(std::uint8_t type) {
    switch (type) {
    case cd::hashSha1: return "SHA-1";
    case cd::hashSha256: return "SHA-256";
    case cd::hashSha256Truncated: return "SHA-256 (truncated)";
    case cd::hashSha384: return "SHA-384";
    default: return "hash type " + std::to_string(type);
    }
}

std::string Hasher::finish() {
    std::string full = finishFull();
    full.resize(size(type));
    return full;
}

std::string of(std::uint8_t type, std::string_view bytes) {
    Hasher hasher(type);
    hasher.update(bytes.data(), bytes.size());
    return hasher.finish();
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

} // namespace signing::digest
