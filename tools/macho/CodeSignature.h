// Checks the code signature of one Mach-O slice the way the kernel does
// before it runs arm64 code: the signature's code directory must cover the
// slice up to the signature itself, page by page, and every page's SHA-256
// must match the bytes it covers.  Only the code directory is read; an
// ad-hoc (linker) signature has nothing else to check.
//
// This is the CI's second opinion on every signature the signer writes,
// and deliberately shares no code with the signature model that the signer
// and the check tool use (codesign/Blobs.h, SliceSignature.h): it finds the
// code directory in the superblob's index and reads its fields on its own,
// by the kernel's rules rather than by the model's, so that a fault in how
// the model lays out or reads a blob cannot confirm itself in the tests
// that sign a file and then verify it.  Only the Mach-O structure reader
// (MachOStructure.h) and the platform's hashes are shared.
//
// Never raises (Outcome.h): the first fault found, one line.
#ifndef CODESIGNATURE_H
#define CODESIGNATURE_H

#include <cstdint>
#include <string>

#include "MachOStructure.h"
#include "Outcome.h"

namespace codesign {

struct Summary {
    std::string identifier;
    uint32_t pages = 0;
    uint32_t pageSize = 0;
    uint32_t flags = 0;         // of the code directory (codeDirectory::flag...)
};

Outcome<Summary> verify(const macho::structure::Slice& slice);

} // namespace codesign

#endif
