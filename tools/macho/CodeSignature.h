// Checks the code signature of one Mach-O slice the way the kernel does
// before it runs arm64 code: the signature's code directory must cover the
// slice up to the signature itself, page by page, and every page's SHA-256
// must match the bytes it covers.  Only the code directory is read; an
// ad-hoc (linker) signature has nothing else to check.
#ifndef CODESIGNATURE_H
#define CODESIGNATURE_H

#include <cstdint>
#include <string>

#include "MachOImage.h"

namespace codesign {

struct Summary {
    std::string identifier;
    uint32_t pages = 0;
    uint32_t pageSize = 0;
    uint32_t flags = 0;         // of the code directory; 0x2 ad hoc, 0x20000 linker-signed
};

// Throws macho::MachOError naming the first fault found.
Summary verify(const macho::Slice& slice);

} // namespace codesign

#endif
