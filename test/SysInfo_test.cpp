#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SysInfo.h"
#include "TestSupport.h"
#include "VtError.h"

using testsupport::TempDir;

namespace {

std::string rawMessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const VtErrorBase& e) {
        return e.rawMessage();
    }
    ADD_FAILURE() << "nothing raised";
    return std::string();
}

std::string resolved(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string result = real ? real : "";
    free(real);
    return result;
}

} // namespace

TEST(SysInfo, CommandArgsDropProcessSerialNumbers) {
    const int savedArgc = SysInfo::argc;
    char** const savedArgv = SysInfo::argv;
    const struct {
        SysInfo::CommandArgProgramNameMode mode;
        tstring_array args;
        tstring_array expected;
    } cases[] = {
        {SysInfo::ExcludeProgramName, {"prog"}, {}},
        {SysInfo::IncludeProgramName, {"prog"}, {"prog"}},
        {SysInfo::ExcludeProgramName, {"prog", "a", "-psn_0_123", "b", "-psn_"}, {"a", "b"}},
        {SysInfo::IncludeProgramName, {"-psn_0_1", "a"}, {"a"}},
        {SysInfo::ExcludeProgramName, {"prog", "-PSN_x", "a-psn_", " -psn_", ""},
         {"-PSN_x", "a-psn_", " -psn_", ""}},
        {SysInfo::IncludeProgramName, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& s : storage) {
            argv.push_back(&s[0]);
        }
        argv.push_back(nullptr);
        SysInfo::argc = static_cast<int>(storage.size());
        SysInfo::argv = argv.data();
        EXPECT_EQ(c.expected, SysInfo::getCommandArgs(c.mode))
            << "argv: " << testing::PrintToString(c.args) << " mode " << c.mode;
    }
    SysInfo::argc = savedArgc;
    SysInfo::argv = savedArgv;
}

TEST(SysInfo, RealPathOfNonLinkIsThePathAsGiven) {
    const TempDir dir;
    testsupport::writeFile(dir / "file", "");
    EXPECT_EQ(dir.path() + "/./file", SysInfo::getRealPath(dir.path() + "/./file"));
    EXPECT_EQ("lstat(" + (dir / "missing") + ") failed. Error: No such file or directory",
              rawMessageOf([&] { SysInfo::getRealPath(dir / "missing"); }));
}

// Link texts around and beyond the first read's 1024 bytes come back whole.
// lstat needs only the link, so the texts may dangle.
TEST(SysInfo, RealPathReadsLongLinkTextsWhole) {
    const TempDir dir;
    for (const size_t length : {1u, 1023u, 1024u, 1025u, 3000u}) {
        std::string text;
        while (text.size() + 5 <= length) {
            text += "x/../";
        }
        text.append(length - text.size(), 'z');
        const std::string link = dir / ("link" + std::to_string(length));
        testsupport::symlinkTo(text, link);
        EXPECT_EQ(text, SysInfo::getRealPath(link)) << "length " << length;
    }
}

// The executable's path as the started program sees it: the name it was
// executed by, one level of link read, made absolute against its working
// directory, never normalised.  In the cases, "{T}" is the fixture
// directory and "{CWD}" the child's working directory as getcwd reports it.
TEST(SysInfo, ProcessModulePathOfStartedProgram) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // text, link
        std::string program;
        std::string cwd;
        std::string argv0;
        std::string expected;
    } cases[] = {
        {"absolute path", {}, "{T}/bin/child", "", "", "{T}/bin/child"},
        {"argv[0] plays no part", {}, "{T}/bin/child", "", "other/name", "{T}/bin/child"},
        {"link with absolute text", {{"{T}/bin/child", "{T}/link"}}, "{T}/link", "", "",
         "{T}/bin/child"},
        {"link to a link", {{"{T}/bin/child", "{T}/link"}, {"{T}/link", "{T}/link2"}},
         "{T}/link2", "", "", "{T}/link"},
        {"relative path", {}, "./child", "{T}/bin", "", "{CWD}/./child"},
        {"relative link text", {{"bin/child", "{T}/link"}}, "{T}/link", "{T}/elsewhere", "",
         "{CWD}/bin/child"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const auto expand = [&](const std::string& s) {
            return tstrings::replace(s, "{T}", dir.path());
        };
        testsupport::writeFile(dir / "bin/child", testsupport::readFile(MODULEPATH_CHILD));
        ASSERT_EQ(0, chmod((dir / "bin/child").c_str(), 0755));
        testsupport::makeDirs(dir / "elsewhere");
        for (const auto& link : c.links) {
            testsupport::symlinkTo(expand(link.first), expand(link.second));
        }
        testsupport::ProcessOptions options;
        options.cwd = expand(c.cwd);
        options.argv0 = c.argv0;
        const testsupport::ProcessResult r =
            testsupport::runProcess(expand(c.program), {}, options);
        EXPECT_EQ("", r.err);
        ASSERT_EQ(0, r.status);
        const std::string cwd = resolved(options.cwd.empty() ? "." : options.cwd);
        EXPECT_EQ(tstrings::replace(expand(c.expected), "{CWD}", cwd), r.out);
    }
}
