#include "notary/S3Upload.h"

#include <utility>
#include <vector>

#include "notary/FileHash.h"

namespace notary::s3 {

const char* const region = "us-west-2";

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

bool success(long status) { return status >= 200 && status < 300; }

// The text of the first <NAME> element of an answer of Amazon S3, its
// entities resolved; empty when there is none.  Its answers are flat and
// of a documented shape; nothing else of them is read.
std::string elementText(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const std::size_t from = xml.find(open);
    const std::size_t to = from == std::string::npos ? from : xml.find(close, from);
    if (to == std::string::npos) return "";
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t at = from + open.size(); at < to;) {
        bool resolved = false;
        for (const auto& [entity, c] : entities) {
            if (xml.compare(at, std::char_traits<char>::length(entity), entity) == 0) {
                out += c;
                at += std::char_traits<char>::length(entity);
                resolved = true;
                break;
            }
        }
        if (!resolved) out += xml[at++];
    }
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// An answer's body for a message.  Amazon S3 explains a signature it
// refuses with the access key id and the canonical request it made, which
// holds the session token: those hidden.
std::string shownBody(std::string body) {
    for (const char* name : {"AWSAccessKeyId", "CanonicalRequest", "CanonicalRequestBytes"}) {
        const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
        for (std::size_t at = 0; (at = body.find(open, at)) != std::string::npos;) {
            at += open.size();
            const std::size_t end = body.find(close, at);
            body.replace(at, end == std::string::npos ? std::string::npos : end - at, http::hidden);
        }
    }
    return http::shown(body);
}

bool saysError(const http::Response& response) { return response.body.find("<Error>") != std::string::npos; }

// Amazon's answer for an upload id it does not know (any more).
bool noSuchUpload(const http::Response& response) {
    return response.status == 404 && elementText(response.body, "Code") == "NoSuchUpload";
}

class Uploader {
public:
    Uploader(http::Client& client, const Object& object, const sigv4::Credentials& credentials,
             const std::function<std::int64_t()>& clock)
        : client(client), object(object), credentials(credentials), clock(clock) {}

    // `request` sent to the object with `query`, signed for each attempt.
    Outcome<http::Response> send(http::Request request, const Query& query, const std::string& payloadHash) {
        request.url = object.url;
        for (std::size_t i = 0; i < query.size(); ++i) {
            request.url += (i == 0 ? "?" : "&") + sigv4::uriEncode(query[i].first, false);
            if (!query[i].second.empty()) request.url += "=" + sigv4::uriEncode(query[i].second, false);
        }
        return client.send(request, [&]() -> Outcome<std::vector<std::string>> {
            const std::string date = sigv4::amzDate(clock());
            sigv4::Request signedPart;
            signedPart.method = request.method;
            signedPart.path = object.path;
            signedPart.query = query;
            signedPart.headers = {{"host", object.host},
                                  {"x-amz-content-sha256", payloadHash},
                                  {"x-amz-date", date},
                                  {"x-amz-security-token", credentials.sessionToken}};
            signedPart.payloadHash = payloadHash;
            const sigv4::Scope scope{date.substr(0, 8), region, "s3"};
            std::vector<std::string> headers;
            for (const auto& [name, value] : signedPart.headers) headers.push_back(name + ": " + value);
            headers.push_back("Authorization: " + sigv4::authorization(signedPart, date, scope, credentials));
            return headers;
        });
    }

    // Empty when `response` is a success; else the line that says why it
    // is not, `where` ("", " at part number 2 of 3") naming the step, `aborted`
    // whether the parts were given up.
    static std::string trouble(const Outcome<http::Response>& sent, const std::string& where, bool aborted) {
        if (!sent) return sent.problem();
        const http::Response& response = *sent;
        const std::string after = aborted ? " and was aborted: " : ": ";
        if (response.status == 0) return "the upload to Amazon S3 failed" + where + after + response.failure;
        if (!success(response.status) || saysError(response)) {
            return "the upload to Amazon S3 was refused with HTTP " + std::to_string(response.status) +
                   where + after + shownBody(response.body);
        }
        return "";
    }

    Outcome<void> single(const File& file) {
        http::Request request;
        request.method = "PUT";
        request.bodyFile = file.path;
        request.bodySize = file.size;
        const std::string problem = trouble(send(request, {}, file.sha256), "", false);
        if (!problem.empty()) return Outcome<void>::failure(problem);
        return {};
    }

    Outcome<void> multipart(const File& file) {
        const std::uint64_t parts = (file.size + partSize - 1) / partSize;
        if (parts > maxParts) {
            return Outcome<void>::failure(file.path + ": too large for Amazon S3 (" +
                                          std::to_string(file.size) + " bytes; at most " +
                                          std::to_string(maxParts * partSize) + ")");
        }
        http::Request start;
        start.method = "POST";
        const Outcome<http::Response> started = send(start, {{"uploads", ""}}, sigv4::sha256Hex(""));
        std::string problem = trouble(started, " at its start", false);
        if (!problem.empty()) return Outcome<void>::failure(problem);
        const std::string id = elementText(started->body, "UploadId");
        if (id.empty()) {
            return Outcome<void>::failure("Amazon S3's answer to the upload's start has no UploadId: " +
                                          shownBody(started->body));
        }
        std::string list;
        bool gone = false;   // Amazon knows the upload no more: nothing to abort
        for (std::uint64_t n = 1; n <= parts && problem.empty(); ++n) {
            const std::string where = " at part number " + std::to_string(n) + " of " + std::to_string(parts);
            http::Request part;
            part.method = "PUT";
            part.bodyFile = file.path;
            part.bodyOffset = (n - 1) * partSize;
            part.bodySize = std::min(partSize, file.size - part.bodyOffset);
            const Outcome<std::string> hash = notary::sha256Hex(file.path, part.bodyOffset, part.bodySize);
            if (!hash) {
                problem = hash.problem();
                break;
            }
            const Outcome<http::Response> sent =
                send(part, {{"partNumber", std::to_string(n)}, {"uploadId", id}}, *hash);
            problem = trouble(sent, where, true);
            const std::string etag = sent ? sent->header("etag") : "";
            if (problem.empty() && etag.empty()) {
                problem = "the upload to Amazon S3 was aborted" + where + ": the answer has no ETag";
            }
            list += "<Part><ETag>" + escaped(etag) + "</ETag><PartNumber>" + std::to_string(n) +
                    "</PartNumber></Part>";
        }
        if (problem.empty()) {
            http::Request complete;
            complete.method = "POST";
            complete.body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + list +
                            "</CompleteMultipartUpload>";
            complete.failedAfterAll = saysError;
            const Outcome<http::Response> completed =
                send(complete, {{"uploadId", id}}, sigv4::sha256Hex(complete.body));
            if (completed && noSuchUpload(*completed)) {
                // Completed already, by an attempt whose answer was lost,
                // when the object is there whole.
                if (stored(file.size)) return {};
                gone = true;
            }
            problem = trouble(completed, " at its completion", !gone);
            if (problem.empty() && completed->body.find("<CompleteMultipartUploadResult") == std::string::npos) {
                problem = "Amazon S3's answer to the upload's completion is not a CompleteMultipartUploadResult: " +
                          shownBody(completed->body);
            }
        }
        if (problem.empty()) return {};
        if (!gone) {
            // Given up: the parts kept are dropped, as far as Amazon can be
            // reached; the failure said is the part's, not this one's.
            http::Request abort;
            abort.method = "DELETE";
            send(abort, {{"uploadId", id}}, sigv4::sha256Hex(""));
        }
        return Outcome<void>::failure(problem);
    }

    // Whether the object is in the bucket with `size` bytes.  Amazon reads
    // an object back as soon as it is written; an answer other than 200
    // (404 when it is not there, 403 too where the credentials may not
    // list the bucket) is taken for not there.
    bool stored(std::uint64_t size) {
        http::Request head;
        head.method = "HEAD";
        const Outcome<http::Response> answer = send(head, {}, sigv4::sha256Hex(""));
        return answer && answer->status == 200 && answer->header("content-length") == std::to_string(size);
    }

private:
    http::Client& client;
    const Object& object;
    const sigv4::Credentials& credentials;
    const std::function<std::int64_t()>& clock;
};

} // namespace

Outcome<void> upload(http::Client& client, const Object& object, const sigv4::Credentials& credentials,
            const std::function<std::int64_t()>& clock, const File& file) {
    Uploader uploader(client, object, credentials, clock);
    return file.size > multipartAbove ? uploader.multipart(file) : uploader.single(file);
}

} // namespace notary::s3
