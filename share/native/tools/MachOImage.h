// The structure of a Mach-O file held in memory, the one reader of it that
// the tools share: the universal header and its entries, a slice's header
// and its load commands, and (for the binary checks) its segments and
// sections.  Every read is bounds-checked.
//
// Two ways in.  The steps (`universalCount`, `universalEntry`,
// `thinHeaderSize`, `readHeader`, `forEachCommand`) let a reader that must
// never raise (the facts of MachO.h) check with `Bytes::has` what it is
// about to read and keep what it read before a fault.  `MachO::parse`
// decodes a whole file for the binary checks and throws MachOError, whose
// message names what is wrong, for anything that is not a well-formed
// 64-bit little-endian Mach-O: a wrong magic, a count or offset that runs
// past the end, a load command whose size is too small.
//
// A universal magic followed by more than `maxUniversalSlices` slices is
// no universal file: a Java class file begins with the same four bytes,
// followed by its version (45 and up), and each slice may span the whole
// file.  Bytes, slices and sections point into the caller's buffer, which
// must outlive them.
#ifndef MACHOIMAGE_H
#define MACHOIMAGE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace macho {

class MachOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds-checked little- and big-endian reads from a byte range; a read
// past the end throws MachOError naming `what`.  `has` says beforehand
// whether a read fits.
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
    Bytes sub(uint64_t offset, uint64_t size, const char* what) const;
    uint8_t u8(uint64_t offset, const char* what) const;
    uint16_t u16le(uint64_t offset, const char* what) const;
    uint32_t u32le(uint64_t offset, const char* what) const;
    uint64_t u64le(uint64_t offset, const char* what) const;
    uint32_t u32be(uint64_t offset, const char* what) const;
    uint64_t u64be(uint64_t offset, const char* what) const;
    uint32_t u32(uint64_t offset, bool bigEndian, const char* what) const {
        return bigEndian ? u32be(offset, what) : u32le(offset, what);
    }
    // The NUL-terminated (or `max`-long) text at `offset`.
    std::string text(uint64_t offset, size_t max, const char* what) const;
    // What MachOError says of a read of `size` bytes at `offset` that does
    // not fit.
    std::string overrun(uint64_t offset, uint64_t size, const char* what) const;

private:
    void need(uint64_t offset, uint64_t size, const char* what) const;

    const uint8_t* p = nullptr;
    size_t n = 0;
};

enum : uint32_t {
    LC_SEGMENT_64 = 0x19,
    LC_CODE_SIGNATURE = 0x1d,
    LC_VERSION_MIN_MACOSX = 0x24,
    LC_BUILD_VERSION = 0x32,
    LC_MAIN = 0x80000028,
    LC_LOAD_DYLIB = 0xc,
    LC_LOAD_WEAK_DYLIB = 0x80000018,
    LC_REEXPORT_DYLIB = 0x8000001f,
    LC_LAZY_LOAD_DYLIB = 0x20,
};

enum : uint32_t {
    CPU_TYPE_X86 = 7,
    CPU_TYPE_X86_64 = 0x01000007,
    CPU_TYPE_ARM = 12,
    CPU_TYPE_ARM64 = 0x0100000c,
};

// The code signature's superblob (big-endian), and the slots of its index
// that the tools read.
enum : uint32_t {
    CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0,
    CSMAGIC_CODEDIRECTORY = 0xfade0c02,
    CSMAGIC_EMBEDDED_ENTITLEMENTS = 0xfade7171,
    CSSLOT_CODEDIRECTORY = 0,
    CSSLOT_ENTITLEMENTS = 5,
};

const uint32_t maxUniversalSlices = 32;

// "arm64", "arm64e", "x86_64", "i386", ..., "cpu type <n>".
std::string archName(uint32_t cputype, uint32_t cpusubtype);

// Whether `file` begins with a universal magic, not followed by more than
// maxUniversalSlices (a file cut short after the magic is one).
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
};

// Entry `index` of a universal file's header.
UniversalEntry universalEntry(Bytes file, uint32_t index);

// The header of one thin slice, in the slice's own byte order.
struct Header {
    bool is64 = false;
    bool bigEndian = false;
    uint32_t cputype = 0;
    uint32_t cpusubtype = 0;
    uint32_t filetype = 0;
    uint32_t ncmds = 0;
    uint32_t sizeofcmds = 0;

    uint64_t size() const { return is64 ? 32 : 28; }
};

// The size of a thin header that begins with `magic` (read big-endian),
// or 0 when `magic` is no thin Mach-O's.
uint64_t thinHeaderSize(uint32_t magic);
// The header of `slice`, whose magic is a thin one.
Header readHeader(Bytes slice);

struct LoadCommand {
    uint32_t cmd = 0;
    Bytes bytes;             // the whole command, cmd and cmdsize included
};

// Calls `each` for the load commands of `slice` in order, up to the first
// that does not fit (none when their area does not fit the slice); returns what is wrong with it, or "" when all fit.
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
};

struct Slice {
    uint32_t cputype = 0;
    uint32_t cpusubtype = 0;
    uint32_t filetype = 0;
    uint64_t offset = 0;     // of the slice in the file
    Bytes bytes;             // the slice alone
    std::vector<LoadCommand> commands;
    std::vector<Segment> segments;
    std::vector<Section> sections;

    std::string archName() const { return macho::archName(cputype, cpusubtype); }
    const Section* section(const std::string& segment, const std::string& name) const;
    const Segment* segment(const std::string& name) const;
    // The first load command of kind `cmd`, if any.
    const LoadCommand* command(uint32_t cmd) const;
    // The file content at virtual address `addr`, `size` bytes, or an
    // empty range when no section holds all of them in the file.
    Bytes at(uint64_t addr, uint64_t size) const;
};

struct MachO {
    bool universal = false;
    std::vector<Slice> slices;

    static MachO parse(Bytes file);
};

} // namespace macho

#endif
