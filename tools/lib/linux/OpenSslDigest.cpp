// The hashes through OpenSSL's EVP interface.
#include "codesign/Digest.h"

#include <openssl/evp.h>

#include "MachOFormat.h"

namespace signing::digest {

struct Hasher::Engine {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Engine() { EVP_MD_CTX_free(context); }
};

namespace {
const EVP_MD* algorithm(std::uint8_t type) {
    switch (type) {
    case macho::codeDirectory::hashSha1: return EVP_sha1();
    case macho::codeDirectory::hashSha384: return EVP_sha384();
    default: return EVP_sha256();
    }
}
} // namespace

Hasher::Hasher(std::uint8_t type) : type(type), engine(new Engine) {
    EVP_DigestInit_ex(engine->context, algorithm(type), nullptr);
}

Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(engine->context, data, size);
}

std::string Hasher::finishFull() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(engine->context, out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

} // namespace signing::digest
