// Fixed-width integers in bytes held in memory, little- and big-endian
// (Mach-O headers are the former on every Mac, code signatures the
// latter).  The reads do not check bounds: callers read only where they
// have checked that the bytes are there (MachOStructure.h's `Bytes` is the
// checked reader for what has not been checked yet).
#ifndef BYTEORDER_H
#define BYTEORDER_H

#include <cstdint>
#include <string>
#include <string_view>

namespace byteorder {

inline std::uint32_t le32(std::string_view b, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint64_t le64(std::string_view b, std::uint64_t at) {
    return le32(b, at) | std::uint64_t(le32(b, at + 4)) << 32;
}
inline std::uint32_t be32(std::string_view b, std::uint64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint64_t be64(std::string_view b, std::uint64_t at) {
    return std::uint64_t(be32(b, at)) << 32 | be32(b, at + 4);
}

inline void putLe32(std::string& b, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
inline void putLe64(std::string& b, std::uint64_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = char(v >> (8 * i));
}
inline void putBe32(std::string& b, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * (3 - i)));
}
inline void putBe64(std::string& b, std::uint64_t at, std::uint64_t v) {
    putBe32(b, at, std::uint32_t(v >> 32));
    putBe32(b, at + 4, std::uint32_t(v));
}
inline void appendBe32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += char(v >> (8 * i));
}

} // namespace byteorder

#endif
