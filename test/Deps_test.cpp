// What the documented ways in install on a machine that has none of the
// packages: a dpkg-query ahead of the system's on PATH finds nothing
// installed, and an apt-get there prints what it is asked and refuses the
// install, which ends the script before it builds anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

const std::string source = VANTREL_SOURCE_DIR;

void writeScript(const std::string& path, const std::string& text) {
    testsupport::writeFile(path, "#!/bin/sh\n" + text);
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
}

// The quick start's line that installs, as the README shows it.
std::string quickStartInstall() {
    const std::string readme = testsupport::readFile(source + "/README.md");
    const std::string::size_type start = readme.find("## Quick start");
    const std::string::size_type at = readme.find("\n    scripts/deps", start);
    if (start == std::string::npos || at == std::string::npos) {
        return "echo no install line in the quick start; exit 2";
    }
    return readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);
}

TEST(Deps, EachWayInInstallsWhatItsBuildNeeds) {
    // What tools/lib/CMakeLists.txt and the launcher's build find.
    const std::string build =
        "cmake ninja-build g++ libplist-dev libssl-dev zlib1g-dev libcurl4-openssl-dev "
        "nlohmann-json3-dev";
    const std::string jdk = "openjdk-17-jdk-headless";
    const struct {
        const char* name;
        std::vector<std::string> command;   // run by bash in the source folder
        std::string packages;
    } cases[] = {
        {"the README's quick start", {"-c", quickStartInstall()}, build + " " + jdk},
        {"demo/run", {"demo/run"}, build + " " + jdk},
        {"demo/trial", {"demo/trial"}, build + " " + jdk + " maven unzip"},
        {"test/run", {"test/run"},
         build + " clang libclang-rt-14-dev libgtest-dev libbenchmark-dev valgrind hyperfine " +
             jdk + " openssl"},
    };
    TempDir dir("deps");
    writeScript(dir / "bin/dpkg-query", "exit 1\n");
    writeScript(dir / "bin/apt-get", "echo \"apt-get $*\"\n[ \"$1\" != install ]\n");
    writeScript(dir / "bin/sudo", "exec \"$@\"\n");
    ProcessOptions options;
    options.cwd = source;
    options.set["PATH"] = dir / "bin" + ":" + std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = testsupport::runProcess("/bin/bash", c.command, options);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_EQ("Installing: " + c.packages + "\napt-get update -q\napt-get install -y -q " +
                      c.packages + "\n",
                  r.out);
    }
}

} // namespace
