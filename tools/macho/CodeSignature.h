// Checks the code signature of one Mach-O slice the way the kernel does
// before it runs arm64 code: the signature's code directory must cover the
// slice up to the signature itself, page by page, and every page's SHA-256
// must match the bytes it covers.  Only the code directory is read; an
// ad-hoc (linker) signature has nothing else to check.
#ifndef CODESIGNATURE_H
#define CODESIGNATURE_H

#include <cstdint>
#include <string>

#include "MachOStructure.h"

namespace codesign {

struct Summary {
    std::string identifier;
    uint32_t pages = 0;
    uint32_t pageSize = 0;
    uint32_t flags = 0;         // of the code directory (codeDirectory::flag...)
};

// Raises a VtError whose raw message names the first fault found.
Summary verify(const macho::structure::Slice& slice);

} // namespace codesign

#endif
