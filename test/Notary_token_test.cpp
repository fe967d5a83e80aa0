// The request token of an App Store Connect API key, verified as the
// service verifies it (OpenSSL's ECDSA verification of the raw r||s), made
// again before it runs out, and the key files it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ApiKeyCheck.h"
#include "notary/ApiToken.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

const std::string keyId = "2X9R4HXF34";
const std::string issuer = "57246542-96fe-1a63-e053-0824d011072a";

std::string loadError(const std::string& path) {
    const Outcome<notary::ApiKey> key = notary::ApiKey::load(keyId, issuer, path);
    return key ? "loaded" : key.problem();
}

TEST(NotaryToken, VerifiesWithTheKeysPublicHalfAndCarriesTheClaims) {
    TempDir dir("token");
    const testsupport::TestApiKey key = testsupport::makeApiKey();
    const testsupport::TestApiKey other = testsupport::makeApiKey();
    testsupport::writeFile(dir / "AuthKey.p8", key.privatePem);
    const notary::ApiKey apiKey = *notary::ApiKey::load(keyId, issuer, dir / "AuthKey.p8");
    const std::int64_t now = 1767225600;
    const std::string token = *apiKey.token(now);
    const struct {
        const char* name;
        std::string token, publicPem, issuer;
        std::int64_t at;
        const char* expected;
    } cases[] = {
        {"as made", token, key.publicPem, issuer, now, ""},
        {"just before expiry", token, key.publicPem, issuer, now + notary::tokenLife - 1, ""},
        {"expired", token, key.publicPem, issuer, now + notary::tokenLife,
         "times {\"aud\":\"appstoreconnect-v1\",\"exp\":1767226500,\"iat\":1767225600,"
         "\"iss\":\"57246542-96fe-1a63-e053-0824d011072a\"}"},
        {"another key's", token, other.publicPem, issuer, now, "bad signature"},
        {"one byte of the claims changed", token.substr(0, 40) + (token[40] == 'A' ? "B" : "A") +
             token.substr(41), key.publicPem, issuer, now, "bad signature"},
        {"longest life", *apiKey.token(now, notary::longestTokenLife), key.publicPem, issuer,
         now + notary::longestTokenLife - 1, ""},
        {"a life the service refuses", *apiKey.token(now, notary::longestTokenLife + 1), key.publicPem,
         issuer, now,
         "times {\"aud\":\"appstoreconnect-v1\",\"exp\":1767226801,\"iat\":1767225600,"
         "\"iss\":\"57246542-96fe-1a63-e053-0824d011072a\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, testsupport::checkToken(c.token, c.publicPem, keyId, c.issuer, c.at))
            << c.name;
    }
}

TEST(NotaryToken, MadeAgainWhenLessThanTheRenewalMarginIsLeft) {
    const notary::ApiKey apiKey =
        *notary::ApiKey::fromPem(keyId, issuer, testsupport::makeApiKey().privatePem, "key");
    std::int64_t now = 1767225600;
    notary::TokenSource source(apiKey, [&] { return now; });
    const std::string first = *source.token();
    const struct {
        std::int64_t at;
        bool renewed;
    } steps[] = {
        {1767225600, false},
        {1767225600 + notary::tokenLife - notary::tokenRenewal, false},
        {1767225600 + notary::tokenLife - notary::tokenRenewal + 1, true},
    };
    for (const auto& step : steps) {
        now = step.at;
        EXPECT_EQ(!step.renewed, *source.token() == first) << step.at;
    }
    const testsupport::TestApiKey key = testsupport::makeApiKey();
    notary::TokenSource fresh(*notary::ApiKey::fromPem(keyId, issuer, key.privatePem, "key"),
                              [&] { return now; });
    EXPECT_EQ("", testsupport::checkToken(*fresh.token(), key.publicPem, keyId, issuer, now + 1));
}

TEST(NotaryToken, AKeyFileThatHoldsNoApiKeyIsNamedWithoutItsContent) {
    TempDir dir("keys");
    const testsupport::TestApiKey rsa = testsupport::makeApiKey(true);
    testsupport::writeFile(dir / "rsa.p8", rsa.privatePem);
    testsupport::writeFile(dir / "garbage.p8", "-----BEGIN PRIVATE KEY-----\nnot a key\n");
    testsupport::writeFile(dir / "empty.p8", "");
    testsupport::writeFile(dir / "huge.p8", std::string(1 << 20, 'A'));
    testsupport::writeFile(dir / "public.p8", testsupport::makeApiKey().publicPem);
    const std::string notKey = ": is not an App Store Connect API key (an EC P-256 private key, PEM)";
    const struct {
        std::string path, expected;
    } cases[] = {
        {dir / "rsa.p8", dir / "rsa.p8" + notKey},
        {dir / "garbage.p8", dir / "garbage.p8" + notKey},
        {dir / "empty.p8", dir / "empty.p8" + notKey},
        {dir / "huge.p8", dir / "huge.p8" + notKey},
        {dir / "public.p8", dir / "public.p8" + notKey},
        {dir / "missing.p8", dir / "missing.p8: cannot be read: No such file or directory"},
        {dir.path(), dir.path() + ": is not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, loadError(c.path));
    }
    EXPECT_EQ(std::string::npos, loadError(dir / "rsa.p8").find("PRIVATE"));
}

} // namespace
