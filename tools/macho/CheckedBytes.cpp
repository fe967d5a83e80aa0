#include "CheckedBytes.h"

#include <cstring>

namespace machocheck {

namespace {
// LEB128: seven bits a byte, low ones first; the top bit says that more
// follow, and in the last byte of a signed number the next one the sign.
constexpr uint8_t lebValueMask = 0x7f;
constexpr uint8_t lebMore = 0x80;
constexpr uint8_t lebSign = 0x40;
constexpr int lebBits = 7;
} // namespace

void fail(const std::string& text) { throw Fault(text); }

void Checked::need(uint64_t offset, uint64_t size, const char* what) const {
    if (!b.has(offset, size)) {
        fail(b.overrun(offset, size, what));
    }
}

Checked Checked::sub(uint64_t offset, uint64_t size, const char* what) const {
    need(offset, size, what);
    return b.sub(offset, size);
}

uint8_t Checked::u8(uint64_t offset, const char* what) const {
    need(offset, 1, what);
    return b.data()[offset];
}

uint16_t Checked::u16le(uint64_t offset, const char* what) const {
    need(offset, 2, what);
    return uint16_t(b.data()[offset] | b.data()[offset + 1] << 8);
}

uint32_t Checked::u32le(uint64_t offset, const char* what) const {
    need(offset, 4, what);
    return b.u32le(offset);
}

uint64_t Checked::u64le(uint64_t offset, const char* what) const {
    need(offset, 8, what);
    return b.u64le(offset);
}

uint64_t Checked::uleb128(uint64_t& offset, const char* what) const {
    uint64_t v = 0;
    for (int shift = 0;; shift += lebBits) {
        const uint8_t byte = u8(offset++, what);
        if (shift < 64) v |= uint64_t(byte & lebValueMask) << shift;
        if (!(byte & lebMore)) return v;
    }
}

int64_t Checked::sleb128(uint64_t& offset, const char* what) const {
    uint64_t v = 0;
    int shift = 0;
    uint8_t byte;
    do {
        byte = u8(offset++, what);
        if (shift < 64) v |= uint64_t(byte & lebValueMask) << shift;
        shift += lebBits;
    } while (byte & lebMore);
    if (shift < 64 && (byte & lebSign)) v |= ~uint64_t(0) << shift;
    return int64_t(v);
}

std::string Checked::text(uint64_t offset, size_t max, const char* what) const {
    need(offset, 0, what);
    const size_t room = b.size() - size_t(offset);
    const size_t limit = max < room ? max : room;
    const void* end = std::memchr(b.data() + offset, 0, limit);
    if (!end && limit < max) {
        fail(std::string(what) + " runs past the end");
    }
    const size_t len = end ? size_t(static_cast<const uint8_t*>(end) - (b.data() + offset)) : limit;
    return std::string(reinterpret_cast<const char*>(b.data() + offset), len);
}

} // namespace machocheck
