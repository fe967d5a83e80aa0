/*
 * Decodes Mach-O headers, load commands, segments and sections through the bounds-checked reads of
 * `Bytes`. `MachO::parse` takes a thin file as one slice or cuts a universal one into several;
 * `parseSlice` walks the commands of each with `forEachCommand`, and `readSegment` adds the
 * segments and sections. A read that does not fit throws, while `forEachCommand` checks beforehand
 * and returns its fault as text, which `parseSlice` turns into an exception. The universal steps
 * expect a file that `isUniversal` has accepted.
 */
#include "MachOImage.h"

#include <cstring>

namespace macho {

namespace {

// These are compared with a magic read big-endian, so MH_MAGIC marks a big-endian slice and
// MH_CIGAM a little-endian one. Only `parseSlice` reads it little-endian, where a little-endian
// 64-bit slice shows MH_MAGIC_64.
constexpr uint32_t FAT_MAGIC = 0xcafebabe;
constexpr uint32_t FAT_MAGIC_64 = 0xcafebabf;
constexpr uint32_t MH_MAGIC = 0xfeedface;
constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr uint32_t MH_CIGAM = 0xcefaedfe;
constexpr uint32_t MH_CIGAM_64 = 0xcffaedfe;
constexpr size_t segmentCommandSize = 72;
constexpr size_t sectionSize = 80;

std::string name16(Bytes b, uint64_t offset, const char* what) {
    return b.text(offset, 16, what);
}

uint64_t universalEntrySize(Bytes file) {
    return file.u32be(0, "file header") == FAT_MAGIC_64 ? 32 : 20;
}

void readSegment(Slice& s, const LoadCommand& lc) {
    const Bytes c = lc.bytes;
    // Called for its check alone: a command too short for the fixed part throws here, under a
    // clear name.
    c.sub(0, segmentCommandSize, "segment command");
    Segment seg{name16(c, 8, "segment name"), c.u64le(24, "segment"), c.u64le(32, "segment"),
                c.u64le(40, "segment"), c.u64le(48, "segment")};
    // A count too large for the command throws at the first section header that does not fit.
    const uint32_t nsects = c.u32le(64, "segment");
    for (uint32_t k = 0; k < nsects; ++k) {
        // Section headers follow the fixed part directly: number 2 begins at 72 + 2 * 80 = 232.
        const uint64_t so = segmentCommandSize + uint64_t(k) * sectionSize;
        c.sub(so, sectionSize, "section header");
        Section sec;
        sec.name = name16(c, so, "section name");
        sec.segment = name16(c, so + 16, "section name");
        sec.addr = c.u64le(so + 32, "section");
        sec.size = c.u64le(so + 40, "section");
        sec.offset = c.u32le(so + 48, "section");
        // The low byte of the flags is the section type; the other bits are attributes.
        const uint32_t type = c.u32le(so + 64, "section") & 0xff;
        const bool zeroFill = type == 0x1 || type == 0xc || type == 0x12;
        // Zero-fill sections take up no file content, so their size may exceed the slice and must
        // not be checked against it. Their `bytes` stay null, which `Slice::at` relies on.
        if (!zeroFill && sec.offset != 0) {
            sec.bytes = s.bytes.sub(sec.offset, sec.size, "section content");
        }
        s.sections.push_back(sec);
    }
    s.segments.push_back(seg);
}

Slice parseSlice(Bytes bytes, uint64_t offset) {
    Slice s;
    s.offset = offset;
    s.bytes = bytes;
    // Lets through little-endian 64-bit slices only, which is why `readSegment` can use the
    // little-endian reads and 64-bit layouts throughout.
    if (bytes.u32le(0, "Mach-O header") != MH_MAGIC_64) {
        throw MachOError("not a 64-bit little-endian Mach-O (bad magic)");
    }
    const Header header = readHeader(bytes);
    s.cputype = header.cputype;
    s.cpusubtype = header.cpusubtype;
    s.filetype = header.filetype;
    const std::string fault = forEachCommand(bytes, header, [&s](const LoadCommand& lc) {
        s.commands.push_back(lc);
        if (lc.cmd == LC_SEGMENT_64) {
            readSegment(s, lc);
        }
    });
    if (!fault.empty()) {
        throw MachOError(fault);
    }
    return s;
}

} // namespace

std::string Bytes::overrun(uint64_t offset, uint64_t size, const char* what) const {
    return std::string(what) + " runs past the end (" + std::to_string(offset) + "+" +
           std::to_string(size) + " of " + std::to_string(n) + " bytes)";
}

void Bytes::need(uint64_t offset, uint64_t size, const char* what) const {
    if (!has(offset, size)) {
        throw MachOError(overrun(offset, size, what));
    }
}

Bytes Bytes::sub(uint64_t offset, uint64_t size, const char* what) const {
    // An empty range right at the end is allowed.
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
    // Begins with the last byte, the most significant one: 78 56 34 12 gives 0x12345678.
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
    // Makes sure that `offset` is not past the end, so that the subtraction below cannot wrap.
    need(offset, 0, what);
    const size_t room = n - size_t(offset);
    const size_t limit = max < room ? max : room;
    const void* end = std::memchr(p + offset, 0, limit);
    // Text that fills all of `max` needs no NUL, but text cut off by the end of the range does.
    // With `max` 16 and 10 bytes left, ten non-zero bytes throw; with 16 left, sixteen are a full
    // name.
    if (!end && limit < max) {
        throw MachOError(std::string(what) + " runs past the end");
    }
    const size_t len = end ? size_t(static_cast<const uint8_t*>(end) - (p + offset)) : limit;
    return std::string(reinterpret_cast<const char*>(p + offset), len);
}

std::string archName(uint32_t cputype, uint32_t cpusubtype) {
    // The top byte holds capability bits, not the model: 0x80000002 becomes 2, thus "arm64e".
    const uint32_t sub = cpusubtype & 0x00ffffff;
    switch (cputype) {
    case CPU_TYPE_X86:
        return "i386";
    case CPU_TYPE_X86_64:
        return sub == 8 ? "x86_64h" : "x86_64";
    case CPU_TYPE_ARM:
        return sub == 9 ? "armv7" : sub == 11 ? "armv7s" : "arm";
    case CPU_TYPE_ARM64:
        return sub == 2 ? "arm64e" : "arm64";
    case 0x0200000c:
        return "arm64_32";
    case 18:
        return "ppc";
    case 0x01000012:
        return "ppc64";
    default:
        return "cpu type " + std::to_string(cputype);
    }
}

bool isUniversal(Bytes file) {
    if (!file.has(0, 4)) {
        return false;
    }
    const uint32_t magic = file.u32be(0, "file header");
    return (magic == FAT_MAGIC || magic == FAT_MAGIC_64) &&
           (!file.has(4, 4) || file.u32be(4, "universal header") <= maxUniversalSlices);
}

uint32_t universalCount(Bytes file) {
    return file.u32be(4, "universal header");
}

uint64_t universalHeaderSize(Bytes file, uint32_t count) {
    // Computed in 64 bits, so that even the largest count cannot overflow. Two entries take 8 + 2
    // * 20 = 48 bytes, or 72 in the wide form.
    return 8 + universalEntrySize(file) * count;
}

// Both forms begin with the CPU type and subtype; the wide one then has 64-bit offset and size
// fields, which moves the size from byte 12 to 16. `index` is not compared with the count; only a
// read past the end of the file throws.
UniversalEntry universalEntry(Bytes file, uint32_t index) {
    const bool wide = universalEntrySize(file) == 32;
    const uint64_t at = 8 + index * universalEntrySize(file);
    UniversalEntry e;
    e.offset = wide ? file.u64be(at + 8, "universal entry") : file.u32be(at + 8, "universal entry");
    e.size = wide ? file.u64be(at + 16, "universal entry") : file.u32be(at + 12, "universal entry");
    e.cputype = file.u32be(at, "universal entry");
    e.cpusubtype = file.u32be(at + 4, "universal entry");
    return e;
}

uint64_t thinHeaderSize(uint32_t magic) {
    switch (magic) {
    case MH_MAGIC:
    case MH_CIGAM:
        return 28;
    case MH_MAGIC_64:
    case MH_CIGAM_64:
        return 32;
    default:
        return 0;
    }
}

Header readHeader(Bytes slice) {
    Header h;
    // Read big-endian before the byte order is known; the value itself then tells the order of the
    // other fields. These lie at the same offsets in 32-bit and 64-bit headers.
    const uint32_t magic = slice.u32be(0, "Mach-O header");
    h.is64 = thinHeaderSize(magic) == 32;
    h.bigEndian = magic == MH_MAGIC || magic == MH_MAGIC_64;
    h.cputype = slice.u32(4, h.bigEndian, "Mach-O header");
    h.filetype = slice.u32(12, h.bigEndian, "Mach-O header");
    h.ncmds = slice.u32(16, h.bigEndian, "Mach-O header");
    h.sizeofcmds = slice.u32(20, h.bigEndian, "Mach-O header");
    h.cpusubtype = slice.u32(8, h.bigEndian, "Mach-O header");
    return h;
}

std::string forEachCommand(Bytes slice, const Header& header,
                           const std::function<void(const LoadCommand&)>& each) {
    if (!slice.has(header.size(), header.sizeofcmds)) {
        return slice.overrun(header.size(), header.sizeofcmds, "load commands");
    }
    // Narrowed to the declared area, so that a command cannot reach into the content behind it.
    const Bytes cmds = slice.sub(header.size(), header.sizeofcmds, "load commands");
    uint64_t at = 0;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        // Tested one by one, so that the fault names the field that is cut off.
        for (const uint64_t field : {at, at + 4}) {
            if (!cmds.has(field, 4)) {
                return cmds.overrun(field, 4, "load command");
            }
        }
        const uint32_t cmdsize = cmds.u32(at + 4, header.bigEndian, "load command");
        // A command must at least hold its own two fields, and a size of 0 would leave `at` where
        // it is and deliver the same command again and again.
        if (cmdsize < 8) {
            return "load command " + std::to_string(i) + " has size " + std::to_string(cmdsize);
        }
        if (!cmds.has(at, cmdsize)) {
            return cmds.overrun(at, cmdsize, "load command");
        }
        // Reached only by a command that fits whole; those before a faulty one have been delivered
        // by then.
        each(LoadCommand{cmds.u32(at, header.bigEndian, "load command"),
                         cmds.sub(at, cmdsize, "load command")});
        at += cmdsize;
    }
    return "";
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

// The comparisons are ordered so that no subtraction wraps. In a section at 0x1000 of size 0x100,
// 0x10 bytes at 0x10f0 fit and 0x11 do not. A range that spans two sections is not put together.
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
    // The value is dropped; the read makes a file of fewer than four bytes fail under this name.
    file.u32be(0, "file header");
    // A file refused for its slice count goes on as a thin one, and `parseSlice` then throws for
    // its magic.
    if (!isUniversal(file)) {
        m.slices.push_back(parseSlice(file, 0));
        return m;
    }
    m.universal = true;
    // Throws when the file ends before the count, which `isUniversal` lets pass.
    const uint32_t count = universalCount(file);
    for (uint32_t i = 0; i < count; ++i) {
        const UniversalEntry e = universalEntry(file, i);
        Slice s = parseSlice(file.sub(e.offset, e.size, "slice"), e.offset);
        // Only the CPU types must agree; a differing subtype is accepted, and the slice keeps the
        // one from its own header.
        if (s.cputype != e.cputype) {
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
