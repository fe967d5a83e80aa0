// The command line of applauncher-sign, parsed into a request:
//   applauncher-sign [OPTION...] PATH...
// each PATH a bundle (a folder) or a Mach-O file.  An identity is given by
// files (--key/--cert/--chain, or --p12 with --password-file or
// --password-env), or by its keychain name (--sign IDENTITY, anything but
// "-"); a password is never a command-line value.  The options and argument
// files are read as applauncher-bundle reads its own (CommandLine.h,
// ArgFile.h), the signing options being the same (SigningOptions.h).  A
// usage error is one line naming the option.
#ifndef SIGNOPTIONS_H
#define SIGNOPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"
#include "bundlesign/SigningOptions.h"
#include "options/CommandLine.h"

namespace SignOptions {

struct Request {
    enum Action { Sign, ShowHelp, ShowVersion } action = Sign;
    SigningOptions::Request signing;
    std::optional<std::string> identifier;
    bool hardened = false;
    bool verbose = false;
    std::vector<std::string> paths;
};

// Fails with the usage error.
Outcome<Request> parse(const std::vector<CommandLine::Word>& words);
const char* usage();

} // namespace SignOptions

#endif
