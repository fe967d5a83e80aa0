#include "MachOStructure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"

namespace macho::structure {

namespace {

uint64_t universalEntrySize(Bytes file) {
    return file.u32be(0) == magic::universal64 ? universal::entrySize64
                                                              : universal::entrySize;
}

// Every read below is checked with `has` first: a fault is the text the
// checked reads would give, returned instead of raised.
std::string readSegment(Slice& s, const LoadCommand& lc) {
    const Bytes c = lc.bytes;
    if (!c.has(0, segment64::size)) {
        return c.overrun(0, segment64::size, "segment command");
    }
    Segment seg{c.text(segment64::nameOffset, segment64::nameSize),
                c.u64le(segment64::addressOffset),
                c.u64le(segment64::memorySizeOffset),
                c.u64le(segment64::fileOffsetOffset),
                c.u64le(segment64::fileSizeOffset),
                lc.at};
    const uint32_t nsects = c.u32le(segment64::sectionCountOffset);
    for (uint32_t k = 0; k < nsects; ++k) {
        const uint64_t so = segment64::size + uint64_t(k) * section64::size;
        if (!c.has(so, section64::size)) {
            return c.overrun(so, section64::size, "section header");
        }
        Section sec;
        sec.name = c.text(so + section64::nameOffset, segment64::nameSize);
        sec.segment = c.text(so + section64::segmentNameOffset, segment64::nameSize);
        sec.addr = c.u64le(so + section64::addressOffset);
        sec.size = c.u64le(so + section64::sizeOffset);
        sec.offset = c.u32le(so + section64::fileOffsetOffset);
        const uint32_t type = c.u32le(so + section64::flagsOffset) & section64::typeMask;
        const bool zeroFill = type == section64::typeZeroFill ||
                              type == section64::typeGigabyteZeroFill ||
                              type == section64::typeThreadLocalZeroFill;
        if (!zeroFill && sec.offset != 0) {
            if (!s.bytes.has(sec.offset, sec.size)) {
                return s.bytes.overrun(sec.offset, sec.size, "section content");
            }
            sec.bytes = s.bytes.sub(sec.offset, sec.size);
        }
        s.sections.push_back(sec);
    }
    s.segments.push_back(seg);
    return "";
}

Outcome<Slice> parseSlice(Bytes bytes, uint64_t offset) {
    using O = Outcome<Slice>;
    Slice s;
    s.offset = offset;
    s.bytes = bytes;
    if (!bytes.has(0, 4)) {
        return O::failure(bytes.overrun(0, 4, "Mach-O header"));
    }
    if (bytes.u32be(0) != magic::thin64Swapped) {
        return O::failure("not a 64-bit little-endian Mach-O (bad magic)");
    }
    if (!bytes.has(0, header::size64)) {
        return O::failure(bytes.overrun(0, header::size64, "Mach-O header"));
    }
    s.header = readHeader(bytes);
    s.cputype = s.header.cputype;
    s.cpusubtype = s.header.cpusubtype;
    s.filetype = s.header.filetype;
    s.commandsEnd = s.header.size();
    std::string fault;
    const std::string walk = forEachCommand(bytes, s.header, [&](const LoadCommand& lc) {
        s.commands.push_back(lc);
        s.commandsEnd = lc.at + lc.bytes.size();
        if (lc.cmd == loadCommand::segment64 && fault.empty()) {
            fault = readSegment(s, lc);
        }
    });
    if (!fault.empty()) {
        return O::failure(fault);
    }
    if (!walk.empty()) {
        return O::failure(walk);
    }
    return s;
}

} // namespace

std::string Bytes::overrun(uint64_t offset, uint64_t size, const char* what) const {
    return std::string(what) + " runs past the end (" + std::to_string(offset) + "+" +
           std::to_string(size) + " of " + std::to_string(n) + " bytes)";
}

Bytes Bytes::sub(uint64_t offset, uint64_t size) const {
    return has(offset, size) ? Bytes(p + offset, size_t(size)) : Bytes();
}

uint8_t Bytes::u8(uint64_t offset) const { return has(offset, 1) ? p[offset] : 0; }

uint32_t Bytes::u32le(uint64_t offset) const {
    return has(offset, 4) ? byteorder::le32(view(), offset) : 0;
}

uint64_t Bytes::u64le(uint64_t offset) const {
    return has(offset, 8) ? byteorder::le64(view(), offset) : 0;
}

uint32_t Bytes::u32be(uint64_t offset) const {
    return has(offset, 4) ? byteorder::be32(view(), offset) : 0;
}

uint64_t Bytes::u64be(uint64_t offset) const {
    return has(offset, 8) ? byteorder::be64(view(), offset) : 0;
}

std::string Bytes::text(uint64_t offset, size_t max) const {
    if (offset > n) {
        return "";
    }
    const std::string_view rest = view().substr(size_t(offset), max);
    return std::string(rest.substr(0, rest.find('\0')));
}

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string archName(uint32_t cputype, uint32_t cpusubtype) {
    const uint32_t sub = cpusubtype & cpu::subtypeMask;
    switch (cputype) {
    case cpu::x86:
        return "i386";
    case cpu::x86_64:
        return sub == cpu::subtypeX86_64H ? "x86_64h" : "x86_64";
    case cpu::arm:
        return sub == cpu::subtypeArmV7 ? "armv7" : sub == cpu::subtypeArmV7S ? "armv7s" : "arm";
    case cpu::arm64:
        return sub == cpu::subtypeArm64E ? "arm64e" : "arm64";
    case cpu::arm64_32:
        return "arm64_32";
    case cpu::powerPC:
        return "ppc";
    case cpu::powerPC64:
        return "ppc64";
    default:
        return "cpu type " + std::to_string(cputype);
    }
}

bool isUniversal(Bytes file) {
    if (!file.has(0, 4)) {
        return false;
    }
    const uint32_t fileMagic = file.u32be(0);
    return (fileMagic == magic::universal || fileMagic == magic::universal64) &&
           (!file.has(universal::countOffset, 4) ||
            universalCount(file) <= universal::maxSlices);
}

uint32_t universalCount(Bytes file) {
    return file.u32be(universal::countOffset);
}

uint64_t universalHeaderSize(Bytes file, uint32_t count) {
    return universal::headerSize + universalEntrySize(file) * count;
}

UniversalEntry universalEntry(Bytes file, uint32_t index) {
    const bool wide = universalEntrySize(file) == universal::entrySize64;
    const uint64_t at = universal::headerSize + uint64_t(index) * universalEntrySize(file);
    UniversalEntry e;
    e.offset = wide ? file.u64be(at + universal::entryOffsetOffset)
                    : file.u32be(at + universal::entryOffsetOffset);
    e.size = wide ? file.u64be(at + universal::entrySizeOffset64)
                  : file.u32be(at + universal::entrySizeOffset);
    e.cputype = file.u32be(at + universal::entryCpuTypeOffset);
    e.cpusubtype = file.u32be(at + universal::entryCpuSubtypeOffset);
    e.align = file.u32be(at + (wide ? universal::entryAlignOffset64 : universal::entryAlignOffset));
    e.entryAt = at;
    return e;
}

std::string universalLayoutFault(const std::vector<UniversalEntry>& entries, uint64_t headerSize) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return entries[a].offset < entries[b].offset ||
               (entries[a].offset == entries[b].offset && a < b);
    });
    for (size_t k = 0; k < order.size(); ++k) {
        const UniversalEntry& e = entries[order[k]];
        const std::string which = "slice " + std::to_string(order[k]);
        if (e.offset < headerSize) {
            return which + " begins inside the universal header (at " + std::to_string(e.offset) +
                   " of its " + std::to_string(headerSize) + " bytes)";
        }
        if (k == 0) continue;
        const size_t before = order[k - 1];
        const UniversalEntry& p = entries[before];
        if (e.offset == p.offset && e.size == p.size) {
            return which + " repeats slice " + std::to_string(before);
        }
        if (e.offset - p.offset < p.size) {
            return which + " overlaps slice " + std::to_string(before);
        }
    }
    return "";
}

uint64_t thinHeaderSize(uint32_t sliceMagic) {
    switch (sliceMagic) {
    case magic::thin32:
    case magic::thin32Swapped:
        return header::size32;
    case magic::thin64:
    case magic::thin64Swapped:
        return header::size64;
    default:
        return 0;
    }
}

bool beginsAsMachO(Bytes head) {
    if (!head.has(0, 4)) {
        return false;
    }
    const uint32_t fileMagic = head.u32be(0);
    if (thinHeaderSize(fileMagic) != 0) {
        return true;
    }
    if (fileMagic != magic::universal || !head.has(universal::countOffset, 4)) {
        return false;
    }
    const uint32_t count = universalCount(head);
    return count >= 1 && count <= universal::maxSlices;
}

Header readHeader(Bytes slice) {
    Header h;
    const uint32_t sliceMagic = slice.u32be(0);
    h.is64 = thinHeaderSize(sliceMagic) == header::size64;
    h.bigEndian = sliceMagic == magic::thin32 || sliceMagic == magic::thin64;
    h.cputype = slice.u32(header::cpuTypeOffset, h.bigEndian);
    h.filetype = slice.u32(header::fileTypeOffset, h.bigEndian);
    h.ncmds = slice.u32(header::commandCountOffset, h.bigEndian);
    h.sizeofcmds = slice.u32(header::commandsSizeOffset, h.bigEndian);
    h.cpusubtype = slice.u32(header::cpuSubtypeOffset, h.bigEndian);
    return h;
}

std::string forEachCommand(Bytes slice, const Header& header,
                           const std::function<void(const LoadCommand&)>& each) {
    if (!slice.has(header.size(), header.sizeofcmds)) {
        return "the load commands run past the end of the file";
    }
    const Bytes cmds = slice.sub(header.size(), header.sizeofcmds);
    uint64_t at = 0;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        const std::string which = "load command " + std::to_string(i + 1);
        if (!cmds.has(at, loadCommand::minSize)) {
            return which + " runs past the end of the load commands";
        }
        const uint32_t cmdsize =
            cmds.u32(at + loadCommand::sizeOffset, header.bigEndian);
        if (cmdsize < loadCommand::minSize) {
            return which + " has size " + std::to_string(cmdsize);
        }
        if (!cmds.has(at, cmdsize)) {
            return which + " runs past the end of the load commands";
        }
        each(LoadCommand{cmds.u32(at + loadCommand::kindOffset, header.bigEndian),
                         cmds.sub(at, cmdsize), header.size() + at});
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

Bytes Slice::at(uint64_t addr, uint64_t size) const {
    for (const Section& s : sections) {
        if (s.bytes.data() && addr >= s.addr && addr - s.addr <= s.size &&
            size <= s.size - (addr - s.addr)) {
            return Bytes(s.bytes.data() + (addr - s.addr), size_t(size));
        }
    }
    return Bytes();
}

Outcome<Image> Image::parse(Bytes file) {
    using O = Outcome<Image>;
    Image m;
    if (!file.has(0, 4)) {
        return O::failure(file.overrun(0, 4, "file header"));
    }
    if (!isUniversal(file)) {
        Outcome<Slice> slice = parseSlice(file, 0);
        if (!slice) {
            return O::failure(slice.problem());
        }
        m.slices.push_back(std::move(*slice));
        return m;
    }
    m.universal = true;
    if (!file.has(universal::countOffset, 4)) {
        return O::failure(file.overrun(universal::countOffset, 4, "universal header"));
    }
    const uint32_t count = universalCount(file);
    if (count == 0) {
        return O::failure("universal file without slices");
    }
    const uint64_t headerSize = universalHeaderSize(file, count);
    if (!file.has(0, headerSize)) {
        return O::failure(file.overrun(0, headerSize, "universal entry"));
    }
    std::vector<UniversalEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back(universalEntry(file, i));
    }
    for (const UniversalEntry& e : entries) {
        if (!file.has(e.offset, e.size)) {
            return O::failure(file.overrun(e.offset, e.size, "slice"));
        }
    }
    const std::string layout = universalLayoutFault(entries, headerSize);
    if (!layout.empty()) {
        return O::failure(layout);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const UniversalEntry& e = entries[i];
        Outcome<Slice> s = parseSlice(file.sub(e.offset, e.size), e.offset);
        if (!s) {
            return O::failure(s.problem());
        }
        if (s->cputype != e.cputype) {
            return O::failure("slice " + std::to_string(i) +
                              " has another CPU type than its universal entry");
        }
        s->entry = e;
        m.slices.push_back(std::move(*s));
    }
    return m;
}

} // namespace macho::structure
