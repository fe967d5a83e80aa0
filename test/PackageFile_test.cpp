#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "FileUtils.h"
#include "PackageFile.h"
#include "TestSupport.h"
#include "VtError.h"

using namespace std::string_literals;
using testsupport::TempDir;

namespace {

TEST(PackageFile, NameIsTheFirstLineByteForByte) {
    const std::string longName(700, 'p');
    const struct {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"first line only", "com.example\nignored\n", "com.example"},
        {"no line feed", "com.example", "com.example"},
        {"empty file", "", ""},
        {"empty first line", "\ncom.example\n", ""},
        {"carriage return kept", "com.example\r\n", "com.example\r"},
        {"blanks kept", " a b \n", " a b "},
        {"nul byte kept", "a\0b\nc"s, "a\0b"s},
        {"longer than a read", longName + "\nrest", longName},
        {"longer than a read, no line feed", longName, longName},
    };
    TempDir dir("pkg");
    for (const auto& c : cases) {
        testsupport::writeFile(dir / ".package", c.content);
        EXPECT_EQ(c.expected, PackageFile::loadFromAppDir(dir.path()).getPackageName())
            << c.name;
    }
}

TEST(PackageFile, NoFileOrAFolderGivesNoName) {
    TempDir dir("pkg");
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir.path()).getPackageName());
    testsupport::makeDirs(dir / ".package");
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir.path()).getPackageName());
}

TEST(PackageFile, WhatIsNoRegularFileOrTooLargeRaisesNamingIt) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string error;
    } cases[] = {
        {"a link to a device that never ends",
         [](const std::string& p) { testsupport::symlinkTo("/dev/zero", p); },
         "Error opening \"@\" file: not a regular file"},
        {"one byte more than the bound (sparse), no line feed",
         [](const std::string& p) {
             testsupport::writeFile(p, "");
             ASSERT_EQ(0, ::truncate(p.c_str(), FileUtils::maxTextFileSize + 1));
         },
         "Failed to read \"@\" file: larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("pkg");
        const std::string path = dir / ".package";
        c.make(path);
        try {
            PackageFile::loadFromAppDir(dir.path());
            ADD_FAILURE() << "no error";
        } catch (const VtErrorBase& e) {
            EXPECT_EQ(tstrings::replace(c.error, "@", path), e.rawMessage());
        }
    }
}

} // namespace
