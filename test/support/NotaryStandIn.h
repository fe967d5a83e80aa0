// A stand-in of Apple's notary service and of the Amazon S3 bucket it
// hands out, on 127.0.0.1 over HTTPS (a server certificate for 127.0.0.1
// from a CA made in a temporary folder, `caFile`), implementing the
// documented endpoints and JSON of the notary API version 2:
//   POST /notary/v2/submissions, GET /notary/v2/submissions/ID and
//   /notary/v2/submissions/ID/logs, the developer log at the URL that
//   names, and PUT /BUCKET/OBJECT on the S3 listener (path-style);
// and Apple's ticket database, POST .../public/records/lookup, which
// serves `ticket` for the script's record and NOT_FOUND otherwise.
// Every API request's token is checked as the service checks it (the
// signature with the key's public half, the claims, the expiry); a bad
// one is answered 401.  The upload's Signature Version 4 is recomputed
// with the secret handed out, its session token and payload hash checked,
// and the bytes kept, their SHA-256 compared with the one declared.  A
// multipart upload is taken as Amazon documents it (POST ?uploads, PUT
// ?partNumber=N&uploadId=ID, POST ?uploadId=ID listing the parts' ETags,
// DELETE ?uploadId=ID), each request's signature checked so, each part's
// payload hash, the listed parts' order, ETags and least size, and the
// assembled bytes' SHA-256; an upload id it does not know (any more: once
// completed or aborted) is answered 404 NoSuchUpload in Amazon's XML error
// shape.  HEAD /BUCKET/OBJECT, signed so, is answered 200 with the stored
// object's Content-Length, or 404 when there is none.  The script says
// what else it does.
//
// ConnectProxy is an HTTP CONNECT proxy on the loopback that relays each
// tunnel and records its target.
#ifndef NOTARYSTANDIN_H
#define NOTARYSTANDIN_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiKeyCheck.h"
#include "TestSupport.h"

namespace testsupport {

// What the stand-in does beyond the documented answers.
struct NotaryScript {
    int inProgress = 2;                     // looks answered "In Progress" first
    std::string finalStatus = "Accepted";   // then this
    std::string issues = "null";            // the log's "issues", JSON
    int apiFailures = 0;                    // the first N API requests answered
    long failureStatus = 500;               // with this, and a Retry-After of 1 s
    long refuseWith = 0;                    // 403: every API request refused so
    bool resetFirstUpload = false;          // the first upload's connection cut mid-body
    int resetPart = 0;                      // so the first sending of this part
    int failPart = 0;                       // this part answered 500 each time
    bool failCompletionOnce = false;        // the first completion answered 200 with an <Error>
    bool loseCompletionAnswer = false;      // the first completion carried out, its connection
                                            // closed before the answer
    bool forgetUpload = false;              // the completion answered NoSuchUpload, as for an
                                            // upload id Amazon no longer knows
    std::string storedBefore;               // an object at the name before any upload, these bytes
    int dropLooks = 0;                      // the first N looks at the status: connection closed
    bool expectOtherSecret = false;         // checks the upload against another secret
    std::string createAnswer;               // in place of the new submission's answer
    std::string ticketRecord;               // the record whose ticket is served, after
    int ticketMissing = 0;                  // this many lookups answered NOT_FOUND
};

class NotaryStandIn {
public:
    using Script = NotaryScript;


    static const char* const keyId;
    static const char* const issuer;
    static const char* const submissionId;

    explicit NotaryStandIn(Script script = Script{});
    ~NotaryStandIn();
    NotaryStandIn(const NotaryStandIn&) = delete;
    NotaryStandIn& operator=(const NotaryStandIn&) = delete;

    static const char* const ticket;

    std::string apiUrl() const;   // https://127.0.0.1:PORT/notary/v2
    std::string ticketUrl() const;
    std::string s3Url() const;    // https://127.0.0.1:PORT
    std::string caFile() const { return dir / "ca.pem"; }
    const TestApiKey& key() const { return apiKey; }
    // "METHOD PATH STATUS" of each request answered, in order; the bucket's
    // with their query.
    std::vector<std::string> requests() const;
    std::string uploaded() const;

    struct Listener;
    struct State;

private:
    TempDir dir;
    TestApiKey apiKey;
    std::unique_ptr<State> state;
    std::unique_ptr<Listener> api, s3;
};

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const;   // http://127.0.0.1:PORT
    // "HOST:PORT" of each tunnel, in order.
    std::vector<std::string> tunnels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace testsupport

#endif
