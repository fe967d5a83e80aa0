#include "ApiKeyCheck.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

std::string pemOf(EVP_PKEY* key, bool privatePart) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (privatePart) {
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(bio.get(), key);
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(n));
}

// base64url without padding decoded; throws on a character outside it.
std::string unbase64url(std::string text) {
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (c == '=' || c == '+' || c == '/') throw std::runtime_error("not base64url");
    }
    const std::size_t pad = (4 - text.size() % 4) % 4;
    if (pad == 3) throw std::runtime_error("not base64url");
    text.append(pad, '=');
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) throw std::runtime_error("not base64url");
    out.resize(std::size_t(n) - pad);
    return out;
}

bool verified(const std::string& signedPart, const std::string& raw, const std::string& publicPem) {
    if (raw.size() != 64) return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicPem.data(), int(publicPem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), &ECDSA_SIG_free);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool ok = key && derSize > 0 &&
                    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), der, std::size_t(derSize),
                                     reinterpret_cast<const unsigned char*>(signedPart.data()),
                                     signedPart.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace

TestApiKey makeApiKey(bool rsa) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("key generation failed");
    return {pemOf(key.get(), true), pemOf(key.get(), false)};
}

std::string checkToken(const std::string& token, const std::string& publicPem,
                       const std::string& keyId, const std::string& issuer, std::int64_t now) {
    const std::size_t dot1 = token.find('.');
    const std::size_t dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) {
        return "not three parts";
    }
    try {
        if (!verified(token.substr(0, dot2), unbase64url(token.substr(dot2 + 1)), publicPem)) {
            return "bad signature";
        }
        const auto header = nlohmann::json::parse(unbase64url(token.substr(0, dot1)));
        const auto claims = nlohmann::json::parse(unbase64url(token.substr(dot1 + 1, dot2 - dot1 - 1)));
        if (header != nlohmann::json{{"alg", "ES256"}, {"kid", keyId}, {"typ", "JWT"}}) {
            return "header " + header.dump();
        }
        if (claims.size() != 4 || claims.at("iss") != issuer || claims.at("aud") != "appstoreconnect-v1") {
            return "claims " + claims.dump();
        }
        const std::int64_t iat = claims.at("iat"), exp = claims.at("exp");
        if (iat > now || exp <= now || exp - iat > 20 * 60) return "times " + claims.dump();
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
    return "";
}

} // namespace testsupport
