// The pointers of a slice linked with chained fixups (LC_DYLD_CHAINED_FIXUPS),
// as dyld leaves them at load time.  Such a slice stores no finished
// pointer in its data: each pointer slot holds either a rebase (the
// target's address, packed with the distance to the next slot of the same
// chain) or a bind (an index into the import table, whose entry names the
// symbol that dyld looks up in a library).  One chain runs through each
// page of a segment, from the page's start that the fixups' header gives.
//
// Reads the 64-bit pointer formats that linkers write for arm64 and x86_64
// programs (addresses, or offsets from the image's base); any other format,
// compressed symbol names or a fixups header that does not fit raises a
// machocheck::Fault (CheckedBytes.h) naming the fault, on construction or from `at`.
// Reads from the slice's bytes in memory only.
#ifndef CHAINEDFIXUPS_H
#define CHAINEDFIXUPS_H

#include <cstdint>
#include <string>

#include "CheckedBytes.h"
#include "MachOStructure.h"

namespace chained {

struct Pointer {
    enum Kind { Plain, Rebase, Bind };
    Kind kind = Plain;
    // Plain: the stored value; Rebase: the target's unslid address.
    uint64_t address = 0;
    // Bind: the imported symbol, as the import table spells it ("_name"),
    // and the addend the slot adds to its address.
    std::string symbol;
    int64_t addend = 0;
};

class Fixups {
public:
    // Raises a Fault when the slice has chained fixups whose header is
    // unreadable or of a kind not read here.
    explicit Fixups(const macho::structure::Slice& slice);

    // The pointer at virtual address `addr`, 8 bytes that the file holds:
    // Plain with the stored value when the slice has no chained fixups or
    // no chain passes `addr`.  Raises a Fault when the chain of its page
    // or the import it binds is broken, or `addr` is not in the file.
    Pointer at(uint64_t addr) const;

private:
    Pointer decode(uint64_t raw, uint16_t format) const;
    std::string importName(uint64_t ordinal, int64_t& addend) const;

    const macho::structure::Slice& slice;
    machocheck::Checked data;       // the fixups' own bytes; empty without them
    uint64_t base = 0;              // the image's address, of __TEXT
    uint32_t startsOffset = 0;
    uint32_t importsOffset = 0;
    uint32_t symbolsOffset = 0;
    uint32_t importsCount = 0;
    uint32_t importsFormat = 0;
};

} // namespace chained

#endif
