// App Store Connect API keys made by the tests, and their tokens checked
// as Apple's service checks them: the ES256 signature verified by OpenSSL
// with the key's public half (the raw r||s turned back into DER), then the
// header and claims read.
#ifndef APIKEYCHECK_H
#define APIKEYCHECK_H

#include <cstdint>
#include <string>

namespace testsupport {

struct TestApiKey {
    std::string privatePem;   // PKCS#8, as a .p8 file holds it
    std::string publicPem;
};

// A new EC P-256 key; with `rsa`, an RSA key of the same PEM form, which
// is no API key.
TestApiKey makeApiKey(bool rsa = false);

// "" when `token` is signed by the key of `publicPem`, has the header
// {alg ES256, kid, typ JWT} and the claims {iss, iat, exp, aud}, with aud
// "appstoreconnect-v1", kid `keyId`, iss `issuer`, iat no later than
// `now`, exp after `now` and at most 20 minutes after iat; else what is
// wrong, in a few words.
std::string checkToken(const std::string& token, const std::string& publicPem,
                       const std::string& keyId, const std::string& issuer, std::int64_t now);

} // namespace testsupport

#endif
