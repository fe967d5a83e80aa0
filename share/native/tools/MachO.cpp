#include "MachO.h"

#include "FileBytes.h"

namespace MachO {

namespace {

const std::uint32_t mhMagic = 0xfeedface;
const std::uint32_t mhMagic64 = 0xfeedfacf;
const std::uint32_t mhCigam = 0xcefaedfe;
const std::uint32_t mhCigam64 = 0xcffaedfe;
const std::uint32_t fatMagic = 0xcafebabe;
const std::uint32_t fatMagic64 = 0xcafebabf;
const std::uint32_t maxUniversalSlices = 32;

const std::uint32_t lcCodeSignature = 0x1d;
const std::uint32_t lcVersionMinMacosx = 0x24;
const std::uint32_t lcBuildVersion = 0x32;
const std::uint32_t platformMacos = 1;

const std::uint32_t csMagicEmbeddedSignature = 0xfade0cc0;
const std::uint32_t csMagicCodeDirectory = 0xfade0c02;
const std::uint32_t csMagicEntitlements = 0xfade7171;
const std::uint32_t csSlotCodeDirectory = 0;
const std::uint32_t csSlotEntitlements = 5;

// Bounded reads of integers from a byte range; a read past the end fails
// instead of reading.
class Bytes {
public:
    Bytes(std::string_view bytes, bool bigEndian) : bytes(bytes), big(bigEndian) {}

    std::size_t size() const { return bytes.size(); }
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    bool u32(std::uint64_t offset, std::uint32_t& out) const {
        if (!has(offset, 4)) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        out = big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                     std::uint32_t(p[2]) << 8 | p[3])
                  : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[1]) << 8 | p[0]);
        return true;
    }
    bool u64(std::uint64_t offset, std::uint64_t& out) const {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!u32(offset, a) || !u32(offset + 4, b)) {
            return false;
        }
        out = big ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
        return true;
    }
    std::string_view sub(std::uint64_t offset, std::uint64_t length) const {
        return bytes.substr(offset, length);
    }

private:
    std::string_view bytes;
    bool big;
};

std::uint32_t bigEndianMagic(std::string_view bytes) {
    std::uint32_t magic = 0;
    Bytes(bytes, true).u32(0, magic);
    return magic;
}

// The signature's superblob, always big-endian whatever the slice's order.
void readSignature(std::string_view blob, Slice& slice) {
    const Bytes b(blob, true);
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    if (!b.u32(0, magic) || !b.u32(4, length) || !b.u32(8, count)) {
        slice.problem = "the code signature is truncated";
        return;
    }
    if (magic != csMagicEmbeddedSignature) {
        slice.problem = "the code signature is not an embedded signature";
        return;
    }
    if (length < 12 || length > b.size() || (length - 12) / 8 < count) {
        slice.problem = "the code signature's length does not fit its data";
        return;
    }
    const Bytes super(blob.substr(0, length), true);
    Signature signature;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = 0;
        std::uint32_t offset32 = 0;
        super.u32(12 + 8 * std::uint64_t(i), type);
        super.u32(16 + 8 * std::uint64_t(i), offset32);
        const std::uint64_t offset = offset32;
        if (type != csSlotCodeDirectory && type != csSlotEntitlements) {
            continue;
        }
        std::uint32_t blobMagic = 0;
        std::uint32_t blobLength = 0;
        if (!super.u32(offset, blobMagic) || !super.u32(offset + 4, blobLength) ||
            blobLength < 8 || !super.has(offset, blobLength)) {
            slice.problem = "a blob of the code signature runs past its end";
            return;
        }
        if (type == csSlotCodeDirectory && blobMagic == csMagicCodeDirectory) {
            std::uint32_t flags = 0;
            if (blobLength < 16 || !super.u32(offset + 12, flags)) {
                slice.problem = "the code directory is truncated";
                return;
            }
            signature.codeDirectoryFlags = flags;
        } else if (type == csSlotEntitlements && blobMagic == csMagicEntitlements) {
            signature.entitlements = std::string(super.sub(offset + 8, blobLength - 8));
        }
    }
    slice.signature = signature;
}

bool isThinMagic(std::uint32_t magic) {
    return magic == mhMagic || magic == mhMagic64 || magic == mhCigam || magic == mhCigam64;
}

// One thin Mach-O: `bytes` is the whole slice.  False when not even its
// header could be read.
bool readThin(std::string_view bytes, Slice& slice) {
    const std::uint32_t magic = bigEndianMagic(bytes);
    const bool is64 = magic == mhMagic64 || magic == mhCigam64;
    if (!isThinMagic(magic)) {
        slice.problem = "the slice is not a Mach-O file";
        return false;
    }
    const Bytes b(bytes, magic == mhMagic || magic == mhMagic64);
    const std::uint64_t headerSize = is64 ? 32 : 28;
    std::uint32_t ncmds = 0;
    std::uint32_t sizeofcmds = 0;
    if (!b.has(0, headerSize)) {
        slice.problem = "the Mach-O header is truncated";
        return false;
    }
    b.u32(4, slice.cpuType);
    b.u32(8, slice.cpuSubtype);
    b.u32(12, slice.fileType);
    b.u32(16, ncmds);
    b.u32(20, sizeofcmds);
    if (!b.has(headerSize, sizeofcmds)) {
        slice.problem = "the load commands run past the end of the file";
        return true;
    }
    const std::uint64_t end = headerSize + sizeofcmds;
    std::uint64_t at = headerSize;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        std::uint32_t cmd = 0;
        std::uint32_t cmdsize = 0;
        if (at + 8 > end || !b.u32(at, cmd) || !b.u32(at + 4, cmdsize) ||
            cmdsize < 8 || cmdsize > end - at) {
            slice.problem = "load command " + std::to_string(i + 1) +
                            " runs past the end of the load commands";
            return true;
        }
        std::uint32_t a = 0;
        std::uint32_t c = 0;
        if (cmd == lcBuildVersion && cmdsize >= 24) {
            b.u32(at + 8, a);     // platform
            b.u32(at + 12, c);    // minos
            if (a == platformMacos) {
                slice.minMacos = Version::fromPacked(c);
            }
        } else if (cmd == lcVersionMinMacosx && cmdsize >= 16 && !slice.minMacos) {
            b.u32(at + 8, c);
            slice.minMacos = Version::fromPacked(c);
        } else if (cmd == lcCodeSignature && cmdsize >= 16) {
            slice.hasCodeSignature = true;
            b.u32(at + 8, a);     // dataoff
            b.u32(at + 12, c);    // datasize
            if (!b.has(a, c)) {
                slice.problem = "the code signature runs past the end of the file";
            } else {
                readSignature(b.sub(a, c), slice);
            }
        }
        at += cmdsize;
    }
    return true;
}

File readUniversal(std::string_view bytes, bool is64) {
    File file;
    file.format = Format::Universal;
    const Bytes b(bytes, true);
    std::uint32_t count = 0;
    const std::uint64_t entrySize = is64 ? 32 : 20;
    if (!b.u32(4, count) || !b.has(8, entrySize * count)) {
        file.problem = "the universal header is truncated";
        return file;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = 8 + entrySize * i;
        std::uint32_t cpuType = 0;
        std::uint32_t cpuSubtype = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        b.u32(at, cpuType);
        b.u32(at + 4, cpuSubtype);
        if (is64) {
            b.u64(at + 8, offset);
            b.u64(at + 16, size);
        } else {
            std::uint32_t o = 0;
            std::uint32_t s = 0;
            b.u32(at + 8, o);
            b.u32(at + 12, s);
            offset = o;
            size = s;
        }
        Slice slice;
        slice.cpuType = cpuType;
        slice.cpuSubtype = cpuSubtype;
        if (!b.has(offset, size)) {
            slice.problem = "the slice runs past the end of the file";
        } else {
            readThin(b.sub(offset, size), slice);
        }
        file.slices.push_back(slice);
    }
    return file;
}

} // namespace

Version Version::fromPacked(std::uint32_t packed) {
    Version v;
    v.major = packed >> 16;
    v.minor = (packed >> 8) & 0xff;
    v.patch = packed & 0xff;
    return v;
}

std::uint32_t Version::packed() const {
    return (major & 0xffff) << 16 | (minor & 0xff) << 8 | (patch & 0xff);
}

std::string Version::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor);
    if (patch) {
        s += "." + std::to_string(patch);
    }
    return s;
}

bool Version::parse(std::string_view text, Version& out) {
    unsigned parts[3] = {0, 0, 0};
    const unsigned limits[3] = {0xffff, 0xff, 0xff};
    std::size_t part = 0;
    bool digit = false;
    for (const char c : text) {
        if (c == '.') {
            if (!digit || ++part == 3) {
                return false;
            }
            digit = false;
        } else if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + unsigned(c - '0');
            if (parts[part] > limits[part]) {
                return false;
            }
            digit = true;
        } else {
            return false;
        }
    }
    if (!digit) {
        return false;
    }
    out.major = parts[0];
    out.minor = parts[1];
    out.patch = parts[2];
    return true;
}

bool operator<(const Version& a, const Version& b) { return a.packed() < b.packed(); }
bool operator==(const Version& a, const Version& b) { return a.packed() == b.packed(); }

bool Signature::hardenedRuntime() const {
    return codeDirectoryFlags && (*codeDirectoryFlags & csRuntime);
}

std::string Slice::archName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
    const std::uint32_t sub = cpuSubtype & 0x00ffffff;
    switch (cpuType) {
    case cpuTypeX86:
        return "i386";
    case cpuTypeX86_64:
        return sub == 8 ? "x86_64h" : "x86_64";
    case cpuTypeArm:
        return sub == 9 ? "armv7" : sub == 11 ? "armv7s" : "arm";
    case cpuTypeArm64:
        return sub == 2 ? "arm64e" : "arm64";
    case 0x0200000c:
        return "arm64_32";
    case 18:
        return "ppc";
    case 0x01000012:
        return "ppc64";
    default:
        return "cpu type " + std::to_string(cpuType);
    }
}

const Slice* File::slice(std::uint32_t cpuType) const {
    for (const Slice& s : slices) {
        if (s.cpuType == cpuType) {
            return &s;
        }
    }
    return nullptr;
}

std::string fileTypeName(std::uint32_t fileType) {
    switch (fileType) {
    case 1: return "object";
    case fileTypeExecute: return "executable";
    case 6: return "dynamic library";
    case 7: return "dynamic linker";
    case fileTypeBundle: return "bundle";
    default: return "file type " + std::to_string(fileType);
    }
}

File read(std::string_view bytes) {
    const std::uint32_t magic = bigEndianMagic(bytes);
    std::uint32_t count = 0;
    Bytes(bytes, true).u32(4, count);
    // Java class files begin with the same magic, followed by their
    // version (45 and up) where a universal header has its few slices; and
    // each slice may span the whole file, so their number is bounded.
    if ((magic == fatMagic || magic == fatMagic64) && count <= maxUniversalSlices) {
        return readUniversal(bytes, magic == fatMagic64);
    }
    File file;
    if (magic == 0x7f454c46) {
        file.format = Format::Elf;
        return file;
    }
    if (!isThinMagic(magic)) {
        return file;
    }
    file.format = Format::Thin;
    Slice slice;
    if (readThin(bytes, slice)) {
        file.slices.push_back(slice);
    } else {
        file.problem = slice.problem;
    }
    return file;
}

File readFile(const std::string& path) {
    File file;
    if (const auto bytes = FileBytes::read(path, file.problem)) {
        file = read(*bytes);
    }
    return file;
}

} // namespace MachO
