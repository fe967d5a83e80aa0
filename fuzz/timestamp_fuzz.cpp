// Arbitrary bytes as a time-stamping authority's answer.  Bytes that begin
// with "HTTP/" are the whole HTTP answer of a service on this machine's
// loopback to a request that `fetch` makes; any others are the
// TimeStampResp to one fixed request.  Either way the end is a token or
// one line without control bytes: the authority's texts reach a terminal.
// The seeds are `openssl ts -reply` answers (granted, and refused as
// badAlg) to `openssl ts -query -data <"fuzz signature value"> -sha256
// -cert`, whose nonce is the one below, so that mutations of the granted
// seed reach every check up to the token; and the granted one behind HTTP
// headers, and an HTTP error whose reason holds an ESC.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "MachOFormat.h"
#include "codesign/Digest.h"
#include "codesign/Timestamp.h"

namespace {

const std::string signatureValue = "fuzz signature value";
int listener = -1;
std::string url;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "timestamp_fuzz: %s\n", why.c_str());
    std::abort();
}

void requireOneVisibleLine(const std::string& text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            fail("an error text that is not one visible line: " + text);
        }
    }
    if (text.empty()) {
        fail("an empty error text");
    }
}

// Answers one connection with `answer`, once the request is in.
void serve(const std::string& answer) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string got;
    char buffer[4096];
    pollfd p{client, POLLIN, 0};
    while (got.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 1000) == 1) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    for (std::size_t at = 0; at < answer.size();) {
        const ssize_t n = send(client, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += std::size_t(n);
    }
    shutdown(client, SHUT_WR);
    close(client);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("no_proxy", "127.0.0.1", 1);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        std::perror("timestamp_fuzz: a loopback service");
        std::exit(1);
    }
    url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/ts";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.substr(0, 5) == "HTTP/") {
        std::thread service(serve, std::string(bytes));
        const Outcome<std::string> token =
            signing::timestamp::fetch(url, signatureValue, std::chrono::seconds(1));
        service.join();
        // The request's nonce is fresh: no answer made beforehand fits it.
        if (token) fail("a token for a request made afterwards");
        requireOneVisibleLine(token.problem());
        return 0;
    }
    static const signing::timestamp::Request asked = [] {
        const Outcome<signing::timestamp::Request> made =
            signing::timestamp::request(signatureValue);
        if (!made || made->der.empty() || made->nonce.empty() ||
            made->imprint !=
                signing::digest::of(macho::codeDirectory::hashSha256, signatureValue)) {
            fail("no request for the signature value");
        }
        signing::timestamp::Request r = *made;
        r.nonce = "\x7e\x9d\x67\xe3\x7b\xd7\xe2\x29";
        return r;
    }();
    const Outcome<std::string> token = signing::timestamp::tokenOf(bytes, asked);
    if (!token) {
        requireOneVisibleLine(token.problem());
    }
    return 0;
}
