// A secure timestamp (RFC 3161) for an identity signature: the token that a
// time-stamping authority signs over the SHA-256 of the signer's signature
// value, which the signer adds as the unsigned attribute
// id-aa-timeStampToken, so that the signature stays valid after its
// certificate expires.
//
// `fetch` posts a request (that imprint, a fresh random nonce, certReq
// true, as application/timestamp-query) to `url`, http:// or https:// (the
// service's certificate checked against the system's trusted ones and the
// URL's host), through the proxy that http_proxy / https_proxy name unless
// no_proxy lists the host.  It waits at most `timeout`, in whole seconds
// rounded up, for the whole exchange, connecting included; a name lookup is
// the system's and not bounded by it.  It gives the TimeStampToken, a DER
// ContentInfo, only when the status is granted and the token names the
// imprint and the nonce that were asked.  Every other end is one line
// naming the URL: a malformed URL, a service that cannot be reached, a
// failed TLS handshake, no answer in time, an HTTP error, a reply longer
// than `maxReply`, a refusal with the authority's status and text, a reply
// that is not a time-stamp response or is for another request.  Nothing
// raises (Outcome.h).  The token's own signature is left to the verifier,
// which checks it against the authority's chain.
//
// `request` and `tokenOf` are the halves of `fetch` on either side of the
// exchange, for tests and fuzzing; `tokenOf`'s reasons are predicates of
// the authority ("refused the timestamp: ...") that `fetch` puts after
// "the time-stamping service <url>".
//
// The work is the platform's: OpenSSL's time-stamp, HTTP and TLS
// interfaces on Linux.  On macOS an identity is signed by the system's
// codesign, which asks for the timestamp itself, so each function there
// gives that as its reason.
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
