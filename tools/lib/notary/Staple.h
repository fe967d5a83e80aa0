// Stapling: a notarized bundle's ticket fetched from Apple's public ticket
// database and kept in the bundle, where macOS finds it offline.
//
// The ticket's record is named "2/2/" and the lower-case hex of the main
// executable's SHA-256 code directory hash, cut to 20 bytes (of its first
// slice that has one), as Apple's stapler asks for it.  The database is a
// CloudKit web service (container com.apple.gk.ticket-delivery,
// production, public records/lookup), which answers each record with its
// fields (the ticket in "signedTicket", base64 BYTES) or with an error
// ("NOT_FOUND" while a new ticket is not yet there); a stand-in names its
// own in APPLAUNCHER_NOTARY_TICKET_URL (https:// only).  The ticket is
// written atomically to Contents/CodeResources (outside the seal, which
// is _CodeSignature/CodeResources).  Faults come back as an Outcome
// naming the bundle.
#ifndef NOTARY_STAPLE_H
#define NOTARY_STAPLE_H

#include <chrono>
#include <optional>
#include <string>

#include "notary/Http.h"

namespace notary {

extern const char* const stapledTicket;   // "Contents/CodeResources"

// The record name of the bundle's ticket.
Outcome<std::string> ticketRecord(const std::string& bundle);

class TicketDatabase {
public:
    // Apple's, or the one APPLAUNCHER_NOTARY_TICKET_URL names.
    static Outcome<TicketDatabase> fromEnvironment(http::Client& client);
    // The ticket's bytes; nullopt while the database does not know it.
    Outcome<std::optional<std::string>> lookup(const std::string& record);

private:
    TicketDatabase(http::Client& client, std::string url);

    http::Client& client;
    std::string url;
};

// Looks the ticket up at most `lookups` times, `pause` (doubled each
// time, up to `longestPause`) apart while it is not found; writes it into
// the bundle.  Fails when it never comes.
Outcome<void> staple(const std::string& bundle, TicketDatabase& database, int lookups,
                     std::chrono::seconds pause, std::chrono::seconds longestPause);

// Writes `ticket` to the bundle's Contents/CodeResources through a new
// file renamed over it.
Outcome<void> writeTicket(const std::string& bundle, const std::string& ticket);

} // namespace notary

#endif
