#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileUtils.h"
#include "TestSupport.h"
#include "VtError.h"

using testsupport::TempDir;

namespace {

struct PathCase {
    const char* path;
    const char* expected;
};

TEST(FileUtils, Dirname) {
    const PathCase cases[] = {
        {"a/b/c", "a/b"},   {"a//b", "a"},      {"a/b/", "a/b"},   {"a/b//", "a/b"},
        {"a/b/.", "a"},     {"a/.", ""},        {"/.", ""},        {"abc", ""},
        {"", ""},           {"/", ""},          {"/usr", ""},      {"//usr", ""},
        {"/usr/lib", "/usr"}, {"a\\b\\c", "a\\b"}, {"a\\b\\.", "a"}, {"a\\.", ""},
        {"\\usr", ""},      {"a/b\\c", "a/b"},  {"a\\b/c", "a\\b"}, {"a/b/..", "a/b"},
        {"./a", "."},       {"a/b/.x", "a/b"},  {"a/b/.X/.", "a/b"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::dirname(c.path)) << "'" << c.path << "'";
    }
}

TEST(FileUtils, Basename) {
    const PathCase cases[] = {
        {"a/b", "b"}, {"a\\b", "b"}, {"a/b/", ""}, {"a\\", ""}, {"abc", "abc"},
        {"", ""},     {"/", ""},     {"a/b\\c", "c"}, {"a\\b/c", "c"}, {"/a/b.txt", "b.txt"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::basename(c.path)) << "'" << c.path << "'";
    }
}

TEST(FileUtils, Suffix) {
    const PathCase cases[] = {
        {"a/b.txt", ".txt"},    {"x.tar.gz", ".gz"}, {".profile", ".profile"},
        {"a/.profile", ".profile"}, {"dir.d/file", ""}, {"dir.d\\file", ""},
        {"..", ""},             {"a/..", ""},        {"a\\..", ""},
        {"a..", "."},           {"file.", "."},      {"a/.", "."},
        {"abc", ""},            {"", ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::suffix(c.path)) << "'" << c.path << "'";
    }
}

TEST(FileUtils, WithoutAppSuffix) {
    const PathCase cases[] = {
        {"Hello.app", "Hello"}, {".app", ""},        {"Hello", "Hello"},
        {"Hello.apps", "Hello.apps"}, {"Hello.App", "Hello.App"}, {"a.app.app", "a.app"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::withoutAppSuffix(c.path)) << "'" << c.path << "'";
    }
}

TEST(FileUtils, CombinePath) {
    struct Case {
        const char* parent;
        const char* child;
        const char* expected;
    };
    const Case cases[] = {
        {"/", "x", "/x"},          {"usr//", "/lib", "usr/lib"}, {"a", "//b", "a//b"},
        {"a\\", "b", "a/b"},       {"a", "\\b", "a/b"},          {"a/b", "c/d", "a/b/c/d"},
        {"//", "x", "/x"},         {"", "x", "x"},               {"x", "", "x"},
        {"", "/x/", "/x/"},        {"x\\", "", "x\\"},           {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::combinePath(c.parent, c.child))
            << "'" << c.parent << "' + '" << c.child << "'";
    }
}

TEST(FileUtils, RemoveTrailingSlashNormalizePathReplaceSuffix) {
    const PathCase trailing[] = {
        {"/", ""}, {"a/b//", "a/b"}, {"a\\/", "a"}, {"a", "a"}, {"", ""}, {"/a", "/a"},
    };
    for (const PathCase& c : trailing) {
        EXPECT_EQ(c.expected, FileUtils::removeTrailingSlash(c.path)) << "'" << c.path << "'";
    }

    const PathCase normalized[] = {
        {"a\\b\\c", "a/b/c"}, {"a/b", "a/b"}, {"\\\\x\\", "//x/"}, {"", ""},
    };
    for (const PathCase& c : normalized) {
        EXPECT_EQ(c.expected, FileUtils::normalizePath(c.path)) << "'" << c.path << "'";
    }

    struct Case {
        const char* path;
        const char* newSuffix;
        const char* expected;
    };
    const Case replaced[] = {
        {"a/b", ".cfg", "a/b.cfg"},     {"a/b.txt", ".cfg", "a/b.cfg"},
        {"x.tar.gz", "", "x.tar"},      {".profile", ".x", ".x"},
        {"dir.d/file", ".cfg", "dir.d/file.cfg"}, {"a/..", ".x", "a/...x"},
    };
    for (const Case& c : replaced) {
        EXPECT_EQ(c.expected, FileUtils::replaceSuffix(c.path, c.newSuffix))
            << "'" << c.path << "'";
    }
}

TEST(FileUtils, IsFileExistsFollowsLinks) {
    const TempDir tmp;
    testsupport::writeFile(tmp / "f.txt", "x");
    testsupport::makeDirs(tmp / "d");
    testsupport::symlinkTo(tmp / "f.txt", tmp / "to-file");
    testsupport::symlinkTo("d", tmp / "to-dir");
    testsupport::symlinkTo(tmp / "missing", tmp / "dangling");
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {tmp / "f.txt", true},     {tmp / "d", true},         {tmp / "./f.txt", true},
        {tmp / "to-file", true},   {tmp / "to-dir", true},    {tmp / "dangling", false},
        {tmp / "missing", false},  {tmp / "f.txt/x", false},  {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FileUtils::isFileExists(c.path)) << c.path;
    }
}

// Puts the process back into its current directory when it goes away.
class CwdGuard {
public:
    CwdGuard() {
        char buf[PATH_MAX];
        if (!getcwd(buf, sizeof buf)) {
            throw std::runtime_error(std::string("getcwd: ") + std::strerror(errno));
        }
        saved = buf;
    }
    ~CwdGuard() { EXPECT_EQ(0, chdir(saved.c_str())) << saved; }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string saved;
};

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

TEST(FileUtils, ToAbsolutePathKeepsAbsolutePaths) {
    for (const char* path : {"/", "/a/../b", "\\x", "\\", "/ é/./"}) {
        EXPECT_EQ(path, FileUtils::toAbsolutePath(path));
    }
}

TEST(FileUtils, ToAbsolutePathPutsTheCurrentDirectoryInFront) {
    const TempDir tmp;
    const std::string cwd = realPath(tmp.path());
    const CwdGuard guard;
    struct Case {
        std::string dir;
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {cwd, "x", cwd + "/x"},       {cwd, "x/y", cwd + "/x/y"},
        {cwd, "./a", cwd + "/./a"},   {cwd, "../a", cwd + "/../a"},
        {cwd, "", cwd},               {"/", "x", "/x"},
        {"/", "", "/"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, chdir(c.dir.c_str())) << c.dir;
        EXPECT_EQ(c.expected, FileUtils::toAbsolutePath(c.path)) << c.dir << " + " << c.path;
    }
}

TEST(FileUtils, ToAbsolutePathTakesACurrentDirectoryLongerThanAFixedBuffer) {
    const TempDir tmp;
    const CwdGuard guard;
    ASSERT_EQ(0, chdir(tmp.path().c_str()));
    // Five levels of 250 bytes take the current directory past 1024 bytes.
    const std::string level(250, 'd');
    std::string deep = tmp.path();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, mkdir(level.c_str(), 0700));
        ASSERT_EQ(0, chdir(level.c_str()));
        deep += "/" + level;
    }
    EXPECT_EQ(deep + "/x", FileUtils::toAbsolutePath("x"));
    EXPECT_EQ(deep, FileUtils::toAbsolutePath(""));
}

} // namespace
