// The request token of Apple's web services for an App Store Connect API
// key: a JSON Web Token signed with ES256 (ECDSA P-256 over SHA-256, the
// signature as the raw r and s, 32 bytes each), whose header names the
// key (`kid`) and whose claims are the issuer (`iss`), the time it was
// made (`iat`), its expiry (`exp`, at most 20 minutes later, which the
// service requires) and the audience "appstoreconnect-v1".
//
// The private key and the tokens are secrets: no message of this module
// holds either, and a key file that cannot be used is named by its path
// with the reason alone.  Faults come back as an Outcome.
#ifndef NOTARY_APITOKEN_H
#define NOTARY_APITOKEN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Outcome.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace notary {

// The longest a token lives, and the shorter lifetime this client gives
// its own, which leaves room for a clock a few minutes ahead of Apple's.
constexpr std::int64_t longestTokenLife = 20 * 60;
constexpr std::int64_t tokenLife = 15 * 60;
// A token with less than this left is made again before a request, so
// that it cannot expire while the request and its retries are under way.
constexpr std::int64_t tokenRenewal = 5 * 60;

extern const char* const tokenAudience;

// An API key: its id, its issuer (the team's UUID), its private key read
// from the `.p8` file App Store Connect gives (PKCS#8, PEM).
class ApiKey {
public:
    // Fails with "PATH: <reason>" when the file cannot be read or holds no
    // EC P-256 private key.
    static Outcome<ApiKey> load(const std::string& keyId, const std::string& issuer, const std::string& path);
    // The same from the PEM text itself; `shownAs` names it in errors.
    static Outcome<ApiKey> fromPem(const std::string& keyId, const std::string& issuer, const std::string& pem,
                          const std::string& shownAs);

    const std::string& keyId() const { return id; }
    const std::string& issuer() const { return iss; }
    // The token issued at `issuedAt` (seconds since 1970) for `life` seconds.
    Outcome<std::string> token(std::int64_t issuedAt, std::int64_t life = tokenLife) const;

private:
    ApiKey(std::string keyId, std::string issuer, std::shared_ptr<EVP_PKEY> key);

    std::string id, iss;
    std::shared_ptr<EVP_PKEY> key;
};

// The token for each request, made again when it has less than
// `tokenRenewal` left.
class TokenSource {
public:
    using Clock = std::function<std::int64_t()>;   // seconds since 1970
    explicit TokenSource(ApiKey key, Clock clock = systemClock);

    Outcome<std::string> token();

    static std::int64_t systemClock();

private:
    ApiKey key;
    Clock clock;
    std::string current;
    std::int64_t expires = 0;
};

// base64url without padding, as JSON Web Tokens write their parts.
std::string base64url(const std::string& bytes);

} // namespace notary

#endif
