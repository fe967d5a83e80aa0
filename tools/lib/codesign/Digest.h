// The hashes of code signatures, by the code directory's hash type
// (macho::codeDirectory::hash...): SHA-1, SHA-256, SHA-256 cut to 20 bytes,
// SHA-384.  The hashing itself is the platform's (OpenSSL on Linux,
// CommonCrypto on macOS); this module names the types and cuts the
// truncated one.  Hashes are raw bytes in a std::string.
#ifndef SIGNING_DIGEST_H
#define SIGNING_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace signing::digest {

// The size of a hash of `type`; 0 for a type this module does not know.
std::size_t size(std::uint8_t type);
// "SHA-256", ..., "hash type <n>".
std::string name(std::uint8_t type);

// Hashes bytes fed in pieces.  `type` must be one that `size` knows.
class Hasher {
public:
    explicit Hasher(std::uint8_t type);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const void* data, std::size_t size);
    // The hash of everything fed, `size(type)` bytes; the hasher is spent.
    std::string finish();

private:
    struct Engine;                  // the platform's state
    std::string finishFull();       // the whole hash, before any cut
    std::uint8_t type;
    std::unique_ptr<Engine> engine;
};

std::string of(std::uint8_t type, std::string_view bytes);
// Lower-case hexadecimal, as cdhashes are written.
std::string hex(std::string_view bytes);

} // namespace signing::digest

#endif
