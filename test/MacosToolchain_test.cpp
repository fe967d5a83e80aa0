// scripts/macos-toolchain on a host it cannot serve: one line, status 1,
// before anything is made or downloaded.  The host is made to look like
// an arm64 machine by a `uname` ahead of the system's on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

TEST(MacosToolchain, RefusesAnotherHostInOneLine) {
    TempDir dir("toolchain");
    testsupport::writeFile(dir / "bin/uname", "#!/bin/sh\necho aarch64\n");
    chmod((dir / "bin/uname").c_str(), 0755);
    ProcessOptions o;
    o.set["PATH"] = dir / "bin" + ":" + std::getenv("PATH");
    o.set["VANTREL_TOOLCHAIN_CACHE"] = dir / "cache";
    const ProcessResult r = testsupport::runProcess(MACOS_TOOLCHAIN_SCRIPT, {}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string prefix = "macos-toolchain: needs an x86_64 Debian 12 host, not aarch64 ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    struct stat st;
    EXPECT_NE(stat((dir / "cache").c_str(), &st), 0) << "the cache folder was made";
}

} // namespace
