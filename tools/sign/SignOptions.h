// The command line of applauncher-sign, parsed into a request:
//   applauncher-sign [OPTION...] PATH...
// each PATH a bundle (a folder) or a Mach-O file.  An identity is given by
// files (--key/--cert/--chain, or --p12 with --password-file or
// --password-env), or by its keychain name (--sign IDENTITY, anything but
// "-"); a password is never a command-line value.  A usage error is one
// line naming the option.
#ifndef SIGNOPTIONS_H
#define SIGNOPTIONS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bundlesign/IdentityFiles.h"
#include "bundlesign/Signer.h"

namespace SignOptions {

struct Request {
    enum Action { Sign, ShowHelp, ShowVersion } action = Sign;
    std::string sign;                     // "-": ad-hoc; else a keychain identity
    std::optional<std::string> key, cert, chain, p12, passwordFile, passwordEnv;
    std::optional<std::string> identifier;
    bool hardened = false;
    bool noHardened = false;
    std::optional<std::uint8_t> pageShift;
    std::optional<std::string> entitlements;   // a file
    std::string timestampUrl = Signer::defaultTimestampUrl;
    bool timestamp = true;
    std::chrono::seconds timestampTimeout{std::chrono::duration_cast<std::chrono::seconds>(
        Signer::timestampTimeout)};
    bool verbose = false;
    std::vector<std::string> paths;

    IdentityFiles identity() const;
};

// Raises a VtError whose message is the usage error.
Request parse(const std::vector<std::string>& args);
const char* usage();

} // namespace SignOptions

#endif
