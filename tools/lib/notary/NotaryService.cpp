/*
 * Carries a submission through the notary service: `create` registers it and yields an id with
 * temporary S3 credentials, `upload` sends the file under those, `status` takes one look at the
 * result, and `issues` fetches the log. The id and credentials travel through the caller, since
 * the object keeps no state about a submission. Calls to the API get their token inside a callback
 * that the HTTP client runs before each attempt. Answers then pass through shared helpers that
 * turn a bad status, a body that is not a JSON object or a missing field into a one-line failure.
 */
#include "notary/NotaryService.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "notary/S3Upload.h"

namespace notary {

// The header's `extern` declaration gives this constant external linkage; without it in scope, a
// const at namespace scope would be private to this translation unit.
const char* const accepted = "Accepted";

namespace {


using nlohmann::json;

// The body for a message: the temporary credentials hidden wherever they
// stand, cut to a line.
std::string shownBody(const std::string& body) {
    // With exceptions turned off, a parse error yields a discarded value, so a body that is not
    // JSON, such as a proxy's HTML page, is still shown as plain text.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return http::shown(body);
    // Has to be a std::function rather than `auto`, because the lambda calls itself by name. It
    // walks objects and arrays to any depth and replaces the whole value under a matching key,
    // whatever its type.
    std::function<void(json&)> hide = [&](json& value) {
        if (value.is_object()) {
            for (auto& [key, inner] : value.items()) {
                if (key == "awsSecretAccessKey" || key == "awsSessionToken" || key == "awsAccessKeyId") {
                    inner = http::hidden;
                } else {
                    hide(inner);
                }
            }
        } else if (value.is_array()) {
            for (json& inner : value) hide(inner);
        }
    };
    hide(parsed);
    // Hiding comes before the cut, so a credential is masked wherever the length limit happens to
    // fall.
    return http::shown(parsed.dump());
}

// On success the result is always an object, so callers may look up keys in it without checking
// its type first.
Outcome<json> parsed(const http::Response& response, const std::string& what) {
    json out = json::parse(response.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        return Outcome<json>::failure("the notary service's answer to " + what +
                                      " is not a JSON object: " + shownBody(response.body));
    }
    return out;
}

// The string at `path` ("data.attributes.status") of `body`.
Outcome<std::string> field(const json& body, const std::string& path, const std::string& what,
                  const http::Response& response) {
    // A pointer steps down through the nested objects, so no subtree is copied on the way.
    const json* at = &body;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = path.find('.', from);
        // For the last key `dot` is npos, and the huge length that results is clamped by substr to
        // the rest of the path. With "data.id" the keys are "data" (from 0, length 4), then "id"
        // (from 5).
        const std::string key = path.substr(from, dot - from);
        if (!at->is_object() || !at->contains(key)) break;
        at = &(*at)[key];
        if (dot == std::string::npos) {
            // Only a string counts: a number, null or object at the end of the path is reported
            // like a missing field. An empty string is accepted.
            if (at->is_string()) return at->get<std::string>();
            break;
        }
        from = dot + 1;
    }
    return Outcome<std::string>::failure("the notary service's answer to " + what + " has no " + path +
                                         ": " + shownBody(response.body));
}

bool success(long status) { return status >= 200 && status < 300; }

// Why the service's `response` to `what` is not an answer.
std::string refusal(const http::Response& response, const std::string& what) {
    // Status 0 means that no answer came, so there is no body to show, only libcurl's reason.
    if (response.status == 0) {
        return "the notary service cannot be reached (" + what + "): " + response.failure;
    }
    if (response.status == 401) {
        return "the notary service did not accept the API key (HTTP 401): the key is unknown or "
               "revoked, or the key id or issuer is not its own";
    }
    if (response.status == 403) {
        return "the notary service refused the request (HTTP 403): a required agreement is "
               "missing or has expired; accept it in App Store Connect";
    }
    return "the notary service answered " + what + " with HTTP " + std::to_string(response.status) +
           (response.body.empty() ? "" : ": " + shownBody(response.body));
}

// The response when it is a success, else why not.
Outcome<http::Response> answered(Outcome<http::Response> sent, const std::string& what) {
    // A failed Outcome passes through unchanged. A Response with status 0 is no success either, so
    // a transport failure also becomes a failure here, and callers of `answered` see only 2xx
    // responses.
    if (sent && !success(sent->status)) return Outcome<http::Response>::failure(refusal(*sent, what));
    return sent;
}

// An unset variable and an empty one look the same to the caller; the null check is needed because
// a std::string must not be built from a null pointer.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Host (with its port, as libcurl sends it) and path of an https:// URL.
void split(const std::string& url, std::string& host, std::string& path) {
    const std::string scheme = "https://";
    const std::size_t slash = url.find('/', scheme.size());
    host = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    path = slash == std::string::npos ? "/" : url.substr(slash);
    if (host.size() > 4 && host.compare(host.size() - 4, 4, ":443") == 0) host.resize(host.size() - 4);
}

} // namespace

// Any status not named here, including the empty one of an unreachable service, counts as not
// finished. The comparison is exact, case included.
bool finished(const std::string& status) {
    return status == accepted || status == "Invalid" || status == "Rejected";
}

Outcome<Endpoints> Endpoints::fromEnvironment() {
    Endpoints out;
    const struct {
        const char* name;
        std::string* to;
    } overrides[] = {{"APPLAUNCHER_NOTARY_API_URL", &out.api}, {"APPLAUNCHER_NOTARY_S3_URL", &out.s3}};
    for (const auto& o : overrides) {
        const std::string value = variable(o.name);
        if (value.empty()) continue;
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        if (value.rfind("https://", 0) != 0) {
            return Outcome<Endpoints>::failure(std::string(o.name) + ": not an https:// URL: " + value);
        }
        *o.to = value.back() == '/' ? value.substr(0, value.size() - 1) : value;
    }
    return out;
}

// `tokens` and `client` are kept as references, so both must outlive this object; the endpoints
// and the clock are its own.
NotaryService::NotaryService(TokenSource& tokens, http::Client& client, Endpoints endpoints,
                             TokenSource::Clock clock)
    : tokens(tokens), client(client), endpoints(std::move(endpoints)), clock(std::move(clock)) {}

Outcome<http::Response> NotaryService::api(const std::string& method, const std::string& path,
                                           const std::string& body, const std::string& what) {
    http::Request request;
    request.method = method;
    request.url = endpoints.api + path;
    request.body = body;
    // The callback captures by reference, which holds because `send` runs it before returning. A
    // token that cannot be made ends the request with that problem.
    return answered(client.send(request,
                                [&]() -> Outcome<std::vector<std::string>> {
                                    const Outcome<std::string> token = tokens.token();
                                    if (!token) return Outcome<std::vector<std::string>>::failure(token.problem());
                                    std::vector<std::string> headers = {"Authorization: Bearer " + *token};
                                    if (!body.empty()) headers.push_back("Content-Type: application/json");
                                    return headers;
                                }),
                    what);
}

Outcome<NewSubmission> NotaryService::create(const std::string& name, const std::string& sha256Hex) {
    const std::string what = "the new submission";
    const Outcome<http::Response> response =
        api("POST", "/submissions", json{{"submissionName", name}, {"sha256", sha256Hex}}.dump(), what);
    if (!response) return Outcome<NewSubmission>::failure(response.problem());
    const Outcome<json> body = parsed(*response, what);
    if (!body) return Outcome<NewSubmission>::failure(body.problem());
    NewSubmission out;
    // Each path is paired with the member it fills. The first field that is missing or not a
    // string fails the whole call, so a partly filled submission is never returned.
    const struct {
        const char* path;
        std::string* to;
    } fields[] = {{"data.id", &out.id},
                  {"data.attributes.awsAccessKeyId", &out.credentials.accessKeyId},
                  {"data.attributes.awsSecretAccessKey", &out.credentials.secretKey},
                  {"data.attributes.awsSessionToken", &out.credentials.sessionToken},
                  {"data.attributes.bucket", &out.bucket},
                  {"data.attributes.object", &out.object}};
    for (const auto& f : fields) {
        Outcome<std::string> value = field(*body, f.path, what, *response);
        if (!value) return Outcome<NewSubmission>::failure(value.problem());
        *f.to = std::move(*value);
    }
    return out;
}

Outcome<void> NotaryService::upload(const NewSubmission& submission, const std::string& file,
                                    std::uint64_t size, const std::string& sha256Hex) {
    s3::Object object;
    // The URL carries the encoded names, while `object.path` below holds the same path unencoded
    // for the signature. The two must name the same object, so a change to one form needs the same
    // change in the other.
    object.url = endpoints.s3.empty()
                     ? "https://" + submission.bucket + ".s3." + s3::region + ".amazonaws.com/" +
                           sigv4::uriEncode(submission.object, true)
                     : endpoints.s3 + "/" + sigv4::uriEncode(submission.bucket, false) + "/" +
                           sigv4::uriEncode(submission.object, true);
    std::string encodedPath;
    split(object.url, object.host, encodedPath);
    if (endpoints.s3.empty()) {
        object.path = "/" + submission.object;
    } else {
        std::string base;
        split(endpoints.s3, object.host, base);
        object.path = (base == "/" ? "" : base) + "/" + submission.bucket + "/" + submission.object;
    }
    return s3::upload(client, object, submission.credentials, clock, {file, size, sha256Hex});
}

Outcome<Polled> NotaryService::status(const std::string& id, bool once) {
    const std::string what = "the submission's status";
    http::Request request;
    request.url = endpoints.api + "/submissions/" + sigv4::uriEncode(id, false);
    // Goes to the client directly instead of through `api`, which would turn an unreachable
    // service into a failure and has no way to pass `once`.
    const Outcome<http::Response> sent = client.send(
        request,
        [&]() -> Outcome<std::vector<std::string>> {
            const Outcome<std::string> token = tokens.token();
            if (!token) return Outcome<std::vector<std::string>>::failure(token.problem());
            return std::vector<std::string>{"Authorization: Bearer " + *token};
        },
        once);
    if (!sent) return Outcome<Polled>::failure(sent.problem());
    const http::Response& response = *sent;
    // These two cases are successes with an empty status and a reason, so that a waiting caller
    // can look again. A transport failure that is not transient falls through to `refusal`, as
    // status 0 is no success.
    if (response.status == 0 && response.transient) return Polled{"", response.failure};
    if (http::retried(response.status)) return Polled{"", "HTTP " + std::to_string(response.status)};
    if (!success(response.status)) return Outcome<Polled>::failure(refusal(response, what));
    const Outcome<json> body = parsed(response, what);
    if (!body) return Outcome<Polled>::failure(body.problem());
    const Outcome<std::string> value = field(*body, "data.attributes.status", what, response);
    if (!value) return Outcome<Polled>::failure(value.problem());
    return Polled{*value, ""};
}

Outcome<std::vector<std::string>> NotaryService::issues(const std::string& id) {
    using Issues = Outcome<std::vector<std::string>>;
    std::string what = "the submission's log";
    const Outcome<http::Response> located =
        api("GET", "/submissions/" + sigv4::uriEncode(id, false) + "/logs", "", what);
    if (!located) return Issues::failure(located.problem());
    const Outcome<json> locatedBody = parsed(*located, what);
    if (!locatedBody) return Issues::failure(locatedBody.problem());
    const Outcome<std::string> url = field(*locatedBody, "data.attributes.developerLogUrl", what, *located);
    if (!url) return Issues::failure(url.problem());
    // The URL comes out of the answer, so its scheme is checked before anything is requested from
    // it.
    if (url->rfind("https://", 0) != 0) {
        return Issues::failure("the notary service's log URL is not https://: " + http::shown(*url));
    }
    // The log's URL is signed for itself: no token goes with it.
    http::Request request;
    request.url = *url;
    // From here on, messages name the second request instead of the first.
    what = "the log download";
    const Outcome<http::Response> response = answered(client.send(request), what);
    if (!response) return Issues::failure(response.problem());
    const Outcome<json> log = parsed(*response, what);
    if (!log) return Issues::failure(log.problem());
    std::vector<std::string> out;
    const auto it = log->find("issues");
    // A log without issues is an empty list, not a failure; any other value that is not an array
    // is refused.
    if (it == log->end() || it->is_null()) return out;
    if (!it->is_array()) {
        return Issues::failure("the notary service's log has no list at issues: " + shownBody(response->body));
    }
    const std::string archive = log->value("archiveFilename", "");
    for (const json& issue : *it) {
        // Gives an empty string for a key that is absent, null or not a string, and for an issue
        // that is not an object.
        const auto text = [&](const char* key) {
            return issue.is_object() && issue.contains(key) && issue[key].is_string()
                       ? issue[key].get<std::string>()
                       : std::string();
        };
        const std::string message = text("message");
        if (message.empty()) {
            return Issues::failure("the notary service's log has an issue without a message: " +
                                   shownBody(issue.dump()));
        }
        const std::string path = text("path");
        // An issue without a path is attributed to the archive as a whole.
        out.push_back((path.empty() ? archive : issuePath(path, archive)) + ": " + message);
    }
    return out;
}

std::string issuePath(const std::string& path, const std::string& archive) {
    // The slash is part of the prefix, so with archive "App.zip" the path "App.zip/x" becomes "x",
    // while "App.zip.old/x" stays as it is.
    std::string out = !archive.empty() && path.rfind(archive + "/", 0) == 0 ? path.substr(archive.size() + 1) : path;
    // Steps over the six characters just written, so nested JARs are handled in one pass:
    // "a.jar/b.jar/C.class" becomes "a.jar!/b.jar!/C.class". A path that ends in ".jar" is left
    // alone, as no slash follows.
    for (std::size_t at = 0; (at = out.find(".jar/", at)) != std::string::npos; at += 6) {
        out.replace(at, 5, ".jar!/");
    }
    return out;
}

} // namespace notary
