/*
 * Turns the command line and three environment variables into a Request, or refuses with a
 * one-line problem. parse has the words read against the grammar, answers help and version at
 * once, then settles the action, the option values and the operands, in that order, because the
 * operand rules depend on the action and on stapling. The API key settings come last, filled in
 * from the environment where the command line left them out, since stapling alone needs none.
 */
#include "NotarizeOptions.h"

#include <cstdlib>

#include "options/CommandLine.h"

namespace NotarizeOptions {

namespace {

// Longer than any wait that makes sense, short enough for any clock.
constexpr long long longestSeconds = 7LL * 24 * 60 * 60;

// Accepts digits only, so a sign, a point or a space is refused, while 0 passes. Testing n before
// each multiplication keeps it from overflowing: it is at most 604800 there, so the next value is
// at most 6048009. The test after the loop catches a last digit that goes over, as in 604801.
Outcome<std::chrono::seconds> secondsOf(const std::string& option, const std::string& text) {
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > longestSeconds) {
            n = -1;
            break;
        }
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n < 0 || n > longestSeconds) {
        return Outcome<std::chrono::seconds>::failure(option + " needs a number of seconds up to " +
                                                      std::to_string(longestSeconds) + ", not " + text);
    }
    return std::chrono::seconds(n);
}

// The command line wins over the environment. An unset variable and an empty one both give an
// empty string, which parse then reports as missing.
std::string fromEnvironment(const std::string& given, const char* name) {
    if (!given.empty()) return given;
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// The default times are plain text here: parse leaves wait and poll as Request sets them when the
// options are absent, so a change of those defaults must be made here too.
const char* usage() {
    return "usage: applauncher-notarize [OPTION...] BUNDLE|ZIP\n"
           "       applauncher-notarize [OPTION...] --wait-for ID [BUNDLE]\n"
           "       applauncher-notarize [OPTION...] --status ID\n"
           "       applauncher-notarize --staple BUNDLE\n"
           "Submits a signed bundle (zipped here) or a zip of one to Apple's notary service,\n"
           "waits for its answer and staples the ticket to the bundle.\n"
           "  --key-id ID              App Store Connect API key id (or APPLAUNCHER_NOTARY_KEY_ID)\n"
           "  --issuer UUID            its issuer (or APPLAUNCHER_NOTARY_ISSUER)\n"
           "  --api-key FILE           its .p8 private key file (or APPLAUNCHER_NOTARY_API_KEY)\n"
           "  --wait SECONDS           longest wait for the answer (default 14400)\n"
           "  --poll SECONDS           first pause between looks, doubled up to 60 (default 15)\n"
           "  --no-staple              do not staple the ticket\n"
           "  --help, --version\n";
}

// Goes by the name alone and ignores ASCII case, so "App.ZIP" counts as a zip. The length test
// keeps size() - 4 from wrapping on shorter paths.
bool Request::zip() const {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".zip";
}

namespace {

using CommandLine::Takes;

// An option that parse looks up has to be listed here as well. --staple takes its bundle as the
// option's value, which is why parse accepts no operand beside it.
const CommandLine::Grammar grammar = {
    {
        {"--help", Takes::Nothing},
        {"--version", Takes::Nothing},
        {"--key-id", Takes::OneValue},
        {"--issuer", Takes::OneValue},
        {"--api-key", Takes::OneValue},
        {"--wait", Takes::OneValue},
        {"--poll", Takes::OneValue},
        {"--no-staple", Takes::Nothing},
        {"--wait-for", Takes::OneValue},
        {"--status", Takes::OneValue},
        {"--staple", Takes::OneValue},
    },
    {{"-h", "--help"}},
    true,
};

} // namespace

Outcome<Request> parse(const std::vector<std::string>& args) {
    const auto refuse = [](const std::string& problem) { return Outcome<Request>::failure(problem); };
    const Outcome<CommandLine::Given> read = CommandLine::read(CommandLine::words(args), grammar);
    if (!read) return refuse(read.problem());
    const CommandLine::Given& given = *read;
    Request r;
    // Answered before any other rule, so that help and version work without a bundle or key; a
    // command line that does not fit the grammar has already been refused.
    if (given.has("--help")) {
        r.action = Request::ShowHelp;
        return r;
    }
    if (given.has("--version")) {
        r.action = Request::ShowVersion;
        return r;
    }
    int actions = 0;
    for (const auto& [option, action] : {std::pair<const char*, Request::Action>{"--wait-for", Request::WaitFor},
                                         {"--status", Request::Status},
                                         {"--staple", Request::Staple}}) {
        if (!given.has(option)) continue;
        if (++actions > 1) return refuse("--wait-for, --status and --staple go one at a time");
        r.action = action;
        (action == Request::Staple ? r.path : r.id) = *given.single(option);
    }
    // An option given with an empty value is refused rather than treated as absent; otherwise an
    // empty --key-id would quietly fall back to the environment.
    for (const char* option : {"--key-id", "--issuer", "--api-key", "--wait-for", "--status", "--staple"}) {
        if (given.has(option) && given.single(option)->empty()) {
            return refuse(std::string(option) + " needs a value");
        }
    }
    r.keyId = given.single("--key-id").value_or("");
    r.issuer = given.single("--issuer").value_or("");
    r.apiKey = given.single("--api-key").value_or("");
    for (const auto& [option, to] : {std::pair<const char*, std::chrono::seconds*>{"--wait", &r.wait},
                                     {"--poll", &r.poll}}) {
        if (!given.has(option)) continue;
        const Outcome<std::chrono::seconds> seconds = secondsOf(option, *given.single(option));
        if (!seconds) return refuse(seconds.problem());
        *to = *seconds;
    }
    r.staple = !given.has("--no-staple");
    const std::vector<std::string>& rest = given.operands;
    if (r.action == Request::Staple || r.action == Request::Status) {
        if (!rest.empty()) return refuse("unexpected argument " + rest[0]);
        // Returns before the key settings are looked at, so stapling works without them; a status
        // request goes on and needs them.
        if (r.action == Request::Staple) return r;
    } else {
        if (rest.size() > 1) return refuse("unexpected argument " + rest[1]);
        if (!rest.empty()) r.path = rest[0];
        // Submitting needs a path in any case; waiting for an earlier submission needs one only if
        // the ticket is to be stapled.
        if (r.path.empty() && r.action == Request::Submit) return refuse("no BUNDLE or ZIP to notarize");
        if (r.path.empty() && r.staple) {
            return refuse("--wait-for needs the BUNDLE to staple, or --no-staple");
        }
        if (r.staple && r.zip()) {
            return refuse(r.path + ": a zip cannot be stapled: give the bundle, or --no-staple");
        }
    }
    r.keyId = fromEnvironment(r.keyId, "APPLAUNCHER_NOTARY_KEY_ID");
    r.issuer = fromEnvironment(r.issuer, "APPLAUNCHER_NOTARY_ISSUER");
    r.apiKey = fromEnvironment(r.apiKey, "APPLAUNCHER_NOTARY_API_KEY");
    const struct {
        const std::string& value;
        const char* option;
        const char* variable;
    } required[] = {{r.keyId, "--key-id", "APPLAUNCHER_NOTARY_KEY_ID"},
                    {r.issuer, "--issuer", "APPLAUNCHER_NOTARY_ISSUER"},
                    {r.apiKey, "--api-key", "APPLAUNCHER_NOTARY_API_KEY"}};
    // Runs after the environment has been consulted, and its references see those final values.
    // The first setting still empty is the one named.
    for (const auto& q : required) {
        if (q.value.empty()) {
            return refuse(std::string("no API key: give ") + q.option + " or set " + q.variable);
        }
    }
    return r;
}

} // namespace NotarizeOptions
