// A read-only view of a Mach-O file held in memory: a universal (fat) file
// or a single-architecture one, each architecture a `Slice`.  Only what the
// binary checks look at is decoded: the load commands, the segments and
// sections, and the places of the code signature.
//
// `MachO::parse` throws MachOError, whose message names what is wrong, for
// anything that is not a well-formed 64-bit little-endian Mach-O: a wrong
// magic, a count or offset that runs past the end, a load command whose
// size is too small.  A Slice and its sections point into the caller's
// buffer, which must outlive them.
#ifndef MACHOIMAGE_H
#define MACHOIMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace macho {

class MachOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds-checked little- and big-endian reads from a byte range; a read
// past the end throws MachOError naming `what`.
class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : p(data), n(size) {}

    const uint8_t* data() const { return p; }
    size_t size() const { return n; }
    Bytes sub(uint64_t offset, uint64_t size, const char* what) const;
    uint8_t u8(uint64_t offset, const char* what) const;
    uint16_t u16le(uint64_t offset, const char* what) const;
    uint32_t u32le(uint64_t offset, const char* what) const;
    uint64_t u64le(uint64_t offset, const char* what) const;
    uint32_t u32be(uint64_t offset, const char* what) const;
    uint64_t u64be(uint64_t offset, const char* what) const;
    // The NUL-terminated (or `max`-long) text at `offset`.
    std::string text(uint64_t offset, size_t max, const char* what) const;

private:
    void need(uint64_t offset, uint64_t size, const char* what) const;

    const uint8_t* p = nullptr;
    size_t n = 0;
};

enum : uint32_t {
    LC_SEGMENT_64 = 0x19,
    LC_CODE_SIGNATURE = 0x1d,
    LC_BUILD_VERSION = 0x32,
    LC_MAIN = 0x80000028,
    LC_LOAD_DYLIB = 0xc,
    LC_LOAD_WEAK_DYLIB = 0x80000018,
    LC_REEXPORT_DYLIB = 0x8000001f,
    LC_LAZY_LOAD_DYLIB = 0x20,
};

enum : uint32_t {
    CPU_TYPE_X86_64 = 0x01000007,
    CPU_TYPE_ARM64 = 0x0100000c,
};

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

struct LoadCommand {
    uint32_t cmd = 0;
    Bytes bytes;             // the whole command, cmd and cmdsize included
};

struct Slice {
    uint32_t cputype = 0;
    uint32_t filetype = 0;
    uint64_t offset = 0;     // of the slice in the file
    Bytes bytes;             // the slice alone
    std::vector<LoadCommand> commands;
    std::vector<Segment> segments;
    std::vector<Section> sections;

    // "arm64", "x86_64", or the CPU type in hex.
    std::string archName() const;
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
