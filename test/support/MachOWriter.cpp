#include "MachOWriter.h"

#include "MachOImage.h"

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
    grow(b, at + 16);
    std::memcpy(b.data() + at, name.data(), std::min<size_t>(name.size(), 16));
}

void put32(ByteVector& b, size_t at, uint32_t v, bool bigEndian) {
    bigEndian ? put32be(b, at, v) : put32le(b, at, v);
}

// The header of a thin slice and its load commands after it, at the start
// of `image`: 64-bit little-endian, or 32-bit big-endian.
void putHeader(ByteVector& image, bool big, uint32_t cputype, uint32_t cpusubtype,
               uint32_t filetype, uint32_t ncmds, const ByteVector& commands) {
    put32(image, 0, big ? 0xfeedface : 0xfeedfacf, big);
    put32(image, 4, cputype, big);
    put32(image, 8, cpusubtype, big);
    put32(image, 12, filetype, big);
    put32(image, 16, ncmds, big);
    put32(image, 20, uint32_t(commands.size()), big);
    put32(image, 24, 0, big);           // flags
    const size_t size = big ? 28 : 32;
    if (!big) {
        put32le(image, 28, 0);          // reserved
    }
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

ByteVector superblob(const MachOSlice& slice) {
    ByteVector directory;
    append32be(directory, 0xfade0c02);  // CodeDirectory
    append32be(directory, 88);          // length
    append32be(directory, 0x20400);     // version
    append32be(directory, slice.codeDirectoryFlags);
    directory.resize(88);               // the rest of the header: hashes left out
    std::vector<ByteVector> blobs = {directory};
    std::vector<std::uint32_t> types = {0};
    if (slice.entitlements) {
        ByteVector entitlements;
        append32be(entitlements, 0xfade7171);
        append32be(entitlements, std::uint32_t(8 + slice.entitlements->size()));
        appendText(entitlements, *slice.entitlements);
        blobs.push_back(entitlements);
        types.push_back(5);
    }
    const std::uint32_t headerSize = std::uint32_t(12 + 8 * blobs.size());
    std::uint32_t length = headerSize;
    for (const ByteVector& blob : blobs) {
        length += std::uint32_t(blob.size());
    }
    ByteVector out;
    append32be(out, 0xfade0cc0);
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
            word(0x24);                     // LC_VERSION_MIN_MACOSX
            word(16);
            word(version);
            word(version);                  // sdk
        } else {
            word(0x32);                     // LC_BUILD_VERSION
            word(24);
            word(1);                        // platform macOS
            word(version);
            word(version);                  // sdk
            word(0);                        // no tools
        }
        ++ncmds;
    }
    const ByteVector signature = slice.signature ? superblob(slice) : ByteVector();
    const std::size_t signatureCommand = commands.size();
    if (slice.signature) {
        word(0x1d);                         // LC_CODE_SIGNATURE
        word(16);
        word(0);                            // dataoff, below
        word(std::uint32_t(signature.size()));
        ++ncmds;
    }
    ByteVector out;
    putHeader(out, big, slice.cpuType, slice.cpuSubtype, slice.fileType, ncmds, commands);
    const std::size_t commandsAt = out.size() - commands.size();
    padTo(out, 16);
    appendText(out, "some code");
    if (slice.signature) {
        padTo(out, 16);
        put32(out, commandsAt + signatureCommand + 8, std::uint32_t(out.size()), big);
        out.insert(out.end(), signature.begin(), signature.end());
    }
    return std::string(out.begin(), out.end());
}

std::string machOUniversal(const std::vector<MachOSlice>& slices) {
    const std::size_t alignment = 4096;
    ByteVector out;
    append32be(out, 0xcafebabe);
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
        put32le(cmds, at, 0x19);
        put32le(cmds, at + 4, uint32_t(72 + 80 * secs.size()));
        putName(cmds, at + 8, seg);
        put64le(cmds, at + 24, fakeBase + begin);
        put64le(cmds, at + 32, end - begin);
        put64le(cmds, at + 40, begin);
        put64le(cmds, at + 48, end - begin);
        put32le(cmds, at + 64, uint32_t(secs.size()));
        for (size_t k = 0; k < secs.size(); ++k) {
            const size_t so = at + 72 + 80 * k;
            putName(cmds, so, secs[k]->name);
            putName(cmds, so + 16, seg);
            put64le(cmds, so + 32, fakeBase + secs[k]->offset);
            put64le(cmds, so + 40, secs[k]->bytes.size());
            put32le(cmds, so + 48, secs[k]->offset);
            put32le(cmds, so + 76, 0);
        }
    }
    for (const ByteVector& c : extraCommands) cmds.insert(cmds.end(), c.begin(), c.end());

    ByteVector image(fileSize);
    putHeader(image, false, cputype, 0, 2, uint32_t(order.size() + extraCommands.size()), cmds);
    for (const FakeSection& s : sections) {
        std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + s.offset);
    }
    return image;
}

std::string machOErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const macho::MachOError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace testsupport
