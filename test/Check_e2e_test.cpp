// applauncher-check started as a process on bundles in temporary
// directories, beside the launcher started on the same bundles: the facts it
// prints, one warning for each kind of mistake, the launcher's own error
// line, and the same facts as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "JliRecord.h"
#include "Json.h"
#include "LauncherBundle.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "tstrings.h"

using testsupport::EnvChanges;
using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::ProcessResult;
using testsupport::makeDirs;
using testsupport::writeFile;

namespace {

typedef std::vector<std::string> Strings;

ProcessResult runCheck(const LauncherBundle& bundle, const Strings& args,
                       const EnvChanges& changes = EnvChanges(),
                       const std::string& target = "@ROOT", bool json = false) {
    Strings command = json ? Strings{"--json", target} : Strings{target};
    command.insert(command.end(), args.begin(), args.end());
    return bundle.run(command, changes, APPLAUNCHER_CHECK_PATH);
}

// "@CFG" is the bundle's configuration file; the bundle's own placeholders
// as in LauncherBundle.
std::string sub(const LauncherBundle& bundle, const std::string& text) {
    return bundle.sub(tstrings::replace(text, "@CFG", "@APP/X.cfg"));
}

Strings sub(const LauncherBundle& bundle, const Strings& texts) {
    Strings result;
    for (const std::string& text : texts) {
        result.push_back(sub(bundle, text));
    }
    return result;
}

Strings warningLines(const std::string& out) {
    Strings result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(": warning: ") != std::string::npos) {
            result.push_back(line);
        }
    }
    return result;
}

std::string fact(const char* label, const std::string& value) {
    std::string line = label;
    line.resize(18, ' ');
    return line + value + "\n";
}

// A bundle whose configuration names files that exist.
void addAppFiles(const LauncherBundle& bundle) {
    writeFile(bundle.appDir + "/main.jar", testsupport::jarOf("app.Main", {"app.Main"}));
    writeFile(bundle.appDir + "/lib/a b.jar", testsupport::jarOf(std::nullopt, {"app.Lib"}));
    writeFile(bundle.appDir + "/splash.png", "png");
    makeDirs(bundle.appDir + "/mods");
}

TEST(CheckE2e, CleanBundleShowsTheCommandLineTheRuntimeReceives) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    bundle.writePackage("Pkg\n");
    bundle.writeCfg(
        "; a bundle without mistakes\n"
        "[Application]\n"
        "app.mainjar=$APPDIR/main.jar\n"
        "app.classpath=$APPDIR/lib/a b.jar:$APPDIR/lib/*\n"
        "app.modulepath=$APPDIR/mods\n"
        "app.splash=$APPDIR/splash.png\n"
        "[JavaOptions]\n"
        "java-options=-Dx=a b\n"
        "[ArgOptions]\n"
        "arguments=default\n");
    const Strings args = {"one two", "", "\xc3\xa9"};

    const ProcessResult checked = runCheck(bundle, args);
    ASSERT_EQ(0, bundle.run(args).status);
    const std::vector<JliCall> calls = bundle.calls();
    ASSERT_EQ(1u, calls.size());

    std::string expected =
        bundle.sub(fact("bundle root", "\"@ROOT\"") + fact("application dir", "\"@APP\"") +
                   fact("config candidate",
                        "\"@DIR/home/Library/Application Support/Pkg/X.cfg\" absent") +
                   fact("config file", "\"@APP/X.cfg\"") +
                   fact("runtime dir", "\"@ROOT/Contents/runtime\"") +
                   fact("runtime library",
                        "\"@ROOT/Contents/runtime/Contents/Home/lib/libjli.dylib\"") +
                   fact("environment", "DYLD_LIBRARY_PATH=\"@APP\""));
    for (const std::string& arg : calls.front().args()) {
        expected += fact("JVM argument", "\"" + arg + "\"");
    }
    // A launcher and runtime built here are ELF files, facts and no warnings.
    expected += bundle.sub(fact("info plist", "\"@ROOT/Contents/Info.plist\"") +
                           fact("bundle identifier", "\"com.example.x\"") +
                           fact("bundle executable", "\"X\"") +
                           fact("minimum system", "\"11.0\"") +
                           fact("launcher binary", "\"@EXE\" ELF") +
                           fact("runtime binary",
                                "\"@ROOT/Contents/runtime/Contents/Home/lib/libjli.dylib\" ELF"));
    EXPECT_EQ(expected, checked.out);
    EXPECT_EQ("", checked.err);
    EXPECT_EQ(0, checked.status);
    EXPECT_EQ(JliString(bundle.appDir), calls.front().env.at("DYLD_LIBRARY_PATH"));
}

TEST(CheckE2e, EachMistakeIsOneWarningWithItsFileAndLine) {
    const struct {
        const char* name;
        std::string cfg;
        Strings warnings;
    } cases[] = {
        {"dropped lines",
         "app.mainjar=$APPDIR/main.jar\n"
         "[Application]\n"
         "app.mainjar=$APPDIR/main.jar\n"
         "app.mainJar=x.jar\n"
         "app.splash = $APPDIR/splash.png\n"
         "[Aplication]\n"
         "app.classpath=x.jar\n",
         {"@CFG:1: warning: dropped: \"app.mainjar\" comes before the first section",
          "@CFG:4: warning: dropped: unknown key \"app.mainJar\" in [Application]",
          "@CFG:5: warning: dropped: key \"app.splash \" in [Application] has blanks "
          "around it",
          "@CFG:6: warning: dropped: unknown section [Aplication], and every line under it",
          "@CFG:7: warning: dropped: \"app.classpath\" is under an unknown section"}},
        {"carriage returns",
         "[Application]\r\napp.mainjar=$APPDIR/main.jar\r\n\r\n"
         "[JavaOptions]\r\njava-options=-Xmx512m\r\n",
         {"@CFG:2: warning: the line ends with a carriage return, which stays in its value "
          "(CRLF line ends)",
          "@CFG:2: warning: main JAR \"@APP/main.jar\\r\" does not exist",
          "@CFG:3: warning: the line ends with a carriage return, which stays in its value "
          "(CRLF line ends)",
          "@CFG:5: warning: the line ends with a carriage return, which stays in its value "
          "(CRLF line ends)"}},
        {"a later block drops an earlier one",
         "[Application]\n"
         "app.mainjar=$APPDIR/main.jar\n"
         "app.splash=$APPDIR/splash.png\n"
         "[JavaOptions]\n"
         "java-options=-Xmx1g\n"
         "[Application]\n"
         "app.splash=$APPDIR/splash.png\n",
         {"@CFG:6: warning: [Application] again: this block replaces the earlier one, "
          "which loses app.mainjar",
          "@CFG: warning: no app.mainjar, app.mainmodule or app.mainclass in [Application]: "
          "the JVM gets nothing to run"}},
        {"a section name holding terminal controls and a carriage return",
         "[Application]\n"
         "app.mainjar=$APPDIR/main.jar\n"
         "[A\x1b[2Kb\rc]\n",
         {"@CFG:3: warning: dropped: unknown section [A\\x1b[2Kb\\rc], and every line under "
          "it"}},
        {"a key in a section where it is not read",
         "[Application]\n"
         "app.mainjar=$APPDIR/main.jar\n"
         "java-options=-Xmx1g\n"
         "java-options=-Dx\n"
         "[AppCDSJavaOptions]\n"
         "java-options=-Xshare:auto\n",
         {"@CFG:3: warning: \"java-options\" in [Application] is never read: the launcher "
          "reads it in [JavaOptions]"}},
        {"files that do not exist",
         "[Application]\n"
         "app.mainjar=$APPDIR/gone.jar\n"
         "app.classpath=$APPDIR/main.jar:$APPDIR/gone.jar:\n"
         "app.classpath=$APPDIR/lib/*\n"
         "app.classpath=$APPDIR/nolib/*\n"
         "app.modulepath=$APPDIR/mods:$APPDIR/gone mods\n"
         "app.splash=$APPDIR/gone.png\n",
         {"@CFG:2: warning: main JAR \"@APP/gone.jar\" does not exist",
          "@CFG:3: warning: class-path entry \"@APP/gone.jar\" does not exist",
          "@CFG:3: warning: empty class-path entry: the JVM takes it for the current "
          "directory",
          "@CFG:5: warning: class-path entry \"@APP/nolib/*\" does not exist",
          "@CFG:6: warning: module-path entry \"@APP/gone mods\" does not exist",
          "@CFG:7: warning: splash file \"@APP/gone.png\" does not exist: the launcher "
          "leaves the splash screen out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        addAppFiles(bundle);
        bundle.writeCfg(c.cfg);

        const ProcessResult checked = runCheck(bundle, {});

        EXPECT_EQ(sub(bundle, c.warnings), warningLines(checked.out));
        EXPECT_EQ("", checked.err);
        EXPECT_EQ(2, checked.status);
    }
}

// The JARs themselves, read as the JVM would take them: one bundle holds
// every kind, and each case names some of them.
TEST(CheckE2e, EachJarMistakeIsOneWarning) {
    using testsupport::jarOf;
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    const std::string& app = bundle.appDir;
    writeFile(app + "/nomain.jar", jarOf(std::nullopt, {"app.Main"}));
    writeFile(app + "/classes/app/InDir.class", "\xca\xfe\xba\xbe");
    writeFile(app + "/notzip.jar", "jar");
    writeFile(app + "/wild/x.JAR", "JAR");
    writeFile(app + "/wild/notes.txt", "not on the class path");
    const std::string good = jarOf("app.Main", {"app.Main"});
    writeFile(app + "/truncated.jar", good.substr(0, good.size() - 30));
    std::string pastEnd = good;
    pastEnd[pastEnd.size() - testsupport::endRecordSize + testsupport::endDirectoryOffsetField + 3] = 0x70;
    writeFile(app + "/pastend.jar", pastEnd);
    writeFile(app + "/bomb.jar",
              testsupport::zipOf({{"META-INF/MANIFEST.MF",
                                   "Main-Class: " + std::string(17 << 20, ' ')}}));
    std::vector<testsupport::ZipItem> many;
    for (int i = 0; i < 10000; ++i) {
        many.push_back({"p/C" + std::to_string(i) + ".class", "", false});
    }
    writeFile(app + "/many.jar", testsupport::zipOf(many));
    writeFile(app + "/lowercase.jar",
              testsupport::zipOf({{"meta-inf/manifest.mf", "Main-Class: app.Main\n"}}));
    writeFile(app + "/emptymain.jar",
              testsupport::zipOf({{"META-INF/MANIFEST.MF", "Main-Class: \n"}}));
    writeFile(app + "/twomanifests.jar",
              testsupport::zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                  {"META-INF/MANIFEST.MF", "Main-Class: app.Main\n"}}));
    writeFile(app + "/outside.jar",
              testsupport::zipOf({{"META-INF/MANIFEST.MF",
                                   "Main-Class: app.Main\nClass-Path: /usr/share/java/a.jar "
                                   "lib/b.jar ../c.jar ../../../d.jar file:/e.jar\n"
                                   "  %2e%2e/%2E%2E/%2e%2e/f.jar lib/../../../../g.jar\n"},
                                  {"app/Main.class", "\xca\xfe\xba\xbe"}}));
    const char notZip[] = "is not a JAR: no end of central directory: not a zip file, or a "
                          "truncated one";
    const struct {
        const char* name;
        std::string cfg;
        Strings warnings;
    } cases[] = {
        {"a main JAR with Main-Class", "app.mainjar=$APPDIR/main.jar\n", {}},
        {"a main JAR without Main-Class", "app.mainjar=$APPDIR/nomain.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/nomain.jar\" has no Main-Class in its manifest, "
          "and [Application] has no app.mainclass: the JVM finds nothing to run"}},
        {"a manifest named in lower case", "app.mainjar=$APPDIR/lowercase.jar\n", {}},
        {"an empty Main-Class", "app.mainjar=$APPDIR/emptymain.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/emptymain.jar\" has no Main-Class in its "
          "manifest, and [Application] has no app.mainclass: the JVM finds nothing to run"}},
        {"two manifests, the one the JVM reads last", "app.mainjar=$APPDIR/twomanifests.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/twomanifests.jar\" holds 2 entries "
          "\"META-INF/MANIFEST.MF\": the JVM reads the last, and so does this check"}},
        {"a main JAR without Main-Class, and a main class",
         "app.mainclass=app.Main\napp.mainjar=$APPDIR/nomain.jar\n", {}},
        {"a main JAR without Main-Class, and a main module",
         "app.mainmodule=app/app.Main\napp.mainjar=$APPDIR/nomain.jar\n", {}},
        {"a main class in a class-path JAR, folder or wildcard JAR",
         "app.mainclass=app.Lib\napp.classpath=$APPDIR/classes:$APPDIR/lib/*\n", {}},
        {"a main class in a class-path folder",
         "app.mainclass=app.InDir\napp.classpath=$APPDIR/main.jar:$APPDIR/classes\n", {}},
        {"a main class in none",
         "app.mainclass=app.Gone\napp.classpath=$APPDIR/classes:$APPDIR/lib/*\n"
         "app.mainjar=$APPDIR/main.jar\n",
         {"@CFG:2: warning: main class \"app.Gone\" is in none of the main JAR and the "
          "class-path entries"}},
        {"a main class, nowhere to look", "app.mainclass=app.Gone\n", {}},
        {"class-path JARs that are no zip",
         "app.mainclass=app.Main\napp.classpath=$APPDIR/main.jar\n"
         "app.classpath=$APPDIR/notzip.jar:$APPDIR/wild/*\n",
         {std::string("@CFG:4: warning: class-path entry \"@APP/notzip.jar\" ") + notZip,
          std::string("@CFG:4: warning: class-path entry \"@APP/wild/x.JAR\" ") + notZip}},
        {"a truncated main JAR", "app.mainjar=$APPDIR/truncated.jar\n",
         {std::string("@CFG:2: warning: main JAR \"@APP/truncated.jar\" ") + notZip}},
        {"a central directory past the end",
         "app.mainjar=$APPDIR/main.jar\napp.classpath=$APPDIR/pastend.jar\n",
         {"@CFG:3: warning: class-path entry \"@APP/pastend.jar\" is not a JAR: the central "
          "directory lies past the end of the file"}},
        {"a manifest that inflates without end", "app.mainjar=$APPDIR/bomb.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/bomb.jar\": META-INF/MANIFEST.MF cannot be "
          "read: inflates past 16777216 bytes"}},
        {"ten thousand entries and no manifest", "app.mainjar=$APPDIR/many.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/many.jar\" has no Main-Class in its manifest, "
          "and [Application] has no app.mainclass: the JVM finds nothing to run"}},
        {"a main JAR whose Class-Path leads out of the bundle",
         "app.mainjar=$APPDIR/outside.jar\n",
         {"@CFG:2: warning: main JAR \"@APP/outside.jar\" names \"/usr/share/java/a.jar\" in its "
          "manifest's Class-Path, outside the bundle",
          "@CFG:2: warning: main JAR \"@APP/outside.jar\" names \"../../../d.jar\" in its "
          "manifest's Class-Path, outside the bundle",
          "@CFG:2: warning: main JAR \"@APP/outside.jar\" names \"file:/e.jar\" in its "
          "manifest's Class-Path, outside the bundle",
          "@CFG:2: warning: main JAR \"@APP/outside.jar\" names \"%2e%2e/%2E%2E/%2e%2e/f.jar\" in "
          "its manifest's Class-Path, outside the bundle",
          "@CFG:2: warning: main JAR \"@APP/outside.jar\" names \"lib/../../../../g.jar\" in "
          "its manifest's Class-Path, outside the bundle"}},
        {"a class-path JAR whose Class-Path leads out of the bundle",
         "app.mainclass=app.Main\napp.classpath=$APPDIR/outside.jar\n",
         {"@CFG:3: warning: class-path entry \"@APP/outside.jar\" names \"/usr/share/java/a.jar\" "
          "in its manifest's Class-Path, outside the bundle",
          "@CFG:3: warning: class-path entry \"@APP/outside.jar\" names \"../../../d.jar\" in "
          "its manifest's Class-Path, outside the bundle",
          "@CFG:3: warning: class-path entry \"@APP/outside.jar\" names \"file:/e.jar\" in its "
          "manifest's Class-Path, outside the bundle",
          "@CFG:3: warning: class-path entry \"@APP/outside.jar\" names "
          "\"%2e%2e/%2E%2E/%2e%2e/f.jar\" in its manifest's Class-Path, outside the bundle",
          "@CFG:3: warning: class-path entry \"@APP/outside.jar\" names "
          "\"lib/../../../../g.jar\" in its manifest's Class-Path, outside the bundle"}},
        {"a main class among ten thousand entries",
         "app.mainclass=p.C9999\napp.classpath=$APPDIR/many.jar\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundle.writeCfg("[Application]\n" + c.cfg);

        const ProcessResult checked = runCheck(bundle, {});

        EXPECT_EQ(sub(bundle, c.warnings), warningLines(checked.out));
        EXPECT_EQ("", checked.err);
        EXPECT_EQ(c.warnings.empty() ? 0 : 2, checked.status);
    }
}

// A per-user copy wins over the bundle's configuration however old it is.
TEST(CheckE2e, UserCopyOlderThanTheBundlesConfiguration) {
    const std::time_t january = 1767323045;    // 2026-01-02 03:04:05 UTC
    const std::time_t february = 1770091506;   // 2026-02-03 04:05:06 UTC
    const struct {
        const char* name;
        std::time_t user;
        std::time_t own;
        Strings warnings;
    } cases[] = {
        {"older", january, february,
         {"@DIR/home/Library/Application Support/Pkg/X.cfg: warning: the user's copy from "
          "2026-01-02 03:04:05 UTC hides the bundle's configuration from 2026-02-03 04:05:06 "
          "UTC"}},
        {"as old", february, february, {}},
        {"newer", february, january, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        addAppFiles(bundle);
        bundle.writePackage("Pkg\n");
        const std::string cfg = "[Application]\napp.mainjar=$APPDIR/main.jar\n";
        bundle.writeCfg(cfg);
        const std::string user = bundle.sub("@DIR/home/Library/Application Support/Pkg/X.cfg");
        writeFile(user, cfg);
        for (const auto& [path, time] : {std::pair{user, c.user},
                                         std::pair{bundle.appDir + "/X.cfg", c.own}}) {
            const timeval times[2] = {{time, 0}, {time, 0}};
            ASSERT_EQ(0, utimes(path.c_str(), times));
        }

        const ProcessResult checked = runCheck(bundle, {});

        EXPECT_EQ(bundle.sub(c.warnings), warningLines(checked.out));
        EXPECT_EQ(c.warnings.empty() ? 0 : 2, checked.status);
    }
}

// A file of endless mistakes gets its first warnings and a count.
TEST(CheckE2e, WarningsPastTheBoundAreCounted) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    std::string cfg = "[Application]\napp.mainclass=app.Main\n";
    for (int i = 0; i < 1005; ++i) {
        cfg += "a=b\n";
    }
    bundle.writeCfg(cfg);

    const ProcessResult checked = runCheck(bundle, {});

    const Strings warnings = warningLines(checked.out);
    ASSERT_EQ(1001u, warnings.size());
    EXPECT_EQ(sub(bundle, "@CFG:1002: warning: dropped: unknown key \"a\" in [Application]"),
              warnings[999]);
    EXPECT_EQ(sub(bundle, "@CFG: warning: 5 more warnings about the file are not shown"),
              warnings[1000]);
    EXPECT_EQ(2, checked.status);
}

// The bundle maker refuses such a name; a bundle renamed by hand has one.
TEST(CheckE2e, ABackslashInTheBundlesNameIsAWarning) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    bundle.writeCfg("[Application]\napp.mainjar=$APPDIR/main.jar\n");
    const std::string renamed = bundle.dir / "A\\B.app";
    ASSERT_EQ(0, rename(bundle.root.c_str(), renamed.c_str()));

    const ProcessResult checked = runCheck(bundle, {}, {}, renamed);

    EXPECT_EQ(Strings({renamed + "/Contents/MacOS/X: warning: \"A\\B.app\" holds a "
                                 "backslash, which the launcher takes for a folder separator"}),
              warningLines(checked.out));
    EXPECT_EQ("", checked.err);
    EXPECT_EQ(2, checked.status);
}

TEST(CheckE2e, FailingBundlePrintsTheLaunchersErrorLine) {
    const struct {
        const char* name;
        const char* parent;             // folder of the bundle in the temporary one
        std::optional<std::string> cfg;
        bool runtime;
        std::string error;
        Strings warnings;
        // What else the bundle holds; each run's wait is bounded, so a FIFO
        // that a reader waits on fails the case instead of hanging the run.
        std::function<void(const LauncherBundle&)> layout = nullptr;
    } cases[] = {
        {"no runtime", "", std::string("[Application]\napp.mainclass=app.Main\n"), false,
         "Failed to find JVM in \"@ROOT/Contents/runtime\" directory.", {}},
        {"no configuration file", "", std::nullopt, true,
         "Error opening \"@CFG\" file: No such file or directory", {}},
        {"configuration file a folder: its read fails", "", std::nullopt, true,
         "Failed to read \"@CFG\" file up to the end: Is a directory", {},
         [](const LauncherBundle& b) { makeDirs(b.appDir + "/X.cfg"); }},
        {"configuration file a FIFO", "", std::nullopt, true,
         "Error opening \"@CFG\" file: not a regular file", {},
         [](const LauncherBundle& b) {
             makeDirs(b.appDir);
             ASSERT_EQ(0, mkfifo((b.appDir + "/X.cfg").c_str(), 0644));
         }},
        {"package file a link to a device that never ends", "",
         std::string("[Application]\napp.mainclass=app.Main\n"), true,
         "Error opening \"@APP/.package\" file: not a regular file", {},
         [](const LauncherBundle& b) {
             testsupport::symlinkTo("/dev/zero", b.appDir + "/.package");
         }},
        {"a header without its bracket", "",
         std::string("[Application]\napp.mainjar=$APPDIR/main.jar\nmain=x\n[JavaOptions\n"),
         true, "Error parsing [@CFG] file at 4: Missing ']' character",
         {"@CFG:3: warning: dropped: unknown key \"main\" in [Application]"}},
        {"macros that do not settle", "in $ROOTDIR",
         std::string("[Application]\napp.mainclass=app.Main\n"
                     "[JavaOptions]\njava-options=-Dx=1\njava-options=-Dhome=$ROOTDIR\n"),
         true,
         "Macros in the value of \"java-options\" property in [JavaOptions] section do not "
         "settle: a macro's text keeps bringing macro names back (for example a folder "
         "whose name contains a macro name)",
         {"@CFG:5: warning: the macros in the value of \"java-options\" do not settle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle(c.parent);
        if (c.runtime) {
            bundle.linkRuntime(JLI_RECORDER_PATH);
        }
        if (c.cfg) {
            bundle.writeCfg(*c.cfg);
        }
        if (c.layout) {
            c.layout(bundle);
        }

        const ProcessResult launched = bundle.run({});
        const ProcessResult checked = runCheck(bundle, {});
        const ProcessResult json = runCheck(bundle, {}, {}, "@ROOT", true);

        const std::string error = sub(bundle, c.error);
        EXPECT_EQ(1, launched.status);
        EXPECT_EQ(error + "\n", launched.err);
        EXPECT_EQ(launched.err, checked.err);
        EXPECT_EQ(1, checked.status);
        EXPECT_EQ(sub(bundle, c.warnings), warningLines(checked.out));
        EXPECT_EQ(1, json.status);
        EXPECT_EQ(launched.err, json.err);
        const Json facts = Json::parse(json.out);
        EXPECT_EQ(error, facts.at("error").get<std::string>());
        EXPECT_EQ(1, facts.at("status").get<long long>());
        EXPECT_EQ(Json::value_t::null, facts.at("jvmArgs").type());
    }
}

TEST(CheckE2e, APackageFolderGivesNoPackageNameAsInTheLauncher) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    bundle.writeCfg("[Application]\napp.mainjar=$APPDIR/main.jar\n");
    makeDirs(bundle.appDir + "/.package");

    const ProcessResult checked = runCheck(bundle, {}, {}, "@ROOT", true);

    EXPECT_EQ(0, bundle.run({}).status);
    EXPECT_EQ("", checked.err);
    EXPECT_EQ(0, checked.status);
    const Json facts = Json::parse(checked.out);
    EXPECT_TRUE(facts.at("cfgCandidates").empty());
    EXPECT_EQ(bundle.appDir + "/X.cfg", facts.at("cfgFile").get<std::string>());
}

TEST(CheckE2e, ABundleNamedRelativeToAFolderOfMoreThan1024Bytes) {
    std::string deepFolder;
    for (int i = 0; i != 6; ++i) {
        deepFolder += (i == 0 ? "" : "/") + std::string(200, 'd');
    }
    LauncherBundle bundle(deepFolder);
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    bundle.writeCfg("[Application]\napp.mainjar=$APPDIR/main.jar\n");

    const ProcessResult checked =
        bundle.run({"--json", "X.app"}, {}, APPLAUNCHER_CHECK_PATH, "@ROOT/..");

    EXPECT_EQ("", checked.err);
    EXPECT_EQ(0, checked.status);
    EXPECT_EQ(bundle.appDir + "/X.cfg",
              Json::parse(checked.out).at("cfgFile").get<std::string>());
}

TEST(CheckE2e, JsonCarriesTheSameFacts) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    bundle.writePackage("Pkg\n");
    const std::string userCfg = bundle.sub("@DIR/home/Library/Application Support/Pkg/X.cfg");
    writeFile(userCfg,
              bundle.sub("[Application]\napp.mainjar=@APP/main.jar\n"
                         "[JavaOptions]\njava-options=-Xmx512m\r\n"));
    const EnvChanges path = {{"DYLD_LIBRARY_PATH", std::string("/opt/lib")}};

    const ProcessResult checked = runCheck(bundle, {"a\tb"}, path, "@ROOT/", true);
    const ProcessResult text = runCheck(bundle, {"a\tb"}, path);
    ASSERT_EQ(0, bundle.run({"a\tb"}, path).status);
    const std::vector<JliCall> calls = bundle.calls();
    ASSERT_EQ(1u, calls.size());

    EXPECT_EQ(2, checked.status);
    EXPECT_EQ("", checked.err);
    const Json facts = Json::parse(checked.out);
    Strings names;
    for (const auto& member : facts.items()) {
        names.push_back(member.key());
    }
    EXPECT_EQ((Strings{"bundleRoot", "appDir", "cfgCandidates", "cfgFile", "runtimeDir",
                       "runtimeLibrary", "environment", "jvmArgs", "infoPlist",
                       "bundleIdentifier", "bundleExecutable", "minimumSystemVersion",
                       "documentTypes", "urlTypes", "exportedTypes", "importedTypes",
                       "launcherBinary", "runtimeBinary", "jvmBinary", "signatures", "jarNatives", "warnings", "error",
                       "status"}),
              names);
    EXPECT_EQ(bundle.root, facts.at("bundleRoot").get<std::string>());
    EXPECT_EQ(bundle.appDir, facts.at("appDir").get<std::string>());
    ASSERT_EQ(1u, facts.at("cfgCandidates").size());
    EXPECT_EQ(userCfg, facts.at("cfgCandidates").at(0).at("path").get<std::string>());
    EXPECT_TRUE(facts.at("cfgCandidates").at(0).at("found").get<bool>());
    EXPECT_EQ(userCfg, facts.at("cfgFile").get<std::string>());
    EXPECT_EQ(bundle.root + "/Contents/runtime", facts.at("runtimeDir").get<std::string>());
    EXPECT_EQ(bundle.root + "/Contents/runtime/Contents/Home/lib/libjli.dylib",
              facts.at("runtimeLibrary").get<std::string>());
    ASSERT_EQ(1u, facts.at("environment").size());
    EXPECT_EQ("DYLD_LIBRARY_PATH", facts.at("environment").at(0).at("name").get<std::string>());
    EXPECT_EQ("/opt/lib:" + bundle.appDir,
        facts.at("environment").at(0).at("value").get<std::string>());
    EXPECT_EQ(JliString("/opt/lib:" + bundle.appDir),
              calls.front().env.at("DYLD_LIBRARY_PATH"));
    EXPECT_EQ(calls.front().args(), facts.at("jvmArgs").get<Strings>());
    ASSERT_EQ(1u, facts.at("warnings").size());
    const Json& warning = facts.at("warnings").at(0);
    EXPECT_EQ(userCfg, warning.at("file").get<std::string>());
    EXPECT_EQ(4, warning.at("line").get<long long>());
    EXPECT_EQ("carriage-return", warning.at("kind").get<std::string>());
    EXPECT_EQ("the line ends with a carriage return, which stays in its value (CRLF line "
              "ends)",
              warning.at("message").get<std::string>());
    EXPECT_EQ(Json::value_t::null, facts.at("error").type());
    EXPECT_EQ(2, facts.at("status").get<long long>());

    // The text shows the control bytes that the JSON carries.
    EXPECT_NE(std::string::npos, text.out.find(fact("JVM argument", "\"-Xmx512m\\r\"")));
    EXPECT_NE(std::string::npos, text.out.find(fact("JVM argument", "\"a\\tb\"")));
}

TEST(CheckE2e, JsonIsUnicodeWhateverBytesTheValuesHold) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    addAppFiles(bundle);
    // A stray byte, a cut sequence, an overlong one, then proper UTF-8.
    bundle.writeCfg(bundle.sub("[Application]\napp.mainjar=@APP/main.jar\n"
                               "[JavaOptions]\njava-options=-Da=\xff|\xc3|\xc0\xaf|\xc3\xa9\n"));

    const ProcessResult checked = runCheck(bundle, {}, {}, "@ROOT", true);

    EXPECT_EQ(0, checked.status) << checked.err;
    const Strings args = Json::parse(checked.out).at("jvmArgs").get<Strings>();
    ASSERT_EQ(5u, args.size());
    // Each stray byte comes back as the character of the same number.
    EXPECT_EQ("-Da=\xc3\xbf|\xc3\x83|\xc3\x80\xc2\xaf|\xc3\xa9", args[1]);
}

TEST(CheckE2e, FindsTheLauncherByTheBundleNameOrAsTheOnlyFile) {
    LauncherBundle bundle;
    bundle.linkRuntime(JLI_RECORDER_PATH);
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    testsupport::symlinkTo(bundle.root, bundle.dir / "Other Name.app");

    const ProcessResult single = runCheck(bundle, {}, {}, "@DIR/Other Name.app");
    EXPECT_EQ(0, single.status);
    EXPECT_NE(std::string::npos,
              single.out.find(bundle.sub(
                  fact("JVM argument", "\"@DIR/Other Name.app/Contents/MacOS/X\""))));

    writeFile(bundle.root + "/Contents/MacOS/helper", "");
    writeFile(bundle.root + "/Contents/MacOS/.hidden", "");
    const ProcessResult two = runCheck(bundle, {}, {}, "@DIR/Other Name.app");
    EXPECT_EQ(1, two.status);
    EXPECT_EQ("", two.out);
    EXPECT_EQ(bundle.sub("applauncher-check: No launcher in \"@DIR/Other "
                         "Name.app/Contents/MacOS\": neither \"Other Name\" nor a single "
                         "file\n"),
              two.err);
    EXPECT_EQ(0, runCheck(bundle, {}).status);
}

} // namespace
