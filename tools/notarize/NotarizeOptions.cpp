#include "NotarizeOptions.h"

#include <cstdlib>

#include "CommandWords.h"
#include "VtError.h"

namespace NotarizeOptions {

namespace {

// Longer than any wait that makes sense, short enough for any clock.
constexpr long long longestSeconds = 7LL * 24 * 60 * 60;

std::chrono::seconds secondsOf(const std::string& option, const std::string& text) {
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > longestSeconds) {
            n = -1;
            break;
        }
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n < 0 || n > longestSeconds) {
        VT_THROW(tstrings::any() << option << " needs a number of seconds up to " << longestSeconds
                                 << ", not " << text);
    }
    return std::chrono::seconds(n);
}

std::string fromEnvironment(const std::string& given, const char* name) {
    if (!given.empty()) return given;
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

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

bool Request::zip() const {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".zip";
}

Request parse(const std::vector<std::string>& args) {
    Request r;
    CommandWords words(args);
    const auto value = [&](const std::string& option) {
        const std::string& given = words.value(option);
        if (given.empty()) {
            VT_THROW(tstrings::any() << option << " needs a value");
        }
        return given;
    };
    const auto action = [&](Request::Action a, const std::string& option) {
        if (r.action != Request::Submit) {
            VT_THROW(tstrings::any() << option << " cannot go with --wait-for, --status or --staple");
        }
        r.action = a;
    };
    std::string a;
    while (words.nextOption(a)) {
        if (a == "--help" || a == "-h") {
            r.action = Request::ShowHelp;
            return r;
        } else if (a == "--version") {
            r.action = Request::ShowVersion;
            return r;
        } else if (a == "--key-id") {
            r.keyId = value(a);
        } else if (a == "--issuer") {
            r.issuer = value(a);
        } else if (a == "--api-key") {
            r.apiKey = value(a);
        } else if (a == "--wait") {
            r.wait = secondsOf(a, value(a));
        } else if (a == "--poll") {
            r.poll = secondsOf(a, value(a));
        } else if (a == "--no-staple") {
            r.staple = false;
        } else if (a == "--wait-for") {
            action(Request::WaitFor, a);
            r.id = value(a);
        } else if (a == "--status") {
            action(Request::Status, a);
            r.id = value(a);
        } else if (a == "--staple") {
            action(Request::Staple, a);
            r.path = value(a);
        } else {
            VT_THROW(tstrings::any() << "unknown option " << a);
        }
    }
    const std::vector<std::string> rest = words.operands();
    if (r.action == Request::Staple || r.action == Request::Status) {
        if (!rest.empty()) VT_THROW(tstrings::any() << "unexpected argument " << rest[0]);
        if (r.action == Request::Staple) return r;
    } else {
        if (rest.size() > 1) VT_THROW(tstrings::any() << "unexpected argument " << rest[1]);
        if (!rest.empty()) r.path = rest[0];
        if (r.path.empty() && r.action == Request::Submit) VT_THROW("no BUNDLE or ZIP to notarize");
        if (r.path.empty() && r.staple) {
            VT_THROW("--wait-for needs the BUNDLE to staple, or --no-staple");
        }
        if (r.staple && r.zip()) {
            VT_THROW(tstrings::any() << r.path
                                     << ": a zip cannot be stapled: give the bundle, or --no-staple");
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
    for (const auto& q : required) {
        if (q.value.empty()) {
            VT_THROW(tstrings::any() << "no API key: give " << q.option << " or set " << q.variable);
        }
    }
    return r;
}

} // namespace NotarizeOptions
