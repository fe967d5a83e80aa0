// The imports that dyld binds into the pointer slots of a slice linked
// without chained fixups, as its bind opcodes (LC_DYLD_INFO_ONLY) say: a
// small program whose steps set the library, the symbol, the addend and
// the segment and offset of the next slot, and bind one slot or a run of
// them.  The opcodes of arm64e's threaded binds are not read.
//
// Reads from the slice's bytes in memory; an opcode stream that runs past
// its end, names a segment the slice lacks or holds an unknown opcode
// raises a machocheck::Fault (CheckedBytes.h) naming the fault.
#ifndef BINDOPCODES_H
#define BINDOPCODES_H

#include <cstdint>
#include <optional>
#include <string>

#include "MachOStructure.h"

namespace bindopcodes {

struct Bound {
    std::string symbol;   // as the opcodes spell it ("_name")
    int64_t addend = 0;
};

// What the bind opcodes bind at virtual address `addr`, if anything (a
// slice without them binds nothing).
std::optional<Bound> boundAt(const macho::structure::Slice& slice, uint64_t addr);

} // namespace bindopcodes

#endif
