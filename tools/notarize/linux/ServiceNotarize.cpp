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

#include "notary/ApiToken.h"
#include "notary/BundleZip.h"
#include "notary/FileHash.h"
#include "PathName.h"
#include "Notarize.h"
#include "notary/NotaryService.h"
#include "Readiness.h"
#include "notary/Staple.h"
#include "ToolOutput.h"
#include "ZipFolder.h"

using NotarizeOptions::Request;
using ToolOutput::write;

namespace Notarize {

namespace {

using Clock = std::chrono::steady_clock;

// How often a new ticket is looked for before stapling gives up: with the
// pauses doubling from --poll up to a minute, some minutes.
constexpr int ticketLookups = 8;
// The least pause after a look that did not reach the service; it matters only when --poll is
// shorter than this.
constexpr std::chrono::seconds failedLookPause{1};

using FileFacts = notary::ZipFacts;

// The size from stat fixes both the stretch that is hashed and the length later given to the
// upload, so the two describe the same bytes. Folders and devices are turned away because their
// size says nothing about readable content.
Outcome<FileFacts> hashFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return Outcome<FileFacts>::failure(path + ": cannot be read: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return Outcome<FileFacts>::failure(path + ": is not a regular file");
    FileFacts facts;
    facts.size = std::uint64_t(st.st_size);
    const Outcome<std::string> sha256 = notary::sha256Hex(path, 0, facts.size);
    if (!sha256) return Outcome<FileFacts>::failure(sha256.problem());
    facts.sha256 = *sha256;
    return facts;
}

// Everything said after the submission exists names it first.
template <class T>
T withId(const std::string& id, T step) {
    if (step) return step;
    return T::failure(id + ": " + step.problem());
}

// Keeps the HTTP client, the token source and the service together for one run. It lives behind a
// unique_ptr and so stays at one address, as the service is constructed with references to its two
// neighbours.
class Session {
public:
    // Key and endpoints are loaded before anything is built, so a bad key file or override ends
    // the run without a request to the notary service.
    static Outcome<std::unique_ptr<Session>> open(const Request& request) {
        Outcome<notary::ApiKey> key = notary::ApiKey::load(request.keyId, request.issuer, request.apiKey);
        if (!key) return Outcome<std::unique_ptr<Session>>::failure(key.problem());
        Outcome<notary::Endpoints> endpoints = notary::Endpoints::fromEnvironment();
        if (!endpoints) return Outcome<std::unique_ptr<Session>>::failure(endpoints.problem());
        return std::unique_ptr<Session>(new Session(std::move(*key), std::move(*endpoints)));
    }

    notary::NotaryService& api() { return service; }
    notary::http::Client& http() { return client; }

private:
    Session(notary::ApiKey key, notary::Endpoints endpoints)
        : tokens(std::move(key)), service(tokens, client, std::move(endpoints)) {}

    // Members are constructed in the order declared: the client and tokens must stand before the
    // service, whose constructor is handed both.
    notary::http::Client client;
    notary::TokenSource tokens;
    notary::NotaryService service;
};


// Needs a client but no API key, which lets --staple run without a Session. The first pause
// between ticket lookups is --poll, as it is for the status.
Outcome<void> stapleTicket(notary::http::Client& client, const std::string& bundle, const Request& request) {
    Outcome<notary::TicketDatabase> database = notary::TicketDatabase::fromEnvironment(client);
    if (!database) return Outcome<void>::failure(database.problem());
    const Outcome<void> stapled =
        notary::staple(bundle, *database, ticketLookups, request.poll, NotarizeOptions::longestPoll);
    if (!stapled) return stapled;
    write(stdout, "stapled the ticket to " + bundle + "\n");
    return {};
}

std::string resume(const std::string& id) { return "; take it up with --wait-for " + id; }

// Waits until the submission's status is final or `wait` has passed;
// fails then.  A look that fails for now (no connection, 5xx, 429) is
// waited through like an unfinished status, each look asked once: the
// loop's own pauses are its backoff.
Outcome<std::string> waitFor(notary::NotaryService& service, const std::string& id, const Request& request) {
    // A steady clock, so setting the system time during a wait of hours neither shortens nor
    // lengthens it.
    const Clock::time_point deadline = Clock::now() + request.wait;
    std::chrono::seconds pause = request.poll;
    std::string last, unreachable;
    for (;;) {
        const Outcome<notary::Polled> polled = withId(id, service.status(id, true));
        if (!polled) return Outcome<std::string>::failure(polled.problem());
        // Overwritten by every look, so an outage that has passed is forgotten and only the last
        // look decides which message a timeout gives.
        unreachable = polled->unreachable;
        if (unreachable.empty()) {
            // Printed only when it changes, so hours of the same status make one line.
            if (polled->status != last) write(stdout, id + ": " + polled->status + "\n");
            last = polled->status;
            if (notary::finished(last)) return last;
        }
        const Clock::time_point now = Clock::now();
        // Tested after the look, so even a wait of zero asks once.
        if (now >= deadline) break;
        // However short --poll, a service that is not there is not asked
        // again at once.
        const Clock::duration wait =
            unreachable.empty() ? Clock::duration(pause) : std::max<Clock::duration>(pause, failedLookPause);
        // The last pause is cut to end at the deadline, where one more look is made. With --poll
        // 15 and a wait of 100 seconds the looks fall at about 0, 15, 45 and 100.
        std::this_thread::sleep_for(std::min<Clock::duration>(wait, deadline - now));
        // The cap applies from the second pause on: a --poll of 120 pauses 120 seconds once and 60
        // after that.
        pause = std::min(pause * 2, NotarizeOptions::longestPoll);
    }
    const long long seconds = request.wait.count();
    if (!unreachable.empty()) {
        return Outcome<std::string>::failure(id + ": the notary service could not be reached for its status (" +
                                             unreachable + ")" + resume(id));
    }
    return Outcome<std::string>::failure(id + ": still " + (last.empty() ? "unknown" : last) + " after " +
                                         std::to_string(seconds) + " s" + resume(id));
}

// The common end of a new submission and of --wait-for. Only an accepted status can succeed; any
// other final one fetches the log, prints its issues and fails with their number.
Outcome<void> finish(Session& session, const std::string& id, const Request& request) {
    notary::NotaryService& service = session.api();
    const Outcome<std::string> status = waitFor(service, id, request);
    if (!status) return Outcome<void>::failure(status.problem());
    if (*status == notary::accepted) {
        if (!request.staple) return {};
        const Outcome<void> stapled = stapleTicket(session.http(), request.path, request);
        if (!stapled) {
            // Acceptance stands even when stapling fails, so the message says so and names the
            // command that repeats the stapling alone, without a new submission.
            return Outcome<void>::failure(id + ": accepted, but " + stapled.problem() +
                                          "; staple it later with --staple " + request.path);
        }
        return {};
    }
    const Outcome<std::vector<std::string>> issues = withId(id, service.issues(id));
    if (!issues) return Outcome<void>::failure(issues.problem());
    for (const std::string& line : *issues) write(stdout, line + "\n");
    return Outcome<void>::failure(id + ": " + *status + " (" + std::to_string(issues->size()) +
                                  (issues->size() == 1 ? " issue" : " issues") + " in the log)");
}

} // namespace

// The local checks come first, then the key, then the network, so that a bundle which cannot pass
// costs no upload. Status and --wait-for leave before the part that makes and sends a zip.
Outcome<void> run(const Request& request) {
    if (request.action == Request::Staple) {
        notary::http::Client client;
        return stapleTicket(client, request.path, request);
    }
    // True only for a bundle being submitted. A zip given by the user goes up as it is, without
    // the readiness check.
    const bool bundle = request.action == Request::Submit && !request.zip();
    if (bundle) {
        const Outcome<void> ready = Readiness::require(request.path);
        if (!ready) return ready;
        // A bundle whose ticket could not be named is refused before the
        // round trip, not after it.
        if (request.staple) {
            const Outcome<std::string> record = notary::ticketRecord(request.path);
            if (!record) return Outcome<void>::failure(record.problem());
        }
    }
    const Outcome<std::unique_ptr<Session>> session = Session::open(request);
    if (!session) return Outcome<void>::failure(session.problem());
    notary::NotaryService& service = (*session)->api();
    if (request.action == Request::Status) {
        const Outcome<notary::Polled> polled = withId(request.id, service.status(request.id));
        if (!polled) return Outcome<void>::failure(polled.problem());
        if (!polled->unreachable.empty()) {
            return Outcome<void>::failure(request.id + ": the notary service cannot be reached: " +
                                          polled->unreachable);
        }
        write(stdout, request.id + ": " + polled->status + "\n");
        return {};
    }
    if (request.action == Request::WaitFor) return finish(**session, request.id, request);
    // Declared out here so that the temporary zip outlives the upload; its destructor removes the
    // folder on every return below. It stays empty for a zip of the user's own, which is therefore
    // not deleted.
    std::unique_ptr<ZipFolder> folder;
    std::string zip = request.path;
    Outcome<FileFacts> facts = FileFacts();
    if (bundle) {
        Outcome<std::unique_ptr<ZipFolder>> made = ZipFolder::make(request.path);
        if (!made) return Outcome<void>::failure(made.problem());
        folder = std::move(*made);
        zip = folder->file();
        // Zipping yields the size and hash as well, so only a ready-made zip has to be read
        // through by `hashFile`.
        facts = notary::zipBundle(request.path, zip);
    } else {
        facts = hashFile(zip);
    }
    if (!facts) return Outcome<void>::failure(facts.problem());
    const std::string name = PathName::nameOf(zip);
    const Outcome<notary::NewSubmission> submission = service.create(name, facts->sha256);
    if (!submission) return Outcome<void>::failure(submission.problem());
    // The id is printed before the upload starts, so it is on record even if the run is
    // interrupted from here on.
    write(stdout, "submitted " + name + " as " + submission->id + "\n");
    const Outcome<void> uploaded =
        withId(submission->id, service.upload(*submission, zip, facts->size, facts->sha256));
    if (!uploaded) return uploaded;
    return finish(**session, submission->id, request);
}

} // namespace Notarize
