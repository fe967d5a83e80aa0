// The reads of macho-check's section walkers (bind opcodes, chained
// fixups, unwind tables): bounds-checked little- and big-endian fields and
// LEB128 numbers of a structure::Bytes range, each naming what it reads.
// A walk stops at the first read that does not fit or the first value it
// cannot follow, by raising a `Fault` whose text names it ("__eh_frame runs
// past the end (96+4 of 98 bytes)"); `unwind::verify`, where every walk
// begins, turns it into its Outcome.  A Fault never leaves macho-check's
// library: the walkers, deep in loops over what the tables say, would
// otherwise test every read.
#ifndef CHECKEDBYTES_H
#define CHECKEDBYTES_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "MachOStructure.h"

namespace machocheck {

class Fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& text);

class Checked {
public:
    Checked() = default;
    Checked(macho::structure::Bytes b) : b(b) {}

    const uint8_t* data() const { return b.data(); }
    size_t size() const { return b.size(); }
    std::string_view view() const { return b.view(); }
    bool has(uint64_t offset, uint64_t size) const { return b.has(offset, size); }
    Checked sub(uint64_t offset, uint64_t size, const char* what) const;
    uint8_t u8(uint64_t offset, const char* what) const;
    uint16_t u16le(uint64_t offset, const char* what) const;
    uint32_t u32le(uint64_t offset, const char* what) const;
    uint64_t u64le(uint64_t offset, const char* what) const;
    // The LEB128 number at `offset`, which then points past it (bits past
    // the 64th are dropped).
    uint64_t uleb128(uint64_t& offset, const char* what) const;
    int64_t sleb128(uint64_t& offset, const char* what) const;
    // The NUL-terminated (or `max`-long) text at `offset`.
    std::string text(uint64_t offset, size_t max, const char* what) const;

private:
    void need(uint64_t offset, uint64_t size, const char* what) const;

    macho::structure::Bytes b;
};

} // namespace machocheck

#endif
