#include "notary/Http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>


namespace notary::http {

namespace {

// A transfer that moves less than this many bytes a second for `stallTime`
// is given up as stalled, and then retried.
constexpr long stallSpeed = 1;
constexpr long stallTime = 120;
constexpr long connectTimeout = 30;

const char* trustStore() {
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

// Failures that a later attempt may not meet.
bool transient(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_READ_ERROR:
        return true;
    default:
        return false;
    }
}

size_t keepBody(char* data, size_t size, size_t count, void* to) {
    std::string& body = *static_cast<std::string*>(to);
    const std::size_t n = size * count;
    body.append(data, std::min(n, maxBody - std::min(maxBody, body.size())));
    return n;
}

// A stretch of a file: what is left of it to send.
struct FileStretch {
    std::FILE* file;
    std::uint64_t left;
    bool cut = false;
};

size_t readFile(char* to, size_t size, size_t count, void* from) {
    FileStretch& stretch = *static_cast<FileStretch*>(from);
    const std::size_t want = std::size_t(std::min<std::uint64_t>(size * count, stretch.left));
    const std::size_t n = std::fread(to, 1, want, stretch.file);
    // A file cut short while it is sent ends the attempt, not the body.
    if (n < want) {
        stretch.cut = true;
        return CURL_READFUNC_ABORT;
    }
    stretch.left -= n;
    return n;
}

size_t readString(char* to, size_t size, size_t count, void* from) {
    auto& [text, at] = *static_cast<std::pair<const std::string*, std::size_t>*>(from);
    const std::size_t n = std::min(size * count, text->size() - at);
    std::copy(text->data() + at, text->data() + at + n, to);
    at += n;
    return n;
}

} // namespace

struct Client::Handle {
    CURL* curl = nullptr;
};

std::string Response::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "";
}

bool retried(long status) { return status == 429 || (status >= 500 && status < 600); }

const char* const hidden = "(hidden)";

std::string shown(const std::string& body, std::size_t limit) {
    std::string out = body.substr(0, limit);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return body.size() > limit ? out + "..." : out;
}

Client::Client(Retry retry) : handle(std::make_unique<Handle>()), retry(retry) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle->curl = curl_easy_init();
}

Client::~Client() { curl_easy_cleanup(handle->curl); }

Outcome<Response> Client::attempt(const Request& request, const std::vector<std::string>& headers,
                                  long& retryAfter) {
    CURL* curl = handle->curl;
    curl_easy_reset(curl);
    Response response;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, stallSpeed);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallTime);
    if (const char* store = trustStore()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, store);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);

    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    // No "Expect: 100-continue" pause before a body.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(nullptr, &std::fclose);
    FileStretch stretch{nullptr, request.bodySize};
    std::pair<const std::string*, std::size_t> text{&request.body, 0};
    if (!request.bodyFile.empty()) {
        file.reset(std::fopen(request.bodyFile.c_str(), "rb"));
        if (!file || fseeko(file.get(), off_t(request.bodyOffset), SEEK_SET) != 0) {
            curl_slist_free_all(list);
            return Outcome<Response>::failure(request.bodyFile + ": cannot be read");
        }
        stretch.file = file.get();
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(curl, CURLOPT_READDATA, &stretch);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.bodySize));
    } else if (request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readString);
        curl_easy_setopt(curl, CURLOPT_READDATA, &text);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.body.size()));
    }
    // Without it libcurl waits for the body a HEAD's Content-Length names.
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // CURLOPT_UPLOAD makes a PUT; the method named wins.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(list);
    if (code != CURLE_OK) {
        response.failure = error[0] ? error : curl_easy_strerror(code);
        if (stretch.cut) response.failure = request.bodyFile + ": shorter than when it was hashed";
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
            response.failure = "the server's certificate is not trusted (" + response.failure +
                               "); name the trust store to use in SSL_CERT_FILE";
        }
        response.transient = transient(code);
        return response;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The last answer's own headers, not a proxy's or a 1xx's before it.
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(curl, CURLH_HEADER, -1, h));) {
        std::string name = h->name;
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        response.headers.emplace_back(std::move(name), h->value);
    }
    curl_off_t after = -1;
    retryAfter = curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &after) == CURLE_OK ? long(after) : -1;
    return response;
}

Outcome<Response> Client::send(const Request& request, const Headers& headers, bool once) {
    if (!handle->curl) return Outcome<Response>::failure("libcurl cannot be set up");
    std::chrono::milliseconds pause = retry.firstPause;
    for (int n = 1;; ++n) {
        long retryAfter = -1;
        Outcome<std::vector<std::string>> made =
            headers ? headers() : Outcome<std::vector<std::string>>(std::vector<std::string>());
        if (!made) return Outcome<Response>::failure(made.problem());
        Outcome<Response> attempted = attempt(request, *made, retryAfter);
        if (!attempted) return attempted;
        Response& response = *attempted;
        const bool again = response.transient || retried(response.status) ||
                           (request.failedAfterAll && response.status >= 200 && response.status < 300 &&
                            request.failedAfterAll(response));
        if (!again || once || n >= retry.attempts) return attempted;
        std::chrono::milliseconds wait = pause;
        if (retryAfter > 0) wait = std::max<std::chrono::milliseconds>(wait, std::chrono::seconds(retryAfter));
        wait = std::min<std::chrono::milliseconds>(wait, retry.longestPause);
        std::this_thread::sleep_for(wait);
        pause *= 2;
    }
}

} // namespace notary::http
