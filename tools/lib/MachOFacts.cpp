#include "MachOFacts.h"

#include "FileBytes.h"
#include "MachOStructure.h"
#include "PlistBounds.h"
#include "codesign/Blobs.h"

namespace macho::facts {

namespace {

using structure::Bytes;

// Every read below is checked with `has` first, so that none raises; each
// names what it reads all the same, as the structure reader's reads do.

// The first four bytes read big-endian, 0 when there are fewer.
std::uint32_t magicOf(Bytes bytes) {
    return bytes.has(0, 4) ? bytes.u32be(0) : 0;
}

// The signature's superblob (signing::readSuperBlob), always big-endian
// whatever the slice's order.
void readSignature(Bytes blob, Slice& slice) {
    const Outcome<signing::SuperBlob> super = signing::readSuperBlob(blob.view());
    if (!super) {
        slice.problem = super.problem();
        return;
    }
    Signature found;
    if (const signing::Blob* directory = super->find(signature::slotCodeDirectory);
        directory && directory->magic == signature::codeDirectoryMagic) {
        const Bytes cd(directory->bytes);
        if (!cd.has(codeDirectory::flagsOffset, 4)) {
            slice.problem = "the code directory is truncated";
            return;
        }
        found.codeDirectoryFlags = cd.u32be(codeDirectory::flagsOffset);
    }
    if (const signing::Blob* xml = super->find(signature::slotEntitlements);
        xml && xml->magic == signature::entitlementsMagic) {
        // Copied out of the file: bounded as what reads them bounds them.
        const std::string_view text = xml->bytes.substr(signature::blobHeaderSize);
        if (text.size() > PlistBounds::maxFileBytes) {
            slice.problem = "the entitlements are larger than " +
                            std::to_string(PlistBounds::maxFileBytes >> 20) + " MiB";
            return;
        }
        found.entitlements = std::string(text);
    }
    slice.signature = found;
}

// The facts of one load command of a slice in the byte order `big`.
void readCommand(const structure::LoadCommand& lc, Bytes bytes, bool big, Slice& slice) {
    const Bytes c = lc.bytes;
    if (lc.cmd == loadCommand::buildVersion && c.size() >= buildVersion::size) {
        if (c.u32(buildVersion::platformOffset, big) == buildVersion::platformMacos) {
            slice.minMacos = Version::fromPacked(c.u32(buildVersion::minimumOffset, big));
        }
    } else if (lc.cmd == loadCommand::versionMinMacos && c.size() >= versionMin::size &&
               !slice.minMacos) {
        slice.minMacos = Version::fromPacked(c.u32(versionMin::minimumOffset, big));
    } else if (lc.cmd == loadCommand::codeSignature && c.size() >= linkeditData::size) {
        slice.hasCodeSignature = true;
        const std::uint32_t dataoff = c.u32(linkeditData::dataOffsetOffset, big);
        const std::uint32_t datasize = c.u32(linkeditData::dataSizeOffset, big);
        if (!bytes.has(dataoff, datasize)) {
            slice.problem = "the code signature runs past the end of the file";
        } else {
            readSignature(bytes.sub(dataoff, datasize), slice);
        }
    }
}

// One thin Mach-O: `bytes` is the whole slice.  False when not even its
// header could be read.
bool readThin(Bytes bytes, Slice& slice) {
    const std::uint64_t headerSize = structure::thinHeaderSize(magicOf(bytes));
    if (!headerSize) {
        slice.problem = "the slice is not a Mach-O file";
        return false;
    }
    if (!bytes.has(0, headerSize)) {
        slice.problem = "the Mach-O header is truncated";
        return false;
    }
    const structure::Header header = structure::readHeader(bytes);
    slice.cpuType = header.cputype;
    slice.cpuSubtype = header.cpusubtype;
    slice.fileType = header.filetype;
    const auto each = [&](const structure::LoadCommand& lc) {
        readCommand(lc, bytes, header.bigEndian, slice);
    };
    const std::string fault = structure::forEachCommand(bytes, header, each);
    if (!fault.empty()) {
        slice.problem = fault;
    }
    return true;
}

File readUniversal(Bytes bytes) {
    File file;
    file.format = Format::Universal;
    if (!bytes.has(universal::countOffset, 4) ||
        !bytes.has(0, structure::universalHeaderSize(bytes, structure::universalCount(bytes)))) {
        file.problem = "the universal header is truncated";
        return file;
    }
    const std::uint32_t count = structure::universalCount(bytes);
    std::vector<structure::UniversalEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        entries.push_back(structure::universalEntry(bytes, i));
    }
    file.problem = structure::universalLayoutFault(
        entries, structure::universalHeaderSize(bytes, count));
    for (const structure::UniversalEntry& entry : entries) {
        Slice slice;
        slice.cpuType = entry.cputype;
        slice.cpuSubtype = entry.cpusubtype;
        if (!bytes.has(entry.offset, entry.size)) {
            slice.problem = "the slice runs past the end of the file";
        } else {
            readThin(bytes.sub(entry.offset, entry.size), slice);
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

std::string Slice::arch() const { return structure::archName(cpuType, cpuSubtype); }

bool Slice::hardenedRuntime() const {
    return signature && signature->codeDirectoryFlags &&
           (*signature->codeDirectoryFlags & codeDirectory::flagRuntime);
}

bool File::isMachO() const { return format == Format::Thin || format == Format::Universal; }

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
    case fileType::object: return "object";
    case fileType::execute: return "executable";
    case fileType::dylib: return "dynamic library";
    case fileType::dylinker: return "dynamic linker";
    case fileType::bundle: return "bundle";
    default: return "file type " + std::to_string(fileType);
    }
}

File read(std::string_view text) {
    const Bytes bytes(text);
    if (structure::isUniversal(bytes)) {
        return readUniversal(bytes);
    }
    File file;
    if (magicOf(bytes) == magic::elf) {
        file.format = Format::Elf;
        return file;
    }
    if (!structure::thinHeaderSize(magicOf(bytes))) {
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
    // Mapped: only the headers, load commands and signature are touched.
    const Outcome<FileBytes::Mapping> mapping = FileBytes::Mapping::open(path);
    if (mapping) {
        return read(mapping->bytes());
    }
    File file;
    file.problem = mapping.problem();
    return file;
}

} // namespace macho::facts
