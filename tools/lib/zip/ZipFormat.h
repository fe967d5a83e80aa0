// The numbers of the zip format (PKWARE's APPNOTE) that the reader and the
// editor share: record signatures, fixed record sizes and the offsets of
// the fields they read or write, and the little-endian field access.
#ifndef ZIPFORMAT_H
#define ZIPFORMAT_H

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <limits>
#include <string_view>

namespace Zip::format {

const std::uint32_t endSignature = 0x06054b50;
const std::uint32_t zip64EndSignature = 0x06064b50;
const std::uint32_t zip64LocatorSignature = 0x07064b50;
const std::uint32_t centralSignature = 0x02014b50;
const std::uint32_t localSignature = 0x04034b50;
const std::uint32_t descriptorSignature = 0x08074b50;
const std::size_t endSize = 22;
const std::size_t zip64EndSize = 56;
const std::size_t zip64LocatorSize = 20;
const std::size_t centralSize = 46;
const std::size_t localSize = 30;
const std::size_t maxCommentSize = 0xffff;
const std::uint16_t zip64ExtraId = 0x0001;
// A 16- or 32-bit field holding this says "see the Zip64 record" where
// there is one; a count of 0xffff without one is that many entries.
const std::uint16_t more16 = 0xffff;
const std::uint32_t more32 = 0xffffffff;
const std::uint16_t encryptedFlag = 0x0001;
// CRC and sizes follow the data in a descriptor; the local header's are 0.
const std::uint16_t descriptorFlag = 0x0008;
const std::uint16_t methodStored = 0;
const std::uint16_t methodDeflated = 8;

// Fields of the end record.
namespace end {
const std::size_t entriesOnDisk = 8, entries = 10, directorySize = 12, directoryOffset = 16,
                  commentLength = 20;
}
// Fields of the Zip64 end record and its locator.
namespace zip64end {
const std::size_t entriesOnDisk = 24, entries = 32, directorySize = 40, directoryOffset = 48;
}
namespace locator {
const std::size_t endOffset = 8;
}
// Fields of a central directory header.
namespace central {
const std::size_t flags = 8, method = 10, crc = 16, compressedSize = 20, size = 24,
                  nameLength = 28, extraLength = 30, commentLength = 32, localOffset = 42;
}
// Fields of a local header.
namespace local {
const std::size_t flags = 6, method = 8, crc = 14, compressedSize = 18, size = 22,
                  nameLength = 26, extraLength = 28;
}

// Little-endian fields at `at`; the caller has checked the bounds.
inline std::uint64_t field(std::string_view bytes, std::size_t at, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}
inline std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(field(b, at, 2));
}
inline std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(field(b, at, 4));
}
inline std::uint64_t u64(std::string_view b, std::size_t at) { return field(b, at, 8); }

// Writes `value` as a little-endian field of `size` bytes at `at` of `out`.
inline void setField(std::string& out, std::size_t at, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        out[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
    }
}
inline void putField(std::string& out, std::uint64_t value, unsigned size) {
    out.append(size, '\0');
    setField(out, out.size() - size, value, size);
}

// The CRC-32 of `content`, in pieces that fit zlib's length type.
inline std::uint32_t crcOf(std::string_view content) {
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t at = 0; at < content.size();) {
        const uInt n = static_cast<uInt>(
            std::min<std::size_t>(content.size() - at, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + at), n);
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

} // namespace Zip::format

#endif
