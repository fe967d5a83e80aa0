// A secure timestamp (RFC 3161) for an identity signature: the token that a
// time-stamping authority signs over the SHA-256 of the signer's signature
// value, which the signer adds as the unsigned attribute
// id-aa-timeStampToken, so that the signature stays valid after its
// certificate expires.
//
// `fetch` posts a request (the imprint, a fresh random nonce, certReq true,
// as application/timestamp-query) to `url`, http:// or https:// (checked
// against the system's trusted certificates), and waits at most `timeout`
// for the whole exchange, connecting included (a name lookup is the
// system's and not bounded by it).  The proxy that http_proxy or
// https_proxy names is used unless no_proxy lists the host.  It gives the
// TimeStampToken, a DER ContentInfo, only when the authority granted it and
// the token names the imprint and the nonce that were asked; every other
// end is one line naming the URL (unreachable, no answer in time, an HTTP
// error, a failed TLS handshake, a refusal with the authority's status
// text, a reply that is not a time-stamp response or is for something
// else, a malformed URL).  It never
// raises (Outcome.h), and the reply read is bounded by `maxReply`.
//
// `request` and `tokenOf` are the two halves of `fetch` around the
// exchange, for tests and fuzzing; `tokenOf`'s reasons are predicates of
// the authority ("refused the timestamp: ...") that `fetch` puts after its
// URL.
//
// This is the platform's: OpenSSL's time-stamp, HTTP and TLS interfaces on
// Linux.
// On macOS an identity is signed by the system's codesign, which asks for
// the timestamp itself, so each function there gives a reason instead.
#ifndef SIGNING_TIMESTAMP_H
#define SIGNING_TIMESTAMP_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "Outcome.h"

namespace signing::timestamp {

// A token carries the authority's certificate chain: a few kilobytes.
// A longer reply is refused rather than read.
constexpr std::size_t maxReply = 256 * 1024;

Outcome<std::string> fetch(const std::string& url, std::string_view signatureValue,
                           std::chrono::milliseconds timeout);

struct Request {
    std::string der;         // the TimeStampReq
    std::string imprint;     // SHA-256 of the signature value
    std::string nonce;       // the nonce's bytes, big-endian, unsigned
};

Outcome<Request> request(std::string_view signatureValue);
// The token of `reply` (a DER TimeStampResp) to `asked`.
Outcome<std::string> tokenOf(std::string_view reply, const Request& asked);

} // namespace signing::timestamp

#endif
