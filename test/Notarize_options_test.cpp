// applauncher-notarize's command line: the API key from options or the
// environment, the actions, and each usage error as its whole line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NotarizeOptions.h"

namespace {

using NotarizeOptions::Request;

const char* const variables[] = {"APPLAUNCHER_NOTARY_KEY_ID", "APPLAUNCHER_NOTARY_ISSUER",
                                 "APPLAUNCHER_NOTARY_API_KEY"};

std::string error(const std::vector<std::string>& args) {
    const Outcome<Request> parsed = NotarizeOptions::parse(args);
    return parsed ? "parsed" : parsed.problem();
}

struct CleanEnvironment {
    CleanEnvironment() {
        for (const char* name : variables) unsetenv(name);
    }
    ~CleanEnvironment() {
        for (const char* name : variables) unsetenv(name);
    }
};

const std::vector<std::string> key = {"--key-id", "K", "--issuer", "I", "--api-key", "k.p8"};

std::vector<std::string> with(std::vector<std::string> more) {
    more.insert(more.begin(), key.begin(), key.end());
    return more;
}

TEST(NotarizeOptions, UsageErrors) {
    CleanEnvironment clean;
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {with({}), "no BUNDLE or ZIP to notarize"},
        {with({"a.app", "b.app"}), "unexpected argument b.app"},
        {with({"MyApp.ZIP"}), "MyApp.ZIP: a zip cannot be stapled: give the bundle, or --no-staple"},
        {with({"--wait-for", "ID"}), "--wait-for needs the BUNDLE to staple, or --no-staple"},
        {with({"--status", "ID", "MyApp.app"}), "unexpected argument MyApp.app"},
        {with({"--status", "ID", "--wait-for", "ID"}),
         "--wait-for, --status and --staple go one at a time"},
        {with({"--wait", "1h", "a.app"}), "--wait needs a number of seconds up to 604800, not 1h"},
        {with({"--wait", "99999999999999999999", "a.app"}),
         "--wait needs a number of seconds up to 604800, not 99999999999999999999"},
        {with({"--poll"}), "--poll needs a value"},
        {with({"--key", "x"}), "unknown option --key (see --help)"},
        {with({"--wait=60", "--wait", "70", "a.app"}), "--wait is given more than once"},
        {with({"--poll", "--no-staple", "a.app"}), "--poll needs a value"},
        {{"--issuer", "I", "--api-key", "k.p8", "a.app"},
         "no API key: give --key-id or set APPLAUNCHER_NOTARY_KEY_ID"},
        {{"--key-id", "K", "--api-key", "k.p8", "a.app"},
         "no API key: give --issuer or set APPLAUNCHER_NOTARY_ISSUER"},
        {{"--key-id", "K", "--issuer", "I", "--wait-for", "ID", "--no-staple"},
         "no API key: give --api-key or set APPLAUNCHER_NOTARY_API_KEY"},
        {{"--key-id", "", "a.app"}, "--key-id needs a value"},
        {{"--staple", "a.app", "b.app"}, "unexpected argument b.app"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, error(c.args)) << c.args.back();
    }
}

TEST(NotarizeOptions, TheKeyFromTheEnvironmentUnlessGiven) {
    CleanEnvironment clean;
    setenv("APPLAUNCHER_NOTARY_KEY_ID", "ENVKEY", 1);
    setenv("APPLAUNCHER_NOTARY_ISSUER", "ENVISSUER", 1);
    setenv("APPLAUNCHER_NOTARY_API_KEY", "env.p8", 1);
    const Request fromEnvironment = *NotarizeOptions::parse({"MyApp.app"});
    EXPECT_EQ("ENVKEY ENVISSUER env.p8", fromEnvironment.keyId + " " + fromEnvironment.issuer + " " +
                                             fromEnvironment.apiKey);
    const Request given = *NotarizeOptions::parse({"--key-id", "K", "MyApp.app"});
    EXPECT_EQ("K ENVISSUER env.p8", given.keyId + " " + given.issuer + " " + given.apiKey);
    const Request waitFor = *NotarizeOptions::parse(
        {"--wait-for", "ID", "--wait", "60", "--poll", "5", "--no-staple", "MyApp.zip"});
    EXPECT_EQ(Request::WaitFor, waitFor.action);
    EXPECT_EQ("ID MyApp.zip 60 5 0", waitFor.id + " " + waitFor.path + " " +
                                         std::to_string(waitFor.wait.count()) + " " +
                                         std::to_string(waitFor.poll.count()) + " " +
                                         std::to_string(waitFor.staple));
    // Stapling needs no key.
    CleanEnvironment none;
    EXPECT_EQ(Request::Staple, NotarizeOptions::parse({"--staple", "MyApp.app"})->action);
}

} // namespace
