// The SHA-256 of a stretch of a file, read a buffer at a time, so that a
// file of any size costs one buffer of memory.  A file that cannot be
// read, or that ends before the stretch does, fails naming it.
#ifndef NOTARY_FILEHASH_H
#define NOTARY_FILEHASH_H

#include <cstdint>
#include <string>

#include "Outcome.h"

namespace notary {

// Lower-case hex.
Outcome<std::string> sha256Hex(const std::string& path, std::uint64_t offset, std::uint64_t size);

} // namespace notary

#endif
