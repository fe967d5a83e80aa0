#include "notary/SigV4.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "codesign/Digest.h"
#include "MachOFormat.h"

namespace notary::sigv4 {

namespace {

const char* const algorithm = "AWS4-HMAC-SHA256";

std::string sha256(const std::string& bytes) {
    return signing::digest::of(macho::codeDirectory::hashSha256, bytes);
}

// HMAC-SHA256 (RFC 2104) over the hasher the signer uses, which cannot
// fail, so that a signature is a plain value.
std::string hmac(const std::string& key, const std::string& data) {
    constexpr std::size_t block = 64;
    std::string padded = key.size() > block ? sha256(key) : key;
    padded.resize(block, '\0');
    std::string inner(padded), outer(padded);
    for (std::size_t i = 0; i < block; ++i) {
        inner[i] = char(inner[i] ^ 0x36);
        outer[i] = char(outer[i] ^ 0x5c);
    }
    return sha256(outer + sha256(inner + data));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Leading and trailing blanks dropped, inner runs of them made one space.
std::string trimmed(const std::string& value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> canonicalHeaders(const Request& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers) headers.emplace_back(lower(name), trimmed(value));
    std::sort(headers.begin(), headers.end());
    return headers;
}

std::string signedHeaders(const Request& request) {
    std::string out;
    for (const auto& header : canonicalHeaders(request)) {
        out += (out.empty() ? "" : ";") + header.first;
    }
    return out;
}

} // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

std::string canonicalRequest(const Request& request) {
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [name, value] : request.query) {
        query.emplace_back(uriEncode(name, false), uriEncode(value, false));
    }
    std::sort(query.begin(), query.end());
    std::string queryText;
    for (const auto& [name, value] : query) {
        queryText += (queryText.empty() ? "" : "&") + name + "=" + value;
    }
    std::string headerText;
    for (const auto& [name, value] : canonicalHeaders(request)) headerText += name + ":" + value + "\n";
    return request.method + "\n" + uriEncode(request.path.empty() ? "/" : request.path, true) + "\n" +
           queryText + "\n" + headerText + "\n" + signedHeaders(request) + "\n" + request.payloadHash;
}

std::string stringToSign(const std::string& amzDate, const Scope& scope,
                         const std::string& canonical) {
    return std::string(algorithm) + "\n" + amzDate + "\n" + scope.text() + "\n" + sha256Hex(canonical);
}

std::string signingKey(const std::string& secret, const Scope& scope) {
    return hmac(hmac(hmac(hmac("AWS4" + secret, scope.date), scope.region), scope.service),
                "aws4_request");
}

std::string signature(const Request& request, const std::string& amzDate, const Scope& scope,
                      const std::string& secret) {
    return signing::digest::hex(
        hmac(signingKey(secret, scope), stringToSign(amzDate, scope, canonicalRequest(request))));
}

std::string authorization(const Request& request, const std::string& amzDate, const Scope& scope,
                          const Credentials& credentials) {
    return std::string(algorithm) + " Credential=" + credentials.accessKeyId + "/" + scope.text() +
           ",SignedHeaders=" + signedHeaders(request) +
           ",Signature=" + signature(request, amzDate, scope, credentials.secretKey);
}

std::string sha256Hex(const std::string& bytes) {
    return signing::digest::hex(sha256(bytes));
}

std::string amzDate(long long seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

} // namespace notary::sigv4
