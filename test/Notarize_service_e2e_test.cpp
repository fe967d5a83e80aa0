// applauncher-notarize against the stand-in of Apple's notary service and
// its S3 bucket (NotaryStandIn.h): each row a script of the stand-in, the
// tool's exit status, its whole output and error, and, where it tells,
// what the stand-in was asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "FileBytes.h"
#include "MachOWriter.h"
#include "NotaryStandIn.h"
#include "NpmPackage.h"
#include "notary/S3Upload.h"
#include "TestSupport.h"
#include "codesign/Digest.h"
#include "codesign/SliceSignature.h"

namespace {

using testsupport::NotaryStandIn;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

const std::string tool = APPLAUNCHER_NOTARIZE_PATH;
const std::string id = NotaryStandIn::submissionId;
const std::string zipBytes = "PK\x03\x04 a zip of MyApp.app, as the stand-in keeps it\n";
const std::string resume = "; take it up with --wait-for " + id;

struct Notarization {
    TempDir dir{"notarize"};
    NotaryStandIn service;
    std::string zip = dir / "MyApp.zip";
    std::string keyFile = dir / "AuthKey_2X9R4HXF34.p8";

    explicit Notarization(NotaryStandIn::Script script = NotaryStandIn::Script(), bool otherKey = false)
        : service(std::move(script)) {
        testsupport::writeFile(zip, zipBytes);
        testsupport::writeFile(keyFile, otherKey ? testsupport::makeApiKey().privatePem
                                                 : service.key().privatePem);
    }

    ProcessOptions options(const std::string& proxy = "") const {
        ProcessOptions o;
        o.set["SSL_CERT_FILE"] = service.caFile();
        o.set["APPLAUNCHER_NOTARY_API_URL"] = service.apiUrl();
        o.set["APPLAUNCHER_NOTARY_S3_URL"] = service.s3Url();
        o.set["APPLAUNCHER_NOTARY_TICKET_URL"] = service.ticketUrl();
        o.unset = {"CURL_CA_BUNDLE", "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                   "ALL_PROXY", "NO_PROXY", "no_proxy", "APPLAUNCHER_NOTARY_KEY_ID",
                   "APPLAUNCHER_NOTARY_ISSUER", "APPLAUNCHER_NOTARY_API_KEY"};
        if (!proxy.empty()) o.set["HTTPS_PROXY"] = proxy;
        o.timeoutSeconds = 60;
        return o;
    }
    ProcessResult run(const std::vector<std::string>& extra, const ProcessOptions& o) const {
        std::vector<std::string> args = {"--key-id", NotaryStandIn::keyId, "--issuer",
                                         NotaryStandIn::issuer, "--api-key", keyFile, "--poll", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::runProcess(tool, args, o);
    }
    ProcessResult run(const std::vector<std::string>& extra) const { return run(extra, options()); }
};

std::string submitted() { return "submitted MyApp.zip as " + id + "\n"; }
std::string looked(int inProgress, const std::string& final) {
    return (inProgress ? id + ": In Progress\n" : "") + id + ": " + final + "\n";
}

const std::vector<std::string> acceptedRequests = {
    "POST /notary/v2/submissions 200",
    "PUT /notary-submissions-prod/prod/AQAAAABlHv3gKOAtTl6aBfkmuzmEb5xRnQ-_app.zip 200",
    "GET /notary/v2/submissions/" + id + " 200",
    "GET /notary/v2/submissions/" + id + " 200",
    "GET /notary/v2/submissions/" + id + " 200",
};

TEST(NotarizeService, ScriptedAnswers) {
    const std::string invalidIssues =
        R"([{"severity":"error","code":null,"path":"MyApp.zip/MyApp.app/Contents/app/lib.jar/native/libx.dylib",)"
        R"("message":"The binary is not signed with a valid Developer ID certificate.","docUrl":null,"architecture":"arm64"},)"
        R"({"severity":"error","code":null,"path":"MyApp.zip/MyApp.app/Contents/MacOS/MyApp",)"
        R"("message":"The signature does not include a secure timestamp.","docUrl":null,"architecture":"x86_64"}])";
    NotaryStandIn::Script invalid;
    invalid.finalStatus = "Invalid";
    invalid.issues = invalidIssues;
    NotaryStandIn::Script agreement;
    agreement.refuseWith = 403;
    NotaryStandIn::Script flaky;
    flaky.apiFailures = 1;
    NotaryStandIn::Script throttled;
    throttled.apiFailures = 2;
    throttled.failureStatus = 429;
    NotaryStandIn::Script notFound;
    notFound.apiFailures = 1;
    notFound.failureStatus = 404;
    NotaryStandIn::Script dropped;
    dropped.dropLooks = 2;
    NotaryStandIn::Script reset;
    reset.resetFirstUpload = true;
    NotaryStandIn::Script malformed;
    malformed.createAnswer = "<html><body>Service Unavailable\n</body></html>";
    NotaryStandIn::Script missing;
    missing.createAnswer =
        R"({"data":{"type":"newSubmissions","id":")" + id +
        R"(","attributes":{"awsAccessKeyId":"ASIAX","awsSecretAccessKey":"s3cr3t","awsSessionToken":"t0ken","object":"o"}},"meta":{}})";
    NotaryStandIn::Script wrongSecret;
    wrongSecret.expectOtherSecret = true;
    const std::string tool = "applauncher-notarize: ";
    const struct {
        const char* name;
        NotaryStandIn::Script script;
        bool otherKey;
        int status;
        std::string out, err;
        std::vector<std::string> requests;   // empty: not compared
    } cases[] = {
        {"accepted", {}, false, 0, submitted() + looked(1, "Accepted"), "", acceptedRequests},
        {"invalid, its issues printed", invalid, false, 1,
         submitted() + looked(1, "Invalid") +
             "MyApp.app/Contents/app/lib.jar!/native/libx.dylib: The binary is not signed with a valid "
             "Developer ID certificate.\n"
             "MyApp.app/Contents/MacOS/MyApp: The signature does not include a secure timestamp.\n",
         tool + id + ": Invalid (2 issues in the log)\n",
         {}},
        {"a key the service does not know", {}, true, 1, "",
         tool + "the notary service did not accept the API key (HTTP 401): the key is unknown or "
                "revoked, or the key id or issuer is not its own\n",
         {"POST /notary/v2/submissions 401"}},
        {"an agreement to accept", agreement, false, 1, "",
         tool + "the notary service refused the request (HTTP 403): a required agreement is missing "
                "or has expired; accept it in App Store Connect\n",
         {"POST /notary/v2/submissions 403"}},
        {"500, then success", flaky, false, 0, submitted() + looked(1, "Accepted"), "",
         {"POST /notary/v2/submissions 500", acceptedRequests[0], acceptedRequests[1], acceptedRequests[2],
          acceptedRequests[3], acceptedRequests[4]}},
        {"429 twice, then success", throttled, false, 0, submitted() + looked(1, "Accepted"), "",
         {"POST /notary/v2/submissions 429", "POST /notary/v2/submissions 429", acceptedRequests[0],
          acceptedRequests[1], acceptedRequests[2], acceptedRequests[3], acceptedRequests[4]}},
        {"another 4xx, not asked again", notFound, false, 1, "",
         tool + "the notary service answered the new submission with HTTP 404\n",
         {"POST /notary/v2/submissions 404"}},
        {"the upload's connection reset, the upload sent again", reset, false, 0,
         submitted() + looked(1, "Accepted"), "",
         {acceptedRequests[0], "PUT /notary-submissions-prod/prod/AQAAAABlHv3gKOAtTl6aBfkmuzmEb5xRnQ-_app.zip 0",
          acceptedRequests[1], acceptedRequests[2], acceptedRequests[3], acceptedRequests[4]}},
        {"the connection lost for two looks during the wait", dropped, false, 0,
         submitted() + looked(1, "Accepted"), "",
         {acceptedRequests[0], acceptedRequests[1], "GET /notary/v2/submissions/" + id + " 0",
          "GET /notary/v2/submissions/" + id + " 0", acceptedRequests[2], acceptedRequests[3],
          acceptedRequests[4]}},
        {"a body that is not JSON", malformed, false, 1, "",
         tool + "the notary service's answer to the new submission is not a JSON object: "
                "<html><body>Service Unavailable </body></html>\n",
         {}},
        {"a field missing, the credentials hidden", missing, false, 1, "",
         tool + "the notary service's answer to the new submission has no data.attributes.bucket: "
                R"x({"data":{"attributes":{"awsAccessKeyId":"(hidden)","awsSecretAccessKey":"(hidden)",)x"
                R"x("awsSessionToken":"(hidden)","object":"o"},"id":")x" + id +
             R"(","type":"newSubmissions"},"meta":{}})" "\n",
         {}},
        {"an upload signed with another secret, the credentials in the answer hidden", wrongSecret, false, 1,
         submitted(),
         tool + id + ": the upload to Amazon S3 was refused with HTTP 403: <?xml version=\"1.0\" "
                     "encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>(hidden)"
                     "</AWSAccessKeyId><CanonicalRequest>(hidden)</CanonicalRequest></Error>\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notarization setup(c.script, c.otherKey);
        const ProcessResult r = setup.run({"--no-staple", setup.zip});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        if (!c.requests.empty()) {
            EXPECT_EQ(c.requests, setup.service.requests());
        }
        if (c.status == 0) {
            EXPECT_EQ(zipBytes, setup.service.uploaded());
        }
    }
}

// Bytes that differ from part to part, so that a part sent in another's
// place shows.
std::string numbered(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return out;
}

TEST(NotarizeService, ALargeFileGoesInParts) {
    namespace s3 = notary::s3;
    const std::string object = "/notary-submissions-prod/prod/AQAAAABlHv3gKOAtTl6aBfkmuzmEb5xRnQ-_app.zip";
    const std::string upload = "uploadId=VXBsb2FkIElE%2Bof%2Fthe.stand-in%3D";
    const auto part = [&](int n, int status) {
        return "PUT " + object + "?partNumber=" + std::to_string(n) + "&" + upload + " " + std::to_string(status);
    };
    const std::string start = "POST " + object + "?uploads 200";
    const auto completion = [&](int status) { return "POST " + object + "?" + upload + " " + std::to_string(status); };
    const std::string complete = completion(200);
    const std::string abort = "DELETE " + object + "?" + upload + " 204";
    const std::string head = "HEAD " + object + " ";
    const std::vector<std::string> waited(acceptedRequests.begin() + 2, acceptedRequests.end());
    const auto then = [](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // Three parts, the last of 1 MiB and some bytes.
    const std::size_t large = std::size_t(2 * s3::partSize + (1 << 20) + 123);
    NotaryStandIn::Script reset;
    reset.resetPart = 2;
    NotaryStandIn::Script failing;
    failing.failPart = 2;
    NotaryStandIn::Script lateError;
    lateError.failCompletionOnce = true;
    NotaryStandIn::Script wrongSecret;
    wrongSecret.expectOtherSecret = true;
    NotaryStandIn::Script lostAnswer;
    lostAnswer.loseCompletionAnswer = true;
    NotaryStandIn::Script forgotten;
    forgotten.forgetUpload = true;
    NotaryStandIn::Script forgottenOtherObject = forgotten;
    forgottenOtherObject.storedBefore = "an older object of another size";
    const std::string tool = "applauncher-notarize: " + id + ": ";
    const std::string noSuchUpload =
        tool + "the upload to Amazon S3 was refused with HTTP 404 at its completion: <?xml version=\"1.0\" "
               "encoding=\"UTF-8\"?><Error><Code>NoSuchUpload</Code><Message>The specified multipart upload "
               "does not exist.</Message><UploadId>VXBsb2FkIElE+of/the.stand-in=</UploadId></Error>\n";
    const struct {
        const char* name;
        std::size_t size;
        NotaryStandIn::Script script;
        int status;
        std::string err;
        std::vector<std::string> requests;
    } cases[] = {
        {"at the threshold, one PUT", std::size_t(s3::multipartAbove), {}, 0, "", acceptedRequests},
        {"above it, in parts", large, {}, 0, "",
         then({acceptedRequests[0], start, part(1, 200), part(2, 200), part(3, 200), complete}, waited)},
        {"a connection reset during the second part: that part sent again, the others not", large, reset, 0, "",
         then({acceptedRequests[0], start, part(1, 200), part(2, 0), part(2, 200), part(3, 200), complete},
              waited)},
        {"a completion answered 200 with an error: asked again", large, lateError, 0, "",
         then({acceptedRequests[0], start, part(1, 200), part(2, 200), part(3, 200), complete, complete},
              waited)},
        {"a completion carried out, its answer lost: asked again, NoSuchUpload, the object there whole", large,
         lostAnswer, 0, "",
         then({acceptedRequests[0], start, part(1, 200), part(2, 200), part(3, 200), completion(0),
               completion(404), head + "200"},
              waited)},
        {"a completion answered NoSuchUpload, no object: refused, nothing left to abort", large, forgotten, 1,
         noSuchUpload,
         {acceptedRequests[0], start, part(1, 200), part(2, 200), part(3, 200),
          completion(404), head + "404"}},
        {"a completion answered NoSuchUpload, an object of another size: refused", large, forgottenOtherObject, 1,
         noSuchUpload,
         {acceptedRequests[0], start, part(1, 200), part(2, 200), part(3, 200),
          completion(404), head + "200"}},
        {"a part that keeps failing: the upload aborted", large, failing, 1,
         tool + "the upload to Amazon S3 was refused with HTTP 500 at part number 2 of 3 and was aborted: <?xml "
                "version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>InternalError</Code></Error>\n",
         {acceptedRequests[0], start, part(1, 200), part(2, 500), part(2, 500), part(2, 500), part(2, 500),
          part(2, 500), abort}},
        {"the start signed with another secret, the credentials in the answer hidden", large, wrongSecret, 1,
         tool + "the upload to Amazon S3 was refused with HTTP 403 at its start: <?xml version=\"1.0\" "
                "encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>(hidden)"
                "</AWSAccessKeyId><CanonicalRequest>(hidden)</CanonicalRequest></Error>\n",
         {acceptedRequests[0], "POST " + object + "?uploads 403"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notarization setup(c.script);
        const std::string bytes = numbered(c.size);
        testsupport::writeFile(setup.zip, bytes);
        const ProcessResult r = setup.run({"--no-staple", setup.zip});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.status == 0 ? submitted() + looked(1, "Accepted") : submitted(), r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.requests, setup.service.requests());
        EXPECT_EQ(c.status == 0 ? bytes.size() : c.script.storedBefore.size(), setup.service.uploaded().size());
        EXPECT_TRUE(c.status != 0 || bytes == setup.service.uploaded());
    }
}

TEST(NotarizeService, EveryLegThroughTheProxy) {
    Notarization setup;
    testsupport::ConnectProxy proxy;
    const ProcessResult r = setup.run({"--no-staple", setup.zip}, setup.options(proxy.url()));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(submitted() + looked(1, "Accepted"), r.out);
    const std::string api = setup.service.apiUrl().substr(8, setup.service.apiUrl().find('/', 8) - 8);
    const std::string s3 = setup.service.s3Url().substr(8);
    EXPECT_EQ((std::vector<std::string>{api, s3, api, api, api}), proxy.tunnels());
    // NO_PROXY names the loopback: nothing goes through the proxy.
    Notarization direct;
    testsupport::ConnectProxy unused;
    ProcessOptions options = direct.options(unused.url());
    options.set["NO_PROXY"] = "127.0.0.1";
    const ProcessResult bypassed = direct.run({"--no-staple", direct.zip}, options);
    EXPECT_EQ(0, bypassed.status) << bypassed.err;
    EXPECT_EQ(std::vector<std::string>(), unused.tunnels());
}

TEST(NotarizeService, AWaitCutShortIsTakenUpByItsId) {
    NotaryStandIn::Script slow;
    slow.inProgress = 3;
    Notarization setup(slow);
    ProcessResult r = setup.run({"--no-staple", "--wait", "0", setup.zip});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(submitted() + id + ": In Progress\n", r.out);
    EXPECT_EQ("applauncher-notarize: " + id + ": still In Progress after 0 s" + resume + "\n", r.err);
    r = setup.run({"--no-staple", "--wait-for", id});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(looked(1, "Accepted"), r.out);
    r = setup.run({"--status", id});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(id + ": Accepted\n", r.out);
}

TEST(NotarizeService, TheTrustStoreIsTheOneNamed) {
    Notarization setup;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> set;
        int status;
    } cases[] = {
        {"SSL_CERT_FILE", {}, 0},
        {"CURL_CA_BUNDLE", {{"SSL_CERT_FILE", ""}, {"CURL_CA_BUNDLE", setup.service.caFile()}}, 0},
        {"neither: the system's, which does not know the test CA", {{"SSL_CERT_FILE", ""}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions o = setup.options();
        for (const auto& [name, value] : c.set) o.set[name] = value;
        const ProcessResult r = setup.run({"--status", id}, o);
        EXPECT_EQ(c.status, r.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ("applauncher-notarize: " + id + ": the notary service cannot be reached (the "
                      "submission's status): the server's certificate is not trusted (SSL certificate "
                      "problem: unable to get local issuer certificate); name the trust store to use in "
                      "SSL_CERT_FILE\n",
                      r.err);
        }
    }
}

// B.app around bun's Developer ID signed executable: ready for notarizing.
std::string readyBundle(const std::string& package, const std::string& parent) {
    const std::string app = parent + "/B.app";
    testsupport::makeDirs(app + "/Contents/MacOS");
    testsupport::writeFile(app + "/Contents/MacOS/B", testsupport::readFile(package + "/bin/bun"));
    chmod((app + "/Contents/MacOS/B").c_str(), 0755);
    testsupport::writeFile(app + "/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleExecutable</key><string>B</string>"
                           "<key>CFBundleIdentifier</key><string>com.example.b</string>"
                           "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>\n");
    return app;
}

// The record of bun's ticket: its SHA-256 code directory's hash, cut.
std::string bunRecord(const std::string& package) {
    const std::string bytes = testsupport::readFile(package + "/bin/bun");
    const signing::FileSignature signature = signing::read(bytes);
    return "2/2/" + signing::digest::hex(signature.slices.at(0).directories.at(0).cdhash);
}

TEST(NotarizeService, ABundleZippedSubmittedAndStapled) {
    FETCH_OR_SKIP(package, testsupport::bun);
    const std::string record = bunRecord(package);
    ASSERT_EQ(44u, record.size());
    const std::string lookup = "POST /database/1/com.apple.gk.ticket-delivery/production/public/records/lookup 200";
    const struct {
        const char* name;
        int missing;
        int status;
        int lookups;
        std::string err;
    } cases[] = {
        {"found at once", 0, 0, 1, ""},
        {"not found twice, then found", 2, 0, 3, ""},
        {"never found", 1000, 1, 8,
         "applauncher-notarize: " + id + ": accepted, but @APP: Apple's ticket database has no ticket "
         "for " + record + " after 8 lookups; staple it later with --staple @APP\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotaryStandIn::Script script;
        script.ticketRecord = record;
        script.ticketMissing = c.missing;
        Notarization setup(script);
        const std::string app = readyBundle(package, setup.dir.path());
        const ProcessResult r = setup.run({app});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(submitted().replace(10, 5, "B") + looked(1, "Accepted") +
                      (c.status == 0 ? "stapled the ticket to " + app + "\n" : ""),
                  r.out);
        std::string err = c.err;
        for (std::size_t at; (at = err.find("@APP")) != std::string::npos;) err.replace(at, 4, app);
        EXPECT_EQ(err, r.err);
        const std::vector<std::string> requests = setup.service.requests();
        EXPECT_EQ(std::vector<std::string>(std::size_t(c.lookups), lookup),
                  std::vector<std::string>(requests.begin() + 5, requests.end()));
        const Outcome<std::string> stapled = FileBytes::read(app + "/Contents/CodeResources");
        EXPECT_EQ(c.status == 0 ? NotaryStandIn::ticket : "(none)", stapled ? *stapled : "(none)");
        // The check tells a stapled ticket.
        const nlohmann::json facts = nlohmann::json::parse(
            testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", app}).out, nullptr, false);
        EXPECT_EQ(c.status == 0, facts["signatures"]["ticket"]["stapled"].get<bool>());
        // What was uploaded is B.app zipped, the bundle's folder first.
        testsupport::writeFile(setup.dir / "uploaded.zip", setup.service.uploaded());
        EXPECT_EQ("B.app/\nB.app/Contents/\nB.app/Contents/Info.plist\nB.app/Contents/MacOS/\nB.app/Contents/MacOS/B\n",
                  testsupport::runProcess("/usr/bin/unzip", {"-Z1", setup.dir / "uploaded.zip"}).out);
    }
}

TEST(NotarizeService, StapledLaterOrAfterAResumedWait) {
    FETCH_OR_SKIP(package, testsupport::bun);
    NotaryStandIn::Script script;
    script.ticketRecord = bunRecord(package);
    Notarization setup(script);
    const std::string app = readyBundle(package, setup.dir.path());
    ProcessResult r = setup.run({"--wait-for", id, app});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(looked(1, "Accepted") + "stapled the ticket to " + app + "\n", r.out);
    ASSERT_EQ(0, unlink((app + "/Contents/CodeResources").c_str()));
    // --staple needs no key.
    r = testsupport::runProcess(tool, {"--staple", app}, setup.options());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("stapled the ticket to " + app + "\n", r.out);
    EXPECT_EQ(NotaryStandIn::ticket, testsupport::readFile(app + "/Contents/CodeResources"));
}

TEST(NotarizeService, ABundleNotReadyIsRefusedBeforeAnyRequest) {
    Notarization setup;
    const std::string app = setup.dir / "A.app";
    testsupport::MachOSlice slice;
    slice.signature = true;
    testsupport::writeFile(app + "/Contents/MacOS/A", testsupport::machOThin(slice));
    chmod((app + "/Contents/MacOS/A").c_str(), 0755);
    const ProcessResult r = setup.run({app});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("applauncher-notarize: " + app + ": not ready for notarizing: A (arm64) is ad-hoc, not "
              "signed with a Developer ID Application certificate\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>(), setup.service.requests());
}

} // namespace
