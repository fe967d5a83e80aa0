// applauncher-bundle started as a process on application and runtime
// folders in temporary directories: the bundles it makes for the jar, class
// and module forms pass applauncher-check without a warning and hand the
// recording runtime exactly the command line the check shows; its runtimes,
// its Mach-O launchers, a bundle on the machine's JDK that runs a real Java
// application, the cross-built bundle, the installed tool.  Its copies are
// Bundle_copy_e2e_test.cpp's, its failures Bundle_failure_e2e_test.cpp's.
#include <gtest/gtest.h>

#include "BundleTool.h"

namespace {

using namespace bundletool;

TEST(BundleE2e, EachFormPassesTheCheckAndLaunchesWithItsCommandLine) {
    const struct {
        const char* name;
        Strings args;        // beside --name, --identifier, --input, --runtime, --dest
        Strings jvmArgs;     // what the runtime receives
        bool icon;
        std::string userCfg; // the per-user file looked for, from --package
    } cases[] = {
        {"jar, options with blanks and non-ASCII bytes, arguments",
         {"--main-jar", "main.jar", "--java-option", "-Dx=a b", "--java-option",
          "-D\xc3\xa9=\xc3\xbc", "--argument", "one two", "--argument", "", "--argument",
          "\xc3\xa9"},
         {"@EXE", "-Dx=a b", "-D\xc3\xa9=\xc3\xbc", "-Dvantrel.app-path=@EXE", "-jar",
          "@APP/main.jar", "one two", "", "\xc3\xa9"},
         false,
         ""},
        {"class with class-path entries, splash, icon, package",
         {"--main-class", "app.Main", "--class-path", "lib/a b.jar", "--class-path", "lib/*",
          "--splash", "splash.png", "--icon", "@DIR/icon.icns", "--package", "Pkg"},
         {"@EXE", "-classpath", "@APP/lib/a b.jar:@APP/lib/*", "-splash:@APP/splash.png",
          "-Dvantrel.app-path=@EXE", "app.Main"},
         true,
         "@DIR/home/Library/Application Support/Pkg/X.cfg"},
        {"module with module-path entries",
         {"--main-module", "app/app.Main", "--module-path", "mods", "--module-path",
          "more mods", "--java-option", "-Xss2m", "--argument", "x"},
         {"@EXE", "--module-path", "@APP/mods", "--module-path", "@APP/more mods", "-Xss2m",
          "-Dvantrel.app-path=@EXE", "-m", "app/app.Main", "x"},
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool replaces the launcher's test bundle X.app with its own.
        LauncherBundle bundle;
        const std::string input = bundle.dir / "in";
        writeFile(input + "/main.jar", aJar);
        writeFile(input + "/lib/a b.jar", aJar);
        writeFile(input + "/splash.png", "png");
        makeDirs(input + "/mods");
        makeDirs(input + "/more mods");
        writeFile(bundle.dir / "icon.icns", icns);
        recordingHome(bundle.dir / "rt");
        Strings args = {"--name", "X", "--identifier", "com.example.x", "--input", input,
                        "--runtime", bundle.dir / "rt", "--dest", bundle.dir.path(),
                        "--force"};
        for (const std::string& arg : c.args) {
            args.push_back(bundle.sub(arg));
        }

        const ProcessResult made = runTool(args);
        ASSERT_EQ(0, made.status) << made.err;
        EXPECT_EQ(bundle.root + "\n", made.out);
        EXPECT_EQ("", made.err);
        // The replaced bundle and the staging folder are gone.
        EXPECT_EQ(Strings({"X.app", "icon.icns", "in", "rt"}), entriesOf(bundle.dir.path()));

        const ProcessResult checked =
            bundle.run({"--json", bundle.root}, {}, APPLAUNCHER_CHECK_PATH);
        const Json facts = Json::parse(checked.out);
        EXPECT_EQ(0, checked.status) << checked.out;
        EXPECT_EQ(0u, facts.at("warnings").size()) << checked.out;
        EXPECT_EQ(bundle.sub(c.jvmArgs), facts.at("jvmArgs").get<Strings>());
        if (!c.userCfg.empty()) {
            ASSERT_EQ(1u, facts.at("cfgCandidates").size());
            EXPECT_EQ(bundle.sub(c.userCfg),
                facts.at("cfgCandidates").at(0).at("path").get<std::string>());
        }

        const ProcessResult launched = bundle.run({});
        EXPECT_EQ(0, launched.status) << launched.err;
        const std::vector<JliCall> calls = bundle.calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(bundle.sub(c.jvmArgs), calls.front().args());

        const std::optional<Plist::Value> info =
            Plist::parse(readFile(bundle.root + "/Contents/Info.plist"));
        ASSERT_TRUE(info);
        EXPECT_EQ(entriesByKey(expectedInfo("com.example.x", "1.0", "11.0", c.icon)),
                  entriesByKey(*info));
        EXPECT_EQ("APPL????", readFile(bundle.root + "/Contents/PkgInfo"));
        if (c.icon) {
            EXPECT_EQ(icns, readFile(bundle.root + "/Contents/Resources/icon.icns"));
        }
    }
}

TEST(BundleE2e, HelpAndVersionOnStandardOutputAndAUsageErrorInOneLine) {
    const ProcessResult help = runTool({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: applauncher-bundle --name NAME"));
    EXPECT_EQ("", help.err);
    const ProcessResult version = runTool({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("applauncher-bundle " VANTREL_VERSION "\n", version.out);
    const ProcessResult unknown = runTool({"--nmae", "X"});
    EXPECT_EQ(1, unknown.status);
    EXPECT_EQ("", unknown.out);
    EXPECT_EQ("applauncher-bundle: unknown option --nmae (see --help)\n", unknown.err);
}

TEST(BundleE2e, RuntimeBundleBecomesTheBundlesRuntime) {
    Sources s;
    const std::string jdk = s.dir / "x.jdk";
    symlinkTo(JLI_RECORDER_PATH, jdk + "/Contents/Home/lib/jli/libjli.dylib");
    writeFile(jdk + "/Contents/Info.plist", "<plist/>");
    symlinkTo("../Home/lib/jli/libjli.dylib", jdk + "/Contents/MacOS/libjli.dylib");

    const ProcessResult made = runTool(s.args({"--runtime", jdk}));
    ASSERT_EQ(0, made.status) << made.err;

    EXPECT_EQ(snapshot(jdk), snapshot(s.dest + "/X.app/Contents/runtime"));
}

TEST(BundleE2e, NoRuntimeNamesTheRuntimeToStartWith) {
    Sources s;
    const std::string shared = s.dir / "shared.jdk";
    symlinkTo(JLI_RECORDER_PATH, shared + "/Contents/Home/lib/libjli.dylib");
    const ProcessResult made =
        runTool(s.args({"--no-runtime", "--runtime-path", shared}, {"--runtime"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string root = s.dest + "/X.app";
    EXPECT_EQ(Strings({"Info.plist", "MacOS", "PkgInfo", "app"}), entriesOf(root + "/Contents"));
    EXPECT_EQ("; Written by applauncher-bundle.\n"
              "[Application]\n"
              "app.mainjar=$APPDIR/main.jar\n"
              "app.runtime=" + shared + "\n",
              readFile(root + "/Contents/app/X.cfg"));
    const ProcessResult checked =
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", root});
    EXPECT_EQ(0, checked.status) << checked.out;
    const Json facts = Json::parse(checked.out);
    EXPECT_EQ(shared, facts.at("runtimeDir").get<std::string>());
    EXPECT_EQ(shared + "/Contents/Home/lib/libjli.dylib",
        facts.at("runtimeLibrary").get<std::string>());
}

TEST(BundleE2e, MachOLauncherGivesTheMinimumSystemOfItsSlices) {
    using testsupport::MachOSlice;
    Sources s;
    const std::string launcher = s.dir / "universal";
    writeFile(launcher, testsupport::machOUniversal(
                            {MachOSlice().cpu(macho::cpu::arm64).minimum("11.0"),
                             MachOSlice().cpu(macho::cpu::x86_64).minimum("12.3")}));
    const std::string library = testsupport::machOUniversal(
        {MachOSlice().cpu(macho::cpu::arm64).type(macho::fileType::dylib),
         MachOSlice().cpu(macho::cpu::x86_64).type(macho::fileType::dylib)});
    writeFile(s.dir / "mac/lib/libjli.dylib", library);

    const ProcessResult made = runTool(s.args(
        {"--launcher", launcher, "--runtime", "@DIR/mac", "--app-version", "2.1", "--identifier",
         "org.example.x-y"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string root = s.dest + "/X.app";
    EXPECT_EQ(readFile(launcher), readFile(root + "/Contents/MacOS/X"));
    const std::optional<Plist::Value> info = Plist::parse(readFile(root + "/Contents/Info.plist"));
    ASSERT_TRUE(info);
    EXPECT_EQ(entriesByKey(expectedInfo("org.example.x-y", "2.1", "12.3", false)),
              entriesByKey(*info));

    // The machine's runtime is not one for it.
    const ProcessResult refused =
        runTool(s.args({"--launcher", launcher, "--dest", "@DIR", "--name", "Y"}));
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-bundle: --runtime: \"" + s.runtime +
                  "/lib/libjli.dylib\" is an ELF file, and the launcher a Mach-O executable: "
                  "it cannot load that library\n",
              refused.err);
}

TEST(BundleE2e, BundleOnTheMachinesJdkRunsJava) {
    const std::string home = testsupport::jdkHome();
    if (home.empty() || access((home + "/lib/libjli.so").c_str(), F_OK) != 0) {
        GTEST_SKIP() << "no JDK with lib/libjli.so installed";
    }
    Sources s;
    // A home for this machine's launcher: the JDK's own library under the
    // name the launcher looks for; the runtime finds its home from the
    // library's real path.
    const std::string linuxHome = s.dir / "linux-home";
    symlinkTo(home + "/lib/libjli.so", linuxHome + "/lib/libjli.dylib");
    writeFile(s.dir / "src/hello/Hello.java",
              "package hello;\n"
              "public class Hello {\n"
              "    public static void main(String[] args) {\n"
              "        System.out.println(System.getProperty(\"greeting\") + \" \" +\n"
              "                           String.join(\"|\", args));\n"
              "    }\n"
              "}\n");
    // The temporary folder's name is not ASCII: javac must read it as UTF-8.
    ProcessOptions utf8;
    utf8.set["LC_ALL"] = "C.UTF-8";
    const ProcessResult compiled = testsupport::runProcess(
        home + "/bin/javac", {"-d", s.input + "/classes", s.dir / "src/hello/Hello.java"}, utf8);
    ASSERT_EQ(0, compiled.status) << compiled.err;

    const ProcessResult made = runTool(s.args(
        {"--main-class", "hello.Hello", "--class-path", "classes", "--runtime",
         linuxHome, "--java-option", "-Dgreeting=Hi \xc3\xa9", "--argument", "a b",
         "--argument", "c"},
        {"--main-jar"}));
    ASSERT_EQ(0, made.status) << made.err;

    ProcessOptions run = utf8;
#ifdef VANTREL_SANITIZED_BUILD
    // The leak checker's stop-the-world tracer faults on the JVM's protected
    // memory at exit; the launcher's own leaks are checked by the runs
    // against the recording runtime.
    run.set["ASAN_OPTIONS"] = asanOptions("detect_leaks=0");
#endif
    const ProcessResult ran = testsupport::runProcess(s.dest + "/X.app/Contents/MacOS/X", {}, run);
    EXPECT_EQ(0, ran.status) << ran.err;
    EXPECT_EQ("Hi \xc3\xa9 a b|c\n", ran.out);
}

// The architectures of a binary in the check tool's JSON facts, sorted.
Strings architectures(const Json& binary) {
    Strings result;
    for (const Json& slice : binary.at("slices")) {
        result.push_back(slice.at("arch").get<std::string>());
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(BundleE2e, UniversalBundleFromTheCrossBuildPassesTheCheck) {
    if (!testsupport::requireMacosBuild()) return;
    const std::string launcher = testsupport::macosBuild + "/applauncher";
    const std::string jli = testsupport::macosBuild + "/test/jlirec/libjli.dylib";
    Sources s;
    const std::string home = s.dir / "universal-home";
    writeFile(home + "/lib/libjli.dylib", readFile(jli));

    const ProcessResult made = runTool(s.args({"--launcher", launcher, "--runtime", home}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string root = s.dest + "/X.app";
    const ProcessResult checked =
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", root});
    EXPECT_EQ(0, checked.status) << checked.out;
    const Json facts = Json::parse(checked.out);
    EXPECT_EQ(0u, facts.at("warnings").size()) << checked.out;
    const Strings both = {"arm64", "x86_64"};
    EXPECT_EQ(both, architectures(facts.at("launcherBinary")));
    EXPECT_EQ(both, architectures(facts.at("runtimeBinary")));
    EXPECT_EQ("11.0", facts.at("minimumSystemVersion").get<std::string>());
    EXPECT_EQ("com.example.x", facts.at("bundleIdentifier").get<std::string>());
}

// Installed under a prefix, then moved: the tools are in bin/, and the
// bundle maker finds the launcher installed with it, also when started
// through a link.
TEST(BundleE2e, InstalledToolFindsItsLauncher) {
    Sources s;
    const std::string installed = s.dir / "prefix";
    const ProcessResult install = testsupport::runProcess(
        CMAKE_COMMAND_PATH, {"--install", VANTREL_BUILD_DIR, "--prefix", installed});
    ASSERT_EQ(0, install.status) << install.err;
    const std::string moved = s.dir / "elsewhere";
    ASSERT_EQ(0, rename(installed.c_str(), moved.c_str()));
    EXPECT_EQ(readFile(APPLAUNCHER_PATH), readFile(moved + "/libexec/vantrel/applauncher"));
    const struct {
        const char* built;
        const char* installed;
    } tools[] = {
        {APPLAUNCHER_BUNDLE_PATH, "/bin/applauncher-bundle"},
        {APPLAUNCHER_CHECK_PATH, "/bin/applauncher-check"},
        {APPLAUNCHER_SIGN_PATH, "/bin/applauncher-sign"},
    };
    for (const auto& tool : tools) {
        EXPECT_EQ(0, access((moved + tool.installed).c_str(), X_OK)) << tool.installed;
        EXPECT_TRUE(readFile(tool.built) == readFile(moved + tool.installed))
            << tool.installed << " is not the tool built";
    }
    symlinkTo(moved + "/bin/applauncher-bundle", s.dir / "links/applauncher-bundle");

    for (const std::string& tool :
         {moved + "/bin/applauncher-bundle", s.dir / "links/applauncher-bundle"}) {
        SCOPED_TRACE(tool);
        const ProcessResult made =
            testsupport::runProcess(tool, s.args({"--force"}));
        ASSERT_EQ(0, made.status) << made.err;
        EXPECT_EQ(readFile(APPLAUNCHER_PATH), readFile(s.dest + "/X.app/Contents/MacOS/X"));
    }

    // Without its launcher, the tool says where it looked.
    const std::string alone = s.dir / "alone/applauncher-bundle";
    copyExecutable(moved + "/bin/applauncher-bundle", alone);
    const ProcessResult refused = testsupport::runProcess(alone, s.args({"--force"}));
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-bundle: no launcher installed with the tool (looked for \"" +
                  s.dir / "alone/applauncher" + "\", \"" + s.dir /
                  "alone/../libexec/vantrel/applauncher" + "\"): give --launcher FILE\n",
              refused.err);
}

}  // namespace
