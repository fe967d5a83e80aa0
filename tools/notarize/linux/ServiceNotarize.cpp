// Notarize's part elsewhere than on a Mac: Apple's web API, through the
// notary client (NotaryService.h).
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ApiToken.h"
#include "BundleZip.h"
#include "FileHash.h"
#include "FileUtils.h"
#include "Notarize.h"
#include "NotaryService.h"
#include "Readiness.h"
#include "Staple.h"
#include "ToolOutput.h"
#include "VtError.h"
#include "ZipFolder.h"

using NotarizeOptions::Request;
using ToolOutput::write;

namespace Notarize {

namespace {

using Clock = std::chrono::steady_clock;

// How often a new ticket is looked for before stapling gives up: with the
// pauses doubling from --poll up to a minute, some minutes.
constexpr int ticketLookups = 8;
constexpr std::chrono::seconds failedLookPause{1};

using FileFacts = notary::ZipFacts;

FileFacts hashFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        VT_THROW(tstrings::any() << path << ": cannot be read: " << std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << path << ": is not a regular file");
    }
    FileFacts facts;
    facts.size = std::uint64_t(st.st_size);
    facts.sha256 = notary::sha256Hex(path, 0, facts.size);
    return facts;
}

// Everything said after the submission exists names it first.
template <class F>
auto withId(const std::string& id, F&& step) {
    try {
        return step();
    } catch (const VtErrorBase& e) {
        VT_THROW(tstrings::any() << id << ": " << e.rawMessage());
    }
}

class Session {
public:
    explicit Session(const Request& request)
        : tokens(notary::ApiKey::load(request.keyId, request.issuer, request.apiKey)),
          service(tokens, client, notary::Endpoints::fromEnvironment()) {}

    notary::NotaryService& api() { return service; }
    notary::http::Client& http() { return client; }

private:
    notary::http::Client client;
    notary::TokenSource tokens;
    notary::NotaryService service;
};


void stapleTicket(notary::http::Client& client, const std::string& bundle, const Request& request) {
    notary::TicketDatabase database(client);
    notary::staple(bundle, database, ticketLookups, request.poll, NotarizeOptions::longestPoll);
    write(stdout, "stapled the ticket to " + bundle + "\n");
}

std::string resume(const std::string& id) { return "; take it up with --wait-for " + id; }

// Waits until the submission's status is final or `wait` has passed;
// raises then.  A look that fails for now (no connection, 5xx, 429) is
// waited through like an unfinished status, each look asked once: the
// loop's own pauses are its backoff.
std::string waitFor(notary::NotaryService& service, const std::string& id, const Request& request) {
    const Clock::time_point deadline = Clock::now() + request.wait;
    std::chrono::seconds pause = request.poll;
    std::string last, unreachable;
    for (;;) {
        const notary::Polled polled = withId(id, [&] { return service.status(id, true); });
        unreachable = polled.unreachable;
        if (unreachable.empty()) {
            if (polled.status != last) write(stdout, id + ": " + polled.status + "\n");
            last = polled.status;
            if (notary::finished(last)) return last;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        // However short --poll, a service that is not there is not asked
        // again at once.
        const Clock::duration wait =
            unreachable.empty() ? Clock::duration(pause) : std::max<Clock::duration>(pause, failedLookPause);
        std::this_thread::sleep_for(std::min<Clock::duration>(wait, deadline - now));
        pause = std::min(pause * 2, NotarizeOptions::longestPoll);
    }
    const long long seconds = request.wait.count();
    if (!unreachable.empty()) {
        VT_THROW(tstrings::any() << id << ": the notary service could not be reached for its status ("
                                 << unreachable << ")" << resume(id));
    }
    VT_THROW(tstrings::any() << id << ": still " << (last.empty() ? "unknown" : last) << " after "
                             << seconds << " s" << resume(id));
}

void finish(Session& session, const std::string& id, const Request& request) {
    notary::NotaryService& service = session.api();
    const std::string status = waitFor(service, id, request);
    if (status == notary::accepted) {
        if (!request.staple) return;
        try {
            stapleTicket(session.http(), request.path, request);
        } catch (const VtErrorBase& e) {
            VT_THROW(tstrings::any() << id << ": accepted, but " << e.rawMessage()
                                     << "; staple it later with --staple " << request.path);
        }
        return;
    }
    const std::vector<std::string> issues = withId(id, [&] { return service.issues(id); });
    for (const std::string& line : issues) write(stdout, line + "\n");
    VT_THROW(tstrings::any() << id << ": " << status << " (" << issues.size()
                             << (issues.size() == 1 ? " issue" : " issues") << " in the log)");
}

} // namespace

void run(const Request& request) {
    if (request.action == Request::Staple) {
        notary::http::Client client;
        stapleTicket(client, request.path, request);
        return;
    }
    const bool bundle = request.action == Request::Submit && !request.zip();
    if (bundle) {
        Readiness::require(request.path);
        // A bundle whose ticket could not be named is refused before the
        // round trip, not after it.
        if (request.staple) notary::ticketRecord(request.path);
    }
    Session session(request);
    notary::NotaryService& service = session.api();
    if (request.action == Request::Status) {
        const notary::Polled polled = withId(request.id, [&] { return service.status(request.id); });
        if (!polled.unreachable.empty()) {
            VT_THROW(tstrings::any() << request.id << ": the notary service cannot be reached: "
                                     << polled.unreachable);
        }
        write(stdout, request.id + ": " + polled.status + "\n");
        return;
    }
    if (request.action == Request::WaitFor) {
        finish(session, request.id, request);
        return;
    }
    std::unique_ptr<ZipFolder> folder;
    std::string zip = request.path;
    FileFacts facts;
    if (bundle) {
        folder = std::make_unique<ZipFolder>(request.path);
        zip = folder->file();
        facts = notary::zipBundle(request.path, zip);
    } else {
        facts = hashFile(zip);
    }
    const std::string name = FileUtils::basename(zip);
    const notary::NewSubmission submission = service.create(name, facts.sha256);
    write(stdout, "submitted " + name + " as " + submission.id + "\n");
    withId(submission.id, [&] {
        service.upload(submission, zip, facts.size, facts.sha256);
        return 0;
    });
    finish(session, submission.id, request);
}

} // namespace Notarize
