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
        {"--timestamp-timeout", Takes::OneValue},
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
    return settings;
}

} // namespace SigningOptions
