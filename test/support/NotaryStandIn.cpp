#include "NotaryStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "MachOFormat.h"
#include "notary/SigV4.h"
#include "TimestampService.h"
#include "codesign/Digest.h"

namespace testsupport {

const char* const NotaryStandIn::keyId = "2X9R4HXF34";
const char* const NotaryStandIn::issuer = "57246542-96fe-1a63-e053-0824d011072a";
const char* const NotaryStandIn::submissionId = "2efe2717-52ef-43a5-96dc-0797e4ca1041";
const char* const NotaryStandIn::ticket = "s8ch a stapled ticket of the stand-in\n";

namespace {

using nlohmann::json;

// A client that sends nothing for this long is dropped.
constexpr int idleMs = 10000;
constexpr std::size_t maxHead = 64 * 1024;
constexpr std::size_t maxBody = std::size_t(1) << 30;

const char* const bucket = "notary-submissions-prod";
const char* const object = "prod/AQAAAABlHv3gKOAtTl6aBfkmuzmEb5xRnQ-_app.zip";
const char* const accessKeyId = "ASIAEXAMPLEACCESSKEY";
const char* const secret = "stand-in/secret+key";
const char* const sessionToken = "stand-in session token";
// With bytes a query must encode ('+' read as a space when it is not).
const char* const uploadId = "VXBsb2FkIElE+of/the.stand-in=";
// Amazon S3's smallest part but the last.
constexpr std::size_t smallestPart = 5 * 1024 * 1024;
const char* const s3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";
const std::string ticketPath =
    "/database/1/com.apple.gk.ticket-delivery/production/public/records/lookup";

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                           reinterpret_cast<const unsigned char*>(bytes.data()),
                                           int(bytes.size()))));
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Whether `fd` has bytes before `ms` and before `stop` is written.
bool readable(int fd, int stop, int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    return poll(fds, 2, ms) > 0 && !(fds[1].revents & POLLIN) && fds[0].revents;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string sha256Hex(const std::string& bytes) {
    return signing::digest::hex(signing::digest::of(macho::codeDirectory::hashSha256, bytes));
}

// A target's query as Amazon S3 reads it: NAME[=VALUE] pairs, '+' a space.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) return out;
    std::string query = target.substr(mark + 1);
    for (char& c : query) {
        if (c == '+') c = ' ';
    }
    for (std::size_t at = 0; at < query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        out.emplace_back(percentDecoded(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : percentDecoded(pair.substr(eq + 1)));
        at = end + 1;
    }
    return out;
}

std::string queryValue(const std::vector<std::pair<std::string, std::string>>& query, const std::string& name,
                       bool& present) {
    for (const auto& [key, value] : query) {
        if (key == name) {
            present = true;
            return value;
        }
    }
    present = false;
    return "";
}

// The text of each <NAME> element in `xml`, in order, &quot; and &amp; resolved.
std::vector<std::string> elements(const std::string& xml, const std::string& name) {
    std::vector<std::string> out;
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    for (std::size_t at = 0; (at = xml.find(open, at)) != std::string::npos;) {
        const std::size_t end = xml.find(close, at);
        if (end == std::string::npos) break;
        std::string text = xml.substr(at + open.size(), end - at - open.size());
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&amp;", "&"}}) {
            for (std::size_t e; (e = text.find(entity)) != std::string::npos;) text.replace(e, entity.size(), c);
        }
        out.push_back(text);
        at = end + close.size();
    }
    return out;
}

} // namespace

// One accepted connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    int stop = -1;

    ssize_t read(char* to, std::size_t size) {
        if (!(ssl && SSL_pending(ssl) > 0) && !readable(fd, stop, idleMs)) return -1;
        return ssl ? SSL_read(ssl, to, int(size)) : recv(fd, to, size, 0);
    }
    bool write(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ssl ? SSL_write(ssl, bytes.data() + at, int(bytes.size() - at))
                                  : send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += std::size_t(n);
        }
        return true;
    }
};

struct HttpRequest {
    std::string method, target, path;   // path: target without its query
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

namespace {

// The head of a request; false when the client sent none.
bool readHead(Connection& c, HttpRequest& request, std::string& rest) {
    std::string in;
    char chunk[16384];
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = in.size() < maxHead ? c.read(chunk, sizeof chunk) : -1;
        if (n <= 0) return false;
        in.append(chunk, std::size_t(n));
    }
    rest = in.substr(end + 4);
    std::size_t at = in.find("\r\n");
    const std::string line = in.substr(0, at);
    const std::size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    while (at < end) {
        const std::size_t next = in.find("\r\n", at + 2);
        const std::string h = in.substr(at + 2, next - at - 2);
        const std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < h.size() && h[v] == ' ') ++v;
            request.headers[lower(h.substr(0, colon))] = h.substr(v);
        }
        at = next;
    }
    return true;
}

// The body, up to Content-Length, or up to `cutAt` bytes when that is
// smaller; false when the client stopped first.
bool readBody(Connection& c, HttpRequest& request, std::string rest, std::size_t cutAt = maxBody) {
    const std::string length = request.header("content-length");
    const std::size_t want = std::min<std::size_t>(length.empty() ? 0 : std::stoull(length), cutAt);
    request.body = std::move(rest);
    char chunk[65536];
    while (request.body.size() < want) {
        const ssize_t n = c.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        request.body.append(chunk, std::size_t(n));
    }
    request.body.resize(std::min(request.body.size(), want));
    return true;
}

std::string reason(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    default: return "Internal Server Error";
    }
}

// `extra`: further header lines, each ending in CRLF.
void respond(Connection& c, long status, const std::string& body,
             const std::string& type = "application/json", const std::string& extra = "") {
    c.write("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
            "Connection: close\r\n\r\n" + body);
}

std::string errors(long status, const std::string& code, const std::string& detail) {
    return json{{"errors", json::array({json{{"status", std::to_string(status)},
                                             {"code", code},
                                             {"title", detail},
                                             {"detail", detail}}})}}
        .dump();
}

} // namespace

// A listener on 127.0.0.1 that hands each connection, one at a time, to
// its handler, over TLS when it has a context.
struct NotaryStandIn::Listener {
    int fd = -1, port = 0;
    int stopPipe[2] = {-1, -1};
    SSL_CTX* tls = nullptr;
    std::function<void(Connection&)> handle;
    std::thread worker;

    Listener(SSL_CTX* tls, std::function<void(Connection&)> handle) : tls(tls), handle(std::move(handle)) {
        fd = boundLoopback(port);
        if (listen(fd, 16) != 0 || pipe2(stopPipe, O_CLOEXEC) != 0) fail("a loopback listener");
        worker = std::thread([this] { serve(); });
    }
    ~Listener() {
        if (::write(stopPipe[1], "x", 1) != 1) {
            // The worker ends at its client's idle limit.
        }
        worker.join();
        close(fd);
        close(stopPipe[0]);
        close(stopPipe[1]);
    }

    void serve() {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (readable(fd, stopPipe[0], -1)) {
            const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Connection c{client, nullptr, stopPipe[0]};
            if (tls) {
                c.ssl = SSL_new(tls);
                const timeval limit{idleMs / 1000, 0};
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                if (!c.ssl || SSL_set_fd(c.ssl, client) != 1 || SSL_accept(c.ssl) != 1) {
                    SSL_free(c.ssl);
                    close(client);
                    continue;
                }
            }
            try {
                handle(c);
            } catch (const std::exception&) {
                // A request the stand-in cannot read is dropped with its connection.
            }
            if (c.ssl) {
                SSL_shutdown(c.ssl);
                SSL_free(c.ssl);
            }
            close(client);
        }
    }
};

struct NotaryStandIn::State {
    Script script;
    mutable std::mutex lock;
    std::vector<std::string> log;
    int apiRequests = 0, looks = 0, uploads = 0, ticketLookups = 0;
    std::string declaredSha, declaredName, received;
    // The multipart upload under way: its parts and their ETags by number.
    bool started = false;
    std::map<int, std::string> parts, etags;
    std::map<int, int> partSendings;
    bool completionFailed = false, completionLost = false;
    bool stored = false;   // an object at the name, its bytes `received`
    SSL_CTX* tls = nullptr;
    std::string logUrl;

    // The target with its query when `query`.
    void record(const HttpRequest& request, long status, bool query = false) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back(request.method + " " + (query ? request.target : request.path) + " " +
                      std::to_string(status));
    }
};

namespace {

// One request to the bucket: its Signature Version 4 checked, then the
// single PUT of the object, or a step of a multipart upload of it.
void serveS3(NotaryStandIn::State& st, Connection& c) {
    HttpRequest request;
    std::string rest;
    if (!readHead(c, request, rest)) return;
    const auto query = queryOf(request.target);
    bool isPart = false, hasUpload = false, isStart = false;
    const std::string partText = queryValue(query, "partNumber", isPart);
    const std::string upload = queryValue(query, "uploadId", hasUpload);
    queryValue(query, "uploads", isStart);
    const int partNumber = isPart ? std::atoi(partText.c_str()) : 0;
    bool cut, fail;
    {
        std::lock_guard<std::mutex> hold(st.lock);
        const bool single = request.method == "PUT" && query.empty();
        cut = (single && st.script.resetFirstUpload && st.uploads++ == 0) ||
              (isPart && partNumber == st.script.resetPart && st.partSendings[partNumber] == 0);
        if (isPart) ++st.partSendings[partNumber];
        fail = isPart && partNumber == st.script.failPart;
    }
    if (cut) {
        // Half the body, then the connection goes.
        readBody(c, request, rest, std::stoull("0" + request.header("content-length")) / 2);
        st.record(request, 0, true);
        return;
    }
    if (!readBody(c, request, rest)) return;
    const auto answer = [&](long status, const std::string& xml, const std::string& extra = "") {
        st.record(request, status, true);
        respond(c, status, xml.empty() ? "" : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml,
                "application/xml", extra);
    };
    const auto refuse = [&](long status, const std::string& code) {
        answer(status, "<Error><Code>" + code + "</Code></Error>");
    };
    const auto noSuchUpload = [&] {
        answer(404, "<Error><Code>NoSuchUpload</Code><Message>The specified multipart upload does not "
                    "exist.</Message><UploadId>" + upload + "</UploadId></Error>");
    };
    const auto result = [&](const std::string& name, const std::string& inner) {
        return "<" + name + " xmlns=\"" + s3Namespace + "\">" + inner + "</" + name + ">";
    };
    const auto where = [&] {
        return "<Bucket>" + std::string(bucket) + "</Bucket><Key>" + object + "</Key>";
    };
    const auto verb = [&](const char* method) { return request.method == method; };

    const std::string auth = request.header("authorization");
    const std::string credential = "AWS4-HMAC-SHA256 Credential=";
    const std::size_t signedAt = auth.find(",SignedHeaders="), sigAt = auth.find(",Signature=");
    if (!(verb("PUT") || verb("POST") || verb("DELETE") || verb("HEAD")) ||
        request.path != "/" + std::string(bucket) + "/" + object || auth.rfind(credential, 0) != 0 ||
        signedAt == std::string::npos || sigAt == std::string::npos) {
        refuse(403, "AccessDenied");
        return;
    }
    const std::string scope = auth.substr(credential.size(), signedAt - credential.size());
    const std::string date = request.header("x-amz-date");
    const notary::sigv4::Scope expectedScope{date.substr(0, 8), "us-west-2", "s3"};
    if (scope != std::string(accessKeyId) + "/" + expectedScope.text() ||
        request.header("x-amz-security-token") != sessionToken) {
        refuse(403, "InvalidAccessKeyId");
        return;
    }
    notary::sigv4::Request signedPart;
    signedPart.method = request.method;
    signedPart.path = percentDecoded(request.path);
    signedPart.query = query;
    const std::string names = auth.substr(signedAt + 15, sigAt - signedAt - 15);
    for (std::size_t at = 0; at <= names.size();) {
        std::size_t end = names.find(';', at);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(at, end - at);
        signedPart.headers.emplace_back(name, request.header(name));
        at = end + 1;
    }
    signedPart.payloadHash = request.header("x-amz-content-sha256");
    const std::string expected = notary::sigv4::signature(
        signedPart, date, expectedScope, st.script.expectOtherSecret ? "another secret" : secret);
    if (names.find("host") == std::string::npos || auth.substr(sigAt + 11) != expected) {
        // As Amazon explains it, the session token in the canonical request.
        answer(403, "<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>" + std::string(accessKeyId) +
                        "</AWSAccessKeyId><CanonicalRequest>" + notary::sigv4::canonicalRequest(signedPart) +
                        "</CanonicalRequest></Error>");
        return;
    }
    if (signedPart.payloadHash != sha256Hex(request.body)) {
        refuse(400, "XAmzContentSHA256Mismatch");
        return;
    }
    std::unique_lock<std::mutex> hold(st.lock);
    if (verb("HEAD") && query.empty()) {
        // Headers alone, as Amazon answers a HEAD, a failure's too.
        const long status = st.stored ? 200 : 404;
        const std::string length = st.stored ? std::to_string(st.received.size()) : "0";
        hold.unlock();
        st.record(request, status, true);
        c.write("HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " +
                (status == 200 ? "application/zip" : "application/xml") + "\r\nContent-Length: " + length +
                "\r\nConnection: close\r\n\r\n");
        return;
    }
    if (verb("PUT") && query.empty()) {
        if (sha256Hex(request.body) != st.declaredSha) {
            hold.unlock();
            refuse(400, "BadDigest");
            return;
        }
        st.received = std::move(request.body);
        st.stored = true;
        hold.unlock();
        answer(200, "");
        return;
    }
    if (verb("POST") && isStart && query.size() == 1) {
        st.started = true;
        st.parts.clear();
        st.etags.clear();
        hold.unlock();
        answer(200, result("InitiateMultipartUploadResult",
                           where() + "<UploadId>" + uploadId + "</UploadId>"));
        return;
    }
    if (!hasUpload || upload != uploadId || !st.started) {
        hold.unlock();
        noSuchUpload();
        return;
    }
    if (verb("PUT") && isPart) {
        if (partNumber < 1 || partNumber > 10000 || query.size() != 2) {
            hold.unlock();
            refuse(400, "InvalidArgument");
            return;
        }
        if (fail) {
            hold.unlock();
            refuse(500, "InternalError");
            return;
        }
        const std::string etag = "\"" + sha256Hex(request.body).substr(0, 32) + "\"";
        st.parts[partNumber] = std::move(request.body);
        st.etags[partNumber] = etag;
        hold.unlock();
        answer(200, "", "ETag: " + etag + "\r\n");
        return;
    }
    if (verb("DELETE") && query.size() == 1) {
        st.started = false;
        st.parts.clear();
        st.etags.clear();
        hold.unlock();
        answer(204, "");
        return;
    }
    if (!verb("POST") || query.size() != 1) {
        hold.unlock();
        refuse(400, "InvalidRequest");
        return;
    }
    if (st.script.forgetUpload) {
        hold.unlock();
        noSuchUpload();
        return;
    }
    if (st.script.failCompletionOnce && !st.completionFailed) {
        // Amazon may fail a completion after its 200 has gone.
        st.completionFailed = true;
        hold.unlock();
        answer(200, "<Error><Code>InternalError</Code><Message>We encountered an internal error. Please try "
                    "again.</Message></Error>");
        return;
    }
    const std::vector<std::string> numbers = elements(request.body, "PartNumber");
    const std::vector<std::string> tags = elements(request.body, "ETag");
    const auto badPart = [&]() -> std::string {
        if (request.body.find("<CompleteMultipartUpload") == std::string::npos || numbers.empty() ||
            numbers.size() != tags.size()) {
            return "MalformedXML";
        }
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const int n = std::atoi(numbers[i].c_str());
            if (i > 0 && n <= std::atoi(numbers[i - 1].c_str())) return "InvalidPartOrder";
            if (!st.etags.count(n) || st.etags[n] != tags[i]) return "InvalidPart";
            if (i + 1 < numbers.size() && st.parts[n].size() < smallestPart) return "EntityTooSmall";
        }
        return "";
    };
    const std::string bad = badPart();
    if (!bad.empty()) {
        hold.unlock();
        refuse(400, bad);
        return;
    }
    std::string whole;
    for (const std::string& number : numbers) {
        std::string& part = st.parts[std::atoi(number.c_str())];
        whole += part;
        std::string().swap(part);
    }
    if (sha256Hex(whole) != st.declaredSha) {
        hold.unlock();
        refuse(400, "BadDigest");
        return;
    }
    const std::string etag = sha256Hex(whole).substr(0, 32) + "-" + std::to_string(numbers.size());
    st.received = std::move(whole);
    st.stored = true;
    st.started = false;
    if (st.script.loseCompletionAnswer && !st.completionLost) {
        // Carried out, and the connection goes before the answer.
        st.completionLost = true;
        hold.unlock();
        st.record(request, 0, true);
        return;
    }
    hold.unlock();
    answer(200, result("CompleteMultipartUploadResult",
                       "<Location>https://" + std::string(bucket) + ".s3.us-west-2.amazonaws.com/" + object +
                           "</Location>" + where() + "<ETag>&quot;" + etag + "&quot;</ETag>"));
}

} // namespace

NotaryStandIn::NotaryStandIn(Script script)
    : dir("notary"), apiKey(makeApiKey()), state(std::make_unique<State>()) {
    state->script = std::move(script);
    state->stored = !state->script.storedBefore.empty();
    state->received = state->script.storedBefore;
    writeFile(dir / "server.ext", "basicConstraints = critical,CA:false\n"
                                  "extendedKeyUsage = serverAuth\n"
                                  "subjectAltName = IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=Test Notary CA", "-addext", "basicConstraints=critical,CA:true", "-addext",
         "keyUsage=critical,keyCertSign", "-days", "2", "-keyout", "ca.key", "-out", "ca.pem"},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
         "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
         "-days", "2", "-extfile", "server.ext", "-out", "server.pem"},
    };
    ProcessOptions options;
    options.cwd = dir.path();
    for (const auto& args : steps) {
        const ProcessResult r = runProcess("/usr/bin/openssl", args, options);
        if (r.status != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + r.err);
    }
    state->tls = SSL_CTX_new(TLS_server_method());
    if (!state->tls ||
        SSL_CTX_use_certificate_file(state->tls, (dir / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(state->tls, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("the notary stand-in has no TLS");
    }
    State& st = *state;
    const std::string publicPem = apiKey.publicPem;

    api = std::make_unique<Listener>(st.tls, [&st, publicPem](Connection& c) {
        HttpRequest request;
        std::string rest;
        if (!readHead(c, request, rest) || !readBody(c, request, rest)) return;
        const std::string base = "/notary/v2/submissions";
        const auto answer = [&](long status, const std::string& body) {
            st.record(request, status);
            respond(c, status, body);
        };
        if (request.method == "GET" && request.path == "/logs/" + std::string(submissionId)) {
            // The log's URL is presigned: no token.
            std::string status, name, sha, issues;
            {
                std::lock_guard<std::mutex> hold(st.lock);
                status = st.script.finalStatus, name = st.declaredName, sha = st.declaredSha;
                issues = st.script.issues;
            }
            answer(200, json{{"logFormatVersion", 1},
                             {"jobId", submissionId},
                             {"status", status},
                             {"statusSummary", status == "Accepted" ? "Ready for distribution"
                                                                    : "Archive contains critical validation errors"},
                             {"statusCode", status == "Accepted" ? 0 : 4000},
                             {"archiveFilename", name},
                             {"uploadDate", "2027-01-03T10:00:00.000Z"},
                             {"sha256", sha},
                             {"ticketContents", nullptr},
                             {"issues", json::parse(issues)}}
                            .dump());
            return;
        }
        if (request.method == "POST" && request.path == ticketPath) {
            // The ticket database is public: no token.
            const json body = json::parse(request.body, nullptr, false);
            std::string record;
            if (!body.is_discarded() && body.contains("records") && body["records"].is_array() &&
                !body["records"].empty() && body["records"][0].contains("recordName")) {
                record = body["records"][0]["recordName"];
            }
            bool found;
            {
                std::lock_guard<std::mutex> hold(st.lock);
                found = record == st.script.ticketRecord && st.ticketLookups++ >= st.script.ticketMissing;
            }
            const json answer = found ? json{{"recordName", record},
                                            {"recordType", "DeveloperIDTicket"},
                                            {"fields", {{"signedTicket", {{"value", base64(ticket)},
                                                                          {"type", "BYTES"}}}}}}
                                      : json{{"recordName", record},
                                             {"reason", "Record not found"},
                                             {"serverErrorCode", "NOT_FOUND"}};
            st.record(request, 200);
            respond(c, 200, json{{"records", json::array({answer})}}.dump());
            return;
        }
        {
            std::lock_guard<std::mutex> hold(st.lock);
            ++st.apiRequests;
        }
        const std::string auth = request.header("authorization");
        // The client's clock: std::time reads a coarser one on Linux,
        // which can still be in the second before the token's "iat".
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const std::string problem = auth.rfind("Bearer ", 0) == 0
                                        ? checkToken(auth.substr(7), publicPem, keyId, issuer, now)
                                        : "no bearer token";
        if (!problem.empty()) {
            answer(401, errors(401, "NOT_AUTHORIZED", "Authentication credentials are missing or invalid."));
            return;
        }
        if (st.script.refuseWith) {
            answer(st.script.refuseWith,
                   errors(st.script.refuseWith, "FORBIDDEN.REQUIRED_AGREEMENTS_MISSING_OR_EXPIRED",
                          "A required agreement is missing or has expired."));
            return;
        }
        {
            std::lock_guard<std::mutex> hold(st.lock);
            if (st.apiRequests <= st.script.apiFailures) {
                const long status = st.script.failureStatus;
                st.log.push_back(request.method + " " + request.path + " " + std::to_string(status));
                c.write("HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                        "\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        if (request.method == "POST" && request.path == base) {
            const json body = json::parse(request.body, nullptr, false);
            if (body.is_discarded() || !body.contains("submissionName") || !body.contains("sha256")) {
                answer(400, errors(400, "PARAMETER_ERROR.INVALID", "submissionName and sha256 are required"));
                return;
            }
            {
                std::lock_guard<std::mutex> hold(st.lock);
                st.declaredName = body["submissionName"];
                st.declaredSha = body["sha256"];
            }
            if (!st.script.createAnswer.empty()) {
                answer(200, st.script.createAnswer);
                return;
            }
            answer(200, json{{"data", {{"type", "newSubmissions"},
                                       {"id", submissionId},
                                       {"attributes", {{"awsAccessKeyId", accessKeyId},
                                                       {"awsSecretAccessKey", secret},
                                                       {"awsSessionToken", sessionToken},
                                                       {"bucket", bucket},
                                                       {"object", object}}}}},
                             {"meta", json::object()}}
                            .dump());
            return;
        }
        if (request.method == "GET" && request.path == base + "/" + submissionId) {
            std::string status;
            {
                std::lock_guard<std::mutex> hold(st.lock);
                if (st.script.dropLooks > 0) {
                    --st.script.dropLooks;
                    st.log.push_back(request.method + " " + request.path + " 0");
                    return;
                }
                status = ++st.looks <= st.script.inProgress ? "In Progress" : st.script.finalStatus;
            }
            answer(200, json{{"data", {{"type", "submissions"},
                                       {"id", submissionId},
                                       {"attributes", {{"createdDate", "2027-01-03T10:00:00.000Z"},
                                                       {"name", st.declaredName},
                                                       {"status", status}}}}},
                             {"meta", json::object()}}
                            .dump());
            return;
        }
        if (request.method == "GET" && request.path == base + "/" + submissionId + "/logs") {
            answer(200, json{{"data", {{"type", "submissionsLog"},
                                       {"id", submissionId},
                                       {"attributes", {{"developerLogUrl", st.logUrl}}}}},
                             {"meta", json::object()}}
                            .dump());
            return;
        }
        answer(404, errors(404, "NOT_FOUND", "There is no resource here."));
    });
    st.logUrl = "https://127.0.0.1:" + std::to_string(api->port) + "/logs/" + submissionId +
                "?X-Amz-Signature=presigned";

    s3 = std::make_unique<Listener>(st.tls, [&st](Connection& c) { serveS3(st, c); });
}

NotaryStandIn::~NotaryStandIn() {
    api.reset();
    s3.reset();
    SSL_CTX_free(state->tls);
}

std::string NotaryStandIn::apiUrl() const {
    return "https://127.0.0.1:" + std::to_string(api->port) + "/notary/v2";
}

std::string NotaryStandIn::ticketUrl() const {
    return "https://127.0.0.1:" + std::to_string(api->port) + ticketPath;
}

std::string NotaryStandIn::s3Url() const { return "https://127.0.0.1:" + std::to_string(s3->port); }

std::vector<std::string> NotaryStandIn::requests() const {
    std::lock_guard<std::mutex> hold(state->lock);
    return state->log;
}

std::string NotaryStandIn::uploaded() const {
    std::lock_guard<std::mutex> hold(state->lock);
    return state->received;
}

struct ConnectProxy::Impl {
    mutable std::mutex lock;
    std::vector<std::string> targets;
    std::unique_ptr<NotaryStandIn::Listener> listener;
};

ConnectProxy::ConnectProxy() : impl(std::make_unique<Impl>()) {
    Impl& self = *impl;
    impl->listener = std::make_unique<NotaryStandIn::Listener>(nullptr, [&self](Connection& c) {
        HttpRequest request;
        std::string rest;
        if (!readHead(c, request, rest) || request.method != "CONNECT") return;
        {
            std::lock_guard<std::mutex> hold(self.lock);
            self.targets.push_back(request.target);
        }
        const std::size_t colon = request.target.rfind(':');
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(std::stoi(request.target.substr(colon + 1))));
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (inet_pton(AF_INET, request.target.substr(0, colon).c_str(), &addr.sin_addr) != 1 ||
            connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            c.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            close(upstream);
            return;
        }
        c.write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!rest.empty()) send(upstream, rest.data(), rest.size(), MSG_NOSIGNAL);
        char chunk[65536];
        for (;;) {
            pollfd fds[3] = {{c.fd, POLLIN, 0}, {upstream, POLLIN, 0}, {c.stop, POLLIN, 0}};
            if (poll(fds, 3, idleMs) <= 0 || (fds[2].revents & POLLIN)) break;
            const int from = (fds[0].revents & (POLLIN | POLLHUP)) ? c.fd : upstream;
            const int to = from == c.fd ? upstream : c.fd;
            const ssize_t n = recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || send(to, chunk, std::size_t(n), MSG_NOSIGNAL) != n) break;
        }
        close(upstream);
    });
}

ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl->listener->port); }

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard<std::mutex> hold(impl->lock);
    return impl->targets;
}

} // namespace testsupport
