// A time-stamping authority (RFC 3161) on the loopback address, for the
// tests of the timestamp client: it binds 127.0.0.1 on a port of the
// system's choosing and answers each HTTP POST in turn, as its mode says.
// The replies are OpenSSL's (`openssl ts -reply`), signed by an authority
// certificate (extendedKeyUsage critical timeStamping) that a CA made in
// a temporary folder issued; `caFile` is that CA, for `openssl ts -verify`.
// With `tls` the service speaks https, its server certificate (for the
// address `certifiedIp`) issued by the same CA.
#ifndef TIMESTAMPSERVICE_H
#define TIMESTAMPSERVICE_H

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace testsupport {

struct Peer;

class TimestampService {
public:
    enum class Mode {
        Grant,     // the reply to the request
        Reject,    // a reply with status rejection (SHA-256 is not among its digests)
        Http500,   // HTTP 500, no body
        Stall,     // reads the request, never answers, until the client hangs up
        HangUp,    // reads the request and closes the connection
        Oversized, // a 1 MiB body, far more than any reply
    };

    explicit TimestampService(Mode mode = Mode::Grant, bool tls = false,
                              const std::string& certifiedIp = "127.0.0.1");
    ~TimestampService();
    TimestampService(const TimestampService&) = delete;
    TimestampService& operator=(const TimestampService&) = delete;

    std::string url() const;
    std::string caFile() const { return dir / "ca.pem"; }
    // What `openssl ts -reply` answers to `query` (a DER TimeStampReq),
    // granting it or, with `reject`, refusing it as Mode::Reject does.
    std::string reply(const std::string& query, bool reject = false) const;
    // The token of a DER TimeStampResp, as `openssl ts -reply -token_out`
    // takes it out.
    std::string tokenOf(const std::string& reply) const;
    // Runs `openssl ARGS...` in the service's folder; its output, or a
    // test failure naming the command.
    std::string openssl(const std::vector<std::string>& args) const;

private:
    void serve();
    void answer(Peer& client);

    Mode mode;
    bool tls;
    SSL_CTX* serverContext = nullptr;
    TempDir dir;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    int port = 0;
    std::thread worker;
};

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing,
// which `port` receives.
int boundLoopback(int& port);

// An http:// URL on the loopback address where nothing listens.
std::string unreachableUrl();

} // namespace testsupport

#endif
