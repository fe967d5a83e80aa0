// The launcher started in bundles laid out with bad or extreme inputs: each
// run ends either in a normal launch with the expected JLI_Launch arguments
// or in exit status 1 with the failure's one line, and never prints
// anything else (logging off).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JliRecord.h"
#include "LauncherBundle.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::LauncherBundle;
using testsupport::ProcessResult;
using testsupport::firstJliLocation;
using testsupport::secondJliLocation;
using namespace std::string_literals;

namespace {

typedef std::vector<std::string> Strings;
typedef std::function<void(const LauncherBundle&)> Layout;

const std::string mainCfg =
    "[Application]\n"
    "app.mainclass=app.Main\n";

// What JLI_Launch receives from a launch of `mainCfg` followed by `args`.
Strings launchArgs(const Strings& args = Strings()) {
    Strings result = {"@EXE", "-Dvantrel.app-path=@EXE", "app.Main"};
    result.insert(result.end(), args.begin(), args.end());
    return result;
}

// `size` bytes of every value from a fixed sequence, with no "[", so that no
// line of it opens a section.
std::string garbage(size_t size) {
    std::string result(size, '\0');
    std::uint32_t state = 20240601;
    for (char& c : result) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
        if (c == '[') {
            c = ']';
        }
    }
    return result;
}

// `count` lines of the kinds that the parser drops: empty, comment, unknown
// key, no "=".
std::string droppedLines(size_t count) {
    static const char* const kinds[] = {"\n", ";c\n", "k=v\n", "x\n"};
    std::string result;
    result.reserve(count * 4);
    for (size_t i = 0; i != count; ++i) {
        result += kinds[i % 4];
    }
    return result;
}

// Every run has a bounded wait (LauncherBundle::run), so a reader that
// waits for the FIFO's writer fails the case instead of hanging the run.
void makeFifo(const std::string& path) {
    testsupport::makeDirs(path.substr(0, path.rfind('/')));
    ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
}

// `content`, then a hole up to `size` bytes and one byte more.
void sparse(const std::string& path, const std::string& content, off_t size) {
    testsupport::writeFile(path, content);
    ASSERT_EQ(0, truncate(path.c_str(), size + 1));
}

Layout cfg(const std::string& content) {
    return [content](const LauncherBundle& b) { b.writeCfg(content); };
}

std::string unsettledIn(const std::string& property, const std::string& section) {
    return "Macros in the value of \"" + property + "\" property in [" + section +
           "] section do not settle: a macro's text keeps bringing macro names back (for "
           "example a folder whose name contains a macro name)\n";
}

// The loader's text for a failed dlopen of `lib`.
std::string loaderErrorOpening(const std::string& lib) {
    void* h = dlopen(lib.c_str(), RTLD_LAZY);
    EXPECT_EQ(nullptr, h);
    if (h) {
        dlclose(h);
    }
    const char* text = dlerror();
    return text ? text : "";
}

TEST(LauncherBadInput, EndsInALaunchOrInOneLineAndExitStatusOne) {
    const std::string longValue(10 * 1000 * 1000, 'x');
    std::string deepFolder;
    for (int i = 0; i != 6; ++i) {
        deepFolder += (i == 0 ? "" : "/") + std::string(200, 'd');
    }
    Strings manyArgs;
    for (int i = 0; i != 10000; ++i) {
        manyArgs.push_back("a " + std::to_string(i));
    }

    const struct {
        const char* name;
        std::string parent;   // folder of the bundle under the temporary directory
        Layout layout;        // besides the recording runtime at the second location
        Strings args;
        std::string err;      // the whole of standard error; empty for a launch
        Strings launched;     // what JLI_Launch receives in a launch
        bool fromRoot = false;  // started as Contents/MacOS/X from the bundle's root
    } cases[] = {
        {"binary garbage around a section", "",
         cfg(garbage(1 << 20) + "\n" + mainCfg + garbage(1 << 20)), {}, "", launchArgs()},
        {"NUL bytes: a value ends at the first one, a name with one matches nothing", "",
         cfg(mainCfg + "\0\n[ArgOptions]\narguments=a\0b\n"
                       "[Java\0Options]\njava-options=-Dx\n"s),
         {}, "", launchArgs({"a"})},
        {"a 10 MB line reaches JLI_Launch whole", "",
         cfg(mainCfg + "[ArgOptions]\narguments=" + longValue + "\n"), {}, "",
         launchArgs({longValue})},
        {"a million lines, every one counted", "",
         cfg(mainCfg + droppedLines(1000 * 1000) + "[Application\n"), {},
         "Error parsing [@APP/X.cfg] file at 1000003: Missing ']' character\n", {}},
        {"configuration file a directory: its read fails", "",
         [](const LauncherBundle& b) { testsupport::makeDirs(b.appDir + "/X.cfg"); }, {},
         "Failed to read \"@APP/X.cfg\" file up to the end: Is a directory\n", {}},
        {"configuration file a FIFO: refused, not waited on", "",
         [](const LauncherBundle& b) { makeFifo(b.appDir + "/X.cfg"); }, {},
         "Error opening \"@APP/X.cfg\" file: not a regular file\n", {}},
        {"configuration file a link to a device that never ends", "",
         [](const LauncherBundle& b) { testsupport::symlinkTo("/dev/zero", b.appDir + "/X.cfg"); },
         {}, "Error opening \"@APP/X.cfg\" file: not a regular file\n", {}},
        {"configuration file past the size bound (sparse)", "",
         [](const LauncherBundle& b) { sparse(b.appDir + "/X.cfg", mainCfg, 16 << 20); }, {},
         "Failed to read \"@APP/X.cfg\" file: larger than 16777216 bytes\n", {}},
        {"configuration file a dangling link", "",
         [](const LauncherBundle& b) {
             testsupport::symlinkTo(b.dir / "gone.cfg", b.appDir + "/X.cfg");
         },
         {}, "Error opening \"@APP/X.cfg\" file: No such file or directory\n", {}},
        {"package file a directory: no package name, the launch goes on", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             testsupport::makeDirs(b.appDir + "/.package");
         },
         {}, "", launchArgs()},
        {"package file a FIFO: refused, not waited on", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             makeFifo(b.appDir + "/.package");
         },
         {}, "Error opening \"@APP/.package\" file: not a regular file\n", {}},
        {"package file a link to a device that never ends", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             testsupport::symlinkTo("/dev/urandom", b.appDir + "/.package");
         },
         {}, "Error opening \"@APP/.package\" file: not a regular file\n", {}},
        {"package file a dangling link: no package file", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             testsupport::symlinkTo(b.dir / "gone", b.appDir + "/.package");
         },
         {}, "", launchArgs()},
        {"folder named with $APPDIR", "x $APPDIR y",
         cfg(mainCfg + "[JavaOptions]\njava-options=-Dapp=$APPDIR\n"), {},
         unsettledIn("java-options", "JavaOptions"), {}},
        {"folder named with $ROOTDIR", "$ROOTDIR",
         cfg(mainCfg + "app.classpath=$APPDIR/a.jar\n"), {},
         unsettledIn("app.classpath", "Application"), {}},
        {"folder named with $BINDIR, in arguments the command line replaces", "$BINDIR",
         cfg(mainCfg + "[ArgOptions]\narguments=$ROOTDIR\n"), {"given"},
         unsettledIn("arguments", "ArgOptions"), {}},
        {"folder named with $BINDIR, no macro used", "$BINDIR", cfg(mainCfg), {"given"}, "",
         launchArgs({"given"})},
        {"bundle path with blanks and non-ASCII bytes", "a b/\xc3\xa9 \xff\xfe",
         cfg(mainCfg + "app.classpath=$APPDIR/a b.jar\n"
                       "[JavaOptions]\njava-options=-Dr=$ROOTDIR|$BINDIR\n"),
         {"$APPDIR \xff"}, "",
         {"@EXE", "-classpath", "@APP/a b.jar", "-Dr=@ROOT|@ROOT/Contents/MacOS",
          "-Dvantrel.app-path=@EXE", "app.Main", "$APPDIR \xff"}},
        {"10 000 command-line arguments, in order", "", cfg(mainCfg), manyArgs, "",
         launchArgs(manyArgs)},
        {"started by a relative path from a folder of more than 1,024 bytes", deepFolder,
         cfg(mainCfg), {}, "", launchArgs(), true},
        {"runtime library a text file", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             testsupport::writeFile(b.root + "/Contents/runtime/" + firstJliLocation,
                                    "A text file where the runtime library should be.\n");
         },
         {}, "dlopen(@LIB) failed. Error: @DLERROR\n", {}},
        {"runtime library a FIFO: refused before the loader waits on it", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             makeFifo(b.root + "/Contents/runtime/" + firstJliLocation);
         },
         {},
         "Failed to find JVM in \"@ROOT/Contents/runtime\" directory: \"@LIB\" is not a "
         "regular file.\n",
         {}},
        {"runtime library a folder", "",
         [](const LauncherBundle& b) {
             b.writeCfg(mainCfg);
             testsupport::makeDirs(b.root + "/Contents/runtime/" + firstJliLocation);
         },
         {},
         "Failed to find JVM in \"@ROOT/Contents/runtime\" directory: \"@LIB\" is not a "
         "regular file.\n",
         {}},
        {"configured runtime missing", "",
         cfg(mainCfg + "app.runtime=$ROOTDIR/no jre\n"), {},
         "Failed to find JVM in \"@ROOT/no jre\" directory.\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle(c.parent);
        bundle.linkRuntime(JLI_RECORDER_PATH, "@ROOT/Contents/runtime", secondJliLocation);
        c.layout(bundle);
        const std::string lib = bundle.sub("@ROOT/Contents/runtime/") + firstJliLocation;
        std::string err = tstrings::replace(bundle.sub(c.err), "@LIB", lib);
        if (err.find("@DLERROR") != std::string::npos) {
            err = tstrings::replace(err, "@DLERROR", loaderErrorOpening(lib));
        }

        const ProcessResult result = c.fromRoot
                                         ? bundle.run(c.args, {}, "Contents/MacOS/X", "@ROOT")
                                         : bundle.run(c.args);

        EXPECT_EQ(c.err.empty() ? 0 : 1, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(err, result.err);
        const std::vector<JliCall> calls = bundle.calls();
        if (c.err.empty()) {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(bundle.sub(c.launched), calls[0].args());
        } else {
            EXPECT_EQ(0u, calls.size());
        }
    }
}

TEST(LauncherBadInput, AFileThatCannotBeReadEndsInItsOneLine) {
    for (const char* name : {".package", "X.cfg"}) {
        SCOPED_TRACE(name);
        LauncherBundle bundle;
        bundle.linkRuntime(JLI_RECORDER_PATH);
        bundle.writeCfg(mainCfg);
        bundle.writePackage("Pkg");
        const std::string path = bundle.appDir + "/" + name;
        ASSERT_EQ(0, chmod(path.c_str(), 0));

        const std::optional<ProcessResult> result = bundle.runUnprivileged({});

        if (!result) {
            GTEST_SKIP() << "running as root, and the launcher cannot be run as nobody "
                            "here (no setpriv, or the temporary folder is closed to "
                            "other users)";
        }
        EXPECT_EQ(1, result->status);
        EXPECT_EQ("", result->out);
        EXPECT_EQ("Error opening \"" + path + "\" file: Permission denied\n", result->err);
        EXPECT_EQ(0u, bundle.calls().size());
    }
}

} // namespace
