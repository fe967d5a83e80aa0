// applauncher-check's command line: help and version on standard output,
// an unknown option or a missing bundle as one line on standard error, and
// what follows the bundle handed to the launcher untouched.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "LauncherBundle.h"
#include "TestSupport.h"

using testsupport::LauncherBundle;
using testsupport::ProcessResult;

namespace {

TEST(CheckCommandLine, OptionsAndUsageErrors) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    const std::string usage = "usage: applauncher-check [--json] [--] BUNDLE.app [ARG...]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;    // a regular expression
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "usage: applauncher-check \\[--json\\] [^]*Exit status: [^]*", ""},
        {{"-h", "@ROOT"}, 0, "usage: [^]*", ""},
        {{"--version"}, 0, "applauncher-check [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {{"--verbose", "@ROOT"}, 1, "",
         "applauncher-check: unknown option \"--verbose\" (applauncher-check --help shows "
         "the options)\n"},
        {{}, 1, "", usage},
        {{"--json"}, 1, "", usage},
        {{"--json", "--"}, 1, "", usage},
        {{"--", "@ROOT", "--help", "-x"}, 0,
         "[^]*JVM argument      \"--help\"\nJVM argument      \"-x\"\n[^]*", ""},
        {{"@ROOT", "--version"}, 0, "[^]*JVM argument      \"--version\"\n[^]*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult result = bundle.run(c.args, {}, APPLAUNCHER_CHECK_PATH);
        EXPECT_EQ(c.status, result.status);
        EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
        EXPECT_EQ(c.err, result.err);
    }
}

} // namespace
