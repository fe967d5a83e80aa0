// applauncher-bundle started as a process on application and runtime
// folders in temporary directories: the bundles it makes for the jar, class
// and module forms pass applauncher-check without a warning and hand the
// recording runtime exactly the command line the check shows; a bundle on
// the machine's JDK runs a real Java application; the copy keeps links and
// modes; bad input, a failure after the runtime's copy and an interrupt
// leave no bundle, no temporary folder, and an existing bundle unchanged.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "FileUtils.h"
#include "Json.h"
#include "MacosBuild.h"
#include "LauncherBundle.h"
#include "MachOWriter.h"
#include "Plist.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "tstrings.h"

using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::symlinkTo;
using testsupport::writeFile;

namespace {

typedef std::vector<std::string> Strings;

ProcessResult runTool(const Strings& args, const ProcessOptions& options = ProcessOptions()) {
    return testsupport::runProcess(APPLAUNCHER_BUNDLE_PATH, args, options);
}

void chmodOrThrow(const std::string& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("chmod(" + path + ") failed");
    }
}

// The sanitizer options of this process with `more` on top.
std::string asanOptions(const std::string& more) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + ":" + more;
}

// Each entry below `root` by its relative path: its kind, permission bits
// and content (a link's text).
typedef std::map<std::string, std::string> Snapshot;

void snap(const std::string& root, const std::string& rel, Snapshot& out) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("lstat(" + path + ") failed");
    }
    const std::string mode = tstrings::unsafe_format(" %04o ", st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        out[rel] = "link" + mode + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        out[rel] = "file" + mode + readFile(path);
    } else if (S_ISDIR(st.st_mode)) {
        out[rel] = "dir" + mode;
        DIR* d = opendir(path.c_str());
        if (!d) {
            throw std::runtime_error("opendir(" + path + ") failed");
        }
        Strings names;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
        for (const std::string& name : names) {
            snap(root, rel.empty() ? name : rel + "/" + name, out);
        }
    } else {
        out[rel] = "other" + mode;
    }
}

Snapshot snapshot(const std::string& root) {
    Snapshot out;
    snap(root, "", out);
    return out;
}

Strings entriesOf(const std::string& dir) {
    Strings names;
    for (const auto& entry : snapshot(dir)) {
        if (!entry.first.empty() && entry.first.find('/') == std::string::npos) {
            names.push_back(entry.first);
        }
    }
    return names;
}

// A runtime home whose launcher library is the recording runtime.
void recordingHome(const std::string& home) {
    symlinkTo(JLI_RECORDER_PATH, home + "/lib/libjli.dylib");
}

// The Info.plist the tool writes for the bundle X (no icon, version 1.0
// unless given).
Plist::Value expectedInfo(const std::string& identifier, const std::string& version,
                          const std::string& minimum, bool icon) {
    Plist::Value info = Plist::Value::dict();
    info.set("CFBundleDevelopmentRegion", Plist::Value::string("en"));
    info.set("CFBundleExecutable", Plist::Value::string("X"));
    info.set("CFBundleIdentifier", Plist::Value::string(identifier));
    info.set("CFBundleInfoDictionaryVersion", Plist::Value::string("6.0"));
    info.set("CFBundleName", Plist::Value::string("X"));
    info.set("CFBundlePackageType", Plist::Value::string("APPL"));
    info.set("CFBundleShortVersionString", Plist::Value::string(version));
    info.set("CFBundleVersion", Plist::Value::string(version));
    if (icon) {
        info.set("CFBundleIconFile", Plist::Value::string("icon.icns"));
    }
    info.set("LSMinimumSystemVersion", Plist::Value::string(minimum));
    info.set("NSHighResolutionCapable", Plist::Value::booleanValue(true));
    return info;
}

// The keys of a dictionary, each with its value, in key order.
std::map<std::string, Plist::Value> entriesByKey(const Plist::Value& dict) {
    return std::map<std::string, Plist::Value>(dict.entries.begin(), dict.entries.end());
}

const std::string icns = std::string("icns\0\0\0\x08", 8);
// A JAR that starts, as the check tool reads it.
const std::string aJar = testsupport::jarOf("app.Main", {"app.Main"});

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

// A fresh folder with an application in in/, a recording runtime home in
// rt/ and an empty destination out/.
struct Sources {
    TempDir dir{"bundle"};
    const std::string input = dir / "in";
    const std::string runtime = dir / "rt";
    const std::string dest = dir / "out";

    Sources() {
        writeFile(input + "/main.jar", aJar);
        recordingHome(runtime);
        makeDirs(dest);
    }

    // The jar form with the folders above; an option of `more` that is
    // there already takes the place of its value, and the options of
    // `drop` are left out.  "@DIR" in `more` is the temporary folder.
    Strings args(const Strings& more = Strings(), const Strings& drop = Strings()) const {
        Strings base = {"--name", "X", "--identifier", "com.example.x", "--main-jar",
                        "main.jar", "--input", input, "--runtime", runtime, "--dest", dest};
        for (const std::string& option : drop) {
            const Strings::iterator it = std::find(base.begin(), base.end(), option);
            base.erase(it, it + 2);
        }
        const Strings::size_type given = base.size();
        for (Strings::size_type i = 0; i < more.size(); ++i) {
            const std::string arg = tstrings::replace(more[i], "@DIR", dir.path());
            const Strings::iterator it = std::find(base.begin(), base.begin() + given, arg);
            const bool hasValue = i + 1 < more.size() && !tstrings::startsWith(more[i + 1], "--");
            if (it != base.begin() + given && hasValue) {
                *(it + 1) = tstrings::replace(more[++i], "@DIR", dir.path());
            } else {
                base.push_back(arg);
            }
        }
        return base;
    }
};

TEST(BundleE2e, CopiesKeepLinksAndPermissions) {
    Sources s;
    // A home as runtimes have them: relative links between their files,
    // executables, read-only folders and files.
    writeFile(s.runtime + "/bin/java", "elf");
    chmodOrThrow(s.runtime + "/bin/java", 0755);
    symlinkTo("../lib/libjli.dylib", s.runtime + "/bin/jli-link");
    symlinkTo("bin", s.runtime + "/commands");
    writeFile(s.runtime + "/conf/security/java.policy", "grant {};");
    chmodOrThrow(s.runtime + "/conf/security/java.policy", 0444);
    chmodOrThrow(s.runtime + "/conf/security", 0555);
    writeFile(s.runtime + "/lib/private.key", "secret");
    chmodOrThrow(s.runtime + "/lib/private.key", 0600);
    writeFile(s.input + "/lib/dep.jar", aJar);
    symlinkTo("dep.jar", s.input + "/lib/current.jar");
    symlinkTo("./../main.jar", s.input + "/lib/main.jar");
    writeFile(s.input + "/bin/tool", "#!/bin/sh\n");
    chmodOrThrow(s.input + "/bin/tool", 0750);
    const Snapshot runtime = snapshot(s.runtime);
    Snapshot input = snapshot(s.input);

    const ProcessResult made = runTool(s.args());
    ASSERT_EQ(0, made.status) << made.err;

    const std::string contents = s.dest + "/X.app/Contents";
    EXPECT_EQ(runtime, snapshot(contents + "/runtime/Contents/Home"));
    Snapshot app = snapshot(contents + "/app");
    EXPECT_EQ(1u, app.erase("X.cfg"));
    input[""] = app[""];   // the folder itself gets a new folder's permissions
    EXPECT_EQ(input, app);
    struct stat st;
    ASSERT_EQ(0, stat((contents + "/MacOS/X").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST(BundleE2e, SetIdBitsAreNotCarriedOver) {
    Sources s;
    writeFile(s.runtime + "/lib/jspawnhelper", "elf");
    chmodOrThrow(s.runtime + "/lib/jspawnhelper", 04755);

    ASSERT_EQ(0, runTool(s.args()).status);

    struct stat st;
    ASSERT_EQ(0, stat((s.dest + "/X.app/Contents/runtime/Contents/Home/lib/jspawnhelper").c_str(),
                      &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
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

// A bundle already at the destination: what the tool must leave alone.
// A wait for the tool that a FIFO it blocks on turns into a failed case,
// not a hung run.
ProcessOptions bounded() {
    ProcessOptions options;
    options.timeoutSeconds = 20;
    return options;
}

void makeFifo(const std::string& path) {
    makeDirs(path.substr(0, path.rfind('/')));
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo(" + path + ") failed");
    }
}

// Options that preload the fault injector (test/bundle_faults.c) with the
// variable `name` set to `value`.
ProcessOptions withFault(const std::string& name, const std::string& value = "1") {
    ProcessOptions options;
    options.set["LD_PRELOAD"] = BUNDLE_FAULTS_PATH;
    options.set[name] = value;
    // The preloaded library comes before the sanitizer's runtime.
    options.set["ASAN_OPTIONS"] = asanOptions("verify_asan_link_order=0");
    return options;
}

void existingBundle(const std::string& root) {
    writeFile(root + "/Contents/Info.plist", "old");
    writeFile(root + "/Contents/app/X.cfg", "[Application]\napp.mainjar=$APPDIR/old.jar\n");
    writeFile(root + "/Contents/app/old.jar", "old");
    symlinkTo("old.jar", root + "/Contents/app/current.jar");
}

TEST(BundleE2e, BadInputIsOneLineAndLeavesNothing) {
    const struct {
        const char* name;
        std::function<void(const Sources&)> setUp;
        Strings more;
        Strings drop;
        std::string error;   // the whole standard error; "@DIR" the temporary folder
    } cases[] = {
        {"missing main JAR", nullptr, {"--main-jar", "gone.jar"}, {},
         "--main-jar \"gone.jar\" is not a file in --input \"@DIR/in\""},
        {"missing main JAR outside the input", nullptr, {"--main-jar", "@DIR/gone.jar"}, {},
         "--main-jar \"@DIR/gone.jar\" is not a file"},
        {"a main JAR without Main-Class",
         [](const Sources& s) { writeFile(s.input + "/main.jar", testsupport::jarOf(std::nullopt)); },
         {}, {},
         "--main-jar \"main.jar\" has no Main-Class in its manifest: the JVM finds nothing to "
         "run (give --main-class and --class-path for a JAR without one)"},
        {"a main JAR from elsewhere without Main-Class",
         [](const Sources& s) { writeFile(s.dir / "dist/app.jar", testsupport::jarOf(std::nullopt)); },
         {"--main-jar", "@DIR/dist/app.jar"}, {},
         "--main-jar \"@DIR/dist/app.jar\" has no Main-Class in its manifest: the JVM finds "
         "nothing to run (give --main-class and --class-path for a JAR without one)"},
        {"a main JAR that is no JAR", [](const Sources& s) { writeFile(s.input + "/main.jar", "jar"); },
         {}, {},
         "--main-jar \"main.jar\" is not a JAR: no end of central directory: not a zip file, or a "
         "truncated one"},
        {"a main JAR whose manifest inflates without end",
         [](const Sources& s) {
             writeFile(s.input + "/main.jar",
                       testsupport::zipOf({{"META-INF/MANIFEST.MF",
                                            "Main-Class: " + std::string(17 << 20, ' ')}}));
         },
         {}, {},
         "--main-jar \"main.jar\": META-INF/MANIFEST.MF cannot be read: inflates past 16777216 "
         "bytes"},
        {"main JAR outside the input with the name of one in it",
         [](const Sources& s) { writeFile(s.dir / "dist/main.jar", "other"); },
         {"--main-jar", "@DIR/dist/main.jar"}, {},
         "--main-jar \"@DIR/dist/main.jar\" would replace \"main.jar\" of --input \"@DIR/in\""},
        {"a missing argument file", nullptr, {"@@DIR/gone.args"}, {},
         "argument file \"@DIR/gone.args\" cannot be read: No such file or directory"},
        {"a property list that sets a key of the tool's own",
         [](const Sources& s) {
             writeFile(s.dir / "own.plist", Plist::writeXml(Plist::Value::dict(
                                                {{"NSCameraUsageDescription",
                                                  Plist::Value::string("scans")},
                                                 {"CFBundleIdentifier",
                                                  Plist::Value::string("com.other")}})));
         },
         {"--info-plist", "@DIR/own.plist"}, {},
         "--info-plist \"@DIR/own.plist\" sets CFBundleIdentifier, which the tool writes from "
         "--identifier"},
        {"a property list that is none",
         [](const Sources& s) { writeFile(s.dir / "bad.plist", "<plist><dict><key>"); },
         {"--info-plist", "@DIR/bad.plist"}, {},
         "--info-plist \"@DIR/bad.plist\" is not a property list (XML or binary) holding a "
         "dictionary"},
        {"a property list whose arrays hold the one before twice",
         [](const Sources& s) { writeFile(s.dir / "dag.plist", testsupport::bplistSharedTwice(40)); },
         {"--info-plist", "@DIR/dag.plist"}, {},
         "--info-plist \"@DIR/dag.plist\" is not read: more than 20000 values once each use "
         "of a shared value is counted"},
        {"a property list that is a FIFO",
         [](const Sources& s) {
             if (mkfifo((s.dir / "fifo.plist").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo failed");
             }
         },
         {"--info-plist", "@DIR/fifo.plist"}, {},
         "--info-plist \"@DIR/fifo.plist\" is not a regular file"},
        {"a document icon that is no .icns file",
         [](const Sources& s) { writeFile(s.dir / "doc.icns", "png"); },
         {"--file-association", "ext=x,icon=@DIR/doc.icns"}, {},
         "--file-association icon \"@DIR/doc.icns\" is not an .icns file"},
        {"two icons of one file name",
         [](const Sources& s) {
             writeFile(s.dir / "a/x.icns", icns);
             writeFile(s.dir / "b/x.icns", icns);
         },
         {"--icon", "@DIR/a/x.icns", "--file-association", "ext=x,icon=@DIR/b/x.icns"}, {},
         "--file-association icon \"@DIR/b/x.icns\" has the file name of another icon, "
         "\"@DIR/a/x.icns\""},
        {"a Linux runtime",
         [](const Sources& s) { writeFile(s.dir / "linux/lib/libjli.so", "elf"); },
         {"--runtime", "@DIR/linux"}, {},
         "--runtime \"@DIR/linux\" is not a macOS Java runtime: it has no lib/libjli.dylib "
         "or lib/jli/libjli.dylib, nor Contents/Home with one"},
        {"a runtime library of another kind than the launcher",
         [](const Sources& s) {
             writeFile(s.dir / "mac/lib/libjli.dylib",
                       testsupport::machOThin(testsupport::MachOSlice().type(
                           macho::fileType::dylib)));
         },
         {"--runtime", "@DIR/mac"}, {},
         "--runtime: \"@DIR/mac/lib/libjli.dylib\" is a Mach-O file, and the launcher an ELF "
         "executable: it cannot load that library"},
        {"line feed in a JVM option", nullptr, {"--java-option", "-Xmx1g\n-Xmx2g"}, {},
         "--java-option holds a line feed, which the launcher's configuration file cannot "
         "carry"},
        {"slash in the name", nullptr, {"--name", "a/X"}, {},
         "--name \"a/X\" holds a slash: it names one folder and one file"},
        {"backslash in the name", nullptr, {"--name", "Foo\\Bar"}, {},
         "--name \"Foo\\Bar\" holds a backslash, which the launcher takes for a folder "
         "separator"},
        {"--icon a FIFO", [](const Sources& s) { makeFifo(s.dir / "icon.icns"); },
         {"--icon", "@DIR/icon.icns"}, {}, "--icon \"@DIR/icon.icns\" is not a file"},
        {"--file-association icon a FIFO", [](const Sources& s) { makeFifo(s.dir / "doc.icns"); },
         {"--file-association", "ext=x,icon=@DIR/doc.icns"}, {},
         "--file-association icon \"@DIR/doc.icns\" is not a file"},
        {"--entitlements a FIFO", [](const Sources& s) { makeFifo(s.dir / "e.plist"); },
         {"--sign", "-", "--entitlements", "@DIR/e.plist"}, {},
         "--entitlements \"@DIR/e.plist\" is not a regular file"},
        {"--launcher a FIFO", [](const Sources& s) { makeFifo(s.dir / "launcher"); },
         {"--launcher", "@DIR/launcher"}, {}, "--launcher \"@DIR/launcher\" is not a file"},
        {"--splash a FIFO", [](const Sources& s) { makeFifo(s.input + "/splash.png"); },
         {"--splash", "splash.png"}, {},
         "--splash \"splash.png\" is not a file in --input \"@DIR/in\""},
        {"--main-jar a FIFO", [](const Sources& s) { makeFifo(s.input + "/fifo.jar"); },
         {"--main-jar", "fifo.jar"}, {},
         "--main-jar \"fifo.jar\" is not a file in --input \"@DIR/in\""},
        {"the --runtime library a FIFO",
         [](const Sources& s) { makeFifo(s.dir / "rtf/lib/libjli.dylib"); },
         {"--runtime", "@DIR/rtf"}, {}, "--runtime \"@DIR/rtf/lib/libjli.dylib\" is not a file"},
        {"a runtime link that climbs out of the runtime",
         [](const Sources& s) {
             symlinkTo("../../rt/lib/libjli.dylib", s.dir / "rt3/lib/libjli.dylib");
         },
         {"--runtime", "@DIR/rt3"}, {},
         "--runtime \"@DIR/rt3\" holds the symbolic link \"@DIR/rt3/lib/libjli.dylib\" to "
         "\"../../rt/lib/libjli.dylib\", outside the folder: it would dangle in the bundle"},
        {"an input link that climbs out of the input, found after the runtime's copy",
         [](const Sources& s) {
             writeFile(s.dir / "outside.jar", aJar);
             symlinkTo("lib/../../outside.jar", s.input + "/current.jar");
         },
         {}, {},
         "--input \"@DIR/in\" holds the symbolic link \"@DIR/in/current.jar\" to "
         "\"lib/../../outside.jar\", outside the folder: it would dangle in the bundle"},
        {"destination under a file",
         [](const Sources& s) { writeFile(s.dir / "file", ""); },
         {"--dest", "@DIR/file/out"}, {}, "--dest \"@DIR/file/out\" is not a folder"},
        {"destination inside the input", nullptr, {"--dest", "@DIR/in"}, {},
         "--dest \"@DIR/in\" is inside --input \"@DIR/in\", which would copy the bundle "
         "into itself"},
        {"a FIFO in the input, found after the runtime's copy",
         [](const Sources& s) {
             writeFile(s.runtime + "/lib/modules", std::string(1 << 20, 'm'));
             if (mkfifo((s.input + "/fifo").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo failed");
             }
         },
         {}, {},
         "\"@DIR/in/fifo\" is neither a file, a folder nor a symbolic link: a bundle cannot "
         "carry it"},
    };
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over a bundle" : ""));
            Sources s;
            if (c.setUp) {
                c.setUp(s);
            }
            Strings more = c.more;
            if (existing) {
                existingBundle(s.dest + "/X.app");
                more.push_back("--force");
            }
            // Everything in the temporary folder: the sources, the
            // destination and what is in it.
            const Snapshot before = snapshot(s.dir.path());

            const ProcessResult made = runTool(s.args(more, c.drop), bounded());

            EXPECT_EQ(1, made.status);
            EXPECT_EQ("applauncher-bundle: " +
                          tstrings::replace(c.error, "@DIR", s.dir.path()) + "\n",
                      made.err);
            EXPECT_EQ("", made.out);
            EXPECT_EQ(before, snapshot(s.dir.path()));
        }
    }
}

// A manifest Class-Path that leads out of the bundle is a warning of the
// bundle maker, and the check's in the same words.
TEST(BundleE2e, ClassPathOutOfTheBundleIsAWarning) {
    const std::string manifest =
        "Main-Class: app.Main\nClass-Path: /usr/share/java/a.jar lib/b.jar ../../c.jar\n"
        "  ../../../d.jar\n";
    const struct {
        const char* name;
        Strings more;
        Strings drop;
        const char* jar;   // in --input
        std::string option;
        std::string check; // the check's name of the JAR and its line
        Strings outside;
    } cases[] = {
        {"the main JAR", {}, {}, "main.jar", "--main-jar \"main.jar\"",
         "@APP/X.cfg:3: warning: main JAR \"@APP/main.jar\"",
         {"\"/usr/share/java/a.jar\"", "\"../../../d.jar\""}},
        // From Contents/app/lib, ../../../d.jar is X.app/d.jar.
        {"a class-path JAR",
         {"--main-class", "app.Main", "--class-path", "lib/dep.jar"}, {"--main-jar"},
         "lib/dep.jar", "--class-path \"lib/dep.jar\"",
         "@APP/X.cfg:4: warning: class-path entry \"@APP/lib/dep.jar\"",
         {"\"/usr/share/java/a.jar\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sources s;
        writeFile(s.input + "/" + c.jar,
                  testsupport::zipOf({{"META-INF/MANIFEST.MF", manifest},
                                      {"app/Main.class", "\xca\xfe\xba\xbe"}}));

        const ProcessResult made = runTool(s.args(c.more, c.drop));

        ASSERT_EQ(0, made.status) << made.err;
        std::string warnings;
        for (const std::string& entry : c.outside) {
            warnings += "applauncher-bundle: warning: " + c.option + " names " + entry +
                        " in its manifest's Class-Path, outside the bundle\n";
        }
        EXPECT_EQ(warnings, made.err);
        const std::string app = s.dest + "/X.app/Contents/app";
        const ProcessResult checked =
            testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {s.dest + "/X.app"});
        Strings found;
        for (const std::string& line : testsupport::lines(checked.out)) {
            if (line.find(" warning: ") != std::string::npos) {
                found.push_back(line);
            }
        }
        Strings expected;
        for (const std::string& entry : c.outside) {
            expected.push_back(tstrings::replace(c.check, "@APP", app) + " names " + entry +
                               " in its manifest's Class-Path, outside the bundle");
        }
        EXPECT_EQ(expected, found);
    }
}

TEST(BundleE2e, ExistingBundleNeedsForce) {
    Sources s;
    existingBundle(s.dest + "/X.app");
    const Snapshot before = snapshot(s.dest);

    const ProcessResult refused = runTool(s.args());
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-bundle: \"" + s.dest + "/X.app\" exists: give --force to replace it\n",
              refused.err);
    EXPECT_EQ(before, snapshot(s.dest));

    const ProcessResult forced = runTool(s.args({"--force"}));
    EXPECT_EQ(0, forced.status) << forced.err;
    EXPECT_EQ(Strings({"X.app"}), entriesOf(s.dest));
    EXPECT_EQ(aJar, readFile(s.dest + "/X.app/Contents/app/main.jar"));
    EXPECT_EQ(Strings({"X.cfg", "main.jar"}), entriesOf(s.dest + "/X.app/Contents/app"));
}

// `text` with the process id in staging names (".X.app.<pid>.") as "@PID".
std::string withoutPid(std::string text) {
    for (std::string::size_type at = text.find(".app."); at != std::string::npos;
         at = text.find(".app.", at + 1)) {
        const std::string::size_type start = at + 5;
        const std::string::size_type end = text.find_first_not_of("0123456789", start);
        if (end != std::string::npos && end > start && text[end] == '.') {
            text.replace(start, end - start, "@PID");
        }
    }
    return text;
}

// True when other users can get through every folder above `path`.
bool reachableByOthers(const std::string& path) {
    for (std::string parent = path.substr(0, path.rfind('/')); !parent.empty();
         parent = parent.substr(0, parent.rfind('/'))) {
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            return false;
        }
    }
    return true;
}

void copyExecutable(const std::string& from, const std::string& to) {
    writeFile(to, readFile(from));
    chmodOrThrow(to, 0755);
}

// The tool run by a user without root's rights, since root writes into
// any folder.  As root it runs as nobody (setpriv), from copies of the
// tool, its launcher and the recording runtime in the sources' temporary
// folder: the build folder may be out of nobody's reach (CI clones into a
// folder of mode 0700).  Set up before the sources' snapshot is taken.
class WithoutRoot {
public:
    explicit WithoutRoot(const Sources& s) {
        if (geteuid() != 0) {
            return;
        }
        setpriv = testsupport::findOnPath("setpriv");
        if (setpriv.empty()) {
            throw std::runtime_error("setpriv is needed to run the tool as nobody");
        }
        if (!reachableByOthers(s.dir.path())) {
            throw std::runtime_error("nobody cannot reach " + s.dir.path() +
                                     ": give TMPDIR a folder open to others");
        }
        chmodOrThrow(s.dir.path(), 0755);
        tool = s.dir / "tools/applauncher-bundle";
        copyExecutable(APPLAUNCHER_BUNDLE_PATH, tool);
        copyExecutable(APPLAUNCHER_PATH, s.dir / "tools/applauncher");
        const std::string library = s.runtime + "/lib/libjli.dylib";
        if (unlink(library.c_str()) != 0) {
            throw std::runtime_error("unlink(" + library + ") failed");
        }
        copyExecutable(JLI_RECORDER_PATH, library);
    }

    ProcessResult run(const Strings& args) const {
        if (tool.empty()) {
            return runTool(args);
        }
        Strings command = {"--reuid=65534", "--regid=65534", "--clear-groups", tool};
        command.insert(command.end(), args.begin(), args.end());
        return testsupport::runProcess(setpriv, command);
    }

private:
    std::string setpriv;
    std::string tool;   // empty: this process is not root, the tool runs as it
};

TEST(BundleE2e, UnwritableDestinationLeavesNothing) {
    Sources s;
    const WithoutRoot user(s);
    chmodOrThrow(s.dest, 0555);
    const Snapshot before = snapshot(s.dir.path());

    const ProcessResult made = user.run(s.args());

    EXPECT_EQ(1, made.status);
    EXPECT_EQ("applauncher-bundle: mkdtemp(" + s.dest +
                  "/.X.app.@PID.XXXXXX) failed. Error: Permission denied\n",
              withoutPid(made.err));
    EXPECT_EQ(before, snapshot(s.dir.path()));
}

// Build outputs and read-only volumes give read-only folders: the tool
// writes its own files into Contents/app all the same.
TEST(BundleE2e, ReadOnlyInputMakesABundle) {
    Sources s;
    const WithoutRoot user(s);
    writeFile(s.input + "/lib/dep.jar", aJar);
    chmodOrThrow(s.input + "/lib", 0555);
    chmodOrThrow(s.input, 0555);
    chmodOrThrow(s.dest, 0777);

    const ProcessResult made = user.run(s.args({"--package", "Pkg"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string app = s.dest + "/X.app/Contents/app";
    EXPECT_EQ(Strings({".package", "X.cfg", "lib", "main.jar"}), entriesOf(app));
    // Contents/app is the tool's own folder; what is in it keeps its modes.
    const mode_t mask = umask(0);
    umask(mask);
    const Snapshot copied = snapshot(app);
    EXPECT_EQ(tstrings::unsafe_format("dir %04o ", 0777 & ~mask), copied.at(""));
    EXPECT_EQ("dir 0555 ", copied.at("lib"));
}

TEST(BundleE2e, InterruptRemovesWhatWasMade) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        Sources s;
        existingBundle(s.dest + "/X.app");
        const Snapshot before = snapshot(s.dir.path());

        // At the runtime's first link, copied after the staging folder is made.
        const ProcessResult made = runTool(
            s.args({"--force"}), withFault("BUNDLE_INTERRUPT_SIGNAL", std::to_string(signal)));

        EXPECT_EQ(128 + signal, made.status);
        EXPECT_EQ("applauncher-bundle: interrupted\n", made.err);
        EXPECT_EQ(before, snapshot(s.dir.path()));
    }
}

// Past the limit a write fails with EFBIG (SIGXFSZ is ignored) and the run
// ends as after any failed write.
TEST(BundleE2e, FileSizeLimitIsAFailedWriteThatLeavesNothing) {
    Sources s;
    writeFile(s.runtime + "/lib/modules", std::string(1 << 20, 'm'));
    existingBundle(s.dest + "/X.app");
    const Snapshot before = snapshot(s.dir.path());
    Strings command = {"-c", "ulimit -f 200 && exec \"$0\" \"$@\"", APPLAUNCHER_BUNDLE_PATH};
    const Strings args = s.args({"--force"});
    command.insert(command.end(), args.begin(), args.end());

    const ProcessResult made = testsupport::runProcess("/bin/sh", command);

    EXPECT_EQ(1, made.status);
    const std::string tail = "/Contents/runtime/Contents/Home/lib/modules) failed. Error: " +
                             std::string(strerror(EFBIG)) + "\n";
    EXPECT_TRUE(tstrings::startsWith(withoutPid(made.err),
                                     "applauncher-bundle: write(" + s.dest + "/.X.app.@PID.") &&
                tstrings::endsWith(made.err, tail))
        << made.err;
    EXPECT_EQ(before, snapshot(s.dir.path()));
}

// A kill gives no time to clean up: the next run of the same bundle removes
// the staging folder left behind, and says so.  Killed right after the
// exchange, the new bundle is in place and the staging name holds the old.
TEST(BundleE2e, NextRunRemovesWhatAKilledRunLeft) {
    const struct {
        const char* name;
        ProcessOptions kill;
        std::string bundleJar;   // Contents/app/main.jar or old.jar after the kill
    } cases[] = {
        {"killed mid-copy", withFault("BUNDLE_INTERRUPT_SIGNAL", std::to_string(SIGKILL)),
         "old.jar"},
        {"killed right after the exchange", withFault("BUNDLE_KILL_AFTER_RENAME"), "main.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sources s;
        existingBundle(s.dest + "/X.app");

        const ProcessResult killed = runTool(s.args({"--force"}), c.kill);
        ASSERT_EQ(128 + SIGKILL, killed.status);
        EXPECT_TRUE(FileUtils::isFileExists(s.dest + "/X.app/Contents/app/" + c.bundleJar));
        const Strings left = entriesOf(s.dest);
        ASSERT_EQ(2u, left.size());
        const std::string stale = left[0];
        EXPECT_EQ(".X.app.@PID.", withoutPid(stale).substr(0, 12));
        const std::string pid = stale.substr(7, stale.rfind('.') - 7);
        // What the later run must leave: a live maker's folder, another
        // bundle's, a fallback's folder of the replaced bundle.
        const std::string live = ".X.app." + std::to_string(getpid()) + ".abcdef";
        const Strings others = {live, ".Y.app." + pid + ".abcdef", ".X.app.old.abcdef"};
        for (const std::string& other : others) {
            writeFile(s.dest + "/" + other + "/kept", "");
        }

        const ProcessResult next = runTool(s.args({"--force"}));

        EXPECT_EQ(0, next.status);
        EXPECT_EQ("applauncher-bundle: removed \"" + s.dest + "/" + stale +
                      "\", left unfinished by an earlier run (process " + pid +
                      ") that is gone\n",
                  next.err);
        Strings expected = others;
        expected.push_back("X.app");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, entriesOf(s.dest));
    }
}

// --force takes only what looks like a bundle; with or without the
// system's exchange, the old bundle goes and nothing else is left.
TEST(BundleE2e, ForceReplacesOnlyWhatLooksLikeABundle) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> existing;
        std::string error;   // empty: replaced; "@X" the bundle's path
    } cases[] = {
        {"a folder of documents",
         [](const std::string& x) { writeFile(x + "/docs/thesis.txt", "years of work"); },
         "\"@X\" is a folder but no bundle (it has neither Contents/Info.plist nor "
         "Contents/MacOS): --force replaces only a bundle"},
        {"a folder with an empty Contents",
         [](const std::string& x) { makeDirs(x + "/Contents"); },
         "\"@X\" is a folder but no bundle (it has neither Contents/Info.plist nor "
         "Contents/MacOS): --force replaces only a bundle"},
        {"a file", [](const std::string& x) { writeFile(x, "file"); },
         "\"@X\" exists and is not a folder: --force replaces only a bundle"},
        {"a link to a bundle",
         [](const std::string& x) {
             existingBundle(x + ".real");
             symlinkTo(x + ".real", x);
         },
         "\"@X\" exists and is not a folder: --force replaces only a bundle"},
        {"a bundle with Info.plist", [](const std::string& x) { existingBundle(x); }, ""},
        {"a bundle with Contents/MacOS alone",
         [](const std::string& x) { writeFile(x + "/Contents/MacOS/X", "old"); }, ""},
    };
    for (const auto& c : cases) {
        for (const bool exchange : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (exchange ? "" : ", without an exchange"));
            Sources s;
            const std::string x = s.dest + "/X.app";
            c.existing(x);
            const Snapshot before = snapshot(s.dir.path());

            const ProcessResult made =
                runTool(s.args({"--force"}),
                        exchange ? ProcessOptions() : withFault("BUNDLE_NO_EXCHANGE"));

            if (!c.error.empty()) {
                EXPECT_EQ(1, made.status);
                EXPECT_EQ("applauncher-bundle: " + tstrings::replace(c.error, "@X", x) + "\n",
                          made.err);
                EXPECT_EQ(before, snapshot(s.dir.path()));
                continue;
            }
            EXPECT_EQ(0, made.status) << made.err;
            EXPECT_EQ("", made.err);
            EXPECT_EQ(Strings({"X.app"}), entriesOf(s.dest));
            EXPECT_EQ(Strings({"Info.plist", "MacOS", "PkgInfo", "app", "runtime"}),
                      entriesOf(x + "/Contents"));
            EXPECT_EQ(aJar, readFile(x + "/Contents/app/main.jar"));
        }
    }
}

// Something that writes to a source file while it is copied would leave a
// torn copy in the bundle.
TEST(BundleE2e, ASourceFileThatChangesWhileCopiedIsRefused) {
    for (const char* change : {"truncate", "grow", "touch"}) {
        SCOPED_TRACE(change);
        Sources s;
        const std::string jar = s.input + "/big.jar";
        writeFile(jar, std::string(3 << 20, 'j'));
        existingBundle(s.dest + "/X.app");
        const Snapshot before = snapshot(s.dest);
        ProcessOptions options = withFault("BUNDLE_CHANGE", change);
        options.set["BUNDLE_CHANGE_FILE"] = jar;

        const ProcessResult made = runTool(s.args({"--force"}), options);

        EXPECT_EQ(1, made.status);
        EXPECT_EQ("applauncher-bundle: \"" + jar +
                      "\" changed while it was copied: the copy would be torn\n",
                  made.err);
        EXPECT_EQ(before, snapshot(s.dest));
    }
}

// A bind mount (on a Mac, a firmlink) gives the input a second path; the
// destination is found inside it all the same.
TEST(BundleE2e, DestinationInsideTheInputThroughABindMountIsRefused) {
    Sources s;
    const std::string view = s.dir / "view";
    makeDirs(view);
    makeDirs(s.input + "/out");
    const Strings mountThenRun = {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                  "mount --bind \"$0\" \"$1\" && shift && exec \"$@\""};
    const std::string unshare = testsupport::findOnPath("unshare");
    Strings probe = mountThenRun;
    probe.insert(probe.end(), {s.input, view, "true"});
    if (unshare.empty() || testsupport::runProcess(unshare, probe).status != 0) {
        GTEST_SKIP() << "no bind mount here (needs unshare and the right to mount)";
    }
    const Snapshot before = snapshot(s.input);
    Strings command = mountThenRun;
    command.insert(command.end(), {s.input, view, APPLAUNCHER_BUNDLE_PATH});
    const Strings args = s.args({"--dest", view + "/out"});
    command.insert(command.end(), args.begin(), args.end());

    const ProcessResult made = testsupport::runProcess(unshare, command);

    EXPECT_EQ(1, made.status);
    EXPECT_EQ("applauncher-bundle: --dest \"" + view + "/out\" is inside --input \"" +
                  s.input + "\", which would copy the bundle into itself\n",
              made.err);
    EXPECT_EQ(before, snapshot(s.input));
}

// The longest name whose NAME.app fits in a file name (255 bytes), in
// two-byte characters so that a cut staging name must keep them whole.
TEST(BundleE2e, LongestNameMakesAndReplacesItsBundle) {
    std::string name = "x";
    while (name.size() + 2 <= 251) {
        name += "\xc3\xa9";
    }
    ASSERT_EQ(251u, name.size());
    Sources s;
    const struct {
        const char* name;
        Strings more;
        ProcessOptions options;
    } runs[] = {
        {"made", {}, ProcessOptions()},
        {"replaced", {"--force"}, ProcessOptions()},
        {"replaced without an exchange", {"--force"}, withFault("BUNDLE_NO_EXCHANGE")},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        Strings more = {"--name", name};
        more.insert(more.end(), run.more.begin(), run.more.end());

        const ProcessResult made = runTool(s.args(more), run.options);

        EXPECT_EQ(0, made.status) << made.err;
        EXPECT_EQ(Strings({name + ".app"}), entriesOf(s.dest));
    }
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

Plist::Value strings(const Strings& values) {
    Plist::Value array = Plist::Value::array();
    for (const std::string& value : values) {
        array.items.push_back(Plist::Value::string(value));
    }
    return array;
}

Plist::Value dict(std::vector<std::pair<std::string, Plist::Value>> entries) {
    return Plist::Value::dict(std::move(entries));
}

Plist::Value text(const std::string& value) { return Plist::Value::string(value); }

// What macOS reads from Info.plist for the documents and links it hands to
// the application, and what it shows.
TEST(BundleE2e, InfoPlistEntriesAreWrittenAsMacOSReadsThem) {
    Sources s;
    writeFile(s.dir / "icons/doc.icns", icns);
    writeFile(s.dir / "icon.icns", icns);
    // A user's additions, and one key of the tool's that it replaces.
    writeFile(s.dir / "extra.plist",
              Plist::writeXml(dict({{"NSMicrophoneUsageDescription", text("records notes")},
                                    {"NSHighResolutionCapable", Plist::Value::booleanValue(false)},
                                    {"CFBundleName", text("Long Name")}})));

    const ProcessResult made = runTool(s.args(
        {"--app-version", "5.5", "--build-version", "5.5.0-beta", "--icon", "@DIR/icon.icns",
         "--display-name", "X Editor", "--copyright", "\xc2\xa9 2026 Example",
         "--category", "public.app-category.productivity",
         "--file-association",
         "ext=xed,ext=XED2,mime=application/x-xed,description=X document\\, edited,role=Editor,"
         "icon=@DIR/icons/doc.icns",
         "--file-association", "ext=md,mime=text/markdown,type=net.daringfireball.markdown",
         "--file-association", "type=public.plain-text",
         "--url-scheme", "x-editor", "--url-scheme", "xed",
         "--environment", "PATH=/opt/x/bin:/usr/bin:/bin", "--environment", "LANG=en_US.UTF-8",
         "--info-plist", "@DIR/extra.plist"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string contents = s.dest + "/X.app/Contents";
    const std::optional<Plist::Value> info = Plist::parse(readFile(contents + "/Info.plist"));
    ASSERT_TRUE(info);
    Plist::Value expected = expectedInfo("com.example.x", "5.5", "11.0", true);
    expected.set("CFBundleVersion", text("5.5.0-beta"));
    expected.set("CFBundleDisplayName", text("X Editor"));
    expected.set("NSHumanReadableCopyright", text("\xc2\xa9 2026 Example"));
    expected.set("LSApplicationCategoryType", text("public.app-category.productivity"));
    expected.set("LSEnvironment", dict({{"PATH", text("/opt/x/bin:/usr/bin:/bin")},
                                        {"LANG", text("en_US.UTF-8")}}));
    expected.set("CFBundleURLTypes",
                 Plist::Value::array({dict({{"CFBundleURLName", text("com.example.x")},
                                            {"CFBundleURLSchemes", strings({"x-editor", "xed"})}})}));
    expected.set("CFBundleDocumentTypes",
                 Plist::Value::array({
                     dict({{"CFBundleTypeName", text("X document, edited")},
                           {"CFBundleTypeRole", text("Editor")},
                           {"LSHandlerRank", text("Owner")},
                           {"LSItemContentTypes", strings({"com.example.x.xed"})},
                           {"CFBundleTypeIconFile", text("doc.icns")}}),
                     dict({{"CFBundleTypeName", text("md document")},
                           {"CFBundleTypeRole", text("Viewer")},
                           {"LSHandlerRank", text("Default")},
                           {"LSItemContentTypes", strings({"net.daringfireball.markdown"})}}),
                     dict({{"CFBundleTypeName", text("public.plain-text")},
                           {"CFBundleTypeRole", text("Viewer")},
                           {"LSHandlerRank", text("Default")},
                           {"LSItemContentTypes", strings({"public.plain-text"})}}),
                 }));
    const Plist::Value conforms = strings({"public.data", "public.content"});
    expected.set("UTExportedTypeDeclarations",
                 Plist::Value::array({dict(
                     {{"UTTypeIdentifier", text("com.example.x.xed")},
                      {"UTTypeDescription", text("X document, edited")},
                      {"UTTypeConformsTo", conforms},
                      {"UTTypeTagSpecification",
                       dict({{"public.filename-extension", strings({"xed", "XED2"})},
                             {"public.mime-type", strings({"application/x-xed"})}})},
                      {"UTTypeIconFile", text("doc.icns")}})}));
    expected.set("UTImportedTypeDeclarations",
                 Plist::Value::array({dict(
                     {{"UTTypeIdentifier", text("net.daringfireball.markdown")},
                      {"UTTypeDescription", text("md document")},
                      {"UTTypeConformsTo", conforms},
                      {"UTTypeTagSpecification",
                       dict({{"public.filename-extension", strings({"md"})},
                             {"public.mime-type", strings({"text/markdown"})}})}})}));
    expected.set("NSMicrophoneUsageDescription", text("records notes"));
    expected.set("NSHighResolutionCapable", Plist::Value::booleanValue(false));
    expected.set("CFBundleName", text("Long Name"));
    const std::map<std::string, Plist::Value> got = entriesByKey(*info);
    for (const auto& entry : entriesByKey(expected)) {
        EXPECT_EQ(Plist::writeXml(entry.second),
                  got.count(entry.first) ? Plist::writeXml(got.at(entry.first)) : "(missing)")
            << entry.first;
    }
    EXPECT_EQ(entriesByKey(expected), got);
    EXPECT_EQ(Strings({"doc.icns", "icon.icns"}), entriesOf(contents + "/Resources"));
    EXPECT_EQ(icns, readFile(contents + "/Resources/doc.icns"));

    // The check tool reads them back.
    const Json facts = Json::parse(
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", s.dest + "/X.app"}).out);
    Strings documentTypes;
    for (const Json& type : facts.at("documentTypes")) {
        documentTypes.push_back(type.at("LSItemContentTypes").get<Strings>().at(0));
    }
    EXPECT_EQ(Strings({"com.example.x.xed", "net.daringfireball.markdown", "public.plain-text"}),
              documentTypes);
    EXPECT_EQ(Strings({"x-editor", "xed"}),
              facts.at("urlTypes").at(0).at("CFBundleURLSchemes").get<Strings>());
    EXPECT_EQ("com.example.x.xed",
        facts.at("exportedTypes").at(0).at("UTTypeIdentifier").get<std::string>());
    EXPECT_EQ("net.daringfireball.markdown",
              facts.at("importedTypes").at(0).at("UTTypeIdentifier").get<std::string>());
}

// A main JAR built elsewhere joins the input, and a link that leads out of
// its folder is copied as what it names when asked.
TEST(BundleE2e, MainJarFromElsewhereAndLinksCopiedAsTheirTargets) {
    Sources s;
    writeFile(s.dir / "target/app.jar", aJar);
    writeFile(s.dir / "shared/dep.jar", "dep");
    writeFile(s.dir / "shared/plugins/p.jar", "plugin");
    symlinkTo("plugins", s.dir / "shared/current");
    symlinkTo("../../shared/dep.jar", s.input + "/lib/dep.jar");
    symlinkTo("../shared/current", s.input + "/plugins");
    symlinkTo("../../shared/gone.jar", s.dir / "dangling/lib/gone.jar");

    const ProcessResult refused = runTool(s.args({"--main-jar", "@DIR/target/app.jar"}));
    EXPECT_EQ(1, refused.status);
    const ProcessResult made =
        runTool(s.args({"--main-jar", "@DIR/target/app.jar", "--copy-links"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string app = s.dest + "/X.app/Contents/app";
    Snapshot copied = snapshot(app);
    copied.erase("");
    const mode_t mask = umask(0);
    umask(mask);
    const std::string dir = tstrings::unsafe_format("dir %04o ", 0777 & ~mask);
    const std::string file = tstrings::unsafe_format("file %04o ", 0666 & ~mask);
    EXPECT_EQ(Snapshot({{"X.cfg", copied["X.cfg"]},
                        {"app.jar", file + aJar},
                        {"main.jar", file + aJar},
                        {"lib", dir},
                        {"lib/dep.jar", file + "dep"},
                        {"plugins", dir},
                        {"plugins/p.jar", file + "plugin"}}),
              copied);
    EXPECT_NE(std::string::npos, copied["X.cfg"].find("\napp.mainjar=$APPDIR/app.jar\n"))
        << copied["X.cfg"];

    // Links that lead back to a folder being copied: a loop.
    symlinkTo("../loop-b", s.dir / "loop-a/b");
    symlinkTo("../loop-a", s.dir / "loop-b/a");
    symlinkTo("..", s.dir / "loop-up/up");
    const struct {
        const char* input;
        const char* root;   // the folder being copied when the loop shows
        const char* link;
        const char* target;
    } loops[] = {{"loop-a", "loop-b", "loop-b/a", "../loop-a"},
                 {"loop-up", "loop-up", "loop-up/up", ".."}};
    for (const auto& loop : loops) {
        const ProcessResult refused = runTool(s.args(
            {"--input", s.dir / loop.input, "--main-jar", "@DIR/target/app.jar", "--copy-links",
             "--name", "Z"}));
        EXPECT_EQ(1, refused.status);
        EXPECT_EQ("applauncher-bundle: --input \"" + s.dir / loop.root + "\" holds the symbolic link \"" + s.dir / loop.link + "\" to \"" +
                      loop.target + "\", which leads back to a folder being copied: a loop\n",
                  refused.err);
    }
    EXPECT_EQ(Strings({"X.app"}), entriesOf(s.dest));

    const ProcessResult dangling = runTool(s.args(
        {"--input", "@DIR/dangling", "--main-jar", "@DIR/target/app.jar", "--copy-links",
         "--name", "Y"}));
    EXPECT_EQ(1, dangling.status);
    EXPECT_EQ("applauncher-bundle: --input \"" + s.dir / "dangling" +
                  "\" holds the symbolic link \"" + s.dir / "dangling/lib/gone.jar" +
                  "\" to \"../../shared/gone.jar\", whose target cannot be copied: No such "
                  "file or directory\n",
              dangling.err);
}

// The trial of a real application's shape: a main class and 44 class-path
// entries kept in an argument file, which names one more.
TEST(BundleE2e, ArgumentFilesHoldTheCommandLine) {
    Sources s;
    std::string classPath = "# the application's JARs\n";
    Strings expected;
    for (int i = 0; i != 44; ++i) {
        const std::string jar = "lib/dep " + std::to_string(i) + ".jar";
        writeFile(s.input + "/" + jar, "jar");
        classPath += "--class-path \"" + jar + "\"\n";
        expected.push_back("$APPDIR/" + jar);
    }
    writeFile(s.dir / "cp.args", classPath);
    writeFile(s.dir / "app.args",
              "--name 'My App'   # the bundle's name\n"
              "--identifier com.example.my-app\n"
              "--main-class org.example.Main\n"
              "--java-option \"-Dtitle=Two words\"\n"
              "\"@" + s.dir / "cp.args" + "\"\n");

    const ProcessResult made =
        runTool(s.args({"@" + s.dir / "app.args"}, {"--name", "--identifier", "--main-jar"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string cfg = readFile(s.dest + "/My App.app/Contents/app/My App.cfg");
    Strings lines = testsupport::lines(cfg);
    Strings entries;
    for (const std::string& line : lines) {
        if (tstrings::startsWith(line, "app.classpath=")) {
            entries.push_back(line.substr(14));
        }
    }
    EXPECT_EQ(expected, entries);
    EXPECT_NE(std::string::npos, cfg.find("\njava-options=-Dtitle=Two words\n")) << cfg;
}

TEST(BundleE2e, ArgumentFileProblemsAreOneLineNamingFileAndLine) {
    const struct {
        const char* name;
        std::function<void(const std::string& dir)> setUp;   // makes dir/a.args
        std::string error;   // "@DIR" the temporary folder
    } cases[] = {
        {"a folder", [](const std::string& dir) { makeDirs(dir + "/a.args"); },
         "argument file \"@DIR/a.args\" is a folder"},
        {"a FIFO",
         [](const std::string& dir) {
             if (mkfifo((dir + "/a.args").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo failed");
             }
         },
         "argument file \"@DIR/a.args\" is not a regular file"},
        {"one byte more than the bound (sparse)",
         [](const std::string& dir) {
             writeFile(dir + "/a.args", "--force\n");
             if (truncate((dir + "/a.args").c_str(), (16 << 20) + 1) != 0) {
                 throw std::runtime_error("truncate failed");
             }
         },
         "argument file \"@DIR/a.args\" is larger than 16777216 bytes"},
        {"unreadable",
         [](const std::string& dir) {
             writeFile(dir + "/a.args", "--force\n");
             chmodOrThrow(dir + "/a.args", 0);
         },
         "argument file \"@DIR/a.args\" cannot be read: Permission denied"},
        {"a missing file named in one",
         [](const std::string& dir) { writeFile(dir + "/a.args", "--force\n\n\"@" + dir + "/b.args\"\n"); },
         "@DIR/a.args:3: argument file \"@DIR/b.args\" cannot be read: No such file or "
         "directory"},
        {"nested twice",
         [](const std::string& dir) {
             writeFile(dir + "/a.args", "'@" + dir + "/b.args'\n");
             writeFile(dir + "/b.args", "--force\n\"@" + dir + "/c.args\"\n");
             writeFile(dir + "/c.args", "--force\n");
         },
         "@DIR/b.args:2: argument file \"@DIR/c.args\" is named in \"@DIR/b.args\", itself "
         "named in \"@DIR/a.args\": argument files nest once"},
        {"an unterminated quote in a nested file",
         [](const std::string& dir) {
             writeFile(dir + "/a.args", "\"@" + dir + "/b.args\"\n");
             writeFile(dir + "/b.args", "--force\n--argument \"x\n");
         },
         "@DIR/b.args:2: the quote \" is not closed on its line"},
        {"a NUL byte",
         [](const std::string& dir) { writeFile(dir + "/a.args", std::string("--force\0\n", 9)); },
         "@DIR/a.args:1: a NUL byte, which no argument can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sources s;
        const WithoutRoot user(s);
        c.setUp(s.dir.path());
        const Snapshot before = snapshot(s.dir.path());

        const ProcessResult made = user.run(s.args({"@" + s.dir / "a.args"}));

        EXPECT_EQ(1, made.status);
        EXPECT_EQ("applauncher-bundle: " + tstrings::replace(c.error, "@DIR", s.dir.path()) +
                      "\n",
                  made.err);
        EXPECT_EQ(before, snapshot(s.dir.path()));
    }
    const ProcessResult none = runTool({});
    EXPECT_EQ(1, none.status);
    EXPECT_EQ("", none.out);
    EXPECT_EQ(0u, none.err.find("usage: applauncher-bundle --name NAME"));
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
