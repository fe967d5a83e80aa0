// The signing options that applauncher-sign and applauncher-bundle both
// take, declared once (`table()`, CommandLine.h) and read into one request:
//   --sign - | --sign IDENTITY            ad-hoc, or a keychain identity
//   --key FILE --cert FILE [--chain FILE] | --p12 FILE,
//   with --password-file FILE | --password-env NAME   (IdentityFiles.h)
//   --entitlements FILE
//   --no-hardened                         a bundle as plain codesign signs it
//   --page-size 4096|16384                every slice's page, not codesign's
//   --timestamp-url URL, --no-timestamp, --timestamp-timeout SECONDS
//   --strip-foreign-natives, --drop-jar-signatures   (JarSigning.h)
// `read` refuses, in one line (Outcome.h): an empty --sign, a --sign beside
// identity files, identity files that name no one identity, a --page-size
// other than 4096 or 16384 (the pages of Intel and of Apple silicon Macs),
// a --timestamp-timeout that is no whole number of seconds from 1 to
// `maxTimestampTimeout`.  What each tool allows of the rest (a keychain
// identity, entitlements without a signature) is its own.
#ifndef SIGNINGOPTIONS_H
#define SIGNINGOPTIONS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bundlesign/IdentityFiles.h"
#include "bundlesign/Signer.h"
#include "Outcome.h"
#include "options/CommandLine.h"

namespace SigningOptions {

const std::vector<CommandLine::Option>& table();

struct Request {
    std::optional<std::string> sign;            // "-": ad-hoc; else a keychain identity
    IdentityFiles identity;
    std::optional<std::string> entitlements;    // a file
    bool hardenedBundle = true;                 // off: --no-hardened
    std::optional<std::uint8_t> pageShift;      // unset: codesign's for each architecture
    std::string timestampUrl = Signer::defaultTimestampUrl;
    bool timestamp = true;                      // with an identity
    JarSigning::Options jars;
    std::chrono::seconds timestampTimeout{
        std::chrono::duration_cast<std::chrono::seconds>(Signer::timestampTimeout)};

    // Signed at all: --sign or identity files.
    bool given() const { return sign || identity.given(); }
    // --sign with a keychain identity's name.
    bool keychain() const { return sign && *sign != "-"; }
};

// A service slower than that is not answering.
constexpr long maxTimestampTimeout = 600;

Outcome<Request> read(const CommandLine::Given& given);

// The signer's settings for `request`'s identity, loaded (failing as
// IdentityFilesIo::load does), its timestamp, the hardened runtime of a
// bundle and the page size; the rest is the caller's.
Outcome<Signer::Settings> settings(const Request& request);

// What the pass over a bundle's JARs did, a line each: with `verbose`,
// "signed <native>" per native and "removed <entry>" per entry removed;
// then how many entries were removed and their bytes, and the notes.
std::vector<std::string> jarLines(const JarSigning::Done& done, bool verbose);

// `tool`'s own options followed by the signing options.
std::vector<CommandLine::Option> with(std::vector<CommandLine::Option> tool);

} // namespace SigningOptions

#endif
