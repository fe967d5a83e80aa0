// The structure of a Mach-O file held in memory, the one reader of it that
// the tools share: the universal header and its entries, a slice's header
// and its load commands, and (for the binary checks) its segments and
// sections.  The numbers it reads by are named in MachOFormat.h.
//
// Using it.  `Image::parse(Bytes(data, size))` decodes a whole file: every
// slice, its load commands, segments and sections; then
// `slice.command(macho::loadCommand::codeSignature)`,
// `slice.section("__TEXT", "__text")` or `slice.at(address, size)` find
// what a caller wants, and `Bytes` reads fields from it (`u32le`, `u32be`,
// `sub`, ...) once `has` says they are there.
//
// Nothing raises (Outcome.h).  `Image::parse` refuses a wrong magic, a
// load command too small, a slice that is not 64-bit little-endian, a
// universal slice that begins inside the universal header, overlaps or
// repeats another slice (each would be read, hashed and rewritten twice),
// with one line naming what is wrong ("section content runs past the end
// (4352+8 of 4356 bytes)").  The steps below it (`universalCount`,
// `universalEntry`, `universalLayoutFault`, `thinHeaderSize`, `readHeader`,
// `forEachCommand`) are for a reader that keeps what it could read of a
// damaged file (MachOFacts.h): it checks with `Bytes::has` what it is about
// to read, and `forEachCommand` hands back the fault as text.
//
// A universal magic followed by more than `universal::maxSlices` slices is
// no universal file (a Java class file begins with the same four bytes).
// Bytes, slices and sections point into the caller's buffer, which must
// outlive them.
#ifndef MACHOSTRUCTURE_H
#define MACHOSTRUCTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "MachOFormat.h"
#include "Outcome.h"

namespace macho::structure {

// Little- and big-endian reads from a byte range.  A caller checks with
// `has` that a read fits before it reads; one that does not fit gives 0
// (an empty range, an empty text) rather than reading past the end, and
// `overrun` words the fault.
class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : p(data), n(size) {}
    explicit Bytes(std::string_view s)
        : p(reinterpret_cast<const uint8_t*>(s.data())), n(s.size()) {}

    const uint8_t* data() const { return p; }
    size_t size() const { return n; }
    std::string_view view() const { return {reinterpret_cast<const char*>(p), n}; }
    bool has(uint64_t offset, uint64_t size) const { return offset <= n && size <= n - offset; }
    Bytes sub(uint64_t offset, uint64_t size) const;
    uint8_t u8(uint64_t offset) const;
    uint32_t u32le(uint64_t offset) const;
    uint64_t u64le(uint64_t offset) const;
    uint32_t u32be(uint64_t offset) const;
    uint64_t u64be(uint64_t offset) const;
    uint32_t u32(uint64_t offset, bool bigEndian) const {
        return bigEndian ? u32be(offset) : u32le(offset);
    }
    // The text at `offset` up to its NUL, `max` bytes or the end.
    std::string text(uint64_t offset, size_t max) const;
    // What a message says of a read of `size` bytes at `offset` that does
    // not fit: "<what> runs past the end (<offset>+<size> of <n> bytes)".
    std::string overrun(uint64_t offset, uint64_t size, const char* what) const;

private:
    const uint8_t* p = nullptr;
    size_t n = 0;
};

// "0x1f": how messages write addresses and offsets.
std::string hex(uint64_t v);

// "arm64", "arm64e", "x86_64", "i386", ..., "cpu type <n>".
std::string archName(uint32_t cputype, uint32_t cpusubtype);

// Whether `file` begins with a universal magic, not followed by more than
// universal::maxSlices (a file cut short after the magic is one).
bool isUniversal(Bytes file);
// The number of slices of a universal file.
uint32_t universalCount(Bytes file);
// The size of a universal file's header of `count` entries.
uint64_t universalHeaderSize(Bytes file, uint32_t count);

struct UniversalEntry {
    uint32_t cputype = 0;
    uint32_t cpusubtype = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t align = 0;      // log2
    uint64_t entryAt = 0;    // of the entry in the file
};

// Entry `index` of a universal file's header.
UniversalEntry universalEntry(Bytes file, uint32_t index);
// What is wrong with the place of the slices of `entries` in a file whose
// universal header takes `headerSize` bytes: "slice 0 begins inside the
// universal header (at 12 of its 48 bytes)", "slice 3 repeats slice 0",
// "slice 1 overlaps slice 0"; "" when each has bytes of its own.
std::string universalLayoutFault(const std::vector<UniversalEntry>& entries, uint64_t headerSize);

// The header of one thin slice, in the slice's own byte order.
struct Header {
    bool is64 = false;
    bool bigEndian = false;
    uint32_t cputype = 0;
    uint32_t cpusubtype = 0;
    uint32_t filetype = 0;
    uint32_t ncmds = 0;
    uint32_t sizeofcmds = 0;

    uint64_t size() const { return is64 ? header::size64 : header::size32; }
};

// The size of a thin header that begins with `magic` (read big-endian),
// or 0 when `magic` is no thin Mach-O's.
uint64_t thinHeaderSize(uint32_t magic);
// The header of `slice`, whose magic is a thin one.
Header readHeader(Bytes slice);

// How many of a file's first bytes `beginsAsMachO` needs to tell.
constexpr uint64_t machOHeadSize = 8;
// Whether `head`, a file's first bytes, begins as a Mach-O file: a thin
// header's magic, or the universal magic with 1 to universal::maxSlices
// slices (a Java class file begins with the same magic; its version reads
// as a larger count).  It never raises.
bool beginsAsMachO(Bytes head);

struct LoadCommand {
    uint32_t cmd = 0;
    Bytes bytes;             // the whole command, cmd and cmdsize included
    uint64_t at = 0;         // of the command in its slice
};

// Calls `each` for the load commands of `slice` in order, up to the first
// that does not fit (none when their area does not fit the slice); returns
// what is wrong with it, or "" when all fit: "load command 2 has size 0",
// "load command 3 runs past the end of the load commands", "the load
// commands run past the end of the file", counting commands from 1.
std::string forEachCommand(Bytes slice, const Header& header,
                           const std::function<void(const LoadCommand&)>& each);

struct Section {
    std::string segment;
    std::string name;
    uint64_t addr = 0;
    uint64_t size = 0;
    uint32_t offset = 0;     // in the slice; 0 for zero-fill sections
    Bytes bytes;             // the section's content in the slice
};

struct Segment {
    std::string name;
    uint64_t vmaddr = 0;
    uint64_t vmsize = 0;
    uint64_t fileoff = 0;
    uint64_t filesize = 0;
    uint64_t commandAt = 0;  // of its load command in the slice
};

struct Slice {
    uint32_t cputype = 0;
    uint32_t cpusubtype = 0;
    uint32_t filetype = 0;
    uint64_t offset = 0;     // of the slice in the file
    Bytes bytes;             // the slice alone
    Header header;
    UniversalEntry entry;    // a universal file's entry for it
    uint64_t commandsEnd = 0;  // where the last load command ends, in the slice
    std::vector<LoadCommand> commands;
    std::vector<Segment> segments;
    std::vector<Section> sections;

    std::string archName() const { return structure::archName(cputype, cpusubtype); }
    const Section* section(const std::string& segment, const std::string& name) const;
    const Segment* segment(const std::string& name) const;
    // The first load command of kind `cmd`, if any.
    const LoadCommand* command(uint32_t cmd) const;
    // The file content at virtual address `addr`, `size` bytes, or an
    // empty range when no section holds all of them in the file.
    Bytes at(uint64_t addr, uint64_t size) const;
};

// A whole file: one slice, or the slices of a universal file in order.
struct Image {
    bool universal = false;
    std::vector<Slice> slices;

    static Outcome<Image> parse(Bytes file);
};

} // namespace macho::structure

#endif
