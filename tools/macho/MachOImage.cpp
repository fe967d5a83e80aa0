#include "MachOImage.h"

#include <cstdio>
#include <cstring>

namespace macho {

namespace {

constexpr uint32_t FAT_MAGIC = 0xcafebabe;
constexpr uint32_t FAT_MAGIC_64 = 0xcafebabf;
constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr size_t headerSize = 32;
constexpr size_t segmentCommandSize = 72;
constexpr size_t sectionSize = 80;

std::string name16(Bytes b, uint64_t offset, const char* what) {
    return b.text(offset, 16, what);
}

Slice parseSlice(Bytes bytes, uint64_t offset) {
    Slice s;
    s.offset = offset;
    s.bytes = bytes;
    if (bytes.u32le(0, "Mach-O header") != MH_MAGIC_64) {
        throw MachOError("not a 64-bit little-endian Mach-O (bad magic)");
    }
    s.cputype = bytes.u32le(4, "Mach-O header");
    s.filetype = bytes.u32le(12, "Mach-O header");
    const uint32_t ncmds = bytes.u32le(16, "Mach-O header");
    const uint32_t sizeofcmds = bytes.u32le(20, "Mach-O header");
    Bytes cmds = bytes.sub(headerSize, sizeofcmds, "load commands");
    uint64_t at = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        const uint32_t cmd = cmds.u32le(at, "load command");
        const uint32_t cmdsize = cmds.u32le(at + 4, "load command");
        if (cmdsize < 8) {
            throw MachOError("load command " + std::to_string(i) + " has size " +
                             std::to_string(cmdsize));
        }
        LoadCommand lc{cmd, cmds.sub(at, cmdsize, "load command")};
        s.commands.push_back(lc);
        if (cmd == LC_SEGMENT_64) {
            Bytes c = lc.bytes;
            c.sub(0, segmentCommandSize, "segment command");
            Segment seg{name16(c, 8, "segment name"), c.u64le(24, "segment"),
                        c.u64le(32, "segment"), c.u64le(40, "segment"),
                        c.u64le(48, "segment")};
            const uint32_t nsects = c.u32le(64, "segment");
            for (uint32_t k = 0; k < nsects; ++k) {
                const uint64_t so = segmentCommandSize + uint64_t(k) * sectionSize;
                c.sub(so, sectionSize, "section header");
                Section sec;
                sec.name = name16(c, so, "section name");
                sec.segment = name16(c, so + 16, "section name");
                sec.addr = c.u64le(so + 32, "section");
                sec.size = c.u64le(so + 40, "section");
                sec.offset = c.u32le(so + 48, "section");
                const uint32_t type = c.u32le(so + 64, "section") & 0xff;
                const bool zeroFill = type == 0x1 || type == 0xc || type == 0x12;
                if (!zeroFill && sec.offset != 0) {
                    sec.bytes = bytes.sub(sec.offset, sec.size, "section content");
                }
                s.sections.push_back(sec);
            }
            s.segments.push_back(seg);
        }
        at += cmdsize;
    }
    return s;
}

} // namespace

void Bytes::need(uint64_t offset, uint64_t size, const char* what) const {
    if (offset > n || size > n - offset) {
        throw MachOError(std::string(what) + " runs past the end (" +
                         std::to_string(offset) + "+" + std::to_string(size) +
                         " of " + std::to_string(n) + " bytes)");
    }
}

Bytes Bytes::sub(uint64_t offset, uint64_t size, const char* what) const {
    need(offset, size, what);
    return Bytes(p + offset, size_t(size));
}

uint8_t Bytes::u8(uint64_t offset, const char* what) const {
    need(offset, 1, what);
    return p[offset];
}

uint16_t Bytes::u16le(uint64_t offset, const char* what) const {
    need(offset, 2, what);
    return uint16_t(p[offset] | p[offset + 1] << 8);
}

uint32_t Bytes::u32le(uint64_t offset, const char* what) const {
    need(offset, 4, what);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[offset + i];
    return v;
}

uint64_t Bytes::u64le(uint64_t offset, const char* what) const {
    return u32le(offset, what) | uint64_t(u32le(offset + 4, what)) << 32;
}

uint32_t Bytes::u32be(uint64_t offset, const char* what) const {
    need(offset, 4, what);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p[offset + i];
    return v;
}

uint64_t Bytes::u64be(uint64_t offset, const char* what) const {
    return uint64_t(u32be(offset, what)) << 32 | u32be(offset + 4, what);
}

std::string Bytes::text(uint64_t offset, size_t max, const char* what) const {
    need(offset, 0, what);
    const size_t room = n - size_t(offset);
    const size_t limit = max < room ? max : room;
    const void* end = std::memchr(p + offset, 0, limit);
    if (!end && limit < max) {
        throw MachOError(std::string(what) + " runs past the end");
    }
    const size_t len = end ? size_t(static_cast<const uint8_t*>(end) - (p + offset)) : limit;
    return std::string(reinterpret_cast<const char*>(p + offset), len);
}

std::string Slice::archName() const {
    if (cputype == CPU_TYPE_ARM64) return "arm64";
    if (cputype == CPU_TYPE_X86_64) return "x86_64";
    char buf[24];
    std::snprintf(buf, sizeof buf, "cpu 0x%x", cputype);
    return buf;
}

const Section* Slice::section(const std::string& seg, const std::string& name) const {
    for (const Section& s : sections) {
        if (s.segment == seg && s.name == name) return &s;
    }
    return nullptr;
}

const Segment* Slice::segment(const std::string& name) const {
    for (const Segment& s : segments) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const LoadCommand* Slice::command(uint32_t cmd) const {
    for (const LoadCommand& c : commands) {
        if (c.cmd == cmd) return &c;
    }
    return nullptr;
}

Bytes Slice::at(uint64_t addr, uint64_t size) const {
    for (const Section& s : sections) {
        if (s.bytes.data() && addr >= s.addr && addr - s.addr <= s.size &&
            size <= s.size - (addr - s.addr)) {
            return Bytes(s.bytes.data() + (addr - s.addr), size_t(size));
        }
    }
    return Bytes();
}

MachO MachO::parse(Bytes file) {
    MachO m;
    const uint32_t magic = file.u32be(0, "file header");
    if (magic != FAT_MAGIC && magic != FAT_MAGIC_64) {
        m.slices.push_back(parseSlice(file, 0));
        return m;
    }
    m.universal = true;
    const bool wide = magic == FAT_MAGIC_64;
    const uint32_t count = file.u32be(4, "universal header");
    const uint64_t entry = wide ? 32 : 20;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = 8 + i * entry;
        const uint64_t offset = wide ? file.u64be(at + 8, "universal entry")
                                     : file.u32be(at + 8, "universal entry");
        const uint64_t size = wide ? file.u64be(at + 16, "universal entry")
                                   : file.u32be(at + 12, "universal entry");
        Slice s = parseSlice(file.sub(offset, size, "slice"), offset);
        if (s.cputype != file.u32be(at, "universal entry")) {
            throw MachOError("slice " + std::to_string(i) +
                             " has another CPU type than its universal entry");
        }
        m.slices.push_back(std::move(s));
    }
    if (m.slices.empty()) {
        throw MachOError("universal file without slices");
    }
    return m;
}

} // namespace macho
