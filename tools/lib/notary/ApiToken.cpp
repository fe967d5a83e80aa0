#include "notary/ApiToken.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "FileBytes.h"

namespace notary {

const char* const tokenAudience = "appstoreconnect-v1";

namespace {

// Of the EC key, each of r and s in the token's signature.
constexpr std::size_t es256Half = 32;
// A .p8 key file is a few hundred bytes; anything far larger is no key.
constexpr std::uint64_t keyFileLimit = 64 * 1024;

const char* const notAKey = "is not an App Store Connect API key (an EC P-256 private key, PEM)";

} // namespace

std::string base64url(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(std::size_t(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

ApiKey::ApiKey(std::string keyId, std::string issuer, std::shared_ptr<EVP_PKEY> key)
    : id(std::move(keyId)), iss(std::move(issuer)), key(std::move(key)) {}

Outcome<ApiKey> ApiKey::load(const std::string& keyId, const std::string& issuer,
                             const std::string& path) {
    const Outcome<std::string> pem = FileBytes::readBounded(path, keyFileLimit, notAKey);
    if (!pem) return Outcome<ApiKey>::failure(path + ": " + pem.problem());
    return fromPem(keyId, issuer, *pem, path);
}

Outcome<ApiKey> ApiKey::fromPem(const std::string& keyId, const std::string& issuer, const std::string& pem,
                       const std::string& shownAs) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    // No password callback: a key under a password is not what App Store
    // Connect hands out, and it must not wait for one on a terminal.
    static pem_password_cb* const noPassword = [](char*, int, int, void*) { return 0; };
    std::shared_ptr<EVP_PKEY> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr,
        &EVP_PKEY_free);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_bits(key.get()) != 256) {
        return Outcome<ApiKey>::failure(shownAs + ": " + notAKey);
    }
    return ApiKey(keyId, issuer, std::move(key));
}

Outcome<std::string> ApiKey::token(std::int64_t issuedAt, std::int64_t life) const {
    const auto cannotSign = [] {
        return Outcome<std::string>::failure("the API key cannot sign a request token");
    };
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", id}, {"typ", "JWT"}};
    const nlohmann::json claims = {
        {"iss", iss}, {"iat", issuedAt}, {"exp", issuedAt + life}, {"aud", tokenAudience}};
    const std::string signedPart = base64url(header.dump()) + "." + base64url(claims.dump());

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t derSize = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derSize,
                       reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) != 1) {
        return cannotSign();
    }
    std::string der(derSize, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&der[0]), &derSize,
                       reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) != 1) {
        return cannotSign();
    }
    // OpenSSL gives the DER form (a SEQUENCE of two INTEGERs); a token
    // carries r and s as fixed-size big-endian numbers.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &at, long(derSize)), &ECDSA_SIG_free);
    std::string raw(2 * es256Half, '\0');
    if (!sig ||
        BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(&raw[0]),
                     int(es256Half)) != int(es256Half) ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()),
                     reinterpret_cast<unsigned char*>(&raw[es256Half]), int(es256Half)) !=
            int(es256Half)) {
        return cannotSign();
    }
    return signedPart + "." + base64url(raw);
}

TokenSource::TokenSource(ApiKey key, Clock clock) : key(std::move(key)), clock(std::move(clock)) {}

Outcome<std::string> TokenSource::token() {
    const std::int64_t now = clock();
    if (current.empty() || expires - now < tokenRenewal) {
        Outcome<std::string> fresh = key.token(now);
        if (!fresh) return fresh;
        current = std::move(*fresh);
        expires = now + tokenLife;
    }
    return current;
}

std::int64_t TokenSource::systemClock() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace notary
