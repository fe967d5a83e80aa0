// Secure timestamps through OpenSSL's time-stamp (TS_REQ, TS_RESP) and HTTP
// client interfaces.
#include "codesign/Timestamp.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "MachOFormat.h"
#include "OpenSslObjects.h"
#include "VisibleText.h"
#include "codesign/Digest.h"

namespace signing::timestamp {

namespace {

const char queryType[] = "application/timestamp-query";
// 64 bits, as much as any authority is known to echo back.
constexpr int nonceBytes = 8;

using openssl::Owned;

Owned<ASN1_INTEGER> integerOf(const std::string& bytes) {
    Owned<BIGNUM> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                               int(bytes.size()), nullptr));
    return Owned<ASN1_INTEGER>(bn ? BN_to_ASN1_INTEGER(bn.get(), nullptr) : nullptr);
}

std::string bytesOf(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       std::size_t(ASN1_STRING_length(s)));
}

// The PKIStatus names of RFC 3161, by value.
std::string statusName(long status) {
    static const char* const names[] = {"granted", "grantedWithMods", "rejection", "waiting",
                                        "revocationWarning", "revocationNotification"};
    return status >= 0 && status < long(sizeof names / sizeof *names)
               ? names[status]
               : "status " + std::to_string(status);
}

// "rejection, badAlg (the authority's text)".
std::string refusal(const TS_STATUS_INFO* info) {
    std::string out = statusName(ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)));
    static const std::pair<int, const char*> failures[] = {
        {TS_INFO_BAD_ALG, "badAlg"},
        {TS_INFO_BAD_REQUEST, "badRequest"},
        {TS_INFO_BAD_DATA_FORMAT, "badDataFormat"},
        {TS_INFO_TIME_NOT_AVAILABLE, "timeNotAvailable"},
        {TS_INFO_UNACCEPTED_POLICY, "unacceptedPolicy"},
        {TS_INFO_UNACCEPTED_EXTENSION, "unacceptedExtension"},
        {TS_INFO_ADD_INFO_NOT_AVAILABLE, "addInfoNotAvailable"},
        {TS_INFO_SYSTEM_FAILURE, "systemFailure"}};
    if (const ASN1_BIT_STRING* bits = TS_STATUS_INFO_get0_failure_info(info)) {
        for (const auto& failure : failures) {
            if (ASN1_BIT_STRING_get_bit(bits, failure.first)) {
                out += std::string(", ") + failure.second;
            }
        }
    }
    std::string text;
    const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(info);
    for (int i = 0; texts && i < sk_ASN1_UTF8STRING_num(texts); ++i) {
        text += (text.empty() ? "" : "; ") + bytesOf(sk_ASN1_UTF8STRING_value(texts, i));
    }
    // The service's own words: anyone on the way to it may write them, and
    // they reach the user's terminal.
    return text.empty() ? out : out + " (" + VisibleText::inLine(text) + ")";
}

// Blocks SIGPIPE in this thread while alive, and takes back one that the
// exchange raised: a service that hangs up while the request is being sent
// must end in a line, not in the signal's default of ending the process.
class QuietPipe {
public:
    QuietPipe() {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    }
    ~QuietPipe() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    sigset_t pipe, saved;
    bool wasPending = false;
};

// An https:// service: the system's trusted certificates (or those that
// SSL_CERT_FILE / SSL_CERT_DIR name), and the certificate must be for the
// URL's host.
struct Tls {
    Owned<SSL_CTX> context;
    std::string host;
};

// OpenSSL's HTTP client calls this on connecting (`detail`: with TLS) and
// on disconnecting, to put a TLS layer over the connection and take it off.
BIO* tlsLayer(BIO* bio, void* arg, int connect, int detail) {
    const Tls& tls = *static_cast<const Tls*>(arg);
    if (connect && detail) {
        BIO* layer = BIO_new_ssl(tls.context.get(), 1);
        SSL* ssl = nullptr;
        if (!layer || BIO_get_ssl(layer, &ssl) <= 0 || !ssl ||
            !SSL_set_tlsext_host_name(ssl, tls.host.c_str())) {
            BIO_free(layer);
            return nullptr;
        }
        unsigned char address[16];
        const bool ip = inet_pton(AF_INET, tls.host.c_str(), address) == 1 ||
                        inet_pton(AF_INET6, tls.host.c_str(), address) == 1;
        if (!(ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), tls.host.c_str())
                 : SSL_set1_host(ssl, tls.host.c_str()))) {
            BIO_free(layer);
            return nullptr;
        }
        return BIO_push(layer, bio);
    }
    if (!connect && BIO_method_type(bio) == BIO_TYPE_SSL) {
        BIO_ssl_shutdown(bio);
        BIO* below = BIO_pop(bio);
        BIO_free(bio);
        return below;
    }
    return bio;
}

// "HTTP 500 Internal Server Error" from OpenSSL's "code=500, reason=...".
std::string httpStatus(const std::string& detail) {
    const std::size_t code = detail.find("code="), reason = detail.find("reason=");
    if (code == std::string::npos) {
        return detail;
    }
    const std::size_t digits = detail.find_first_not_of("0123456789", code + 5);
    return "HTTP " + detail.substr(code + 5, digits - code - 5) +
           (reason == std::string::npos ? "" : " " + VisibleText::inLine(detail.substr(reason + 7)));
}

// Why the exchange gave no reply, from OpenSSL's error queue.
std::string exchangeFault(const std::string& url, int seconds) {
    enum Fault {
        unknown, unreachable, tlsFailure, connectTimeout, hungUp, noAnswer, tooLong, httpError
    };
    Fault fault = unknown;
    std::string http, first, tlsReason;
    unsigned long code = 0;
    const char* data = nullptr;
    int flags = 0;
    // The first error names the cause, the last the step that failed:
    // the most telling of them wins.
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        Fault seen = unknown;
        const int lib = ERR_GET_LIB(code), reason = ERR_GET_REASON(code);
        if (lib == ERR_LIB_HTTP) {
            switch (reason) {
            case HTTP_R_RETRY_TIMEOUT: seen = noAnswer; break;
            case HTTP_R_MAX_RESP_LEN_EXCEEDED:
            case HTTP_R_ASN1_LEN_EXCEEDS_MAX_RESP_LEN: seen = tooLong; break;
            case HTTP_R_CONNECT_FAILURE: seen = unreachable; break;
            case HTTP_R_FAILED_READING_DATA:
            case HTTP_R_SERVER_CANCELED_CONNECTION: seen = hungUp; break;
            case HTTP_R_RECEIVED_ERROR:
                seen = httpError;
                http = data && (flags & ERR_TXT_STRING) ? data : "";
                break;
            default: break;
            }
        } else if (lib == ERR_LIB_SSL) {
            seen = tlsFailure;
            if (tlsReason.empty() && ERR_reason_error_string(code)) {
                tlsReason = ERR_reason_error_string(code);
            }
        } else if (lib == ERR_LIB_BIO) {
            seen = reason == BIO_R_CONNECT_TIMEOUT   ? connectTimeout
                   : reason == BIO_R_TRANSFER_TIMEOUT ? noAnswer
                                                      : unreachable;
        }
        fault = seen > fault ? seen : fault;
        if (first.empty() && ERR_reason_error_string(code)) {
            first = ERR_reason_error_string(code);
        }
    }
    const std::string service = "the time-stamping service " + url;
    const std::string within = " within " + std::to_string(seconds) + " s";
    switch (fault) {
    case noAnswer: return "no answer from " + url + within;
    case connectTimeout: return service + " cannot be reached" + within;
    case hungUp: return service + " closed the connection without answering";
    case tooLong:
        return service + " answered with more than " + std::to_string(maxReply / 1024) + " KiB";
    case httpError: return service + " answered " + httpStatus(http);
    case tlsFailure:
        return "the TLS connection to the time-stamping service " + url + " failed (" + tlsReason +
               ")";
    case unreachable:
        return service + " cannot be reached" + (first.empty() ? "" : " (" + first + ")");
    case unknown: break;
    }
    return service + " gave no time-stamp reply" + (first.empty() ? "" : " (" + first + ")");
}

std::string readAll(BIO* bio) {
    std::string out;
    char chunk[4096];
    int n = 0;
    while (out.size() <= maxReply && (n = BIO_read(bio, chunk, sizeof chunk)) > 0) {
        out.append(chunk, std::size_t(n));
    }
    return out;
}

} // namespace

Outcome<Request> request(std::string_view signatureValue) {
    using Out = Outcome<Request>;
    Request r;
    r.imprint = digest::of(macho::codeDirectory::hashSha256, signatureValue);
    unsigned char nonce[nonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        return Out::failure("no random nonce for the timestamp request");
    }
    // Without leading zeros, as the integer's bytes come back from a token.
    Owned<BIGNUM> bn(BN_bin2bn(nonce, sizeof nonce, nullptr));
    std::vector<unsigned char> bytes(std::size_t(bn ? BN_num_bytes(bn.get()) : 0));
    if (bn) {
        BN_bn2bin(bn.get(), bytes.data());
    }
    r.nonce.assign(bytes.begin(), bytes.end());

    Owned<TS_REQ> req(TS_REQ_new());
    Owned<TS_MSG_IMPRINT> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR> algorithm(X509_ALGOR_new());
    Owned<ASN1_INTEGER> asn1Nonce = integerOf(r.nonce);
    auto* digestBytes = reinterpret_cast<unsigned char*>(r.imprint.data());
    if (!req || !imprint || !algorithm || !asn1Nonce ||
        !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), digestBytes, int(r.imprint.size())) ||
        !TS_REQ_set_version(req.get(), 1) || !TS_REQ_set_msg_imprint(req.get(), imprint.get()) ||
        !TS_REQ_set_nonce(req.get(), asn1Nonce.get()) || !TS_REQ_set_cert_req(req.get(), 1)) {
        return Out::failure("the timestamp request cannot be made");
    }
    unsigned char* der = nullptr;
    const int size = i2d_TS_REQ(req.get(), &der);
    if (size <= 0) {
        return Out::failure("the timestamp request cannot be made");
    }
    r.der.assign(reinterpret_cast<const char*>(der), std::size_t(size));
    OPENSSL_free(der);
    return r;
}

Outcome<std::string> tokenOf(std::string_view reply, const Request& asked) {
    using Out = Outcome<std::string>;
    const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
    Owned<TS_RESP> resp(d2i_TS_RESP(nullptr, &p, long(reply.size())));
    ERR_clear_error();
    if (!resp || p != reinterpret_cast<const unsigned char*>(reply.data() + reply.size())) {
        return Out::failure("answered with something that is not a time-stamp reply");
    }
    TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
    if (ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) != TS_STATUS_GRANTED) {
        return Out::failure("refused the timestamp: " + refusal(info));
    }
    PKCS7* token = TS_RESP_get_token(resp.get());
    TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
    if (!token || !tst) {
        return Out::failure("granted the timestamp but sent no token");
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst);
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    if (OBJ_obj2nid(algorithm) != NID_sha256 ||
        bytesOf(TS_MSG_IMPRINT_get_msg(imprint)) != asked.imprint) {
        return Out::failure("sent a token for other data than the signature");
    }
    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(tst);
    const Owned<ASN1_INTEGER> askedNonce = integerOf(asked.nonce);
    if (!nonce || !askedNonce || ASN1_INTEGER_cmp(nonce, askedNonce.get()) != 0) {
        return Out::failure("sent a token without the request's nonce");
    }
    unsigned char* der = nullptr;
    const int size = i2d_PKCS7(token, &der);
    if (size <= 0) {
        return Out::failure("sent a token that cannot be encoded again");
    }
    std::string out(reinterpret_cast<const char*>(der), std::size_t(size));
    OPENSSL_free(der);
    return out;
}

Outcome<std::string> fetch(const std::string& url, std::string_view signatureValue,
                           std::chrono::milliseconds timeout) {
    using Out = Outcome<std::string>;
    int secure = 0;
    char *rawHost = nullptr, *rawPort = nullptr, *rawPath = nullptr, *rawQuery = nullptr;
    const bool parsed = OSSL_HTTP_parse_url(url.c_str(), &secure, nullptr, &rawHost, &rawPort,
                                            nullptr, &rawPath, &rawQuery, nullptr) == 1;
    const Owned<char> host(rawHost), port(rawPort), path(rawPath), query(rawQuery);
    ERR_clear_error();
    if (!parsed || !host || !*host ||
        (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)) {
        return Out::failure("the timestamp URL '" + url + "' is not an http:// or https:// URL");
    }
    const std::string target =
        std::string(path ? path.get() : "/") +
        (query && *query ? "?" + std::string(query.get()) : "");
    Tls tls;
    if (secure) {
        tls.host = host.get();
        tls.context.reset(SSL_CTX_new(TLS_client_method()));
        if (!tls.context || SSL_CTX_set_default_verify_paths(tls.context.get()) != 1) {
            ERR_clear_error();
            return Out::failure("no TLS for the time-stamping service " + url);
        }
        SSL_CTX_set_verify(tls.context.get(), SSL_VERIFY_PEER, nullptr);
    }

    Outcome<Request> asked = request(signatureValue);
    if (!asked) {
        return Out::failure(asked.problem());
    }
    // OpenSSL's HTTP client counts whole seconds; a part of one is waited
    // for in full rather than cut.
    const long long ms = std::clamp<long long>(timeout.count(), 1, 1000LL * INT_MAX);
    const int seconds = int((ms + 999) / 1000);
    Owned<BIO> body(BIO_new_mem_buf(asked->der.data(), int(asked->der.size())));
    Owned<BIO> answer;
    {
        const QuietPipe quiet;
        answer.reset(OSSL_HTTP_transfer(nullptr, host.get(), port.get(), target.c_str(), secure,
                                        nullptr, nullptr, nullptr, nullptr,
                                        secure ? tlsLayer : nullptr, secure ? &tls : nullptr, 0,
                                        nullptr, queryType, body.get(), nullptr, 1, maxReply,
                                        seconds, 0));
    }
    if (!answer) {
        return Out::failure(exchangeFault(url, seconds));
    }
    ERR_clear_error();
    Outcome<std::string> token = tokenOf(readAll(answer.get()), *asked);
    if (!token) {
        return Out::failure("the time-stamping service " + url + " " + token.problem());
    }
    return token;
}

} // namespace signing::timestamp
