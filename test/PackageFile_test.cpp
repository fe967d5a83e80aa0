#include <gtest/gtest.h>

#include <string>

#include "PackageFile.h"
#include "TestSupport.h"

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

TEST(PackageFile, NoFileOrADirectoryGivesNoName) {
    TempDir dir("pkg");
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir.path()).getPackageName());
    testsupport::makeDirs(dir / ".package");
    EXPECT_EQ("", PackageFile::loadFromAppDir(dir.path()).getPackageName());
}

} // namespace
