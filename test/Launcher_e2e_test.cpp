// The launcher executable started as a process inside a bundle, against the
// recording stand-in runtime: exit status, the whole of standard error, and
// what JLI_Launch received.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "JliRecord.h"
#include "LauncherBundle.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::EnvChanges;
using testsupport::LauncherBundle;
using testsupport::ProcessResult;
using testsupport::lines;
using testsupport::firstJliLocation;
using testsupport::secondJliLocation;

namespace {

typedef std::vector<std::string> Strings;

const std::string debugOn = "true";

Strings linesStartingWith(const std::string& text, const std::string& prefix) {
    Strings result;
    for (const std::string& line : lines(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(line);
        }
    }
    return result;
}

// Source line numbers and addresses shown as "#", so that a trace can be
// compared whole.
std::string masked(const std::string& text) {
    static const std::regex position(R"(\.cpp([:(])[0-9]+)");
    static const std::regex address("0x[0-9a-f]+");
    return std::regex_replace(std::regex_replace(text, position, ".cpp$1#"), address,
                              "0x#");
}

// The single JLI_Launch call of a run that succeeded and printed nothing.
JliCall quietSuccess(const LauncherBundle& bundle, const ProcessResult& result) {
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    const std::vector<JliCall> calls = bundle.calls();
    EXPECT_EQ(1u, calls.size());
    return calls.empty() ? JliCall() : calls.front();
}

// What the loader says when `lib` has no `name`.
std::string loaderErrorFinding(const std::string& lib, const char* name) {
    void* h = dlopen(lib.c_str(), RTLD_LAZY);
    EXPECT_NE(nullptr, h);
    EXPECT_EQ(nullptr, dlsym(h, name));
    const char* text = dlerror();
    const std::string result = text ? text : "";
    dlclose(h);
    return result;
}

const char* const simpleCfg =
    "[Application]\n"
    "app.mainclass=app.Main\n";

TEST(LauncherE2e, HandsTheWholeCommandLineToJliLaunch) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    testsupport::writeFile(bundle.appDir + "/splash.png", "png");
    bundle.writeCfg(
        "[Application]\n"
        "app.mainjar=$APPDIR/app.jar\n"
        "app.mainclass=app.Main\n"
        "app.mainmodule=mod/app.Main\n"
        "app.splash=$APPDIR/splash.png\n"
        "app.classpath=$APPDIR/a.jar\n"
        "app.classpath=@DIR/b c.jar\n"
        "app.modulepath=$APPDIR/mods\n"
        "app.modulepath=@DIR/more mods\n"
        "app.version=1.0\n"
        "[ArgOptions]\n"
        "arguments=first\n"
        "arguments=s \xc3\xa9 \"q\"\n"
        "[JavaOptions]\n"
        "java-options=-Dx=a b\n"
        "java-options=-Xmx64m\n");

    const JliCall call = quietSuccess(bundle, bundle.run({}));

    EXPECT_EQ(bundle.sub(Strings{"@EXE",
                                 "--module-path", "@APP/mods",
                                 "--module-path", "@DIR/more mods",
                                 "-classpath", "@APP/a.jar:@DIR/b c.jar",
                                 "-splash:@APP/splash.png",
                                 "-Dx=a b", "-Xmx64m",
                                 "-Dvantrel.app-path=@EXE",
                                 "-m", "mod/app.Main",
                                 "app.Main",
                                 "-jar", "@APP/app.jar",
                                 "first", "s \xc3\xa9 \"q\""}),
              call.args());
    ASSERT_EQ(static_cast<size_t>(call.argc) + 1, call.argv.size());
    EXPECT_EQ(std::nullopt, call.argv.back());
    EXPECT_EQ("jargc=0 jargv=null appclassc=0 appclassv=null fullversion=\"\" "
              "dotversion=\"\" pname=\"java\" lname=\"java\" javaargs=0 cpwildcard=0 "
              "javaw=0 ergo=0",
              call.fixedParameters());
}

TEST(LauncherE2e, CommandLineArgumentsReplaceTheConfiguredOnes) {
    const struct {
        const char* name;
        bool configured;   // whether the file has [ArgOptions] arguments
        Strings args;
        Strings passed;
    } cases[] = {
        {"no arguments keep the configured ones", true, {}, {"first", "second"}},
        {"arguments replace all configured ones", true, {"x", "y z"}, {"x", "y z"}},
        {"an empty argument is one", true, {""}, {""}},
        {"-psn_ arguments dropped anywhere", true, {"-psn_0_1234", "a", "-psn_", "b"},
         {"a", "b"}},
        {"only -psn_ arguments keep the configured ones", true, {"-psn_0_1"},
         {"first", "second"}},
        {"look-alikes stay", true, {"-PSN_1", "x-psn_1"}, {"-PSN_1", "x-psn_1"}},
        {"arguments without an [ArgOptions] section", false, {"\xc3\xa9", "b"},
         {"\xc3\xa9", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        bundle.writeCfg(std::string(simpleCfg) +
                        (c.configured ? "[ArgOptions]\narguments=first\narguments=second\n"
                                      : ""));
        Strings expected = bundle.sub(Strings{"@EXE", "-Dvantrel.app-path=@EXE", "app.Main"});
        expected.insert(expected.end(), c.passed.begin(), c.passed.end());

        EXPECT_EQ(expected, quietSuccess(bundle, bundle.run(c.args)).args());
    }
}

TEST(LauncherE2e, ExpandsTheBundleDirectoryMacrosInEveryValue) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_NOLAUNCH_PATH);
    bundle.linkRuntime(JLI_RECORDER_PATH, "@ROOT/jre", secondJliLocation);
    bundle.writeCfg(
        "[Application]\n"
        "app.runtime=$ROOTDIR/jre\n"
        "app.classpath=$APPDIR/app.jar\n"
        "app.mainclass=app.Main\n"
        "[JavaOptions]\n"
        "java-options=-Dbin=$BINDIR\n"
        "java-options=-Dall=$ROOTDIR|$APPDIR|$BINDIR|$APPDIR\n"
        "[ArgOptions]\n"
        "arguments=$APPDIR\n");

    const JliCall call = quietSuccess(bundle, bundle.run({}));

    EXPECT_EQ(bundle.sub(Strings{"@EXE", "-classpath", "@APP/app.jar",
                                 "-Dbin=@ROOT/Contents/MacOS",
                                 "-Dall=@ROOT|@APP|@ROOT/Contents/MacOS|@APP",
                                 "-Dvantrel.app-path=@EXE", "app.Main", "@APP"}),
              call.args());
}

TEST(LauncherE2e, LooksForThePerUserConfigurationFirst) {
    const std::string homeError =
        "[ERROR] MacLauncher.cpp:#: Exception with message 'UnixSysInfo.cpp(#) at "
        "getEnvVariable(): getenv(HOME) failed. Variable not set' caught";
    const struct {
        const char* name;
        std::optional<std::string> package;   // content of .package
        std::optional<std::string> home;
        bool debug;
        std::string used;                     // which file the arguments came from
        Strings errors;                       // the [ERROR] lines with logging on
    } cases[] = {
        {"per-user file wins", std::string("My Pkg \xc3\xa9\nignored"), std::string("@DIR/home"),
         false, "home", {}},
        {"no per-user file", std::string("Other"), std::string("@DIR/home"), false, "bundle", {}},
        {"HOME unset, logging off", std::string("My Pkg \xc3\xa9"), std::nullopt, false,
         "bundle", {}},
        {"HOME unset, logging on", std::string("My Pkg \xc3\xa9"), std::nullopt, true, "bundle",
         {homeError}},
        {"HOME empty", std::string("My Pkg \xc3\xa9"), std::string(""), true, "bundle", {}},
        {"no package: HOME never read", std::nullopt, std::nullopt, true, "bundle", {}},
        {"empty package name", std::string(""), std::string("@DIR/home"), true, "bundle", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        bundle.writeCfg("[ArgOptions]\narguments=bundle\n");
        // Also the directory a blank package name would give.
        for (const char* pkg : {"My Pkg \xc3\xa9", ""}) {
            testsupport::writeFile(
                bundle.dir / "home/Library/Application Support/" + pkg + "/X.cfg",
                "[ArgOptions]\narguments=home\n");
        }
        if (c.package) {
            bundle.writePackage(*c.package);
        }
        EnvChanges env = {{"HOME", c.home}};
        if (c.debug) {
            env["VANTREL_DEBUG"] = debugOn;
        }

        const ProcessResult result = bundle.run({}, env);

        EXPECT_EQ(0, result.status);
        if (c.debug) {
            EXPECT_EQ(c.errors, linesStartingWith(masked(result.err), "[ERROR]"));
        } else {
            EXPECT_EQ("", result.err);
        }
        const std::vector<JliCall> calls = bundle.calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.used, calls[0].args().back());
    }
}

TEST(LauncherE2e, FindsTheRuntimeLibrary) {
    struct Link {
        std::string lib;
        std::string runtimeDir;
        const char* location;
    };
    const std::string defaultRuntime = "@ROOT/Contents/runtime";
    const struct {
        const char* name;
        std::vector<Link> links;
        std::string runtimeLines;   // app.runtime lines of the configuration
        int status;
        std::string err;
    } cases[] = {
        {"first location preferred",
         {{JLI_RECORDER_PATH, defaultRuntime, firstJliLocation},
          {JLI_NOLAUNCH_PATH, defaultRuntime, secondJliLocation}},
         "", 0, ""},
        {"second location", {{JLI_RECORDER_PATH, defaultRuntime, secondJliLocation}}, "", 0, ""},
        {"first location a dangling link",
         {{"@DIR/gone.dylib", defaultRuntime, firstJliLocation},
          {JLI_RECORDER_PATH, defaultRuntime, secondJliLocation}},
         "", 0, ""},
        {"app.runtime elsewhere",
         {{JLI_NOLAUNCH_PATH, defaultRuntime, firstJliLocation},
          {JLI_RECORDER_PATH, "@DIR/other jre", secondJliLocation}},
         "app.runtime=@DIR/other jre\n", 0, ""},
        {"last app.runtime counts",
         {{JLI_RECORDER_PATH, "@DIR/other jre", firstJliLocation}},
         "app.runtime=@DIR/nowhere\napp.runtime=@DIR/other jre\n", 0, ""},
        {"nothing at app.runtime",
         {{JLI_RECORDER_PATH, defaultRuntime, firstJliLocation}},
         "app.runtime=@DIR/nowhere\n", 1, "Failed to find JVM in \"@DIR/nowhere\" directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        for (const Link& link : c.links) {
            bundle.linkRuntime(bundle.sub(link.lib), link.runtimeDir, link.location);
        }
        bundle.writeCfg(std::string(simpleCfg) + c.runtimeLines);

        const ProcessResult result = bundle.run({});

        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(bundle.sub(c.err), result.err);
        EXPECT_EQ(c.status == 0 ? 1u : 0u, bundle.calls().size());
    }
}

TEST(LauncherE2e, PutsTheApplicationDirectoryOnTheLibrarySearchPath) {
    const struct {
        const char* name;
        std::optional<std::string> inherited;
        std::string seen;        // by JLI_Launch
        Strings envLines;        // what the launcher says it sets
    } cases[] = {
        {"unset: the directory alone", std::nullopt, "@APP",
         {"env var[0]: DYLD_LIBRARY_PATH=[@APP]"}},
        {"empty: the directory alone", std::string(""), "@APP",
         {"env var[0]: DYLD_LIBRARY_PATH=[@APP]"}},
        {"other entries: appended", std::string("/a"), "/a:@APP",
         {"env var[0]: DYLD_LIBRARY_PATH=[/a:@APP]"}},
        {"already listed: left alone", std::string("/a:@APP:/b"), "/a:@APP:/b", {}},
        {"listed with a trailing slash: appended", std::string("@APP/"), "@APP/:@APP",
         {"env var[0]: DYLD_LIBRARY_PATH=[@APP/:@APP]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        bundle.writeCfg(simpleCfg);

        const ProcessResult result = bundle.run(
            {}, {{"DYLD_LIBRARY_PATH", c.inherited}, {"VANTREL_DEBUG", debugOn}});

        EXPECT_EQ(0, result.status);
        EXPECT_EQ(bundle.sub(c.envLines), linesStartingWith(result.err, "env var["));
        const std::vector<JliCall> calls = bundle.calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(JliString(bundle.sub(c.seen)), calls[0].env.at("DYLD_LIBRARY_PATH"));
    }
}

TEST(LauncherE2e, EachFailurePrintsItsMessageAloneAndExitsWithOne) {
    enum Runtime { NoRuntime, Recorder, NoLaunch };
    const struct {
        const char* name;
        std::string parent;                 // where the bundle lies
        std::optional<std::string> cfg;
        Runtime runtime;
        EnvChanges env;
        std::string err;
        size_t calls;
    } cases[] = {
        {"no configuration file", "", std::nullopt, Recorder, {},
         "Error opening \"@APP/X.cfg\" file: No such file or directory", 0},
        {"configuration file unparsable", "",
         std::string("[Application]\napp.mainclass=a.B\n\n[ArgOptions\n"), Recorder, {},
         "Error parsing [@APP/X.cfg] file at 4: Missing ']' character", 0},
        {"no runtime library", "", std::string(simpleCfg), NoRuntime, {},
         "Failed to find JVM in \"@ROOT/Contents/runtime\" directory.", 0},
        {"runtime library without JLI_Launch", "", std::string(simpleCfg), NoLaunch, {},
         "dlsym(@LIB, JLI_Launch) failed. Error: @DLERROR", 0},
        {"JLI_Launch fails", "", std::string(simpleCfg), Recorder,
         {{"JLI_RESULT", std::string("7")}}, "Failed to launch JVM", 1},
        {"macros that never settle", "$APPDIR",
         std::string("[Application]\napp.mainclass=app.Main\napp.classpath=$APPDIR/a.jar\n"),
         Recorder, {},
         "Macros in the value of \"app.classpath\" property in [Application] section do not "
         "settle: a macro's text keeps bringing macro names back (for example a folder whose "
         "name contains a macro name)",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle(c.parent);
        const std::string lib = bundle.sub("@ROOT/Contents/runtime/") + firstJliLocation;
        if (c.runtime != NoRuntime) {
            bundle.linkRuntime(c.runtime == Recorder ? JLI_RECORDER_PATH : JLI_NOLAUNCH_PATH);
        }
        if (c.cfg) {
            bundle.writeCfg(*c.cfg);
        }
        std::string err = bundle.sub(c.err) + "\n";
        err = tstrings::replace(err, "@LIB", lib);
        if (c.runtime == NoLaunch) {
            err = tstrings::replace(err, "@DLERROR", loaderErrorFinding(lib, "JLI_Launch"));
        }

        const ProcessResult result = bundle.run({"arg"}, c.env);

        EXPECT_EQ(1, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(err, result.err);
        EXPECT_EQ(c.calls, bundle.calls().size());
    }
}

TEST(LauncherE2e, UnreadablePackageFileFails) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg(simpleCfg);
    bundle.writePackage("Pkg");
    ASSERT_EQ(0, chmod((bundle.appDir + "/.package").c_str(), 0));

    const std::optional<ProcessResult> unprivileged = bundle.runUnprivileged({});
    if (!unprivileged) {
        GTEST_SKIP() << "running as root, and the launcher cannot be run as nobody here "
                        "(no setpriv, or the temporary folder is closed to other users)";
    }
    const ProcessResult& result = *unprivileged;

    EXPECT_EQ(1, result.status);
    EXPECT_EQ(bundle.sub("Error opening \"@APP/.package\" file: Permission denied\n"),
              result.err);
    EXPECT_EQ(0u, bundle.calls().size());
}

TEST(LauncherE2e, DebugTraceOfALaunch) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg(simpleCfg);
    bundle.writePackage("Pkg");

    const ProcessResult result = bundle.run({"a b"}, {{"VANTREL_DEBUG", debugOn}});

    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(result.err, size, std::regex("Need ([0-9]+) bytes")));
    const std::string lib = bundle.sub("@ROOT/Contents/runtime/") + firstJliLocation;
    EXPECT_EQ(bundle.sub(
                  "[TRACE] app.cpp:#: Entering launch\n"
                  "[TRACE] PackageFile.cpp:#: Read \"@APP/.package\" package file\n"
                  "[TRACE] PackageFile.cpp:#: Package name is [Pkg]\n"
                  "[TRACE] AppLauncher.cpp:#: Check [@DIR/home/Library/Application "
                  "Support/Pkg/X.cfg] file exit\n"
                  "[TRACE] AppLauncher.cpp:#: Launcher config file path: \"@APP/X.cfg\"\n"
                  "[TRACE] JvmLauncher.cpp:#: Jvm(0x#)::Jvm()\n"
                  "[TRACE] AppLauncher.cpp:#: Property \"app.runtime\" not found in "
                  "\"Application\" section of launcher config file. Using Java runtime "
                  "from \"@ROOT/Contents/runtime\" directory\n"
                  "[TRACE] JvmLauncher.cpp:#: Need " + size[1].str() +
                  " bytes for JvmlLauncherData buffer\n"
                  "[TRACE] JvmLauncher.cpp:#: Need " + size[1].str() +
                  " bytes for JvmlLauncherData buffer\n"
                  "[TRACE] JvmLauncher.cpp:#: Initialized " + size[1].str() +
                  " bytes at 0x# address\n"
                  "[TRACE] JvmLauncher.cpp:#: JVM library: \"" + lib + "\"\n"
                  "jli lib: [" + lib + "]\n"
                  "jli arg[0]: [@EXE]\n"
                  "jli arg[1]: [-Dvantrel.app-path=@EXE]\n"
                  "jli arg[2]: [app.Main]\n"
                  "jli arg[3]: [a b]\n"
                  "env var[0]: DYLD_LIBRARY_PATH=[@APP]\n"
                  "[TRACE] app.cpp:#: Exiting launch (entered at app.cpp:#)\n"),
              masked(result.err));
    EXPECT_EQ(1u, bundle.calls().size());
}

TEST(LauncherE2e, DebugTraceOfAFailureDestroysTheJvm) {
    LauncherBundle bundle;
    bundle.writeCfg(simpleCfg);

    const ProcessResult result = bundle.run({}, {{"VANTREL_DEBUG", debugOn}});

    EXPECT_EQ(1, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(bundle.sub(
                  "[TRACE] app.cpp:#: Entering launch\n"
                  "[TRACE] AppLauncher.cpp:#: Launcher config file path: \"@APP/X.cfg\"\n"
                  "[TRACE] JvmLauncher.cpp:#: Jvm(0x#)::Jvm()\n"
                  "[TRACE] AppLauncher.cpp:#: Property \"app.runtime\" not found in "
                  "\"Application\" section of launcher config file. Using Java runtime "
                  "from \"@ROOT/Contents/runtime\" directory\n"
                  "[TRACE] JvmLauncher.cpp:#: Jvm(0x#)::~Jvm()\n"
                  "[ERROR] app.cpp:#: Exception with message 'AppLauncher.cpp(#) at "
                  "findJvmLib(): Failed to find JVM in \"@ROOT/Contents/runtime\" "
                  "directory.' caught\n"
                  "Failed to find JVM in \"@ROOT/Contents/runtime\" directory.\n"
                  "[TRACE] app.cpp:#: Exiting launch (entered at app.cpp:#)\n"),
              masked(result.err));
    // The Jvm destroyed is the one created.
    const std::regex jvmAddress(R"(Jvm\((0x[0-9a-f]+)\))");
    Strings addresses;
    for (std::sregex_iterator it(result.err.begin(), result.err.end(), jvmAddress), end;
         it != end; ++it) {
        addresses.push_back((*it)[1]);
    }
    ASSERT_EQ(2u, addresses.size());
    EXPECT_EQ(addresses[0], addresses[1]);
}

TEST(LauncherE2e, ReentryLaunchesTheSameJvmWithoutReadingTheConfigurationAgain) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg(std::string(simpleCfg) + "[ArgOptions]\narguments=configured\n");
    const std::string cfg = bundle.appDir + "/X.cfg";

    const ProcessResult result = bundle.run(
        {"given"}, {{"JLI_REENTER", std::string("1")}, {"JLI_REENTER_DELETE", cfg}});

    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_NE(0, access(cfg.c_str(), F_OK));
    const std::vector<JliCall> calls = bundle.calls();
    ASSERT_EQ(2u, calls.size());
    // The nested call ends first, so its record comes first.
    EXPECT_EQ(2, calls[0].depth);
    EXPECT_EQ(1, calls[1].depth);
    EXPECT_EQ(bundle.sub(Strings{"@EXE", "-Dvantrel.app-path=@EXE", "app.Main", "given"}),
              calls[1].args());
    EXPECT_EQ(calls[1].argv, calls[0].argv);
    EXPECT_EQ(calls[1].env, calls[0].env);
    EXPECT_EQ("", calls[1].nestedError);
    EXPECT_EQ(std::optional<int>(0), calls[1].nestedResult);
}

TEST(LauncherE2e, ReentryReportsTheNestedLaunchFailure) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg(simpleCfg);

    const ProcessResult result = bundle.run(
        {}, {{"JLI_REENTER", std::string("1")}, {"JLI_RESULT", std::string("2")}});

    // Both launches fail, each in its own run frame with its own line.
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("Failed to launch JVM\nFailed to launch JVM\n", result.err);
    const std::vector<JliCall> calls = bundle.calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::optional<int>(1), calls[1].nestedResult);
}

TEST(LauncherE2e, FindsItsBundleWhenStartedByRelativePathOrThroughALink) {
    const struct {
        const char* name;
        std::string program;
        std::string cwd;
        std::string programName;   // what the launcher takes for its own path
    } cases[] = {
        {"relative, from its own folder", "./X", "@ROOT/Contents/MacOS",
         "@ROOT/Contents/MacOS/./X"},
        {"relative, from the bundle root", "Contents/MacOS/X", "@ROOT",
         "@ROOT/Contents/MacOS/X"},
        {"link elsewhere", "@DIR/bin/X", "", "@EXE"},
        {"link elsewhere, relative", "./X", "@DIR/bin", "@EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        bundle.writeCfg(simpleCfg);
        testsupport::symlinkTo(bundle.exe, bundle.dir / "bin/X");

        const JliCall call = quietSuccess(bundle, bundle.run({}, {}, c.program, c.cwd));

        const std::string name = bundle.sub(c.programName);
        EXPECT_EQ(Strings({name, "-Dvantrel.app-path=" + name, "app.Main"}), call.args());
        EXPECT_EQ(JliString(bundle.appDir), call.env.at("DYLD_LIBRARY_PATH"));
    }
}

TEST(LauncherE2e, ExportsExactlyMainAndTheHandoffFunctions) {
#ifdef VANTREL_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizer runtimes linked into this build export their own "
                    "interceptors";
#endif
    const std::string nm = testsupport::findOnPath("nm");
    if (nm.empty()) {
        GTEST_SKIP() << "no nm on PATH to list the executable's dynamic symbols";
    }
    const ProcessResult result = testsupport::runProcess(
        nm, {"-D", "--defined-only", "--format=posix", APPLAUNCHER_PATH});
    ASSERT_EQ(0, result.status) << result.err;

    Strings names;
    for (const std::string& line : lines(result.out)) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Strings({"jvmLauncherCreateJvmlLauncherData", "jvmLauncherGetAPI",
                       "jvmLauncherLog", "jvmLauncherStartJvm", "main"}),
              names);
}

} // namespace
