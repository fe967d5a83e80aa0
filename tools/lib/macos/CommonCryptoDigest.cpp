// The hashes through CommonCrypto, which every macOS carries in libSystem.
#include "codesign/Digest.h"

#include <CommonCrypto/CommonDigest.h>

#include "MachOFormat.h"

namespace signing::digest {

struct Hasher::Engine {
    CC_SHA1_CTX sha1;
    CC_SHA256_CTX sha256;
    CC_SHA512_CTX sha384;           // CommonCrypto's SHA-384 keeps SHA-512's state
};

Hasher::Hasher(std::uint8_t type) : type(type), engine(new Engine) {
    switch (type) {
    case macho::codeDirectory::hashSha1: CC_SHA1_Init(&engine->sha1); break;
    case macho::codeDirectory::hashSha384: CC_SHA384_Init(&engine->sha384); break;
    default: CC_SHA256_Init(&engine->sha256); break;
    }
}

Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // CommonCrypto takes 32-bit lengths.
    const std::size_t step = std::size_t(1) << 30;
    while (size > 0) {
        const auto n = static_cast<CC_LONG>(size < step ? size : step);
        switch (type) {
        case macho::codeDirectory::hashSha1: CC_SHA1_Update(&engine->sha1, p, n); break;
        case macho::codeDirectory::hashSha384: CC_SHA384_Update(&engine->sha384, p, n); break;
        default: CC_SHA256_Update(&engine->sha256, p, n); break;
        }
        p += n;
        size -= n;
    }
}

std::string Hasher::finishFull() {
    unsigned char out[CC_SHA384_DIGEST_LENGTH];
    std::size_t length = CC_SHA256_DIGEST_LENGTH;
    switch (type) {
    case macho::codeDirectory::hashSha1:
        CC_SHA1_Final(out, &engine->sha1);
        length = CC_SHA1_DIGEST_LENGTH;
        break;
    case macho::codeDirectory::hashSha384:
        CC_SHA384_Final(out, &engine->sha384);
        length = CC_SHA384_DIGEST_LENGTH;
        break;
    default: CC_SHA256_Final(out, &engine->sha256); break;
    }
    return std::string(reinterpret_cast<const char*>(out), length);
}

} // namespace signing::digest
