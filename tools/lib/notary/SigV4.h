// AWS Signature Version 4 of an HTTP request, as Amazon S3 takes it in
// the Authorization header: the canonical request (method, URI-encoded
// path, sorted query, lower-case sorted headers with trimmed values, the
// signed header list, the payload's SHA-256), the string to sign over the
// credential scope DATE/REGION/SERVICE/aws4_request, and its HMAC-SHA256
// under the key derived from the secret through the date, region and
// service.  The HMACs are OpenSSL's.
//
// The secret never leaves this module but as the signature.
#ifndef NOTARY_SIGV4_H
#define NOTARY_SIGV4_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notary::sigv4 {

struct Credentials {
    std::string accessKeyId, secretKey;
    std::string sessionToken;   // temporary credentials' own; empty: none
};

struct Request {
    std::string method;
    std::string path;   // as sent, not yet encoded ("/test$file.text")
    std::vector<std::pair<std::string, std::string>> query;     // not yet encoded
    std::vector<std::pair<std::string, std::string>> headers;   // each one signed
    std::string payloadHash;    // lower-case hex SHA-256, or "UNSIGNED-PAYLOAD"
};

struct Scope {
    std::string date;   // YYYYMMDD
    std::string region, service;
    std::string text() const { return date + "/" + region + "/" + service + "/aws4_request"; }
};

// RFC 3986's unreserved characters kept, every other byte %XX (upper
// case); '/' kept when `keepSlash` (a path).
std::string uriEncode(std::string_view text, bool keepSlash);

std::string canonicalRequest(const Request& request);
// `amzDate` is the request's x-amz-date, YYYYMMDD'T'HHMMSS'Z'.
std::string stringToSign(const std::string& amzDate, const Scope& scope,
                         const std::string& canonical);
// The derived key, raw bytes.
std::string signingKey(const std::string& secret, const Scope& scope);
// Lower-case hex.
std::string signature(const Request& request, const std::string& amzDate, const Scope& scope,
                      const std::string& secret);
// The Authorization header's value.
std::string authorization(const Request& request, const std::string& amzDate, const Scope& scope,
                          const Credentials& credentials);

// A payload hash: the lower-case hex SHA-256 of `bytes`.
std::string sha256Hex(const std::string& bytes);

// x-amz-date's form of a time (seconds since 1970, UTC).
std::string amzDate(long long seconds);

} // namespace notary::sigv4

#endif
