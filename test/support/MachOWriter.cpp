#include "MachOWriter.h"

#include <algorithm>
#include <string_view>

#include "codesign/Digest.h"

#include "CheckedBytes.h"
#include "VtError.h"

using namespace macho;

#include <algorithm>
#include <cstring>
#include <map>

namespace testsupport {

namespace {

void grow(ByteVector& b, size_t size) {
    if (b.size() < size) b.resize(size);
}

void append32be(ByteVector& b, uint32_t v) { put32be(b, b.size(), v); }

void appendText(ByteVector& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

void padTo(ByteVector& b, size_t alignment) { grow(b, (b.size() + alignment - 1) / alignment * alignment); }

void putName(ByteVector& b, size_t at, const std::string& name) {
    grow(b, at + segment64::nameSize);
    std::memcpy(b.data() + at, name.data(), std::min(name.size(), segment64::nameSize));
}

void put32(ByteVector& b, size_t at, uint32_t v, bool bigEndian) {
    bigEndian ? put32be(b, at, v) : put32le(b, at, v);
}

// The header of a thin slice and its load commands after it, at the start
// of `image`: 64-bit little-endian, or 32-bit big-endian.
void putHeader(ByteVector& image, bool big, uint32_t cputype, uint32_t cpusubtype,
               uint32_t filetype, uint32_t ncmds, const ByteVector& commands) {
    // Written in the slice's order, the magic reads as itself.
    put32(image, 0, big ? magic::thin32 : magic::thin64, big);
    put32(image, header::cpuTypeOffset, cputype, big);
    put32(image, header::cpuSubtypeOffset, cpusubtype, big);
    put32(image, header::fileTypeOffset, filetype, big);
    put32(image, header::commandCountOffset, ncmds, big);
    put32(image, header::commandsSizeOffset, uint32_t(commands.size()), big);
    put32(image, header::flagsOffset, 0, big);
    const size_t size = big ? header::size32 : header::size64;
    grow(image, size);                  // a 64-bit header's reserved word
    grow(image, size + commands.size());
    std::copy(commands.begin(), commands.end(), image.begin() + size);
}

std::uint32_t packedVersion(const std::string& text) {
    unsigned parts[3] = {0, 0, 0};
    std::size_t part = 0;
    for (const char c : text) {
        if (c == '.') {
            ++part;
        } else {
            parts[part] = parts[part] * 10 + unsigned(c - '0');
        }
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

// A code directory of `type` over `code` in pages of 4096 bytes,
// identifier "X", binding `entitlements` when it is not empty.
ByteVector directoryBlob(const MachOSlice& slice, std::uint8_t type, const ByteVector& code,
                         const ByteVector& entitlements) {
    const std::uint32_t headerSize88 = 88;   // a version 0x20400 header
    const std::uint32_t pageSize = 4096;
    const std::uint32_t pages = std::uint32_t((code.size() + pageSize - 1) / pageSize);
    const std::uint32_t hashSize = std::uint32_t(signing::digest::size(type));
    const std::uint32_t special = entitlements.empty() ? 0 : signature::slotEntitlements;
    const std::uint32_t hashesAt = headerSize88 + 2 + special * hashSize;
    ByteVector directory;
    append32be(directory, signature::codeDirectoryMagic);
    append32be(directory, hashesAt + pages * hashSize);
    append32be(directory, 0x20400);
    append32be(directory, slice.codeDirectoryFlags);
    append32be(directory, hashesAt);
    append32be(directory, headerSize88);     // the identifier
    append32be(directory, special);
    append32be(directory, pages);
    append32be(directory, std::uint32_t(code.size()));
    directory.push_back(std::uint8_t(hashSize));
    directory.push_back(type);
    directory.push_back(0);
    directory.push_back(12);                 // log2 of the page size
    directory.resize(headerSize88);
    appendText(directory, "X");
    directory.push_back(0);
    auto appendHash = [&directory, type](const char* data, std::size_t size) {
        const std::string hash = signing::digest::of(type, std::string_view(data, size));
        directory.insert(directory.end(), hash.begin(), hash.end());
    };
    if (!entitlements.empty()) {
        appendHash(reinterpret_cast<const char*>(entitlements.data()), entitlements.size());
        directory.resize(directory.size() + 4 * hashSize);   // slots 4 to 1: empty
    }
    for (std::uint32_t page = 0; page < pages; ++page) {
        const std::size_t at = std::size_t(page) * pageSize;
        appendHash(reinterpret_cast<const char*>(code.data()) + at,
                   std::min<std::size_t>(pageSize, code.size() - at));
    }
    return directory;
}

// A signature as macOS's signing tool lays it out: the code directories,
// the primary in slot 0 and the others in the alternate slots, and the
// entitlements blob when there is one.
ByteVector superblob(const MachOSlice& slice, const ByteVector& code) {
    ByteVector entitlements;
    if (slice.entitlements) {
        append32be(entitlements, signature::entitlementsMagic);
        append32be(entitlements,
                   std::uint32_t(signature::blobHeaderSize + slice.entitlements->size()));
        appendText(entitlements, *slice.entitlements);
    }
    std::vector<ByteVector> blobs;
    std::vector<std::uint32_t> types;
    for (std::size_t i = 0; i < slice.hashTypes.size(); ++i) {
        blobs.push_back(directoryBlob(slice, slice.hashTypes[i], code, entitlements));
        types.push_back(i == 0 ? signature::slotCodeDirectory
                               : signature::slotAlternateFirst + std::uint32_t(i - 1));
    }
    if (slice.entitlements) {
        blobs.push_back(entitlements);
        types.push_back(signature::slotEntitlements);
    }
    const std::uint32_t headerSize =
        std::uint32_t(signature::superBlobHeaderSize + signature::indexEntrySize * blobs.size());
    std::uint32_t length = headerSize;
    for (const ByteVector& blob : blobs) {
        length += std::uint32_t(blob.size());
    }
    ByteVector out;
    append32be(out, signature::superBlobMagic);
    append32be(out, length);
    append32be(out, std::uint32_t(blobs.size()));
    std::uint32_t offset = headerSize;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        append32be(out, types[i]);
        append32be(out, offset);
        offset += std::uint32_t(blobs[i].size());
    }
    for (const ByteVector& blob : blobs) {
        out.insert(out.end(), blob.begin(), blob.end());
    }
    return out;
}

} // namespace

void put32le(ByteVector& b, size_t at, uint32_t v) {
    grow(b, at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void put64le(ByteVector& b, size_t at, uint64_t v) {
    put32le(b, at, uint32_t(v));
    put32le(b, at + 4, uint32_t(v >> 32));
}

void put32be(ByteVector& b, size_t at, uint32_t v) {
    grow(b, at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

void append32le(ByteVector& b, uint32_t v) { put32le(b, b.size(), v); }
void append64le(ByteVector& b, uint64_t v) { put64le(b, b.size(), v); }

std::string machOThin(const MachOSlice& slice) {
    const bool big = slice.bigEndian32;
    ByteVector commands;
    const auto word = [&commands, big](std::uint32_t v) { put32(commands, commands.size(), v, big); };
    std::uint32_t ncmds = 0;
    if (!slice.minMacos.empty()) {
        const std::uint32_t version = packedVersion(slice.minMacos);
        if (slice.versionMinCommand) {
            word(loadCommand::versionMinMacos);
            word(versionMin::size);
            word(version);
            word(version);                  // sdk
        } else {
            word(loadCommand::buildVersion);
            word(buildVersion::size);
            word(buildVersion::platformMacos);
            word(version);
            word(version);                  // sdk
            word(0);                        // no tools
        }
        ++ncmds;
    }
    const std::size_t signatureCommand = commands.size();
    if (slice.signature) {
        word(loadCommand::codeSignature);
        word(linkeditData::size);
        word(0);                            // dataoff, below
        word(0);                            // datasize, below
        ++ncmds;
    }
    ByteVector out;
    putHeader(out, big, slice.cpuType, slice.cpuSubtype, slice.fileType, ncmds, commands);
    const std::size_t commandsAt = out.size() - commands.size();
    padTo(out, 16);
    appendText(out, "some code");
    if (slice.signature) {
        padTo(out, 16);
        put32(out, commandsAt + signatureCommand + linkeditData::dataOffsetOffset,
              std::uint32_t(out.size()), big);
        // The size first: the code the signature hashes includes it.
        const std::size_t size = superblob(slice, out).size();
        put32(out, commandsAt + signatureCommand + linkeditData::dataSizeOffset,
              std::uint32_t(size), big);
        const ByteVector signature = superblob(slice, out);
        out.insert(out.end(), signature.begin(), signature.end());
    }
    return std::string(out.begin(), out.end());
}

std::string machOUniversal(const std::vector<MachOSlice>& slices) {
    const std::size_t alignment = 4096;
    ByteVector out;
    append32be(out, magic::universal);
    append32be(out, std::uint32_t(slices.size()));
    std::vector<std::string> bodies;
    std::size_t offset = alignment;
    for (const MachOSlice& slice : slices) {
        bodies.push_back(machOThin(slice));
        append32be(out, slice.cpuType);
        append32be(out, slice.cpuSubtype);
        append32be(out, std::uint32_t(offset));
        append32be(out, std::uint32_t(bodies.back().size()));
        append32be(out, 12);                // 2^12
        offset += (bodies.back().size() + alignment - 1) / alignment * alignment;
    }
    for (const std::string& body : bodies) {
        padTo(out, alignment);
        appendText(out, body);
    }
    return std::string(out.begin(), out.end());
}

std::string entitlementsXml(const std::vector<std::string>& keys) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (const std::string& key : keys) {
        xml += "\t<key>" + key + "</key>\n\t<true/>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

ByteVector fakeMachO(uint32_t cputype, const std::vector<FakeSection>& sections,
                     const std::vector<ByteVector>& extraCommands, size_t fileSize) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const FakeSection*>> bySegment;
    for (const FakeSection& s : sections) {
        if (!bySegment.count(s.segment)) order.push_back(s.segment);
        bySegment[s.segment].push_back(&s);
    }
    ByteVector cmds;
    for (const std::string& seg : order) {
        const auto& secs = bySegment[seg];
        uint64_t begin = seg == "__TEXT" ? 0 : UINT64_MAX, end = 0;
        for (const FakeSection* s : secs) {
            begin = std::min<uint64_t>(begin, s->offset);
            end = std::max<uint64_t>(end, s->offset + s->bytes.size());
        }
        const size_t at = cmds.size();
        put32le(cmds, at + loadCommand::kindOffset, loadCommand::segment64);
        put32le(cmds, at + loadCommand::sizeOffset,
                uint32_t(segment64::size + section64::size * secs.size()));
        putName(cmds, at + segment64::nameOffset, seg);
        put64le(cmds, at + segment64::addressOffset, fakeBase + begin);
        put64le(cmds, at + segment64::memorySizeOffset, end - begin);
        put64le(cmds, at + segment64::fileOffsetOffset, begin);
        put64le(cmds, at + segment64::fileSizeOffset, end - begin);
        put32le(cmds, at + segment64::sectionCountOffset, uint32_t(secs.size()));
        for (size_t k = 0; k < secs.size(); ++k) {
            const size_t so = at + segment64::size + section64::size * k;
            putName(cmds, so + section64::nameOffset, secs[k]->name);
            putName(cmds, so + section64::segmentNameOffset, seg);
            put64le(cmds, so + section64::addressOffset, fakeBase + secs[k]->offset);
            put64le(cmds, so + section64::sizeOffset, secs[k]->bytes.size());
            put32le(cmds, so + section64::fileOffsetOffset, secs[k]->offset);
            grow(cmds, so + section64::size);
        }
    }
    for (const ByteVector& c : extraCommands) cmds.insert(cmds.end(), c.begin(), c.end());

    ByteVector image(fileSize);
    putHeader(image, false, cputype, 0, fileType::execute,
              uint32_t(order.size() + extraCommands.size()), cmds);
    for (const FakeSection& s : sections) {
        std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + s.offset);
    }
    return image;
}

std::string machOErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const VtErrorBase& e) {
        return e.rawMessage();
    } catch (const machocheck::Fault& fault) {
        return fault.what();
    }
    return "(no error)";
}

void raiseProblem(const std::string& problem) { VT_THROW(problem); }

} // namespace testsupport
