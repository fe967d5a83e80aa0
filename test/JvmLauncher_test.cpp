#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "JliRecord.h"
#include "JvmLauncher.h"
#include "SysInfo.h"
#include "TestScopes.h"
#include "TestSupport.h"

using testsupport::LogCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::raisedMessage;

namespace {

struct Prop {
    CfgFile::SectionName section;
    CfgFile::PropertyName name;
    tstring_array values;
};

// "@APP" stands for the application-path argument, "@DIR" for the
// directory that holds the existing splash file.
std::string expand(const std::string& text, const std::string& dir) {
    if (text == "@APP") {
        return "-Dvantrel.app-path=" + SysInfo::getProcessModulePath();
    }
    return tstrings::replace(text, "@DIR", dir);
}

tstring_array expand(const tstring_array& texts, const std::string& dir) {
    tstring_array result;
    for (const std::string& text : texts) {
        result.push_back(expand(text, dir));
    }
    return result;
}

TEST(Jvm, TracesItsLifeCycle) {
    LogCapture log;
    std::string address;
    {
        Jvm jvm;
        address = (tstrings::any() << static_cast<const void*>(&jvm)).str();
    }
    EXPECT_EQ("0x", address.substr(0, 2));
    const std::vector<std::string> expected = {"Jvm(" + address + ")::Jvm()",
                                               "Jvm(" + address + ")::~Jvm()"};
    EXPECT_EQ(expected, log.messages("TRACE"));
    ASSERT_EQ(2u, log.events.size());
    EXPECT_EQ("Jvm", log.events[0].funcName);
    EXPECT_EQ("~Jvm", log.events[1].funcName);
    EXPECT_EQ("JvmLauncher.cpp", log.events[1].fileName);
}

TEST(Jvm, InitFromConfigFileAppendsInCommandLineOrder) {
    using namespace SectionName;
    using namespace PropertyName;
    const struct {
        const char* name;
        std::vector<Prop> props;
        tstring_array args;
        tstring_array warnings;
    } cases[] = {
        {"no sections", {}, {"prog", "@APP"}, {}},
        {"module path pairs",
         {{Application, modulepath, {"m1", "m2"}}},
         {"prog", "--module-path", "m1", "--module-path", "m2", "@APP"}, {}},
        {"class path joined",
         {{Application, classpath, {"a.jar", "b.jar"}}},
         {"prog", "-classpath", "a.jar:b.jar", "@APP"}, {}},
        {"splash found",
         {{Application, splash, {"@DIR/splash.png"}}},
         {"prog", "-splash:@DIR/splash.png", "@APP"}, {}},
        {"splash missing",
         {{Application, splash, {"@DIR/missing.png"}}},
         {"prog", "@APP"},
         {"Splash property ignored. File \"@DIR/missing.png\" not found"}},
        {"last splash counts",
         {{Application, splash, {"@DIR/missing.png", "@DIR/splash.png"}}},
         {"prog", "-splash:@DIR/splash.png", "@APP"}, {}},
        {"java options kept whole",
         {{JavaOptions, javaOptions, {"-Dx=a b", "-Xmx1g"}}},
         {"prog", "-Dx=a b", "-Xmx1g", "@APP"}, {}},
        {"main module, class and jar all count",
         {{Application, mainjar, {"app.jar"}},
          {Application, mainclass, {"app.Main"}},
          {Application, mainmodule, {"mod/app.Main"}}},
         {"prog", "@APP", "-m", "mod/app.Main", "app.Main", "-jar", "app.jar"}, {}},
        {"arguments last",
         {{ArgOptions, arguments, {"x", "y z", ""}}, {Application, mainclass, {"app.Main"}}},
         {"prog", "@APP", "app.Main", "x", "y z", ""}, {}},
        {"arg options without arguments", {{ArgOptions, javaOptions, {"-X"}}}, {"prog", "@APP"}, {}},
        {"everything, unread properties ignored",
         {{ArgOptions, arguments, {"arg"}},
          {Application, mainjar, {"app.jar"}},
          {Application, mainclass, {"app.Main"}},
          {Application, mainmodule, {"mod"}},
          {JavaOptions, javaOptions, {"-Xss1m"}},
          {Application, splash, {"@DIR/splash.png"}},
          {Application, classpath, {"c.jar"}},
          {Application, modulepath, {"mods"}},
          {Application, javaOptions, {"-Dwrong.section"}},
          {AppCDSJavaOptions, javaOptions, {"-Dcds"}},
          {Application, version, {"1.0"}},
          {Application, runtime, {"rt"}},
          {Application, memory, {"auto"}}},
         {"prog", "--module-path", "mods", "-classpath", "c.jar", "-splash:@DIR/splash.png",
          "-Xss1m", "@APP", "-m", "mod", "app.Main", "-jar", "app.jar", "arg"},
         {}},
    };
    TempDir dir("splash");
    testsupport::writeFile(dir / "splash.png", "png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        for (const Prop& prop : c.props) {
            cfg.setPropertyValue(prop.section, prop.name, expand(prop.values, dir.path()));
        }
        LogCapture log;
        Jvm jvm;
        jvm.addArgument("prog");
        EXPECT_EQ(&jvm, &jvm.initFromConfigFile(cfg));
        EXPECT_EQ(expand(c.args, dir.path()), jvm.getArgs());
        EXPECT_EQ(expand(c.warnings, dir.path()), log.messages("WARNING"));
    }
}

TEST(Jvm, IsWithSplashLooksForTheExactPrefix) {
    const struct {
        tstring_array args;
        bool splash;
    } cases[] = {
        {{}, false},
        {{"prog", "-splash:"}, true},
        {{"prog", "-jar", "-splash:s.png", "a"}, true},
        {{"prog", "-splash"}, false},
        {{"prog", "-Splash:x"}, false},
        {{"prog", " -splash:x"}, false},
    };
    for (const auto& c : cases) {
        Jvm jvm;
        for (const std::string& arg : c.args) {
            jvm.addArgument(arg);
        }
        EXPECT_EQ(c.splash, jvm.isWithSplash()) << testing::PrintToString(c.args);
    }
}

TEST(Jvm, SetEnvVariablesStopsAtTheFirstFailure) {
    ScopedEnv env({{"VT_TEST_A", std::string("old")}, {"VT_TEST_B", std::nullopt}});
    Jvm good;
    good.addEnvVariable("VT_TEST_A", "1");
    good.addEnvVariable("VT_TEST_B", "two words");
    good.setEnvVariables();
    EXPECT_STREQ("1", std::getenv("VT_TEST_A"));
    EXPECT_STREQ("two words", std::getenv("VT_TEST_B"));

    Jvm bad;
    bad.addEnvVariable("VT_TEST_A", "x");
    bad.addEnvVariable("BAD=NAME", "y");
    bad.addEnvVariable("VT_TEST_B", "z");
    EXPECT_EQ(std::string("setenv(BAD=NAME, y) failed. Error: ") + std::strerror(EINVAL),
              raisedMessage([&] { bad.setEnvVariables(); }));
    EXPECT_STREQ("x", std::getenv("VT_TEST_A"));
    EXPECT_STREQ("two words", std::getenv("VT_TEST_B"));
}

// Each launch runs against the recording runtime library, in a clean
// environment of the variables that it and the launch read.
class JvmLaunch : public ::testing::Test {
protected:
    TempDir dir{"launch"};
    const std::string record = dir / "record.txt";
    ScopedEnv env{{{"JLI_RECORD_FILE", record},
                   {"JLI_REPORT_ENV", std::string("DYLD_LIBRARY_PATH")},
                   {"JLI_RESULT", std::nullopt},
                   {"JLI_REENTER", std::nullopt},
                   {"DYLD_LIBRARY_PATH", std::nullopt},
                   {"VANTREL_DEBUG", std::nullopt}}};
    LogCapture log;

    bool recorded() const { return ::access(record.c_str(), F_OK) == 0; }
};

TEST_F(JvmLaunch, HandsCommandLineAndEnvironmentToJliLaunch) {
    CfgFile cfg;
    cfg.setPropertyValue(SectionName::Application, PropertyName::classpath, {"a.jar", "b c.jar"})
        .setPropertyValue(SectionName::Application, PropertyName::mainclass, {"app.Main"})
        .setPropertyValue(SectionName::ArgOptions, PropertyName::arguments,
                          {"two\nlines", "\xc3\xa9t\xc3\xa9 \"q\" \\", ""});
    Jvm jvm;
    jvm.addEnvVariable("DYLD_LIBRARY_PATH", dir / "app");
    jvm.setPath(JLI_RECORDER_PATH);
    jvm.addArgument(dir / "MyApp").initFromConfigFile(cfg);

    jvm.launch();
    jvm.launch();

    const std::vector<JliCall> calls = readJliRecord(record);
    ASSERT_EQ(2u, calls.size());
    for (const JliCall& call : calls) {
        EXPECT_EQ(1, call.depth);
        EXPECT_EQ(static_cast<int>(jvm.getArgs().size()), call.argc);
        EXPECT_EQ(jvm.getArgs(), call.args());
        ASSERT_EQ(jvm.getArgs().size() + 1, call.argv.size());
        EXPECT_EQ(std::nullopt, call.argv.back());
        EXPECT_EQ("jargc=0 jargv=null appclassc=0 appclassv=null fullversion=\"\" "
                  "dotversion=\"\" pname=\"java\" lname=\"java\" javaargs=0 cpwildcard=0 "
                  "javaw=0 ergo=0",
                  call.fixedParameters());
        EXPECT_EQ(JliString(dir / "app"), call.env.at("DYLD_LIBRARY_PATH"));
    }
    const std::string libraryLine = "JVM library: \"" JLI_RECORDER_PATH "\"";
    const std::vector<std::string> traces = log.messages("TRACE");
    EXPECT_EQ(2, std::count(traces.begin(), traces.end(), libraryLine));
}

std::string loaderErrorOpening(const std::string& path) {
    EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_LAZY));
    return dlerror();
}

std::string loaderErrorFinding(const std::string& path, const char* name) {
    void* h = dlopen(path.c_str(), RTLD_LAZY);
    EXPECT_EQ(nullptr, dlsym(h, name));
    const std::string text = dlerror();
    dlclose(h);
    return text;
}

TEST_F(JvmLaunch, FailsOnNonZeroResultAndOnMissingRuntime) {
    const std::string missing = dir / "no runtime/libjli.dylib";
    const struct {
        const char* name;
        std::string library;
        std::optional<std::string> result;
        std::string error;
        bool called;
    } cases[] = {
        {"zero", JLI_RECORDER_PATH, std::string("0"), "<no error>", true},
        {"one", JLI_RECORDER_PATH, std::string("1"), "Failed to launch JVM", true},
        {"negative", JLI_RECORDER_PATH, std::string("-1"), "Failed to launch JVM", true},
        {"no library", missing, std::nullopt,
         "dlopen(" + missing + ") failed. Error: " + loaderErrorOpening(missing), false},
        {"no JLI_Launch", JLI_NOLAUNCH_PATH, std::nullopt,
         "dlsym(" JLI_NOLAUNCH_PATH ", JLI_Launch) failed. Error: " +
             loaderErrorFinding(JLI_NOLAUNCH_PATH, "JLI_Launch"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(record.c_str());
        ScopedEnv result({{"JLI_RESULT", c.result}});
        Jvm jvm;
        jvm.setPath(c.library);
        jvm.addArgument("prog");
        EXPECT_EQ(c.error, raisedMessage([&] { jvm.launch(); }));
        EXPECT_EQ(c.called, recorded());
    }
}

TEST_F(JvmLaunch, DebugLinesComeBeforeTheCallAndAFailedSetenvIsSkipped) {
    ScopedEnv debug({{"VANTREL_DEBUG", std::string("true")}});
    Jvm jvm;
    jvm.addEnvVariable("DYLD_LIBRARY_PATH", "/a b");
    jvm.addEnvVariable("BAD=NAME", "v");
    jvm.setPath(JLI_RECORDER_PATH);
    jvm.addArgument("prog").addArgument("x y");

    const std::string printed = testsupport::captureStderr([&] { jvm.launch(); });

    EXPECT_EQ("jli lib: [" JLI_RECORDER_PATH "]\n"
              "jli arg[0]: [prog]\n"
              "jli arg[1]: [x y]\n"
              "env var[0]: DYLD_LIBRARY_PATH=[/a b]\n"
              "env var[1]: BAD=NAME=[v]\n"
              "setenv(1) failed\n",
              printed);
    const std::vector<JliCall> calls = readJliRecord(record);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(JliString("/a b"), calls[0].env.at("DYLD_LIBRARY_PATH"));
}

} // namespace
