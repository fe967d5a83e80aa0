// The secure-timestamp client against a time-stamping authority on the
// loopback address, over http and https: a granted token verifies with
// `openssl ts -verify` against the authority's CA; each way a service can
// fail, and each reply that does not answer the request, is one line; a
// service that never answers is given up within the timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestScopes.h"
#include "TestSupport.h"
#include "TimestampService.h"
#include "codesign/Timestamp.h"

namespace {

// A TimeStampResp of status rejection whose PKIFreeText is `text` (DER,
// each part shorter than 128 bytes).
std::string rejection(const std::string& text) {
    const auto tlv = [](char tag, const std::string& content) {
        return std::string(1, tag) + char(content.size()) + content;
    };
    return tlv(0x30, tlv(0x30, std::string("\x02\x01\x02", 3) + tlv(0x30, tlv(0x0c, text))));
}

namespace ts = signing::timestamp;
using testsupport::TempDir;
using testsupport::TimestampService;
using Mode = TimestampService::Mode;

// A signature value as a signer has it: binary, NUL bytes included.
const std::string signatureValue = std::string("\x30\x82\x00\x01sig", 7) + std::string(250, '\xa5');

// Straight to the loopback service, whatever proxy the environment names,
// and `caFile` the only trusted certificates, for an https:// service.
std::map<std::string, std::optional<std::string>> loopbackEnv(const std::string& caFile,
                                                              const TempDir& emptyDir) {
    return {{"SSL_CERT_FILE", caFile}, {"SSL_CERT_DIR", emptyDir.path()},
            {"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
            {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt}};
}

TEST(TimestampFetch, GrantedTokenVerifiesAgainstTheAuthority) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TimestampService service(Mode::Grant, tls);
        TempDir dir("token");
        const testsupport::ScopedEnv env(loopbackEnv(service.caFile(), dir));
        const Outcome<std::string> token =
            ts::fetch(service.url(), signatureValue, std::chrono::seconds(20));
        ASSERT_TRUE(token) << token.problem();

        testsupport::writeFile(dir / "signature", signatureValue);
        testsupport::writeFile(dir / "token.der", *token);
        // -data hashes the signature value itself: the token's imprint is its
        // SHA-256, and the token is signed by the authority the CA issued.
        const std::string out = service.openssl({"ts", "-verify", "-data", dir / "signature", "-in",
                                                 dir / "token.der", "-token_in", "-CAfile",
                                                 service.caFile()});
        EXPECT_EQ(out, "Verification: OK\n");
        const std::string text =
            service.openssl({"ts", "-reply", "-in", dir / "token.der", "-token_in", "-text"});
        EXPECT_NE(text.find("Nonce: 0x"), std::string::npos) << text;
        EXPECT_NE(text.find("TSA: DirName:/CN=Test Timestamp Authority"), std::string::npos)
            << text;
    }
}

// A certificate that the trusted CA issued, but for another address, is
// refused like an untrusted one.
TEST(TimestampFetch, HttpsServiceMustBeCertifiedForTheUrlsHost) {
    TimestampService service(Mode::Grant, true, "127.0.0.2");
    TempDir dir("token");
    const testsupport::ScopedEnv env(loopbackEnv(service.caFile(), dir));
    const Outcome<std::string> token =
        ts::fetch(service.url(), signatureValue, std::chrono::seconds(20));
    EXPECT_FALSE(token);
    EXPECT_EQ(token.problem(), "the TLS connection to the time-stamping service " + service.url() +
                                   " failed (certificate verify failed)");
}

TEST(TimestampFetch, FailuresAreOneLineWithinTheTimeout) {
    const auto timeout = std::chrono::seconds(2);
    // Generous: the bound is what is checked, not the speed.
    const auto slack = std::chrono::seconds(20);
    struct Case {
        std::string name;
        std::optional<Mode> service;     // else `url`
        bool tls;                        // the service's
        std::string url;
        std::string expected;            // "URL" stands for the service's
    };
    const std::string unreachable = testsupport::unreachableUrl();
    // No certificate is trusted, the service's CA included.
    const TempDir none("trust");
    const testsupport::ScopedEnv env(loopbackEnv(none / "absent.pem", none));
    const std::vector<Case> cases = {
        {"rejection", Mode::Reject, false, "",
         "the time-stamping service URL refused the timestamp: rejection, badAlg (Message digest "
         "algorithm is not supported.)"},
        {"HTTP error", Mode::Http500, false, "",
         "the time-stamping service URL answered HTTP 500 Internal Server Error"},
        {"too long a reply", Mode::Oversized, false, "",
         "the time-stamping service URL answered with more than 256 KiB"},
        {"hang-up", Mode::HangUp, false, "",
         "the time-stamping service URL closed the connection without answering"},
        {"no answer", Mode::Stall, false, "", "no answer from URL within 2 s"},
        {"nothing listens", std::nullopt, false, unreachable,
         "the time-stamping service " + unreachable + " cannot be reached within 2 s"},
        {"other scheme", std::nullopt, false, "ftp://127.0.0.1/tsa",
         "the timestamp URL 'ftp://127.0.0.1/tsa' is not an http:// or https:// URL"},
        {"no host", std::nullopt, false, "http://",
         "the timestamp URL 'http://' is not an http:// or https:// URL"},
        {"no scheme", std::nullopt, false, "127.0.0.1/tsa",
         "the timestamp URL '127.0.0.1/tsa' is not an http:// or https:// URL"},
        {"untrusted https", Mode::Grant, true, "",
         "the TLS connection to the time-stamping service URL failed (certificate verify "
         "failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TimestampService> service;
        std::string url = c.url, expected = c.expected;
        if (c.service) {
            service.emplace(*c.service, c.tls);
            url = service->url();
            expected.replace(expected.find("URL"), 3, url);
        }
        const auto start = std::chrono::steady_clock::now();
        const Outcome<std::string> token = ts::fetch(url, signatureValue, timeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, timeout + slack);
        EXPECT_FALSE(token);
        EXPECT_EQ(token.problem(), expected);
    }
}

// tokenOf on replies that OpenSSL's authority gave to a real request, and
// on the same reply checked against what was not asked.
TEST(TimestampReply, TokenOnlyForTheRequestAsked) {
    TimestampService service;
    const Outcome<ts::Request> asked = ts::request(signatureValue);
    ASSERT_TRUE(asked) << asked.problem();
    const Outcome<ts::Request> again = ts::request(signatureValue);
    ASSERT_TRUE(again);
    EXPECT_EQ(asked->imprint, again->imprint);
    EXPECT_NE(asked->nonce, again->nonce);

    const std::string granted = service.reply(asked->der);
    const std::string rejected = service.reply(asked->der, true);
    // The same imprint asked without a nonce, as `openssl ts -query` asks.
    TempDir dir("query");
    std::string hex;
    for (const unsigned char c : asked->imprint) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    service.openssl({"ts", "-query", "-digest", hex, "-sha256", "-no_nonce", "-cert", "-out",
                     dir / "no-nonce.tsq"});
    const std::string noNonce = service.reply(testsupport::readFile(dir / "no-nonce.tsq"));

    const std::string notReply = "answered with something that is not a time-stamp reply";
    struct Case {
        std::string name;
        std::string reply;
        std::function<void(ts::Request&)> change;   // of what was asked
        std::string expected;                       // empty: the token
    };
    const std::vector<Case> cases = {
        {"granted", granted, nullptr, ""},
        {"other data", granted, [](ts::Request& r) { r.imprint[0] ^= 1; },
         "sent a token for other data than the signature"},
        {"other nonce", granted, [](ts::Request& r) { r.nonce.back() ^= 1; },
         "sent a token without the request's nonce"},
        {"no nonce", noNonce, nullptr, "sent a token without the request's nonce"},
        {"rejection", rejected, nullptr,
         "refused the timestamp: rejection, badAlg (Message digest algorithm is not supported.)"},
        {"a rejection whose text would steer the terminal", rejection("bad\n\x1b[2Jdigest"),
         nullptr, "refused the timestamp: rejection (bad\\n\\x1b[2Jdigest)"},
        {"cut short", granted.substr(0, granted.size() - 1), nullptr, notReply},
        {"trailing byte", granted + '\0', nullptr, notReply},
        {"empty", "", nullptr, notReply},
        {"the request itself", asked->der, nullptr, notReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::Request request = *asked;
        if (c.change) {
            c.change(request);
        }
        const Outcome<std::string> token = ts::tokenOf(c.reply, request);
        if (c.expected.empty()) {
            ASSERT_TRUE(token) << token.problem();
            EXPECT_EQ(*token, service.tokenOf(c.reply));
        } else {
            EXPECT_FALSE(token);
            EXPECT_EQ(token.problem(), c.expected);
        }
    }
}

} // namespace
