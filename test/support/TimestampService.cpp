#include "TimestampService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// A request larger than this is not a time-stamp query.
constexpr std::size_t maxRequest = 64 * 1024;
// How long a client may take to send its request before it is dropped.
constexpr int requestWaitMs = 10000;

void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The extensions of the CA and of the authority, and two authorities in
// one file: one that grants SHA-256 imprints and one that knows none.
std::string config(const TempDir& dir, const std::string& certifiedIp) {
    std::string tsa = "serial = " + (dir / "serial") + "\n" +
                      "crypto_device = builtin\n"
                      "signer_cert = " + (dir / "tsa.pem") + "\n" +
                      "certs = " + (dir / "ca.pem") + "\n" +
                      "signer_key = " + (dir / "tsa.key") + "\n" +
                      "signer_digest = sha256\n"
                      "default_policy = 1.3.6.1.4.1.55555.1\n"
                      "accuracy = secs:1\n"
                      "ordering = no\n"
                      "tsa_name = yes\n"
                      "ess_cert_id_chain = no\n"
                      "ess_cert_id_alg = sha256\n";
    return "[ ca_ext ]\n"
           "basicConstraints = critical,CA:true\n"
           "keyUsage = critical,keyCertSign,cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[ tsa_ext ]\n"
           "basicConstraints = critical,CA:false\n"
           "keyUsage = critical,digitalSignature\n"
           "extendedKeyUsage = critical,timeStamping\n"
           "subjectKeyIdentifier = hash\n"
           "authorityKeyIdentifier = keyid\n"
           "[ server_ext ]\n"
           "basicConstraints = critical,CA:false\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = IP:" + certifiedIp + "\n"
           "[ grant ]\n" + tsa + "digests = sha256, sha384\n"
           "[ reject ]\n" + tsa + "digests = sha384\n";
}

} // namespace

// One client's connection, plain or TLS.
struct Peer {
    int fd;
    SSL* ssl = nullptr;

    ssize_t read(char* to, std::size_t size) {
        return ssl ? SSL_read(ssl, to, int(size)) : recv(fd, to, size, 0);
    }
    void write(const std::string& bytes);
};

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing.
int boundLoopback(int& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        fail("a loopback port");
    }
    port = ntohs(addr.sin_port);
    return s;
}

namespace {

bool waitReadable(int fd, int stop, int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    return poll(fds, 2, ms) > 0 && !(fds[1].revents & POLLIN) && fds[0].revents;
}

bool waitReadable(Peer& peer, int stop, int ms) {
    return (peer.ssl && SSL_pending(peer.ssl) > 0) || waitReadable(peer.fd, stop, ms);
}

// The body of one HTTP request, read up to its Content-Length; empty when
// the client sends none in time.
std::string readRequest(Peer& client, int stop) {
    std::string in;
    std::size_t headerEnd = std::string::npos, length = 0;
    char chunk[4096];
    while (in.size() < maxRequest && waitReadable(client, stop, requestWaitMs)) {
        const ssize_t n = client.read(chunk, sizeof chunk);
        if (n <= 0) {
            return "";
        }
        in.append(chunk, std::size_t(n));
        if (headerEnd == std::string::npos &&
            (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::string head = in.substr(0, headerEnd);
            for (char& c : head) {
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
            const std::size_t at = head.find("content-length:");
            length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
            headerEnd += 4;
        }
        if (headerEnd != std::string::npos && in.size() >= headerEnd + length) {
            return in.substr(headerEnd, length);
        }
    }
    return "";
}

} // namespace

void Peer::write(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ssl ? SSL_write(ssl, bytes.data() + at, int(bytes.size() - at))
                              : send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        at += std::size_t(n);
    }
}

TimestampService::TimestampService(Mode mode, bool tls, const std::string& certifiedIp)
    : mode(mode), tls(tls), dir("tsa") {
    writeFile(dir / "openssl.cnf", config(dir, certifiedIp));
    writeFile(dir / "serial", "01\n");
    const std::string cnf = dir / "openssl.cnf";
    // <name>.key and <name>.pem: a P-256 key and its certificate, the CA's
    // self-signed, the others issued by it.
    int serial = 1;
    const auto certify = [&](const std::string& name, const std::string& subject,
                             const std::string& extensions) {
        const bool ca = name == "ca";
        std::vector<std::string> args = {"req", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-256", "-nodes", "-config", cnf,
                                         "-subj", subject, "-keyout", dir / (name + ".key")};
        if (ca) {
            args.insert(args.end(), {"-x509", "-extensions", extensions, "-days", "2", "-out",
                                     dir / "ca.pem"});
        } else {
            args.insert(args.end(), {"-new", "-out", dir / (name + ".csr")});
        }
        openssl(args);
        if (!ca) {
            openssl({"x509", "-req", "-in", dir / (name + ".csr"), "-CA", dir / "ca.pem",
                     "-CAkey", dir / "ca.key", "-set_serial", std::to_string(++serial), "-days",
                     "2", "-extfile", cnf, "-extensions", extensions, "-out",
                     dir / (name + ".pem")});
        }
    };
    certify("ca", "/CN=Test Timestamp CA", "ca_ext");
    certify("tsa", "/CN=Test Timestamp Authority", "tsa_ext");
    if (tls) {
        certify("server", "/CN=" + certifiedIp, "server_ext");
        serverContext = SSL_CTX_new(TLS_server_method());
        if (!serverContext ||
            SSL_CTX_use_certificate_file(serverContext, (dir / "server.pem").c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(serverContext, (dir / "server.key").c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the loopback time-stamping service has no TLS");
        }
    }

    listener = boundLoopback(port);
    if (listen(listener, 8) != 0 || pipe2(stopPipe, O_CLOEXEC) != 0) {
        fail("the loopback time-stamping service");
    }
    worker = std::thread([this] { serve(); });
}

TimestampService::~TimestampService() {
    if (write(stopPipe[1], "x", 1) != 1) {
        // The worker then ends at the next client's time limit.
    }
    worker.join();
    close(listener);
    close(stopPipe[0]);
    close(stopPipe[1]);
    SSL_CTX_free(serverContext);
}

std::string TimestampService::url() const {
    return (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "/tsa";
}

std::string TimestampService::openssl(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.cwd = dir.path();
    options.timeoutSeconds = 60;
    const ProcessResult r = runProcess("/usr/bin/openssl", args, options);
    if (r.status != 0) {
        std::string command = "openssl";
        for (const std::string& a : args) {
            command += " " + a;
        }
        throw std::runtime_error(command + " failed (" + std::to_string(r.status) + "): " + r.err);
    }
    return r.out;
}

std::string TimestampService::reply(const std::string& query, bool reject) const {
    TempDir work("tsq");
    writeFile(work / "query.tsq", query);
    openssl({"ts", "-reply", "-config", dir / "openssl.cnf", "-section",
             reject ? "reject" : "grant", "-queryfile", work / "query.tsq", "-out",
             work / "reply.tsr"});
    return readFile(work / "reply.tsr");
}

std::string TimestampService::tokenOf(const std::string& reply) const {
    TempDir work("tsr");
    writeFile(work / "reply.tsr", reply);
    openssl({"ts", "-reply", "-in", work / "reply.tsr", "-token_out", "-out",
             work / "token.der"});
    return readFile(work / "token.der");
}

void TimestampService::serve() {
    // SSL_write to a client that hung up must not end the tests: the signal
    // is blocked in this thread alone, so the tests' other processes keep
    // their own.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // A client that stops half-way through the handshake is dropped.
            const timeval limit{requestWaitMs / 1000, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            Peer peer{client};
            if (serverContext) {
                peer.ssl = SSL_new(serverContext);
                if (!peer.ssl || SSL_set_fd(peer.ssl, client) != 1 || SSL_accept(peer.ssl) != 1) {
                    SSL_free(peer.ssl);
                    close(client);
                    continue;
                }
            }
            answer(peer);
            if (peer.ssl) {
                SSL_shutdown(peer.ssl);
                SSL_free(peer.ssl);
            }
            close(client);
        }
    }
}

void TimestampService::answer(Peer& client) {
    const std::string query = readRequest(client, stopPipe[0]);
    if (query.empty()) {
        return;
    }
    switch (mode) {
    case Mode::Stall: {
        // Until the client gives up (its end closes) or the service stops.
        char byte;
        while (waitReadable(client, stopPipe[0], -1) && client.read(&byte, 1) > 0) {
        }
        return;
    }
    case Mode::HangUp: return;
    case Mode::Oversized: {
        const std::string body(1024 * 1024, '\0');
        client.write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                        "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        return;
    }
    case Mode::Http500:
        client.write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
        return;
    case Mode::Grant:
    case Mode::Reject: {
        std::string body;
        try {
            body = reply(query, mode == Mode::Reject);
        } catch (const std::exception&) {
            client.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                            "Connection: close\r\n\r\n");
            return;
        }
        client.write("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                        "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        return;
    }
    }
}

std::string unreachableUrl() {
    int port = 0;
    // Bound and let go: nothing listens there.
    close(boundLoopback(port));
    return "http://127.0.0.1:" + std::to_string(port) + "/tsa";
}

} // namespace testsupport
