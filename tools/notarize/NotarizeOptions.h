// The command line of applauncher-notarize, parsed into a request:
//   applauncher-notarize [OPTION...] BUNDLE|ZIP   submit, wait, staple
//   applauncher-notarize [OPTION...] --wait-for ID [BUNDLE]
//   applauncher-notarize [OPTION...] --status ID
//   applauncher-notarize --staple BUNDLE
// The API key is --key-id, --issuer and --api-key (the .p8 file), each
// of them, when not given, from APPLAUNCHER_NOTARY_KEY_ID,
// APPLAUNCHER_NOTARY_ISSUER and APPLAUNCHER_NOTARY_API_KEY; the key
// itself is only ever read from its file.  A usage error is one line
// naming the option.
#ifndef NOTARIZEOPTIONS_H
#define NOTARIZEOPTIONS_H

#include <chrono>
#include <string>
#include <vector>

#include "Outcome.h"

namespace NotarizeOptions {

// How long a submission is waited for unless --wait says otherwise: the
// service's queue takes hours on a bad day.
constexpr std::chrono::seconds defaultWait{4 * 60 * 60};
// The first pause between two looks at a submission, doubled up to
// `longestPoll`.
constexpr std::chrono::seconds defaultPoll{15};
constexpr std::chrono::seconds longestPoll{60};

struct Request {
    enum Action { Submit, WaitFor, Status, Staple, ShowHelp, ShowVersion } action = Submit;
    std::string keyId, issuer, apiKey;    // apiKey: the .p8 file's path
    std::string path;                     // the bundle or zip; empty for --status
    std::string id;                       // --wait-for's and --status's
    std::chrono::seconds wait = defaultWait;
    std::chrono::seconds poll = defaultPoll;
    bool staple = true;

    // A path that names a zip (".zip", any case), not a bundle.
    bool zip() const;
};

Outcome<Request> parse(const std::vector<std::string>& args);
const char* usage();

} // namespace NotarizeOptions

#endif
