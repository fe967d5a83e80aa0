// The bundle zipped as `ditto -c -k --keepParent` zips it, read back by
// Info-ZIP's unzip: the entries in order, folders their own, links still
// links, modes, times and contents kept; its SHA-256 is the file's.  What
// a zip cannot hold is refused, naming it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "notary/BundleZip.h"
#include "FileBytes.h"
#include "MachOFormat.h"
#include "TestSupport.h"
#include "codesign/Digest.h"

namespace {

using testsupport::TempDir;

std::string zipError(const std::string& bundle, const std::string& zip) {
    const Outcome<notary::ZipFacts> facts = notary::zipBundle(bundle, zip);
    return facts ? "zipped" : facts.problem();
}

TEST(NotaryZip, ReadBackByUnzipAsTheBundleWas) {
    TempDir dir("zip");
    const std::string app = dir / "in/My App.app";
    std::string big;
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
    testsupport::writeFile(app + "/Contents/Info.plist", "<plist/>\n");
    testsupport::writeFile(app + "/Contents/MacOS/My App", "#!/bin/sh\n");
    testsupport::writeFile(app + "/Contents/app/big.jar", big);
    testsupport::writeFile(app + "/Contents/Frameworks/F.framework/Versions/A/F", "");
    testsupport::makeDirs(app + "/Contents/Resources/empty");
    testsupport::symlinkTo("A", app + "/Contents/Frameworks/F.framework/Versions/Current");
    testsupport::symlinkTo("Versions/Current/F", app + "/Contents/Frameworks/F.framework/F");
    ASSERT_EQ(0, chmod((app + "/Contents/MacOS/My App").c_str(), 0755));
    ASSERT_EQ(0, chmod((app + "/Contents/Info.plist").c_str(), 0600));
    const utimbuf old{1262347200, 1262347200};   // 2010-01-01T12:00:00Z
    ASSERT_EQ(0, utime((app + "/Contents/Info.plist").c_str(), &old));

    const Outcome<notary::ZipFacts> zipped = notary::zipBundle(app + "/", dir / "My App.zip");
    ASSERT_TRUE(zipped) << zipped.problem();
    const notary::ZipFacts& facts = *zipped;
    const Outcome<std::string> bytes = FileBytes::read(dir / "My App.zip");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), facts.size);
    EXPECT_EQ(signing::digest::hex(signing::digest::of(macho::codeDirectory::hashSha256, *bytes)),
              facts.sha256);
    EXPECT_LT(bytes->size(), big.size() / 2) << "deflated";

    const testsupport::ProcessResult list = testsupport::runProcess("/usr/bin/unzip", {"-Z1", dir / "My App.zip"});
    EXPECT_EQ(0, list.status) << list.err;
    EXPECT_EQ("My App.app/\n"
              "My App.app/Contents/\n"
              "My App.app/Contents/Frameworks/\n"
              "My App.app/Contents/Frameworks/F.framework/\n"
              "My App.app/Contents/Frameworks/F.framework/F\n"
              "My App.app/Contents/Frameworks/F.framework/Versions/\n"
              "My App.app/Contents/Frameworks/F.framework/Versions/A/\n"
              "My App.app/Contents/Frameworks/F.framework/Versions/A/F\n"
              "My App.app/Contents/Frameworks/F.framework/Versions/Current\n"
              "My App.app/Contents/Info.plist\n"
              "My App.app/Contents/MacOS/\n"
              "My App.app/Contents/MacOS/My App\n"
              "My App.app/Contents/Resources/\n"
              "My App.app/Contents/Resources/empty/\n"
              "My App.app/Contents/app/\n"
              "My App.app/Contents/app/big.jar\n",
              list.out);
    const testsupport::ProcessResult test = testsupport::runProcess("/usr/bin/unzip", {"-tq", dir / "My App.zip"});
    EXPECT_EQ(0, test.status) << test.out;

    ASSERT_EQ(0, testsupport::runProcess("/usr/bin/unzip", {"-q", dir / "My App.zip", "-d", dir / "out"}).status);
    EXPECT_EQ(testsupport::treeSnapshot(dir / "in"), testsupport::treeSnapshot(dir / "out"));
    char target[64] = {};
    ASSERT_GT(readlink((dir / "out/My App.app/Contents/Frameworks/F.framework/F").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("Versions/Current/F", target);
    struct stat st;
    ASSERT_EQ(0, stat((dir / "out/My App.app/Contents/Info.plist").c_str(), &st));
    EXPECT_EQ(old.modtime, st.st_mtime);
}

TEST(NotaryZip, WhatAZipCannotHoldIsNamed) {
    TempDir dir("zipfaults");
    const std::string app = dir / "A.app";
    testsupport::writeFile(app + "/Contents/Info.plist", "<plist/>\n");
    ASSERT_EQ(0, mkfifo((app + "/Contents/fifo").c_str(), 0644));
    testsupport::makeDirs(dir / "folder.zip");
    const struct {
        std::string bundle, zip, expected;
    } cases[] = {
        {app, dir / "A.zip", app + "/Contents/fifo: is not a file, folder or link, which a zip cannot hold"},
        {dir / "missing.app", dir / "B.zip", dir / "missing.app: cannot be read: No such file or directory"},
        {app, dir / "folder.zip", dir / "folder.zip: cannot be written: Is a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, zipError(c.bundle, c.zip));
    }
}

} // namespace
