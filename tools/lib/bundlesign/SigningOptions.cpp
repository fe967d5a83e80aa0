#include "bundlesign/SigningOptions.h"

#include "VtError.h"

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
        {"--timestamp-timeout", Takes::OneValue}, {"--strip-foreign-natives", Takes::Nothing},
        {"--drop-jar-signatures", Takes::Nothing},
    };
    return options;
}

std::vector<CommandLine::Option> with(std::vector<CommandLine::Option> tool) {
    tool.insert(tool.end(), table().begin(), table().end());
    return tool;
}

Request read(const CommandLine::Given& given) {
    Request request;
    IdentityFiles& identity = request.identity;
    identity.key = given.single("--key");
    identity.cert = given.single("--cert");
    identity.chain = given.single("--chain");
    identity.p12 = given.single("--p12");
    identity.passwordFile = given.single("--password-file");
    identity.passwordEnv = given.single("--password-env");
    request.sign = given.single("--sign");
    if (request.sign) {
        if (request.sign->empty()) {
            VT_THROW("--sign needs - (ad-hoc) or an identity's name");
        }
        IdentityFilesIo::checkSign(*request.sign, identity);
    }
    IdentityFilesIo::check(identity);
    if (const std::optional<std::string> url = given.single("--timestamp-url")) {
        request.timestampUrl = *url;
    }
    request.timestamp = !given.has("--no-timestamp");
    if (const std::optional<std::string> wait = given.single("--timestamp-timeout")) {
        request.timestampTimeout = Signer::timestampTimeoutOf(*wait);
    }
    request.entitlements = given.single("--entitlements");
    request.jars.stripForeign = given.has("--strip-foreign-natives");
    request.jars.dropJarSignatures = given.has("--drop-jar-signatures");
    return request;
}

Signer::Settings settings(const Request& request) {
    Signer::Settings settings;
    if (request.identity.given()) {
        settings.identity = IdentityFilesIo::load(request.identity);
        if (request.timestamp) {
            settings.timestamper = Signer::timestamper(request.timestampUrl, request.timestampTimeout);
        }
    }
    settings.jars = request.jars;
    return settings;
}

std::vector<std::string> jarLines(const JarSigning::Done& done, bool verbose) {
    std::vector<std::string> lines;
    if (verbose) {
        for (const std::string& native : done.signedNatives) {
            lines.push_back("signed " + native);
        }
        for (const std::string& entry : done.removed) {
            lines.push_back("removed " + entry);
        }
    }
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
