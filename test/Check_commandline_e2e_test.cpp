// applauncher-check's command line: help and version on standard output,
// an unknown option or a missing bundle as one line on standard error (and
// one JSON document with --json), and what follows the bundle handed to
// the launcher untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "Json.h"
#include "LauncherBundle.h"
#include "TestSupport.h"

using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::ProcessResult;

namespace {

TEST(CheckCommandLine, OptionsAndUsageErrors) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    const std::string usage =
        "usage: applauncher-check [--json] [--for-notarization] [--] BUNDLE.app [ARG...]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;    // a regular expression
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "usage: applauncher-check \\[--json\\] \\[--for-notarization\\] [^]*Exit status: [^]*", ""},
        {{"-h", "@ROOT"}, 0, "usage: [^]*", ""},
        {{"--version"}, 0, "applauncher-check [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {{"--verbose", "@ROOT"}, 64, "",
         "applauncher-check: unknown option \"--verbose\" (applauncher-check --help shows "
         "the options)\n"},
        {{}, 64, "", usage},
        {{"@DIR/none.app"}, 1, "",
         "applauncher-check: \"@DIR/none.app\": No such file or directory\n"},
        {{"@DIR"}, 1, "",
         "applauncher-check: \"@DIR\" is not an application bundle: it has no Contents/MacOS "
         "folder\n"},
        {{"--for-notarization", "@ROOT"}, 2, "[^]*",
         "applauncher-check: not ready for notarizing: the launcher is not a Mach-O file\n"},
        {{"--", "@ROOT", "--help", "-x"}, 0,
         "[^]*JVM argument      \"--help\"\nJVM argument      \"-x\"\n[^]*", ""},
        {{"@ROOT", "--version"}, 0, "[^]*JVM argument      \"--version\"\n[^]*", ""},
        {{"-", "--json"}, 1, "", "applauncher-check: \"-\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult result = bundle.run(c.args, {}, APPLAUNCHER_CHECK_PATH);
        EXPECT_EQ(c.status, result.status);
        EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
        EXPECT_EQ(bundle.sub(c.err), result.err);
    }
}

// With --json, whatever stops the check is one JSON document on standard
// output, beside the line on standard error.
TEST(CheckCommandLine, JsonErrorsAreOneDocument) {
    LauncherBundle bundle;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--json"}, 64, "usage: applauncher-check [--json] [--for-notarization] [--] BUNDLE.app [ARG...]"},
        {{"--json", "--"}, 64, "usage: applauncher-check [--json] [--for-notarization] [--] BUNDLE.app [ARG...]"},
        {{"--verbose", "--json", "@ROOT"}, 64,
         "unknown option \"--verbose\" (applauncher-check --help shows the options)"},
        {{"--json", "@DIR/none.app"}, 1, "\"@DIR/none.app\": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult result = bundle.run(c.args, {}, APPLAUNCHER_CHECK_PATH);
        EXPECT_EQ(c.status, result.status);
        ASSERT_EQ(1, std::count(result.out.begin(), result.out.end(), '\n')) << result.out;
        const Json facts = Json::parse(result.out);
        EXPECT_EQ(bundle.sub(c.error), facts.at("error").get<std::string>());
        EXPECT_EQ(c.status, facts.at("status").get<long long>());
        EXPECT_EQ(Json::value_t::null, facts.at("bundleRoot").type());
        EXPECT_EQ(0u, facts.at("warnings").size());
        EXPECT_NE(std::string::npos, result.err.find(bundle.sub(c.error))) << result.err;
    }
}

} // namespace
