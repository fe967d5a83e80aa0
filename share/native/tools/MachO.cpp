/*
 * Turns the bytes of a thin or universal Mach-O into a `File` of slices with their CPU, file type,
 * minimum macOS version and signature facts. `read` picks the format from the magic and sends
 * slices through `readThin`, which hands the load commands one by one to `readCommand`, and that
 * passes signature data on to `readSignature`. Malformed input ends up as a `problem` text on the
 * slice or the file, and facts already stored in the slice stay.
 */
#include "MachO.h"

#include "FileBytes.h"
#include "MachOImage.h"

namespace MachO {

namespace {

using macho::Bytes;

const std::uint32_t platformMacos = 1;


// Every read below is checked with `has` first, so that none throws and
// none needs a name for its message.
const char* const checked = "";

// The first four bytes read big-endian, 0 when there are fewer.
std::uint32_t magicOf(Bytes bytes) {
    return bytes.has(0, 4) ? bytes.u32be(0, checked) : 0;
}

// The signature's superblob, always big-endian whatever the slice's order.
void readSignature(Bytes blob, Slice& slice) {
    if (!blob.has(0, 12)) {
        slice.problem = "the code signature is truncated";
        return;
    }
    const std::uint32_t length = blob.u32be(4, checked);
    const std::uint32_t count = blob.u32be(8, checked);
    if (blob.u32be(0, checked) != macho::CSMAGIC_EMBEDDED_SIGNATURE) {
        slice.problem = "the code signature is not an embedded signature";
        return;
    }
    // The test for 12 comes first so that the subtraction cannot wrap, and dividing avoids a
    // product of `count` that could overflow. A length of 28 has room for (28 - 12) / 8 = 2 index
    // entries, so a count of 3 is refused.
    if (length < 12 || length > blob.size() || (length - 12) / 8 < count) {
        slice.problem = "the code signature's length does not fit its data";
        return;
    }
    // Cut to the declared length, so that a blob reaching into bytes after it is refused.
    const Bytes super = blob.sub(0, length, checked);
    Signature signature;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = super.u32be(12 + 8 * std::uint64_t(i), checked);
        const std::uint64_t offset = super.u32be(16 + 8 * std::uint64_t(i), checked);
        if (type != macho::CSSLOT_CODEDIRECTORY && type != macho::CSSLOT_ENTITLEMENTS) {
            // Blobs in other slots are not checked at all, so a bad one there does no harm to the
            // result.
            continue;
        }
        // A blob begins with its magic and length, 8 bytes. When these do not fit, the length
        // becomes 0 and fails the same test as one that is too small.
        const std::uint32_t blobLength = super.has(offset, 8) ? super.u32be(offset + 4, checked) : 0;
        if (blobLength < 8 || !super.has(offset, blobLength)) {
            slice.problem = "a blob of the code signature runs past its end";
            return;
        }
        const std::uint32_t blobMagic = super.u32be(offset, checked);
        if (type == macho::CSSLOT_CODEDIRECTORY &&
            blobMagic == macho::CSMAGIC_CODEDIRECTORY) {
            if (blobLength < 16) {
                slice.problem = "the code directory is truncated";
                return;
            }
            signature.codeDirectoryFlags = super.u32be(offset + 12, checked);
        } else if (type == macho::CSSLOT_ENTITLEMENTS &&
                   blobMagic == macho::CSMAGIC_EMBEDDED_ENTITLEMENTS) {
            // The length is at least 8 here, so the subtraction cannot wrap; a blob of exactly 8
            // bytes gives an empty text.
            signature.entitlements = std::string(super.view().substr(offset + 8, blobLength - 8));
        }
    }
    // Stored only after the whole index was read, so a fault on the way leaves the slice without a
    // half-filled signature.
    slice.signature = signature;
}

// The facts of one load command of a slice in the byte order `big`.
void readCommand(const macho::LoadCommand& lc, Bytes bytes, bool big, Slice& slice) {
    const Bytes c = lc.bytes;
    if (lc.cmd == macho::LC_BUILD_VERSION && c.size() >= 24) {
        // A build version for another platform leaves the minimum unset.
        if (c.u32(8, big, checked) == platformMacos) {
            slice.minMacos = Version::fromPacked(c.u32(12, big, checked));
        }
    } else if (lc.cmd == macho::LC_VERSION_MIN_MACOSX && c.size() >= 16 && !slice.minMacos) {
        // Fills in only while no minimum is known, whereas the build version above overwrites, so
        // that one wins in whichever order the two commands come.
        slice.minMacos = Version::fromPacked(c.u32(8, big, checked));
    } else if (lc.cmd == macho::LC_CODE_SIGNATURE && c.size() >= 16) {
        // Set before the data is looked at: a slice with a damaged signature still counts as
        // having one.
        slice.hasCodeSignature = true;
        const std::uint32_t dataoff = c.u32(8, big, checked);
        const std::uint32_t datasize = c.u32(12, big, checked);
        // The offset counts from the start of the slice, not of the universal file around it.
        if (!bytes.has(dataoff, datasize)) {
            slice.problem = "the code signature runs past the end of the file";
        } else {
            readSignature(bytes.sub(dataoff, datasize, checked), slice);
        }
    }
}

// One thin Mach-O: `bytes` is the whole slice.  False when not even its
// header could be read.
bool readThin(Bytes bytes, Slice& slice) {
    const std::uint64_t headerSize = macho::thinHeaderSize(magicOf(bytes));
    if (!headerSize) {
        slice.problem = "the slice is not a Mach-O file";
        return false;
    }
    if (!bytes.has(0, headerSize)) {
        slice.problem = "the Mach-O header is truncated";
        return false;
    }
    const macho::Header header = macho::readHeader(bytes);
    slice.cpuType = header.cputype;
    slice.cpuSubtype = header.cpusubtype;
    slice.fileType = header.filetype;
    // Tested here although `forEachCommand` does so too, because its fault would be reported below
    // as one of load command 1. The CPU and file type are known by now, hence true.
    if (!bytes.has(headerSize, header.sizeofcmds)) {
        slice.problem = "the load commands run past the end of the file";
        return true;
    }
    // Counts the commands delivered; after three good ones the fault lies in the fourth, which the
    // message numbers from 1.
    std::uint32_t read = 0;
    const std::string fault = macho::forEachCommand(bytes, header, [&](const macho::LoadCommand& lc) {
        ++read;
        readCommand(lc, bytes, header.bigEndian, slice);
    });
    if (!fault.empty()) {
        slice.problem = "load command " + std::to_string(read + 1) +
                        " runs past the end of the load commands";
    }
    return true;
}

File readUniversal(Bytes bytes) {
    File file;
    file.format = Format::Universal;
    // The count field must fit before `universalCount` reads it, or that read would throw.
    if (!bytes.has(4, 4) ||
        !bytes.has(0, macho::universalHeaderSize(bytes, macho::universalCount(bytes)))) {
        file.problem = "the universal header is truncated";
        return file;
    }
    const std::uint32_t count = macho::universalCount(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        const macho::UniversalEntry entry = macho::universalEntry(bytes, i);
        Slice slice;
        // Taken from the entry first, so that a slice whose content cannot be read still names its
        // CPU; `readThin` replaces both once it has the slice's own header.
        slice.cpuType = entry.cputype;
        slice.cpuSubtype = entry.cpusubtype;
        if (!bytes.has(entry.offset, entry.size)) {
            slice.problem = "the slice runs past the end of the file";
        } else {
            readThin(bytes.sub(entry.offset, entry.size, checked), slice);
        }
        file.slices.push_back(slice);
    }
    return file;
}

} // namespace

// 0x000a0f04 gives 10.15.4: 16 bits of major, then 8 each of minor and patch.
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

// Takes one to three decimal numbers between dots, missing ones being 0: "11" gives 11.0.0. `out`
// is written only on success.
bool Version::parse(std::string_view text, Version& out) {
    unsigned parts[3] = {0, 0, 0};
    const unsigned limits[3] = {0xffff, 0xff, 0xff};
    std::size_t part = 0;
    bool digit = false;
    for (const char c : text) {
        if (c == '.') {
            // Refuses a dot without a digit before it, and a third dot before `part` could index
            // past the arrays.
            if (!digit || ++part == 3) {
                return false;
            }
            digit = false;
        } else if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + unsigned(c - '0');
            // Tested after each digit, so that a long run of digits is refused before the number
            // can overflow.
            if (parts[part] > limits[part]) {
                return false;
            }
            digit = true;
        } else {
            return false;
        }
    }
    // Catches an empty text and a trailing dot, as in "11.".
    if (!digit) {
        return false;
    }
    out.major = parts[0];
    out.minor = parts[1];
    out.patch = parts[2];
    return true;
}

// The major number holds the highest bits, so comparing the packed values orders by major, minor,
// then patch: 10.9 (0x0a0900) is below 10.15 (0x0a0f00).
bool operator<(const Version& a, const Version& b) { return a.packed() < b.packed(); }
bool operator==(const Version& a, const Version& b) { return a.packed() == b.packed(); }

bool Signature::hardenedRuntime() const {
    return codeDirectoryFlags && (*codeDirectoryFlags & csRuntime);
}

std::string Slice::archName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
    return macho::archName(cpuType, cpuSubtype);
}

// The first match wins and subtypes are not compared, so arm64 and arm64e count as the same here.
// The pointer goes into `slices` and lasts only while that vector is unchanged.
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

File read(std::string_view text) {
    const Bytes bytes(text);
    if (macho::isUniversal(bytes)) {
        return readUniversal(bytes);
    }
    File file;
    if (magicOf(bytes) == 0x7f454c46) {
        file.format = Format::Elf;
        return file;
    }
    if (!macho::thinHeaderSize(magicOf(bytes))) {
        return file;
    }
    file.format = Format::Thin;
    Slice slice;
    // A thin file without a readable header gets no slice and passes its problem to the file,
    // whereas a universal file lists such a slice.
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
