/*
 * Speaks the notary web API over HTTP and reports failures by throwing. A submission runs through
 * create, which yields an id, temporary storage credentials and a destination, then upload, which
 * sends the file there, then repeated status calls until `finished` says so, and issues for the
 * log. API requests carry a bearer token from the shared token source; the upload is given the
 * temporary credentials instead, and the log download goes without either. Answers are read
 * through `parsed` and `field`, so a missing value stops the call with a message rather than
 * passing on as an empty string.
 */
#include "NotaryService.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "S3Upload.h"
#include "VtError.h"

namespace notary {

const char* const accepted = "Accepted";

namespace {


using nlohmann::json;

// The body for a message: the temporary credentials hidden wherever they
// stand, cut to a line.
std::string shownBody(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return http::shown(body);
    // A std::function because the walk calls itself. It replaces the value under a credential key
    // whatever its type and descends into everything else, so a secret is covered at whatever
    // depth of objects and arrays it stands.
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
    return http::shown(parsed.dump());
}

// Parsing is asked not to throw, so malformed text and valid JSON of another kind, such as a list,
// end in the same message.
json parsed(const http::Response& response, const std::string& what) {
    json out = json::parse(response.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        VT_THROW(tstrings::any() << "the notary service's answer to " << what
                                 << " is not a JSON object: " << shownBody(response.body));
    }
    return out;
}

// The string at `path` ("data.attributes.status") of `body`.
std::string field(const json& body, const std::string& path, const std::string& what,
                  const http::Response& response) {
    // Walks one key per turn. For "data.id" the first dot is at 4, giving "data"; the search then
    // starts at 5, finds no dot and takes the rest, "id". Only a string at the last key is
    // returned; a missing key, a non-object on the way or a value of another type leaves the loop
    // and throws.
    const json* at = &body;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = path.find('.', from);
        const std::string key = path.substr(from, dot - from);
        // The check for the key has to come before the lookup: on a const JSON object, operator[]
        // with an absent key is undefined behaviour.
        if (!at->is_object() || !at->contains(key)) break;
        at = &(*at)[key];
        if (dot == std::string::npos) {
            if (at->is_string()) return at->get<std::string>();
            break;
        }
        from = dot + 1;
    }
    VT_THROW(tstrings::any() << "the notary service's answer to " << what << " has no " << path
                             << ": " << shownBody(response.body));
}

// Does not return: each path throws, and callers go on to read the response body on that
// understanding. Status 0 stands for a request that got no HTTP answer, which is why the client's
// own failure text is used there.
void refuse(const http::Response& response, const std::string& what) {
    if (response.status == 0) {
        VT_THROW(tstrings::any() << "the notary service cannot be reached (" << what
                                 << "): " << response.failure);
    }
    if (response.status == 401) {
        VT_THROW("the notary service did not accept the API key (HTTP 401): the key is unknown or "
                 "revoked, or the key id or issuer is not its own");
    }
    if (response.status == 403) {
        VT_THROW("the notary service refused the request (HTTP 403): a required agreement is "
                 "missing or has expired; accept it in App Store Connect");
    }
    VT_THROW(tstrings::any() << "the notary service answered " << what << " with HTTP "
                             << response.status
                             << (response.body.empty() ? "" : ": " + shownBody(response.body)));
}

bool success(long status) { return status >= 200 && status < 300; }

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

// A status not listed here counts as unfinished, so a caller that polls keeps waiting on one it
// does not know.
bool finished(const std::string& status) {
    return status == accepted || status == "Invalid" || status == "Rejected";
}

Endpoints Endpoints::fromEnvironment() {
    Endpoints out;
    const struct {
        const char* name;
        std::string* to;
    } overrides[] = {{"APPLAUNCHER_NOTARY_API_URL", &out.api}, {"APPLAUNCHER_NOTARY_S3_URL", &out.s3}};
    // An unset or empty variable leaves the built-in endpoint in place. One trailing slash is cut,
    // because the paths added later begin with their own and would otherwise produce a double
    // slash.
    for (const auto& o : overrides) {
        const std::string value = variable(o.name);
        if (value.empty()) continue;
        if (value.rfind("https://", 0) != 0) {
            VT_THROW(tstrings::any() << o.name << ": not an https:// URL: " << value);
        }
        *o.to = value.back() == '/' ? value.substr(0, value.size() - 1) : value;
    }
    return out;
}

NotaryService::NotaryService(TokenSource& tokens, http::Client& client, Endpoints endpoints,
                             TokenSource::Clock clock)
    : tokens(tokens), client(client), endpoints(std::move(endpoints)), clock(std::move(clock)) {}

http::Response NotaryService::api(const std::string& method, const std::string& path,
                                  const std::string& body, const std::string& what) {
    http::Request request;
    request.method = method;
    request.url = endpoints.api + path;
    request.body = body;
    // The headers come from a callback, so the token is fetched when the client asks for them and
    // not when the request is put together.
    http::Response response = client.send(request, [&] {
        std::vector<std::string> headers = {"Authorization: Bearer " + tokens.token()};
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return headers;
    });
    if (!success(response.status)) refuse(response, what);
    return response;
}

NewSubmission NotaryService::create(const std::string& name, const std::string& sha256Hex) {
    const std::string what = "the new submission";
    const http::Response response =
        api("POST", "/submissions", json{{"submissionName", name}, {"sha256", sha256Hex}}.dump(), what);
    const json body = parsed(response, what);
    NewSubmission out;
    // All six values are required. This response holds live credentials, so the errors raised by
    // `field` depend on `shownBody` to keep them out of the message.
    out.id = field(body, "data.id", what, response);
    out.credentials.accessKeyId = field(body, "data.attributes.awsAccessKeyId", what, response);
    out.credentials.secretKey = field(body, "data.attributes.awsSecretAccessKey", what, response);
    out.credentials.sessionToken = field(body, "data.attributes.awsSessionToken", what, response);
    out.bucket = field(body, "data.attributes.bucket", what, response);
    out.object = field(body, "data.attributes.object", what, response);
    return out;
}

void NotaryService::upload(const NewSubmission& submission, const std::string& file,
                           std::uint64_t size, const std::string& sha256Hex) {
    s3::Object object;
    // Without an override the bucket is part of the host name; with one it is the first part of
    // the path, so that a single host can serve any bucket.
    object.url = endpoints.s3.empty()
                     ? "https://" + submission.bucket + ".s3." + s3::region + ".amazonaws.com/" +
                           sigv4::uriEncode(submission.object, true)
                     : endpoints.s3 + "/" + sigv4::uriEncode(submission.bucket, false) + "/" +
                           sigv4::uriEncode(submission.object, true);
    // Only the host is wanted from this split. `object.path` is put together again below from the
    // raw names, while `object.url` holds the encoded ones.
    std::string encodedPath;
    split(object.url, object.host, encodedPath);
    if (endpoints.s3.empty()) {
        object.path = "/" + submission.object;
    } else {
        std::string base;
        split(endpoints.s3, object.host, base);
        // An override with the path "/mock", bucket "b" and object "k" gives "/mock/b/k". One
        // without a path splits to "/", which is left out here to avoid "//b/k".
        object.path = (base == "/" ? "" : base) + "/" + submission.bucket + "/" + submission.object;
    }
    s3::upload(client, object, submission.credentials, clock, {file, size, sha256Hex});
}

Polled NotaryService::status(const std::string& id, bool once) {
    const std::string what = "the submission's status";
    http::Request request;
    request.url = endpoints.api + "/submissions/" + sigv4::uriEncode(id, false);
    const http::Response response = client.send(
        request, [&] { return std::vector<std::string>{"Authorization: Bearer " + tokens.token()}; }, once);
    // A passing failure is returned as text in the second member with an empty status, so that a
    // polling caller can go on. The order matters: `refuse` throws for whatever is left, including
    // a connection failure that is not transient.
    if (response.status == 0 && response.transient) return {"", response.failure};
    if (http::retried(response.status)) return {"", "HTTP " + std::to_string(response.status)};
    if (!success(response.status)) refuse(response, what);
    return {field(parsed(response, what), "data.attributes.status", what, response), ""};
}

std::vector<std::string> NotaryService::issues(const std::string& id) {
    std::string what = "the submission's log";
    const http::Response located = api("GET", "/submissions/" + sigv4::uriEncode(id, false) + "/logs", "", what);
    const std::string url = field(parsed(located, what), "data.attributes.developerLogUrl", what, located);
    // The address comes out of the service's answer, so its scheme is checked before it is
    // fetched.
    if (url.rfind("https://", 0) != 0) {
        VT_THROW(tstrings::any() << "the notary service's log URL is not https://: " << http::shown(url));
    }
    // The log's URL is signed for itself: no token goes with it.
    http::Request request;
    request.url = url;
    const http::Response response = client.send(request);
    what = "the log download";
    if (!success(response.status)) refuse(response, what);
    const json log = parsed(response, what);
    std::vector<std::string> out;
    const auto it = log.find("issues");
    // A log with no issues, whether the key is absent or null, gives an empty list; a value of
    // another type is an error.
    if (it == log.end() || it->is_null()) return out;
    if (!it->is_array()) {
        VT_THROW(tstrings::any() << "the notary service's log has no list at issues: "
                                 << shownBody(response.body));
    }
    const std::string archive = log.value("archiveFilename", "");
    for (const json& issue : *it) {
        // Gives an empty string for an absent key, a value that is not a string or an issue that
        // is not an object, so the message test below catches all of these.
        const auto text = [&](const char* key) {
            return issue.is_object() && issue.contains(key) && issue[key].is_string()
                       ? issue[key].get<std::string>()
                       : std::string();
        };
        const std::string message = text("message");
        if (message.empty()) {
            VT_THROW(tstrings::any() << "the notary service's log has an issue without a message: "
                                     << shownBody(issue.dump()));
        }
        const std::string path = text("path");
        // An issue without a path is put down to the archive as a whole.
        out.push_back((path.empty() ? archive : issuePath(path, archive)) + ": " + message);
    }
    return out;
}

// With archive "Demo.zip", "Demo.zip/Demo.app/a.jar/b.dylib" becomes "Demo.app/a.jar!/b.dylib".
// The prefix is cut only when a slash follows it, so "Demo.zipped/x" is left alone.
std::string issuePath(const std::string& path, const std::string& archive) {
    std::string out = !archive.empty() && path.rfind(archive + "/", 0) == 0 ? path.substr(archive.size() + 1) : path;
    // The replacement is six characters long, one more than the match, so the step lands just
    // behind it and a JAR nested in another is marked as well.
    for (std::size_t at = 0; (at = out.find(".jar/", at)) != std::string::npos; at += 6) {
        out.replace(at, 5, ".jar!/");
    }
    return out;
}

} // namespace notary
