// macho-check's answers to files it cannot check: one line on standard
// error naming the file and the reason, status 1, nothing on standard
// output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "TestSupport.h"

using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

TEST(MachoCheckCommandLine, NamesWhyAFileCannotBeChecked) {
    TempDir dir("macho-check");
    testsupport::writeFile(dir / "script", "#!/bin/sh\n");
    testsupport::makeDirs(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"missing", dir / "missing",
         "macho-check: " + (dir / "missing") + ": cannot be read: No such file or directory\n"},
        {"a folder", dir / "folder",
         "macho-check: " + (dir / "folder") + ": is not a regular file\n"},
        // Opening a FIFO with no writer would block forever.
        {"a FIFO", dir / "fifo", "macho-check: " + (dir / "fifo") + ": is not a regular file\n"},
        {"not a Mach-O", dir / "script",
         "macho-check: " + (dir / "script") +
             " (file): not a 64-bit little-endian Mach-O (bad magic)\n"},
    };
    for (const auto& c : cases) {
        testsupport::ProcessOptions options;
        options.timeoutSeconds = 10;
        const ProcessResult r =
            testsupport::runProcess(MACHO_CHECK, {"signature", c.file}, options);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

} // namespace
