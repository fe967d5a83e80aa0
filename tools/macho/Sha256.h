// SHA-256 of a byte range, the hash of the code signature's page slots.
#ifndef SHA256_H
#define SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace sha256 {

using Digest = std::array<uint8_t, 32>;

Digest of(const uint8_t* data, size_t size);

} // namespace sha256

#endif
