#include "notary/Staple.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "FileBytes.h"
#include "MachOFormat.h"
#include "codesign/BundleLayout.h"
#include "codesign/Digest.h"
#include "codesign/SliceSignature.h"

namespace notary {

const char* const stapledTicket = "Contents/CodeResources";

namespace {

using nlohmann::json;

const char* const ticketDatabase =
    "https://api.apple-cloudkit.com/database/1/com.apple.gk.ticket-delivery/production/public/"
    "records/lookup";
const char* const notFound = "NOT_FOUND";
// A ticket is a few kilobytes.
constexpr std::size_t largestTicket = 1 << 20;

std::string unbase64(const std::string& text) {
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > largestTicket) return "";
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return "";
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    out.resize(std::size_t(n) - padding);
    return out;
}

std::string answerShown(const std::string& body) { return http::shown(body); }

} // namespace

Outcome<std::string> ticketRecord(const std::string& bundle) {
    const Outcome<signing::bundle::Layout> layout = signing::bundle::ofBundle(bundle);
    if (!layout) return Outcome<std::string>::failure(bundle + ": " + layout.problem());
    const std::string executable = layout->contents + "/" + layout->executable;
    const Outcome<FileBytes::Mapping> mapped = FileBytes::Mapping::open(executable);
    if (!mapped) return Outcome<std::string>::failure(executable + ": " + mapped.problem());
    const signing::FileSignature signature = signing::read(mapped->bytes());
    for (const signing::SliceSignature& slice : signature.slices) {
        for (const signing::Directory& directory : slice.directories) {
            if (directory.hashType == macho::codeDirectory::hashSha256) {
                return std::string("2/2/") + signing::digest::hex(directory.cdhash);
            }
        }
    }
    return Outcome<std::string>::failure(
        executable + ": has no SHA-256 code directory, which a notarization ticket names");
}

TicketDatabase::TicketDatabase(http::Client& client, std::string url) : client(client), url(std::move(url)) {}

Outcome<TicketDatabase> TicketDatabase::fromEnvironment(http::Client& client) {
    const char* given = std::getenv("APPLAUNCHER_NOTARY_TICKET_URL");
    if (!given || !*given) return TicketDatabase(client, ticketDatabase);
    if (std::string(given).rfind("https://", 0) != 0) {
        return Outcome<TicketDatabase>::failure(std::string("APPLAUNCHER_NOTARY_TICKET_URL: not an https:// URL: ") +
                                                given);
    }
    return TicketDatabase(client, given);
}

Outcome<std::optional<std::string>> TicketDatabase::lookup(const std::string& record) {
    using Found = Outcome<std::optional<std::string>>;
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.body = json{{"records", json::array({json{{"recordName", record}}})}}.dump();
    const Outcome<http::Response> sent = client.send(
        request, []() -> Outcome<std::vector<std::string>> {
            return std::vector<std::string>{"Content-Type: application/json"};
        });
    if (!sent) return Found::failure(sent.problem());
    const http::Response& response = *sent;
    if (response.status == 0) {
        return Found::failure("Apple's ticket database cannot be reached: " + response.failure);
    }
    if (response.status < 200 || response.status >= 300) {
        return Found::failure("Apple's ticket database answered with HTTP " + std::to_string(response.status) +
                              ": " + answerShown(response.body));
    }
    const json body = json::parse(response.body, nullptr, false);
    const auto fault = [&](const std::string& what) {
        return Found::failure("Apple's ticket database's answer has no " + what + ": " +
                              answerShown(response.body));
    };
    if (body.is_discarded() || !body.is_object()) return fault("JSON object");
    const auto records = body.find("records");
    if (records == body.end() || !records->is_array() || records->empty() || !(*records)[0].is_object()) {
        return fault("records");
    }
    const json& first = (*records)[0];
    if (first.value("serverErrorCode", "") == notFound) return std::optional<std::string>();
    const json* value = nullptr;
    if (first.contains("fields") && first["fields"].is_object() && first["fields"].contains("signedTicket") &&
        first["fields"]["signedTicket"].is_object()) {
        const json& ticket = first["fields"]["signedTicket"];
        if (ticket.contains("value") && ticket["value"].is_string()) value = &ticket["value"];
    }
    if (!value) return fault("records[0].fields.signedTicket.value");
    const std::string ticket = unbase64(value->get<std::string>());
    if (ticket.empty()) return fault("ticket in base64 at records[0].fields.signedTicket.value");
    return std::optional<std::string>(ticket);
}

Outcome<void> staple(const std::string& bundle, TicketDatabase& database, int lookups, std::chrono::seconds pause,
                     std::chrono::seconds longestPause) {
    const Outcome<std::string> record = ticketRecord(bundle);
    if (!record) return Outcome<void>::failure(record.problem());
    for (int n = 1;; ++n) {
        const Outcome<std::optional<std::string>> ticket = database.lookup(*record);
        if (!ticket) return Outcome<void>::failure(ticket.problem());
        if (*ticket) return writeTicket(bundle, **ticket);
        if (n >= lookups) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longestPause);
    }
    return Outcome<void>::failure(bundle + ": Apple's ticket database has no ticket for " + *record + " after " +
                                  std::to_string(lookups) + " lookups");
}

Outcome<void> writeTicket(const std::string& bundle, const std::string& ticket) {
    const std::string target = bundle + "/" + stapledTicket;
    std::string temporary = bundle + "/Contents/.CodeResources.XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        return Outcome<void>::failure(target + ": cannot be written: " + std::strerror(errno));
    }
    bool written = fchmod(fd, 0644) == 0;
    for (std::size_t at = 0; written && at < ticket.size();) {
        const ssize_t n = write(fd, ticket.data() + at, ticket.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += std::size_t(n);
    }
    const int error = errno;
    written = written && fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        const int cause = written ? errno : error;
        unlink(temporary.c_str());
        return Outcome<void>::failure(target + ": cannot be written: " + std::strerror(cause));
    }
    return {};
}

} // namespace notary
