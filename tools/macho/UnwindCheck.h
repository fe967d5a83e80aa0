// Checks that a C++ binary's exception machinery survived the link, from
// the slice's unwind tables alone:
// - every function entry of __TEXT,__unwind_info that defers to DWARF
//   points into __TEXT,__eh_frame at a frame description entry (FDE) whose
//   first address is the entry's own function;
// - every personality routine the tables name, through the compact
//   personality array or through a CIE, is code of the binary itself, or
//   an imported symbol that dyld binds at load time (the pointers of a
//   binary linked with chained fixups are read as dyld leaves them);
// - every language-specific data area (LSDA) they name lies in
//   __TEXT,__gcc_except_tab, and there are personality routines and LSDAs
//   at all (a C++ binary that catches anything has both).
// A linker that drops or misplaces __eh_frame entries fails the first
// check: its binary aborts at the first exception instead of catching it.
#ifndef UNWINDCHECK_H
#define UNWINDCHECK_H

#include <cstdint>
#include <set>
#include <string>

#include "MachOStructure.h"
#include "Outcome.h"

namespace unwind {

struct Summary {
    uint32_t functions = 0;         // entries of __unwind_info
    uint32_t dwarf = 0;             // of them, those that defer to __eh_frame
    uint32_t withPersonality = 0;   // compact or DWARF
    uint32_t withLsda = 0;          // compact or DWARF
    std::set<std::string> importedPersonalities;   // their symbols
};

// The first fault found, one line, when there is one.
Outcome<Summary> verify(const macho::structure::Slice& slice);

} // namespace unwind

#endif
