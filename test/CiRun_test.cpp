// .ci/run on a copy of itself in an otherwise empty tree: it must refuse
// to start when the fuzzing it ends with cannot run, and go on (here to
// the missing scripts/deps) when it can.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "TestSupport.h"

using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

TEST(CiRun, RefusesToStartWithoutARunnableFuzzRun) {
    const std::string script = testsupport::readFile(CI_RUN_SCRIPT);
    const std::string refused = ".ci/run: fuzz/run is missing or not executable\n";
    const struct {
        const char* name;
        std::function<void(const TempDir&)> lay;
        int status;
        std::string err;   // standard error, or a part of it
    } cases[] = {
        {"no fuzz/run", [](const TempDir&) {}, 1, refused},
        {"fuzz/run without its run bit",
         [](const TempDir& dir) { testsupport::writeFile(dir / "fuzz/run", "#!/bin/sh\n"); }, 1,
         refused},
        {"fuzz/run a folder",
         [](const TempDir& dir) { testsupport::makeDirs(dir / "fuzz/run"); }, 1, refused},
        {"a runnable fuzz/run",
         [](const TempDir& dir) {
             testsupport::writeFile(dir / "fuzz/run", "#!/bin/sh\n");
             chmod((dir / "fuzz/run").c_str(), 0755);
         },
         127, "scripts/deps: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        TempDir dir("ci");
        testsupport::writeFile(dir / ".ci/run", script);
        chmod((dir / ".ci/run").c_str(), 0755);
        c.lay(dir);
        const ProcessResult r = testsupport::runProcess(dir / ".ci/run", {});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err, c.err) << c.name;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(r.out, "") << c.name;
    }
}

} // namespace
