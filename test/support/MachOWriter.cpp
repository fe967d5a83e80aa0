#include "MachOWriter.h"

namespace testsupport {

namespace {

void le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += char((v >> (8 * i)) & 0xff);
    }
}

void be32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        out += char((v >> (8 * i)) & 0xff);
    }
}

void padTo(std::string& out, std::size_t alignment) {
    while (out.size() % alignment) {
        out += '\0';
    }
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

std::string superblob(const MachOSlice& slice) {
    std::string directory;
    be32(directory, 0xfade0c02);   // CodeDirectory
    be32(directory, 0);            // length, below
    be32(directory, 0x20400);      // version
    be32(directory, slice.codeDirectoryFlags);
    directory.resize(88, '\0');    // the rest of the header: hashes left out
    const std::uint32_t dirLength = std::uint32_t(directory.size());
    for (int i = 0; i < 4; ++i) {
        directory[4 + i] = char((dirLength >> (8 * (3 - i))) & 0xff);
    }
    std::string blobs[2] = {directory, std::string()};
    std::uint32_t types[2] = {0, 5};
    std::uint32_t count = 1;
    if (slice.entitlements) {
        be32(blobs[1], 0xfade7171);
        be32(blobs[1], std::uint32_t(8 + slice.entitlements->size()));
        blobs[1] += *slice.entitlements;
        count = 2;
    }
    std::string out;
    const std::uint32_t headerSize = 12 + 8 * count;
    std::uint32_t length = headerSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        length += std::uint32_t(blobs[i].size());
    }
    be32(out, 0xfade0cc0);
    be32(out, length);
    be32(out, count);
    std::uint32_t offset = headerSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        be32(out, types[i]);
        be32(out, offset);
        offset += std::uint32_t(blobs[i].size());
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out += blobs[i];
    }
    return out;
}

} // namespace

std::string machOThin(const MachOSlice& slice) {
    std::string commands;
    std::uint32_t ncmds = 0;
    if (!slice.minMacos.empty()) {
        const std::uint32_t version = packedVersion(slice.minMacos);
        if (slice.versionMinCommand) {
            le32(commands, 0x24);       // LC_VERSION_MIN_MACOSX
            le32(commands, 16);
            le32(commands, version);
            le32(commands, version);    // sdk
        } else {
            le32(commands, 0x32);       // LC_BUILD_VERSION
            le32(commands, 24);
            le32(commands, 1);          // platform macOS
            le32(commands, version);
            le32(commands, version);    // sdk
            le32(commands, 0);          // no tools
        }
        ++ncmds;
    }
    const std::string signature = slice.signature ? superblob(slice) : std::string();
    const std::size_t signatureCommand = commands.size();
    if (slice.signature) {
        le32(commands, 0x1d);           // LC_CODE_SIGNATURE
        le32(commands, 16);
        le32(commands, 0);              // dataoff, below
        le32(commands, std::uint32_t(signature.size()));
        ++ncmds;
    }
    std::string out;
    le32(out, 0xfeedfacf);
    le32(out, slice.cpuType);
    le32(out, slice.cpuSubtype);
    le32(out, slice.fileType);
    le32(out, ncmds);
    le32(out, std::uint32_t(commands.size()));
    le32(out, 0);                       // flags
    le32(out, 0);                       // reserved
    const std::size_t commandsAt = out.size();
    out += commands;
    padTo(out, 16);
    out += "some code";
    if (slice.signature) {
        padTo(out, 16);
        const std::uint32_t dataoff = std::uint32_t(out.size());
        for (int i = 0; i < 4; ++i) {
            out[commandsAt + signatureCommand + 8 + i] = char((dataoff >> (8 * i)) & 0xff);
        }
        out += signature;
    }
    return out;
}

std::string machOUniversal(const std::vector<MachOSlice>& slices) {
    const std::size_t alignment = 4096;
    std::string out;
    be32(out, 0xcafebabe);
    be32(out, std::uint32_t(slices.size()));
    std::vector<std::string> bodies;
    std::size_t offset = alignment;
    for (const MachOSlice& slice : slices) {
        bodies.push_back(machOThin(slice));
        be32(out, slice.cpuType);
        be32(out, slice.cpuSubtype);
        be32(out, std::uint32_t(offset));
        be32(out, std::uint32_t(bodies.back().size()));
        be32(out, 12);                  // 2^12
        offset += (bodies.back().size() + alignment - 1) / alignment * alignment;
    }
    for (const std::string& body : bodies) {
        padTo(out, alignment);
        out += body;
    }
    return out;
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

} // namespace testsupport
