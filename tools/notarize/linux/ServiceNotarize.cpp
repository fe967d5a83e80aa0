// Notarize's part elsewhere than on a Mac: Apple's web API, through the
// notary client (NotaryService.h).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "ApiToken.h"
#include "FileUtils.h"
#include "MachOFormat.h"
#include "Notarize.h"
#include "NotaryService.h"
#include "ToolOutput.h"
#include "VtError.h"
#include "codesign/Digest.h"

using NotarizeOptions::Request;
using ToolOutput::write;

namespace Notarize {

namespace {

using Clock = std::chrono::steady_clock;

// Read at a time while the file is hashed.
constexpr std::size_t hashChunk = 1 << 20;

struct FileFacts {
    std::uint64_t size = 0;
    std::string sha256;   // lower-case hex
};

FileFacts hashFile(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat st;
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        VT_THROW(tstrings::any() << path << ": cannot be read: " << std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << path << ": is not a regular file");
    }
    signing::digest::Hasher hasher(macho::codeDirectory::hashSha256);
    std::vector<char> buffer(hashChunk);
    FileFacts facts;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
        hasher.update(buffer.data(), n);
        facts.size += n;
    }
    if (std::ferror(file.get())) {
        VT_THROW(tstrings::any() << path << ": cannot be read");
    }
    facts.sha256 = signing::digest::hex(hasher.finish());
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

private:
    notary::TokenSource tokens;
    notary::http::Client client;
    notary::NotaryService service;
};

std::string resume(const std::string& id) { return "; take it up with --wait-for " + id; }

// Waits until the submission's status is final or `wait` has passed;
// raises then.  Transient failures to reach the service are waited
// through like an unfinished status.
std::string waitFor(notary::NotaryService& service, const std::string& id, const Request& request) {
    const Clock::time_point deadline = Clock::now() + request.wait;
    std::chrono::seconds pause = request.poll;
    std::string last, unreachable;
    for (;;) {
        const notary::Polled polled = withId(id, [&] { return service.status(id); });
        unreachable = polled.unreachable;
        if (unreachable.empty()) {
            if (polled.status != last) write(stdout, id + ": " + polled.status + "\n");
            last = polled.status;
            if (notary::finished(last)) return last;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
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

void finish(notary::NotaryService& service, const std::string& id, const Request& request) {
    const std::string status = waitFor(service, id, request);
    if (status == notary::accepted) {
        // Stapling comes with the bundle; a zip's request has --no-staple.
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
        VT_THROW("--staple is not supported yet");
    }
    if (request.action != Request::Status && !request.path.empty() && !request.zip()) {
        VT_THROW(tstrings::any() << request.path << ": a bundle is not zipped here yet: give a zip "
                                    "of it (ditto -c -k --keepParent) with --no-staple");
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
        finish(service, request.id, request);
        return;
    }
    const FileFacts facts = hashFile(request.path);
    const notary::NewSubmission submission =
        service.create(FileUtils::basename(request.path), facts.sha256);
    write(stdout, "submitted " + FileUtils::basename(request.path) + " as " + submission.id + "\n");
    withId(submission.id, [&] {
        service.upload(submission, request.path, facts.size, facts.sha256);
        return 0;
    });
    finish(service, submission.id, request);
}

} // namespace Notarize
