// The command lines applauncher-notarize runs on a Mac (Apple's ditto,
// notarytool and stapler), composed here from its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NotarizeOptions.h"
#include "NotarytoolCommands.h"

namespace {

namespace commands = NotarytoolCommands;
using Command = commands::Command;

TEST(NotarizeCommands, AppleToolsCommandLines) {
    NotarizeOptions::Request request;
    request.keyId = "2X9R4HXF34";
    request.issuer = "57246542-96fe-1a63-e053-0824d011072a";
    request.apiKey = "keys/AuthKey_2X9R4HXF34.p8";
    request.id = "2efe2717-52ef-43a5-96dc-0797e4ca1041";
    request.wait = std::chrono::seconds(5400);
    NotarizeOptions::Request dashes = request;
    dashes.apiKey = "-key.p8";
    const std::vector<std::string> key = {"--key", "keys/AuthKey_2X9R4HXF34.p8", "--key-id", "2X9R4HXF34",
                                          "--issuer", "57246542-96fe-1a63-e053-0824d011072a"};
    const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), key.begin(), key.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct {
        const char* name;
        Command command, expected;
    } cases[] = {
        {"zip", commands::zip("My App.app", "/tmp/x/My App.app.zip"),
         {"/usr/bin/ditto", "-c", "-k", "--keepParent", "My App.app", "/tmp/x/My App.app.zip"}},
        {"submit", commands::submit(request, "/tmp/x/MyApp.zip"),
         with({"/usr/bin/xcrun", "notarytool", "submit", "/tmp/x/MyApp.zip"},
              {"--wait", "--timeout", "5400s"})},
        {"wait", commands::waitFor(request),
         with({"/usr/bin/xcrun", "notarytool", "wait", "2efe2717-52ef-43a5-96dc-0797e4ca1041"},
              {"--timeout", "5400s"})},
        {"info", commands::info(request),
         with({"/usr/bin/xcrun", "notarytool", "info", "2efe2717-52ef-43a5-96dc-0797e4ca1041"}, {})},
        {"log", commands::log(request),
         with({"/usr/bin/xcrun", "notarytool", "log", "2efe2717-52ef-43a5-96dc-0797e4ca1041"}, {})},
        {"staple", commands::staple("MyApp.app"), {"/usr/bin/xcrun", "stapler", "staple", "MyApp.app"}},
        {"paths that read as options", commands::submit(dashes, "-My.zip"),
         {"/usr/bin/xcrun", "notarytool", "submit", "./-My.zip", "--key", "./-key.p8", "--key-id",
          "2X9R4HXF34", "--issuer", "57246542-96fe-1a63-e053-0824d011072a", "--wait", "--timeout",
          "5400s"}},
        {"a bundle that reads as an option", commands::staple("-MyApp.app"),
         {"/usr/bin/xcrun", "stapler", "staple", "./-MyApp.app"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.command) << c.name;
    }
}

} // namespace
