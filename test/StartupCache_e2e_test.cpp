// The start-up cache through real runtimes: a bundle whose runtime links
// the launcher library of the machine's JDK 25 (the AOT cache) or JDK 17 (the
// class-data archive), running a small application from a JAR.  Every start
// with the cache on must print and exit exactly as the same start with it
// off.  Waiting for the background creation polls with a bound.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LauncherBundle.h"
#include "StartupCache.h"
#include "StartupCacheKey.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::LauncherBundle;
using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

struct Jdk {
    const char* name;
    const char* home;
    const char* cacheSuffix;
};

// The runtimes come from the build's settings VANTREL_JDK25 and
// VANTREL_JDK17; a missing one fails the tests that need it.
const Jdk jdk25{"JDK 25", VANTREL_JDK25, ".aot"};
const Jdk jdk17{"JDK 17", VANTREL_JDK17, ".jsa"};
const Jdk bothJdks[] = {jdk25, jdk17};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string appSource(const std::string& greeting) {
    return "public class Main {\n"
           "    public static void main(String[] args) throws Exception {\n"
           "        System.out.println(\"" + greeting + " \" + String.join(\",\", args));\n"
           "        if (args.length > 0 && args[0].equals(\"exit3\")) System.exit(3);\n"
           "        if (args.length > 0 && args[0].equals(\"crash\")) {\n"
           "            java.lang.reflect.Field f =\n"
           "                Class.forName(\"sun.misc.Unsafe\").getDeclaredField(\"theUnsafe\");\n"
           "            f.setAccessible(true);\n"
           "            ((sun.misc.Unsafe) f.get(null)).putAddress(0, 0);\n"
           "        }\n"
           "        if (args.length > 0 && args[0].equals(\"killed\")) {\n"
           "            String pid = Long.toString(ProcessHandle.current().pid());\n"
           "            new ProcessBuilder(\"kill\", \"-9\", pid).start().waitFor();\n"
           "            Thread.sleep(60000);\n"
           "        }\n"
           "    }\n"
           "}\n";
}

// Two JARs of the application, compiled once: the second prints another
// greeting.
class Jars {
public:
    Jars() {
        for (const char* greeting : {"hello", "changed"}) {
            const std::string src = dir / (std::string(greeting) + "/Main.java");
            testsupport::writeFile(src, appSource(greeting));
            const std::string classes = dir / (std::string(greeting) + "/classes");
            run(std::string(VANTREL_JDK17) + "/bin/javac",
                {"--release", "17", "-d", classes, src});
            run(std::string(VANTREL_JDK17) + "/bin/jar",
                {"--create", "--file", dir / (std::string(greeting) + ".jar"), "-C", classes,
                 "."});
        }
    }
    std::string jar(const char* greeting) const { return dir / (std::string(greeting) + ".jar"); }

private:
    static void run(const std::string& program, const std::vector<std::string>& args) {
        testsupport::ProcessOptions utf8;
        utf8.set["LC_ALL"] = "C.UTF-8";
        const ProcessResult r = testsupport::runProcess(program, args, utf8);
        if (r.status != 0) {
            throw std::runtime_error(program + " failed: " + r.err);
        }
    }
    TempDir dir{"jars"};
};

const Jars& jars() {
    static const Jars built;
    return built;
}

// A bundle of the application on `jdk`, its cache folder under the
// temporary directory.
class CacheBundle {
public:
    CacheBundle(const Jdk& jdk, const std::string& cfgExtra = std::string(),
                const std::string& setting = "on", const std::string& runtimeHome = "") {
        const std::string home = runtimeHome.empty() ? jdk.home : runtimeHome;
        bundle.linkRuntime(home + "/lib/libjli.so");
        testsupport::writeFile(bundle.appDir + "/app.jar",
                               testsupport::readFile(jars().jar("hello")));
        onSetting = setting;
        cfgTail = "app.classpath=$APPDIR/app.jar\napp.mainclass=Main\n" + cfgExtra;
        writeSetting(setting);
    }

    // An empty `setting` leaves the property out.
    void writeSetting(const std::string& setting) const {
        bundle.writeCfg("[Application]\n" +
                        (setting.empty() ? std::string() : "app.startupcache=" + setting + "\n") +
                        cfgTail);
    }

    ProcessResult run(const std::vector<std::string>& args, bool debug = false) const {
        testsupport::EnvChanges env = environment();
        if (debug) {
            env["VANTREL_DEBUG"] = "true";
        }
        return bundle.run(args, env);
    }

    // The cache folder's, and for the sanitizer build no leak check (it
    // cannot run in a process with a JVM), no check of memcpy's ranges
    // (JDK 25's archive dump copies a few bytes past an allocation) and the
    // faults left to the JVM's own handlers, so that a crash ends as it does
    // without the sanitizer.
    testsupport::EnvChanges environment() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        testsupport::EnvChanges env = {
            {"XDG_CACHE_HOME", cacheHome()},
            {"ASAN_OPTIONS",
             std::string(asan ? asan : "") + ":detect_leaks=0:replace_intrin=0:handle_segv=0"}};
        for (const auto& change : extraEnv) {
            env[change.first] = change.second;
        }
        return env;
    }

    static std::string realPath(const std::string& path) {
        char* real = ::realpath(path.c_str(), nullptr);
        const std::string result = real ? real : path;
        std::free(real);
        return result;
    }

    // The start with the cache off, for comparison.
    ProcessResult plain(const std::vector<std::string>& args) const {
        writeSetting("off");
        ProcessResult r = run(args);
        writeSetting(onSetting);
        return r;
    }

    std::string cacheHome() const { return bundle.dir / "cache"; }

    // The bundle's cache folder (the one folder under vantrel/), or empty.
    std::string folder() const {
        const std::vector<std::string> names = list(cacheHome() + "/vantrel");
        return names.size() == 1 ? cacheHome() + "/vantrel/" + names[0] : std::string();
    }

    std::vector<std::string> files(const std::string& suffix = std::string()) const {
        std::vector<std::string> found;
        for (const std::string& name : list(folder())) {
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(name);
            }
        }
        return found;
    }

    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> found;
        for (const std::string& name : files()) {
            if (name.find(".tmp-") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    // Waits (bounded) until one cache file of `jdk`, other than `previous`,
    // is in place and no temporary file or creation is left; the path of that cache, or
    // empty.  The old key's cache may outlive the start that makes the new one.
    std::string waitForCache(const Jdk& jdk, const std::string& previous = "") const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (;;) {
            // One listing for every condition: a temporary cache renamed into
            // place between two listings would otherwise pass for the cache.
            std::vector<std::string> caches;
            std::size_t stamps = 0;
            bool busy = false;
            for (const std::string& name : list(folder())) {
                const auto endsWith = [&](const std::string& suffix) {
                    return name.size() >= suffix.size() &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
                };
                busy = busy || name.find(".tmp-") != std::string::npos || endsWith(".creating");
                stamps += endsWith(".stamp") ? 1 : 0;
                if (endsWith(jdk.cacheSuffix)) {
                    caches.push_back(name);
                }
            }
            if (!busy && caches.size() == 1 && stamps == 1 &&
                folder() + "/" + caches[0] != previous) {
                return folder() + "/" + caches[0];
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits (bounded) until `predicate` holds.
    static bool waitUntil(const std::function<bool()>& predicate) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    static std::vector<std::string> list(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(d);
        }
        return names;
    }

    LauncherBundle bundle;
    // On top of the cache folder's environment.
    testsupport::EnvChanges extraEnv;

private:
    std::string onSetting;
    std::string cfgTail;
};

// Waits until the clock is well past the modification time of `st`.
void waitPastModification(const struct stat& st) {
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    std::this_thread::sleep_until(modified + std::chrono::milliseconds(50));
}

::testing::AssertionResult sameStart(const ProcessResult& expected, const ProcessResult& got) {
    if (expected.status == got.status && expected.out == got.out && expected.err == got.err) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected status " << expected.status << ", out \"" << expected.out
           << "\", err \"" << expected.err << "\"; got status " << got.status << ", out \""
           << got.out << "\", err \"" << got.err << "\"";
}

bool tracesUse(const ProcessResult& r) {
    return r.err.find("Startup cache: using") != std::string::npos;
}

void requireJdk(const Jdk& jdk) {
    ASSERT_TRUE(exists(std::string(jdk.home) + "/lib/libjli.so"))
        << jdk.name << " is missing at " << jdk.home
        << ": set VANTREL_JDK25 / VANTREL_JDK17 when configuring the build";
}

TEST(StartupCacheJvm, FirstAndLaterStartsPrintAndExitAsWithoutTheCache) {
    struct Case {
        Jdk jdk;
        const char* setting;
    };
    for (const Case& c : {Case{jdk25, "on"}, Case{jdk17, "on"},
                          Case{{"JDK 25", VANTREL_JDK25, ".jsa"}, "class-data-archive"}}) {
        SCOPED_TRACE(std::string(c.jdk.name) + ", " + c.setting);
        requireJdk(c.jdk);
        CacheBundle app(c.jdk, "[JavaOptions]\njava-options=-Xverify:none\n", c.setting);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"exit3"}}) {
            const ProcessResult expected = app.plain(args);
            ASSERT_NE(std::string::npos, expected.err.find("warning")) << expected.err;
            EXPECT_TRUE(sameStart(expected, app.run(args)));   // records
            ASSERT_FALSE(app.waitForCache(c.jdk).empty());
            EXPECT_TRUE(sameStart(expected, app.run(args)));   // uses
        }
        EXPECT_TRUE(tracesUse(app.run({}, true)));
        EXPECT_EQ(1u, app.files(c.jdk.cacheSuffix).size());
    }
}

TEST(StartupCacheJvm, ARebuiltJarRunsItsNewClass) {
    for (const Jdk& jdk : bothJdks) {
        SCOPED_TRACE(jdk.name);
        requireJdk(jdk);
        CacheBundle app(jdk);
        app.run({});
        const std::string first = app.waitForCache(jdk);
        ASSERT_FALSE(first.empty());
        testsupport::writeFile(app.bundle.appDir + "/app.jar",
                               testsupport::readFile(jars().jar("changed")));
        const ProcessResult r = app.run({"x"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("changed x\n", r.out);
        EXPECT_EQ("", r.err);
        // The old key's cache went; the new key's comes.
        const std::string second = app.waitForCache(jdk, first);
        ASSERT_FALSE(second.empty());
        EXPECT_EQ("changed y\n", app.run({"y"}).out);
    }
}

TEST(StartupCacheJvm, SixStartsAtOnceMakeOneCache) {
    for (const Jdk& jdk : bothJdks) {
        SCOPED_TRACE(jdk.name);
        requireJdk(jdk);
        CacheBundle app(jdk);
        const ProcessResult expected = app.plain({"exit3"});
        std::vector<std::future<ProcessResult>> starts;
        for (int i = 0; i != 6; ++i) {
            starts.push_back(std::async(std::launch::async, [&app] { return app.run({"exit3"}); }));
        }
        for (std::future<ProcessResult>& start : starts) {
            EXPECT_TRUE(sameStart(expected, start.get()));
        }
        ASSERT_FALSE(app.waitForCache(jdk).empty());
        EXPECT_EQ(1u, app.files(jdk.cacheSuffix).size());
        EXPECT_TRUE(app.temporaryFiles().empty());
        EXPECT_TRUE(tracesUse(app.run({}, true)));
    }
}

TEST(StartupCacheJvm, ADamagedCacheIsNotUsedAndIsMadeAgain) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> damage;
    } damages[] = {
        {"bytes changed in the middle",
         [](const std::string& path) {
             struct stat st;
             ASSERT_EQ(0, stat(path.c_str(), &st));
             // A write within the file system's clock tick of the cache's
             // own last write would keep its modification time; a real
             // damage comes later than that.
             waitPastModification(st);
             chmod(path.c_str(), 0644);
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::string junk(4096, '\x5a');
             ASSERT_EQ(4096, pwrite(fd, junk.data(), junk.size(), st.st_size / 2));
             close(fd);
         }},
        {"truncated",
         [](const std::string& path) {
             struct stat st;
             ASSERT_EQ(0, stat(path.c_str(), &st));
             ASSERT_EQ(0, truncate(path.c_str(), st.st_size / 2));
         }},
        {"replaced by a folder",
         [](const std::string& path) {
             ASSERT_EQ(0, unlink(path.c_str()));
             testsupport::writeFile(path + "/inside", "x");
         }},
    };
    for (const Jdk& jdk : bothJdks) {
        requireJdk(jdk);
        CacheBundle app(jdk);
        const ProcessResult expected = app.plain({"exit3"});
        app.run({});
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(jdk.name) + ", " + d.name);
            const std::string cache = app.waitForCache(jdk);
            ASSERT_FALSE(cache.empty());
            struct stat before;
            ASSERT_EQ(0, stat(cache.c_str(), &before));
            d.damage(cache);
            const ProcessResult r = app.run({"exit3"}, true);
            EXPECT_EQ(expected.status, r.status);
            EXPECT_EQ(expected.out, r.out);
            EXPECT_FALSE(tracesUse(r)) << r.err;
            ASSERT_FALSE(app.waitForCache(jdk).empty());
            struct stat after;
            ASSERT_EQ(0, stat(cache.c_str(), &after));
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_TRUE(sameStart(expected, app.run({"exit3"})));
            EXPECT_TRUE(tracesUse(app.run({}, true)));
        }
    }
}

TEST(StartupCacheJvm, ACrashWithTheCacheDropsItForThatKey) {
    for (const Jdk& jdk : bothJdks) {
        SCOPED_TRACE(jdk.name);
        requireJdk(jdk);
        TempDir errors("hs_err");
        CacheBundle app(jdk, "[JavaOptions]\njava-options=-XX:ErrorFile=" + errors / "hs_err.log" +
                                 "\n");
        const ProcessResult expected = app.plain({"a"});
        app.run({});
        ASSERT_FALSE(app.waitForCache(jdk).empty());
        // Killed from outside: no fault of the cache, which stays.
        EXPECT_EQ(128 + 9, app.run({"killed"}).status);
        const ProcessResult afterKill = app.run({"a"}, true);
        EXPECT_TRUE(tracesUse(afterKill)) << afterKill.err;
        EXPECT_EQ(expected.out, afterKill.out);
        // The runtime met a fault: it aborts.
        const ProcessResult crashed = app.run({"crash"});
        EXPECT_EQ(128 + 6, crashed.status) << crashed.err;
        const ProcessResult next = app.run({"a"}, true);
        EXPECT_EQ(expected.out, next.out);
        EXPECT_EQ(expected.status, next.status);
        EXPECT_FALSE(tracesUse(next)) << next.err;
        EXPECT_TRUE(app.files(jdk.cacheSuffix).empty());
        EXPECT_EQ("a start that used the cache crashed\n",
                  testsupport::readFile(app.folder() + "/" + app.files(".bad").at(0)));
        // Not trained again: later starts stay without a cache.
        EXPECT_TRUE(sameStart(expected, app.run({"a"})));
        EXPECT_TRUE(app.files(jdk.cacheSuffix).empty());
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
}

// Every name under `dir` with its type, owner, mode, size, modification
// time and link target: what a start must leave as it was.
std::string snapshot(const std::string& dir) {
    std::string out;
    std::vector<std::string> names = CacheBundle::list(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            out += "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
        } else if (S_ISDIR(st.st_mode)) {
            out += snapshot(path);
        }
    }
    return out;
}

// The last "Startup cache: " trace line, from that text on.
std::string lastCacheTrace(const std::string& err) {
    std::string found;
    for (const std::string& line : testsupport::lines(err)) {
        const std::string::size_type at = line.find("Startup cache: ");
        if (at != std::string::npos) {
            found = line.substr(at);
        }
    }
    return found;
}

void chownTree(const std::string& path, uid_t uid) {
    ASSERT_EQ(0, lchown(path.c_str(), uid, -1));
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const std::string& name : CacheBundle::list(path)) {
            chownTree(path + "/" + name, uid);
        }
    }
}

// A cache folder that another user can change: they can put in an archive
// of their own with a stamp that matches it (here: the user's own cache,
// given away) or have the launcher write through links at the names it
// writes next.  No start uses or writes anything there, and the check says
// why.
TEST(StartupCacheJvm, AFolderAnotherUserCanChangeIsNeverUsedOrWritten) {
    const uid_t otherUser = 65534;
    const struct {
        const char* name;
        // Changes the made cache's place; gives the path that the reason
        // names (@F the bundle's folder, @C the cache home).
        std::function<void(const CacheBundle&, const std::string& folder)> plant;
        const char* why;
        bool needsRoot;
    } cases[] = {
        {"the folder another user's, writable by all, with their archive and stamp",
         [otherUser](const CacheBundle&, const std::string& folder) {
             chownTree(folder, otherUser);
             ASSERT_EQ(0, chmod(folder.c_str(), 0777));
         },
         "the cache folder \"@F\" belongs to another user", true},
        {"the folder writable by all",
         [](const CacheBundle&, const std::string& folder) {
             ASSERT_EQ(0, chmod(folder.c_str(), 0777));
         },
         "the cache folder \"@F\" is writable by other users", false},
        {"the folder a link to another place",
         [](const CacheBundle& app, const std::string& folder) {
             const std::string elsewhere = app.cacheHome() + "/elsewhere";
             ASSERT_EQ(0, rename(folder.c_str(), elsewhere.c_str()));
             testsupport::symlinkTo(elsewhere, folder);
         },
         "the cache folder \"@F\" is a symbolic link", false},
        {"the launcher's parent folder another user's",
         [otherUser](const CacheBundle& app, const std::string&) {
             ASSERT_EQ(0, lchown((app.cacheHome() + "/vantrel").c_str(), otherUser, -1));
         },
         "the cache folder \"@C/vantrel\" belongs to another user", true},
        {"the cache home writable by all without the sticky bit",
         [](const CacheBundle& app, const std::string&) {
             ASSERT_EQ(0, chmod(app.cacheHome().c_str(), 0777));
         },
         "the folder \"@C\" above the cache lets another user replace what it holds", false},
    };
    for (const Jdk& jdk : bothJdks) {
        requireJdk(jdk);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(jdk.name) + ", " + c.name);
            if (c.needsRoot && geteuid() != 0) {
                continue;   // only root can give a folder away
            }
            CacheBundle app(jdk);
            const ProcessResult expected = app.plain({"a"});
            app.run({});
            ASSERT_FALSE(app.waitForCache(jdk).empty());
            const std::string folder = app.folder();
            c.plant(app, folder);
            const std::string before = snapshot(app.cacheHome());

            EXPECT_TRUE(sameStart(expected, app.run({"a"})));
            const ProcessResult traced = app.run({"a"}, true);
            const std::string why = tstrings::replace(
                tstrings::replace(c.why, "@F", folder), "@C", app.cacheHome());
            EXPECT_EQ("Startup cache: none: " + why, lastCacheTrace(traced.err));
            const ProcessResult checked = app.bundle.run({"--", app.bundle.root},
                                                         app.environment(),
                                                         APPLAUNCHER_CHECK_PATH);
            EXPECT_NE(std::string::npos,
                      checked.out.find("\nstartup cache     " +
                                       std::string(jdk.cacheSuffix == std::string(".aot")
                                                       ? "AOT cache"
                                                       : "class-data archive") +
                                       ", disabled: " + why + "\n"))
                << checked.out;

            EXPECT_EQ(before, snapshot(app.cacheHome()));
            chownTree(app.cacheHome(), geteuid());
        }
    }
}

// A FIFO at the name of the stamp, or of the marker that a key is not made
// again: no start and no check waits on it.
TEST(StartupCacheJvm, AFifoAtTheNameOfACacheFileIsNotWaitedOn) {
    requireJdk(jdk25);
    CacheBundle app(jdk25);
    const ProcessResult expected = app.plain({"a"});
    app.run({});
    const std::string cache = app.waitForCache(jdk25);
    ASSERT_FALSE(cache.empty());
    const std::string prefix = cache.substr(0, cache.size() - 4);
    const auto check = [&app] {
        return app.bundle.run({"--", app.bundle.root}, app.environment(),
                              APPLAUNCHER_CHECK_PATH);
    };
    const std::string quoted = "\"" + cache + "\"";

    ASSERT_EQ(0, unlink((prefix + ".stamp").c_str()));
    ASSERT_EQ(0, mkfifo((prefix + ".stamp").c_str(), 0600));
    EXPECT_NE(std::string::npos,
              check().out.find("\nstartup cache     AOT cache, stale: not the file the "
                               "launcher made: made again\ncache file        " + quoted + "\n"));
    const ProcessResult r = app.run({"a"}, true);
    EXPECT_EQ(expected.out, r.out);
    EXPECT_EQ(expected.status, r.status);
    EXPECT_FALSE(tracesUse(r)) << r.err;
    ASSERT_FALSE(app.waitForCache(jdk25).empty());
    EXPECT_TRUE(tracesUse(app.run({}, true)));

    ASSERT_EQ(0, mkfifo((prefix + ".bad").c_str(), 0600));
    EXPECT_NE(std::string::npos,
              check().out.find("\nstartup cache     AOT cache, disabled: not made again for "
                               "this key\ncache file        " + quoted + "\n"));
    EXPECT_EQ("Startup cache: none: not made again for this key",
              lastCacheTrace(app.run({"a"}, true).err));
    EXPECT_TRUE(sameStart(expected, app.run({"a"})));
}

// A process that was making the cache ended without finishing (here: its
// work left as a dead one leaves it): the process that creates the AOT
// cache, or a recording start that the runtime ended itself before the exit
// handler ran (it does when it cannot write the recording, for a quota).
// The next start finds it, and the key is not recorded again.
TEST(StartupCacheJvm, ACacheMakingThatDiedIsNotTriedAgain) {
    const struct {
        Jdk jdk;
        const char* left;   // after the key's name
        const char* why;
    } cases[] = {
        {jdk25, ".creating", "the creation of the AOT cache ended before it finished"},
        {jdk25, ".recording-99999999", "a start that recorded the cache ended before it finished"},
        {jdk17, ".recording-99999999", "a start that recorded the cache ended before it finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.jdk.name) + ", " + c.left);
        requireJdk(c.jdk);
        CacheBundle app(c.jdk);
        const ProcessResult expected = app.plain({"a"});
        app.run({});
        const std::string cache = app.waitForCache(c.jdk);
        ASSERT_FALSE(cache.empty());
        const std::string prefix = cache.substr(0, cache.size() - 4);
        ASSERT_EQ(0, unlink(cache.c_str()));
        ASSERT_EQ(0, unlink((prefix + ".stamp").c_str()));
        testsupport::writeFile(prefix + c.left, "");
        for (int i = 0; i != 2; ++i) {
            EXPECT_TRUE(sameStart(expected, app.run({"a"})));
        }
        EXPECT_EQ(std::string(c.why) + "\n", testsupport::readFile(prefix + ".bad"));
        EXPECT_FALSE(exists(prefix + c.left));
        EXPECT_TRUE(app.files(c.jdk.cacheSuffix).empty());
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
}

// The folders of bundles that are gone go once they have not been used for
// a while; those of bundles still there, or used lately, stay, and nothing
// is followed out of the folder.
TEST(StartupCacheJvm, FoldersOfBundlesGoneAreRemovedByAge) {
    requireJdk(jdk17);
    CacheBundle app(jdk17);
    const std::string bundles = app.cacheHome() + "/vantrel";
    const std::string elsewhere = app.bundle.dir / "elsewhere";
    testsupport::writeFile(elsewhere + "/kept", "x");
    const struct {
        const char* name;
        const char* bundle;   // what its file names; null: no file
        int daysUnused;
        bool link;
        bool stays;
    } cases[] = {
        {"X-gone-old", "/no/such/X.app", 40, false, false},
        {"X-unnamed-old", nullptr, 40, false, false},
        {"X-there-old", "@DIR", 40, false, true},
        {"X-gone-lately", "/no/such/X.app", 2, false, true},
        {"X-link-old", nullptr, 40, true, true},
    };
    for (const auto& c : cases) {
        const std::string path = bundles + "/" + c.name;
        if (c.link) {
            testsupport::makeDirs(bundles);
            testsupport::symlinkTo(elsewhere, path);
        } else {
            testsupport::writeFile(path + "/0123456789abcdef0123456789abcdef.jsa", "x");
            if (c.bundle) {
                testsupport::writeFile(path + "/bundle", app.bundle.sub(c.bundle));
            }
        }
        const time_t when = time(nullptr) - c.daysUnused * 24 * 60 * 60;
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, lutimes(path.c_str(), times));
    }

    app.run({});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stays, exists(bundles + "/" + c.name));
    }
    EXPECT_TRUE(exists(elsewhere + "/kept"));
    const std::string own =
        bundles + "/X-" +
        StartupCache::keyName(CacheBundle::realPath(app.bundle.root)).substr(0, 16);
    EXPECT_EQ(CacheBundle::realPath(app.bundle.root), testsupport::readFile(own + "/bundle"));
}

// A file size limit that the recording would meet: the runtime would end
// the start with its own error instead of the application's status.
TEST(StartupCacheJvm, AFileSizeLimitKeepsStartsNormal) {
    for (const Jdk& jdk : bothJdks) {
        SCOPED_TRACE(jdk.name);
        requireJdk(jdk);
        CacheBundle app(jdk);
        const ProcessResult expected = app.plain({"exit3"});
        const auto limited = [&app](bool debug) {
            testsupport::EnvChanges env = app.environment();
            if (debug) {
                env["VANTREL_DEBUG"] = "true";
            }
            return app.bundle.run({"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", "@EXE", "exit3"},
                                  env, "/bin/sh");
        };
        EXPECT_TRUE(sameStart(expected, limited(false)));
        EXPECT_EQ("Startup cache: none: the file size limit (ulimit -f) is below 536870912 bytes",
                  lastCacheTrace(limited(true).err));
        EXPECT_TRUE(app.files(jdk.cacheSuffix).empty());
        EXPECT_TRUE(app.files(".bad").empty());
        EXPECT_TRUE(app.temporaryFiles().empty());
    }
}

// A file system mounted for the test; needs root.
class Mount {
public:
    Mount(const std::string& dir, const char* options) : dir(dir) {
        testsupport::makeDirs(dir);
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
    }
    ~Mount() {
        if (mounted) {
            umount(dir.c_str());
        }
    }
    bool readOnly() {
        return mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    bool mounted = false;

private:
    std::string dir;
};

TEST(StartupCacheJvm, AReadOnlyOrFullCacheFolderKeepsStartsNormal) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small or read-only folder needs root";
    }
    for (const Jdk& jdk : bothJdks) {
        requireJdk(jdk);
        for (const bool full : {false, true}) {
            SCOPED_TRACE(std::string(jdk.name) + (full ? ", full" : ", read-only"));
            CacheBundle app(jdk);
            const ProcessResult expected = app.plain({"exit3"});
            Mount folder(app.cacheHome(), full ? "size=64k" : "size=1m");
            ASSERT_TRUE(folder.mounted);
            if (full) {
                testsupport::makeDirs(app.cacheHome() + "/vantrel");
            } else {
                ASSERT_TRUE(folder.readOnly());
            }
            for (int i = 0; i != 2; ++i) {
                EXPECT_TRUE(sameStart(expected, app.run({"exit3"})));
            }
            EXPECT_TRUE(app.files(jdk.cacheSuffix).empty());
            EXPECT_TRUE(app.temporaryFiles().empty());
        }
    }
}

// A runtime home of its own like JDK 17's without a base archive (and with
// a FIFO for its release file when `releaseFifo`): the JVM finds its home
// from the real path of its libraries, so those two are copies.
void makeRuntimeHome(const std::string& home, bool releaseFifo) {
    const std::string real = VANTREL_JDK17;
    testsupport::makeDirs(home + "/lib/server");
    for (const std::string& name : CacheBundle::list(real)) {
        if (name == "release" && releaseFifo) {
            ASSERT_EQ(0, mkfifo((home + "/release").c_str(), 0644));
        } else if (name != "lib") {
            testsupport::symlinkTo(real + "/" + name, home + "/" + name);
        }
    }
    for (const std::string& name : CacheBundle::list(real + "/lib")) {
        if (name != "server" && name != "libjli.so") {
            testsupport::symlinkTo(real + "/lib/" + name, home + "/lib/" + name);
        }
    }
    testsupport::writeFile(home + "/lib/libjli.so",
                           testsupport::readFile(real + "/lib/libjli.so"));
    testsupport::writeFile(home + "/lib/server/libjvm.so",
                           testsupport::readFile(real + "/lib/server/libjvm.so"));
}

TEST(StartupCacheJvm, NoCacheWhereNoneCanServe) {
    requireJdk(jdk17);
    TempDir runtime("runtime");
    const std::string home = runtime / "jdk";
    makeRuntimeHome(home, false);
    const std::string fifoHome = runtime / "fifo";
    makeRuntimeHome(fifoHome, true);
    const std::string separatorWhy =
        "the cache folder \"@F\" holds \":\", which the runtime takes for a separator of "
        "paths";
    const std::string keyWhy = "the key is longer than the " +
                               std::to_string(StartupCache::maximumKeySize) +
                               " bytes that its stamp holds";

    const struct {
        const char* name;
        Jdk jdk;
        std::string cfgExtra;
        std::string setting;
        std::string runtimeHome;
        const char* why;   // in the trace
        testsupport::EnvChanges env = {};
        std::string cacheBase = "";   // where no cache is made; the cache home when empty
        // The check's line, @F the bundle's cache folder under `cacheBase`.
        std::string checked = "";
    } cases[] = {
        {"a runtime without a base archive", jdk17, "", "on", home, "no base archive"},
        {"-Xshare:off", jdk25, "[JavaOptions]\njava-options=-Xshare:off\n", "on", "",
         "choose class sharing themselves: -Xshare:off"},
        {"no compressed oops", jdk17,
         "[JavaOptions]\njava-options=-XX:-UseCompressedOops\n", "on", "",
         "cannot serve the heap layout of -XX:-UseCompressedOops"},
        {"the property off", jdk25, "", "off", "", "Startup cache: off"},
        {"no property", jdk25, "", "", "", nullptr},
        {"the runtime's release file a FIFO: not waited on", jdk17, "", "on", fifoHome,
         "Startup cache: none: the runtime's release file names no version", {}, "",
         "startup cache     none, disabled: the runtime's release file names no version"},
        {"a \":\" in XDG_CACHE_HOME", jdk25, "", "on", "", separatorWhy.c_str(),
         {{"XDG_CACHE_HOME", "@DIR/a:b"}}, "@DIR/a:b/vantrel",
         "startup cache     AOT cache, disabled: " + separatorWhy},
        {"a \":\" in HOME", jdk17, "", "on", "", separatorWhy.c_str(),
         {{"XDG_CACHE_HOME", std::nullopt}, {"HOME", "@DIR/h:ome"}}, "@DIR/h:ome/.cache/vantrel",
         "startup cache     class-data archive, disabled: " + separatorWhy},
        {"a key longer than its stamp holds", jdk25,
         "[JavaOptions]\njava-options=-Dpad=" + std::string(StartupCache::maximumKeySize, 'x') +
             "\n",
         "on", "", keyWhy.c_str(), {}, "", "startup cache     AOT cache, disabled: " + keyWhy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requireJdk(c.jdk);
        CacheBundle app(c.jdk, c.cfgExtra, c.setting, c.runtimeHome);
        app.extraEnv = c.env;
        const std::string base = c.cacheBase.empty() ? app.cacheHome()
                                                     : app.bundle.sub(c.cacheBase);
        const std::string folder =
            base + "/X-" +
            StartupCache::keyName(CacheBundle::realPath(app.bundle.root)).substr(0, 16);
        const std::string why = c.why ? tstrings::replace(c.why, "@F", folder) : "";
        const ProcessResult first = app.run({"exit3"});
        EXPECT_EQ(3, first.status) << first.err;
        EXPECT_EQ("hello exit3\n", first.out);
        EXPECT_TRUE(sameStart(first, app.run({"exit3"})));
        const ProcessResult traced = app.run({}, true);
        if (c.why) {
            EXPECT_NE(std::string::npos, traced.err.find(why)) << traced.err;
        } else {
            EXPECT_EQ(std::string::npos, traced.err.find("Startup cache")) << traced.err;
        }
        if (!c.checked.empty()) {
            const ProcessResult checked = app.bundle.run(
                {"--", app.bundle.root}, app.environment(), APPLAUNCHER_CHECK_PATH);
            EXPECT_NE(std::string::npos,
                      checked.out.find("\n" + tstrings::replace(c.checked, "@F", folder) + "\n"))
                << checked.out;
        }
        EXPECT_FALSE(exists(base)) << "nothing is written";
    }
}

// The check tool tells what the launcher decides about the cache, by its
// own code, and never makes, uses or changes one.
TEST(StartupCacheJvm, TheCheckToolReportsTheDecisionAndChangesNothing) {
    requireJdk(jdk25);
    const auto check = [](const CacheBundle& app) {
        return app.bundle.run({"--", app.bundle.root}, app.environment(),
                              APPLAUNCHER_CHECK_PATH);
    };
    const auto cacheLines = [](const std::string& out) {
        std::string found;
        for (const std::string& line : testsupport::lines(out)) {
            if (line.compare(0, 13, "startup cache") == 0 ||
                line.compare(0, 10, "cache file") == 0) {
                found += line + "\n";
            }
        }
        return found;
    };
    {
        CacheBundle app(jdk25, "[JavaOptions]\njava-options=-Xshare:off\n");
        EXPECT_EQ("startup cache     none, disabled: the JVM options choose class sharing "
                  "themselves: -Xshare:off\n",
                  cacheLines(check(app).out));
    }
    {
        CacheBundle app(jdk25, "", "");
        EXPECT_EQ("", cacheLines(check(app).out));
    }
    CacheBundle app(jdk25);
    const std::string before = cacheLines(check(app).out);
    EXPECT_FALSE(exists(app.cacheHome())) << "the check wrote nothing";
    app.run({});
    const std::string cache = app.waitForCache(jdk25);
    ASSERT_FALSE(cache.empty());
    const std::string quoted = "\"" + cache + "\"";
    EXPECT_EQ("startup cache     AOT cache, none: the next start records it\ncache file        " +
                  quoted + "\n",
              before);
    EXPECT_EQ("startup cache     AOT cache, valid: used\ncache file        " + quoted + "\n",
              cacheLines(check(app).out));
    const ProcessResult json =
        app.bundle.run({"--json", app.bundle.root}, app.environment(), APPLAUNCHER_CHECK_PATH);
    EXPECT_NE(std::string::npos,
              json.out.find(",\"startupCache\":{\"mechanism\":\"AOT cache\",\"state\":"
                            "\"valid\",\"reason\":\"used\",\"folder\":\"" +
                            app.folder() + "\",\"file\":" + quoted + "}"))
        << json.out;
    truncate(cache.c_str(), 100);
    EXPECT_EQ("startup cache     AOT cache, stale: not the file the launcher made: made "
              "again\ncache file        " + quoted + "\n",
              cacheLines(check(app).out));
    struct stat st;
    ASSERT_EQ(0, stat(cache.c_str(), &st));
    EXPECT_EQ(100, st.st_size) << "the check left the file as it was";

    // The marker's text is the launcher's, but anyone with the folder can
    // write it: shown escaped, never as a line or a terminal control.
    testsupport::writeFile(cache.substr(0, cache.size() - 4) + ".bad",
                           "forged\n\x1b[2Jx: warning: y\n");
    EXPECT_EQ("startup cache     AOT cache, disabled: not made again for this key: "
              "forged\\n\\x1b[2Jx: warning: y\ncache file        " + quoted + "\n",
              cacheLines(check(app).out));
    EXPECT_NE(std::string::npos,
              app.bundle.run({"--json", app.bundle.root}, app.environment(),
                             APPLAUNCHER_CHECK_PATH)
                  .out.find("\"reason\":\"not made again for this key: forged\\n\\u001b[2Jx: "
                            "warning: y\""));
}

} // namespace
