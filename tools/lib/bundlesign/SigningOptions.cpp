/*
 * Maps the shared signing options of the command-line tools to Signer::Settings in two phases.
 * Reading validates the values and their combinations into a Request without opening a file;
 * building the settings then loads the identity files and sets up the timestamper. Keeping them
 * apart lets a bad command line be refused before any key or password is read. The option table
 * and the report lines for JARs are shared by the tools in the same way.
 */
#include "bundlesign/SigningOptions.h"

#include <cctype>
#include <exception>
#include <string>

#include "codesign/MachOSigner.h"

namespace SigningOptions {

using CommandLine::Takes;

// Built on first use: the tools' own tables, built at start, take it in.
const std::vector<CommandLine::Option>& table() {
    static const std::vector<CommandLine::Option> options = {
        {"--sign", Takes::OneValue},          {"--entitlements", Takes::OneValue},
        {"--key", Takes::OneValue},           {"--cert", Takes::OneValue},
        {"--chain", Takes::OneValue},         {"--p12", Takes::OneValue},
        {"--password-file", Takes::OneValue}, {"--password-env", Takes::OneValue},
        {"--timestamp-url", Takes::OneValue}, {"--no-timestamp", Takes::Nothing},
        {"--timestamp-timeout", Takes::OneValue}, {"--no-hardened", Takes::Nothing},
        {"--page-size", Takes::OneValue},         {"--strip-foreign-natives", Takes::Nothing},
        {"--drop-jar-signatures", Takes::Nothing},
    };
    return options;
}

// Takes the tool's table by value and appends to that copy, so the tool's own options come first
// and the shared table stays unchanged.
std::vector<CommandLine::Option> with(std::vector<CommandLine::Option> tool) {
    tool.insert(tool.end(), table().begin(), table().end());
    return tool;
}

namespace {

// The wait --timestamp-timeout SECONDS gives.
Outcome<std::chrono::seconds> timestampTimeoutOf(const std::string& value) {
    std::size_t used = 0;
    long seconds = 0;
    try {
        // stol stops at the first character that is no digit and reports how many it used: "30s"
        // gives 30 with used 2 against a length of 3, and is refused below.
        seconds = std::stol(value, &used);
    } catch (const std::exception&) {
        // Text without a number and numbers too large for long both throw. Zero cannot equal the
        // length of a non-empty value, so the test below refuses them.
        used = 0;
    }
    // The digit test refuses what stol would let pass, a leading space or sign such as " 30" or
    // "+30". The empty test comes first so that value[0] is a real character.
    if (value.empty() || used != value.size() || !std::isdigit(static_cast<unsigned char>(value[0])) ||
        seconds < 1 || seconds > maxTimestampTimeout) {
        return Outcome<std::chrono::seconds>::failure(
            "--timestamp-timeout needs a whole number of seconds from 1 to " +
            std::to_string(maxTimestampTimeout) + ", not \"" + value + "\"");
    }
    return std::chrono::seconds(seconds);
}

// The page size --page-size SIZE gives, as log2.
Outcome<std::uint8_t> pageShiftOf(const std::string& value) {
    for (const std::uint8_t shift : {signing::otherPageShift, signing::arm64PageShift}) {
        // Compares text rather than numbers, so only the exact spelling passes: 1u << 12 prints as
        // "4096", while "04096" or "4k" is refused.
        if (value == std::to_string(1u << shift)) {
            return shift;
        }
    }
    return Outcome<std::uint8_t>::failure("--page-size takes 4096 or 16384, not \"" + value + "\"");
}

} // namespace

Outcome<Request> read(const CommandLine::Given& given) {
    Request request;
    IdentityFiles identity;
    identity.key = given.single("--key");
    identity.cert = given.single("--cert");
    identity.chain = given.single("--chain");
    identity.p12 = given.single("--p12");
    identity.passwordFile = given.single("--password-file");
    identity.passwordEnv = given.single("--password-env");
    request.sign = given.single("--sign");
    // Refused here, before the identity check would quote an empty name in its message.
    if (request.sign && request.sign->empty()) {
        return Outcome<Request>::failure("--sign needs - (ad-hoc) or an identity's name");
    }
    // Decided from the options alone, with the --sign value included; load repeats the check later
    // without it.
    Outcome<IdentityFiles> checked = IdentityFilesIo::checked(identity, request.sign);
    if (!checked) {
        return Outcome<Request>::failure(checked.problem());
    }
    request.identity = std::move(*checked);
    // An option that is absent leaves the field at the value Request starts with; the same holds
    // for the timeout and the page size below.
    if (const std::optional<std::string> url = given.single("--timestamp-url")) {
        request.timestampUrl = *url;
    }
    request.timestamp = !given.has("--no-timestamp");
    if (const std::optional<std::string> wait = given.single("--timestamp-timeout")) {
        const Outcome<std::chrono::seconds> timeout = timestampTimeoutOf(*wait);
        if (!timeout) {
            return Outcome<Request>::failure(timeout.problem());
        }
        request.timestampTimeout = *timeout;
    }
    request.entitlements = given.single("--entitlements");
    request.hardenedBundle = !given.has("--no-hardened");
    if (const std::optional<std::string> size = given.single("--page-size")) {
        const Outcome<std::uint8_t> shift = pageShiftOf(*size);
        if (!shift) {
            return Outcome<Request>::failure(shift.problem());
        }
        request.pageShift = *shift;
    }
    request.jars.stripForeign = given.has("--strip-foreign-natives");
    request.jars.dropJarSignatures = given.has("--drop-jar-signatures");
    return request;
}

// Neither request.sign nor request.entitlements is applied here. Settings::entitlements holds the
// entitlement bytes, while the request holds the option's value as it was given.
Outcome<Signer::Settings> settings(const Request& request) {
    Signer::Settings settings;
    settings.hardenedBundle = request.hardenedBundle;
    settings.pageShift = request.pageShift;
    // Without identity files settings.identity stays unset, which Signer takes as ad-hoc. A
    // timestamper is set only beside an identity loaded here, so --timestamp-url has no effect on
    // the settings otherwise.
    if (request.identity.given()) {
        Outcome<signing::Identity> identity = IdentityFilesIo::load(request.identity);
        if (!identity) {
            return Outcome<Signer::Settings>::failure(identity.problem());
        }
        settings.identity = std::move(*identity);
        if (request.timestamp) {
            settings.timestamper = Signer::timestamper(request.timestampUrl, request.timestampTimeout);
        }
    }
    settings.jars = request.jars;
    return settings;
}

std::vector<std::string> jarLines(const JarSigning::Done& done, bool verbose) {
    std::vector<std::string> lines;
    // Single entries are listed only when verbose; the total of removed natives and the notes
    // appear either way.
    if (verbose) {
        for (const std::string& native : done.signedNatives) {
            lines.push_back("signed " + native);
        }
        for (const std::string& entry : done.removed) {
            lines.push_back("removed " + entry);
        }
    }
    // One removed entry of 2048 bytes gives "removed 1 native for other systems from the JARs
    // (2048 bytes)"; with none removed the line is left out.
    if (!done.removed.empty()) {
        lines.push_back("removed " + std::to_string(done.removed.size()) +
                        (done.removed.size() == 1 ? " native" : " natives") +
                        " for other systems from the JARs (" + std::to_string(done.removedBytes) +
                        " bytes)");
    }
    lines.insert(lines.end(), done.notes.begin(), done.notes.end());
    return lines;
}

} // namespace SigningOptions
