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
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Json.h"
#include "LauncherBundle.h"
#include "MachOWriter.h"
#include "Plist.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::makeDirs;
using testsupport::parseJson;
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
        writeFile(input + "/main.jar", "jar");
        writeFile(input + "/lib/a b.jar", "jar");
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
        const Json facts = parseJson(checked.out);
        EXPECT_EQ(0, checked.status) << checked.out;
        EXPECT_EQ(0u, facts["warnings"].array.size()) << checked.out;
        EXPECT_EQ(bundle.sub(c.jvmArgs), facts["jvmArgs"].strings());
        if (!c.userCfg.empty()) {
            ASSERT_EQ(1u, facts["cfgCandidates"].array.size());
            EXPECT_EQ(bundle.sub(c.userCfg), facts["cfgCandidates"].array[0]["path"].string);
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
        writeFile(input + "/main.jar", "jar");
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
    writeFile(s.input + "/lib/dep.jar", "jar");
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
    const Json facts = parseJson(checked.out);
    EXPECT_EQ(shared, facts["runtimeDir"].string);
    EXPECT_EQ(shared + "/Contents/Home/lib/libjli.dylib", facts["runtimeLibrary"].string);
}

// A bundle already at the destination: what the tool must leave alone.
void existingBundle(const std::string& root) {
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
        {"a Linux runtime",
         [](const Sources& s) { writeFile(s.dir / "linux/lib/libjli.so", "elf"); },
         {"--runtime", "@DIR/linux"}, {},
         "--runtime \"@DIR/linux\" is not a macOS Java runtime: it has no lib/libjli.dylib "
         "or lib/jli/libjli.dylib, nor Contents/Home with one"},
        {"a runtime library of another kind than the launcher",
         [](const Sources& s) {
             writeFile(s.dir / "mac/lib/libjli.dylib",
                       testsupport::machOThin(testsupport::MachOSlice().type(
                           testsupport::MachOSlice::dylib)));
         },
         {"--runtime", "@DIR/mac"}, {},
         "--runtime: \"@DIR/mac/lib/libjli.dylib\" is a Mach-O file, and the launcher an ELF "
         "executable: it cannot load that library"},
        {"line feed in a JVM option", nullptr, {"--java-option", "-Xmx1g\n-Xmx2g"}, {},
         "--java-option holds a line feed, which the launcher's configuration file cannot "
         "carry"},
        {"slash in the name", nullptr, {"--name", "a/X"}, {},
         "--name \"a/X\" holds a slash: it names one folder and one file"},
        {"a runtime link that climbs out of the runtime",
         [](const Sources& s) {
             symlinkTo("../../rt/lib/libjli.dylib", s.dir / "rt3/lib/libjli.dylib");
         },
         {"--runtime", "@DIR/rt3"}, {},
         "--runtime \"@DIR/rt3\" holds the symbolic link \"@DIR/rt3/lib/libjli.dylib\" to "
         "\"../../rt/lib/libjli.dylib\", outside the folder: it would dangle in the bundle"},
        {"an input link that climbs out of the input, found after the runtime's copy",
         [](const Sources& s) {
             writeFile(s.dir / "outside.jar", "jar");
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

            const ProcessResult made = runTool(s.args(more, c.drop));

            EXPECT_EQ(1, made.status);
            EXPECT_EQ("applauncher-bundle: " +
                          tstrings::replace(c.error, "@DIR", s.dir.path()) + "\n",
                      made.err);
            EXPECT_EQ("", made.out);
            EXPECT_EQ(before, snapshot(s.dir.path()));
        }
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
    EXPECT_EQ("jar", readFile(s.dest + "/X.app/Contents/app/main.jar"));
    EXPECT_EQ(Strings({"X.cfg", "main.jar"}), entriesOf(s.dest + "/X.app/Contents/app"));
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
                  "/.X.app.XXXXXX) failed. Error: Permission denied\n",
              made.err);
    EXPECT_EQ(before, snapshot(s.dir.path()));
}

// Build outputs and read-only volumes give read-only folders: the tool
// writes its own files into Contents/app all the same.
TEST(BundleE2e, ReadOnlyInputMakesABundle) {
    Sources s;
    const WithoutRoot user(s);
    writeFile(s.input + "/lib/dep.jar", "jar");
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
    Sources s;
    existingBundle(s.dest + "/X.app");
    const Snapshot before = snapshot(s.dir.path());
    ProcessOptions options;
    // The runtime's first link, copied after the staging folder is made.
    options.set["LD_PRELOAD"] = BUNDLE_INTERRUPT_PATH;
    options.set["BUNDLE_INTERRUPT_SIGNAL"] = std::to_string(SIGTERM);
    // The preloaded library comes before the sanitizer's runtime.
    options.set["ASAN_OPTIONS"] = asanOptions("verify_asan_link_order=0");

    const ProcessResult made = runTool(s.args({"--force"}), options);

    EXPECT_EQ(128 + SIGTERM, made.status);
    EXPECT_EQ("applauncher-bundle: interrupted\n", made.err);
    EXPECT_EQ(before, snapshot(s.dir.path()));
}

TEST(BundleE2e, MachOLauncherGivesTheMinimumSystemOfItsSlices) {
    using testsupport::MachOSlice;
    Sources s;
    const std::string launcher = s.dir / "universal";
    writeFile(launcher, testsupport::machOUniversal(
                            {MachOSlice().cpu(MachOSlice::arm64).minimum("11.0"),
                             MachOSlice().cpu(MachOSlice::x86_64).minimum("12.3")}));
    const std::string library = testsupport::machOUniversal(
        {MachOSlice().cpu(MachOSlice::arm64).type(MachOSlice::dylib),
         MachOSlice().cpu(MachOSlice::x86_64).type(MachOSlice::dylib)});
    writeFile(s.dir / "mac/lib/libjli.dylib", library);

    const ProcessResult made = runTool(s.args(
        {"--launcher", launcher, "--runtime", "@DIR/mac", "--version", "2.1", "--identifier",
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

// The installed JDK's home (javac's real path, two levels up), or empty.
std::string jdkHome() {
    const std::string javac = testsupport::findOnPath("javac");
    const std::string::size_type bin = javac.rfind("/bin/javac");
    return bin == std::string::npos ? std::string() : javac.substr(0, bin);
}

TEST(BundleE2e, BundleOnTheMachinesJdkRunsJava) {
    const std::string home = jdkHome();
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
    for (const Json& slice : binary["slices"].array) {
        result.push_back(slice["arch"].string);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(BundleE2e, UniversalBundleFromTheCrossBuildPassesTheCheck) {
    const std::string launcher = VANTREL_MACOS_BUILD "/applauncher";
    const std::string jli = VANTREL_MACOS_BUILD "/test/jlirec/libjli.dylib";
    if (access(launcher.c_str(), F_OK) != 0 || access(jli.c_str(), F_OK) != 0) {
        GTEST_SKIP() << "no macos build: run cmake --workflow --preset macos first";
    }
    Sources s;
    const std::string home = s.dir / "universal-home";
    writeFile(home + "/lib/libjli.dylib", readFile(jli));

    const ProcessResult made = runTool(s.args({"--launcher", launcher, "--runtime", home}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string root = s.dest + "/X.app";
    const ProcessResult checked =
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", root});
    EXPECT_EQ(0, checked.status) << checked.out;
    const Json facts = parseJson(checked.out);
    EXPECT_EQ(0u, facts["warnings"].array.size()) << checked.out;
    const Strings both = {"arm64", "x86_64"};
    EXPECT_EQ(both, architectures(facts["launcherBinary"]));
    EXPECT_EQ(both, architectures(facts["runtimeBinary"]));
    EXPECT_EQ("11.0", facts["minimumSystemVersion"].string);
    EXPECT_EQ("com.example.x", facts["bundleIdentifier"].string);
}

}  // namespace
