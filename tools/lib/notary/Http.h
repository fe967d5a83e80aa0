// HTTPS requests of the notary client, through libcurl: one connection
// reused while the server keeps it, the server's certificate always
// verified (against the trust store named by SSL_CERT_FILE, else by
// CURL_CA_BUNDLE, else the system's), and a proxy from the environment
// (https_proxy or HTTPS_PROXY, with NO_PROXY's exceptions), which libcurl
// applies to every request of every host alike.
//
// `send` retries with backoff a request that could not be made (no
// connection, a reset, a name not resolved for now, a stalled transfer)
// and one answered 5xx or 429 (after its Retry-After, when it gives one,
// up to a bound), or 2xx with a body its request takes for a failure; no
// other answer is retried.  It never raises for those:
// what it gives back says how the last attempt ended.  A body is sent from
// memory or streamed from a stretch of a file, read again from its start
// for each attempt; a HEAD's answer is its headers alone.  Secrets in
// headers are never part of an error.
#ifndef NOTARY_HTTP_H
#define NOTARY_HTTP_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Outcome.h"

namespace notary::http {

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;   // "Name: value"
    std::string body;
    std::string bodyFile;               // when set, the body is this file's bytes
    std::uint64_t bodyOffset = 0;       // from this one
    std::uint64_t bodySize = 0;         // this many of them
    // An answer 2xx that tells of a failure all the same (Amazon S3's to a
    // multipart upload's completion may), asked again as a 5xx is.
    std::function<bool(const Response&)> failedAfterAll;
};

struct Response {
    long status = 0;          // 0: no answer; `failure` says why
    std::string failure;      // libcurl's reason, for a message
    bool transient = false;   // no answer, and one may come when asked again
    std::string body;         // bounded by `maxBody`
    std::vector<std::pair<std::string, std::string>> headers;   // the answer's, names in lower case

    // The value of the header `name` (lower case); empty when there is none.
    std::string header(const std::string& name) const;
};

struct Retry {
    int attempts = 5;
    std::chrono::milliseconds firstPause{1000};   // doubled each time
    std::chrono::seconds longestPause{60};
};

// A response body larger than this is cut; none of the service's is near it.
constexpr std::size_t maxBody = 8 * 1024 * 1024;

class Client {
public:
    explicit Client(Retry retry = Retry());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // `headers` is called before each attempt, so that a token or a
    // signature that has a time in it is made for that attempt.  With
    // `once`, a single attempt: for a caller that asks again on its own.
    // It fails only where no request could be made at all (libcurl not set
    // up, the headers not made, the body's file not opened); a transport
    // failure or any status is a Response.
    using Headers = std::function<Outcome<std::vector<std::string>>()>;
    Outcome<Response> send(const Request& request, const Headers& headers = nullptr,
                           bool once = false);

private:
    Outcome<Response> attempt(const Request& request, const std::vector<std::string>& headers,
                     long& retryAfter);

    struct Handle;
    std::unique_ptr<Handle> handle;
    Retry retry;
};

// Whether an answer of `status` is worth asking again.
bool retried(long status);

// At most `limit` bytes of `body` for a one-line message: line breaks and
// other control bytes made spaces, "..." where it was cut.
std::string shown(const std::string& body, std::size_t limit = 300);

// What stands in a shown body for a value that is not to be shown.
extern const char* const hidden;

} // namespace notary::http

#endif
