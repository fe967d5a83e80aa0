// The SHA-256 of a stretch of a file, read a buffer at a time, so that a
// file of any size costs one buffer of memory.  A file that cannot be
// read, or that ends before the stretch does, raises a VtError naming it.
#ifndef NOTARY_FILEHASH_H
#define NOTARY_FILEHASH_H

#include <cstdint>
#include <string>

namespace notary {

// Lower-case hex.
std::string sha256Hex(const std::string& path, std::uint64_t offset, std::uint64_t size);

} // namespace notary

#endif
