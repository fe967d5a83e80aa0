// Apple's notary service, its web API version 2, and the Amazon S3
// upload it asks for:
//   POST {api}/submissions {submissionName, sha256}  -> an id, temporary
//        S3 credentials, a bucket and an object name
//   the file to the bucket's object under those credentials, in one PUT
//        or, when it is large, in parts (S3Upload.h)
//   GET  {api}/submissions/{id}        -> data.attributes.status
//   GET  {api}/submissions/{id}/logs   -> data.attributes.developerLogUrl,
//        whose JSON lists the issues
// Every request to the API carries the key's token (ApiToken.h), made for
// the attempt.  The endpoints are Apple's and Amazon's; a stand-in of the
// services names its own in APPLAUNCHER_NOTARY_API_URL and
// APPLAUNCHER_NOTARY_S3_URL (https:// only; the S3 one path-style).
//
// A refusal is one line: 401 says the key is not known, 403 that an
// agreement is missing; an answer of another shape names the field it
// lacks and shows the body, bounded, the temporary credentials hidden.
// Faults come back as an Outcome.
#ifndef NOTARY_NOTARYSERVICE_H
#define NOTARY_NOTARYSERVICE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "notary/ApiToken.h"
#include "notary/Http.h"
#include "notary/SigV4.h"

namespace notary {

struct Endpoints {
    std::string api = "https://appstoreconnect.apple.com/notary/v2";
    std::string s3;   // empty: the bucket's own host at Amazon
    static Outcome<Endpoints> fromEnvironment();
};

struct NewSubmission {
    std::string id;
    sigv4::Credentials credentials;
    std::string bucket, object;
};

// How a look at a submission ended: its status, or, when the service
// could not be reached or answered 5xx or 429, why.
struct Polled {
    std::string status;
    std::string unreachable;
};

// The statuses that end a submission's wait.
extern const char* const accepted;
bool finished(const std::string& status);

class NotaryService {
public:
    NotaryService(TokenSource& tokens, http::Client& client, Endpoints endpoints,
                  TokenSource::Clock clock = TokenSource::systemClock);

    Outcome<NewSubmission> create(const std::string& name, const std::string& sha256Hex);
    Outcome<void> upload(const NewSubmission& submission, const std::string& file, std::uint64_t size,
                         const std::string& sha256Hex);
    // One look; `once` for a caller that looks again on its own (the
    // wait), else retried as every request is.
    Outcome<Polled> status(const std::string& id, bool once = false);
    // The log's issues, each "PATH: MESSAGE": the path inside the
    // submitted archive, a JAR's entries as JAR!/ENTRY.
    Outcome<std::vector<std::string>> issues(const std::string& id);

private:
    Outcome<http::Response> api(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& what);

    TokenSource& tokens;
    http::Client& client;
    Endpoints endpoints;
    TokenSource::Clock clock;
};

// A log issue's path as the check shows it: the archive's own name taken
// off, each ".jar/" made ".jar!/".
std::string issuePath(const std::string& path, const std::string& archive);

} // namespace notary

#endif
