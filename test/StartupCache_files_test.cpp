// The start-up cache's file layer against what another user, or a stale
// process, can leave at its names: links, FIFOs, files of others, folders
// others can write.  Nothing may be written through them, read from them or
// waited on; each wait is bounded by the test's own alarm.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "CacheFiles.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::TempDir;

namespace {

// Another user's id, for the rows that need root to give a file away.
const uid_t otherUser = 65534;

// lstat looks at the name itself, so a dangling link counts as present; stat would call it absent
// and hide a link left at the temporary name. Any lstat failure, not just a missing name, gives
// false.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A reader that waits for a FIFO's writer would hang the test: the alarm
// ends it instead.
class Alarm {
public:
    // Unless a handler is set, SIGALRM ends the whole test program after 20 seconds, not just the
    // row. A process has one alarm: setting a new one replaces the last.
    Alarm() { alarm(20); }
    ~Alarm() { alarm(0); }
};

// ASSERT_EQ returns from this helper alone: when mkfifo fails the test is marked failed, yet the
// caller goes on.
void fifo(const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }

// The -1 keeps the group as it is, and lchown would change a link rather than its target. The call
// needs root, which is why the rows using it set needsRoot.
void givenAway(const std::string& path) { ASSERT_EQ(0, lchown(path.c_str(), otherUser, -1)); }

TEST(StartupCacheFiles, WritesNeverGoThroughWhatIsAtTheTemporaryName) {
    const struct {
        const char* name;
        std::function<void(const std::string& tmp, const std::string& victim)> plant;
    } cases[] = {
        {"a link to the user's file", [](const std::string& tmp, const std::string& victim) {
             testsupport::symlinkTo(victim, tmp);
         }},
        {"a dangling link", [](const std::string& tmp, const std::string& victim) {
             // The target does not exist: an open that creates files and follows links would make
             // it. The check for victim.new below catches that, although the victim itself would
             // be untouched.
             testsupport::symlinkTo(victim + ".new", tmp);
         }},
        {"a FIFO", [](const std::string& tmp, const std::string&) { fifo(tmp); }},
        {"a file a stale process left", [](const std::string& tmp, const std::string&) {
             // An exclusive create fails on a name already taken, so the writer has to get past a
             // leftover file and still succeed.
             testsupport::writeFile(tmp, "stale");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("files");
        const std::string victim = dir / "victim";
        const std::string path = dir / "k.stamp";
        const std::string tmp = path + ".tmp-1";
        testsupport::writeFile(victim, "the user's own\n");
        c.plant(tmp, victim);
        // Opening a FIFO to write blocks until a reader comes. The object needs a name: an unnamed
        // temporary would be destroyed, and the alarm cancelled, at the end of this statement.
        const Alarm alarm;

        EXPECT_TRUE(CacheFiles::writeFileAtomically(path, tmp, "stamp\n"));

        EXPECT_EQ("stamp\n", testsupport::readFile(path));
        EXPECT_EQ("the user's own\n", testsupport::readFile(victim));
        EXPECT_FALSE(exists(victim + ".new"));
        EXPECT_FALSE(exists(tmp));
    }
}

TEST(StartupCacheFiles, OnlyTheUsersOwnRegularFilesAreReadOrLocked) {
    const struct {
        const char* name;
        std::function<void(const std::string& path, const std::string& dir)> make;
        bool readable;      // by readOwnFile and tryLock
        bool needsRoot;
    } cases[] = {
        {"a regular file", [](const std::string& path, const std::string&) {
             testsupport::writeFile(path, "text\n");
         }, true, false},
        {"a FIFO: not waited on", [](const std::string& path, const std::string&) {
             fifo(path);
         }, false, false},
        {"a link to the user's file", [](const std::string& path, const std::string& dir) {
             testsupport::writeFile(dir + "/real", "text\n");
             testsupport::symlinkTo(dir + "/real", path);
         }, false, false},
        {"a link to a device that never ends", [](const std::string& path, const std::string&) {
             testsupport::symlinkTo("/dev/zero", path);
         }, false, false},
        {"a folder", [](const std::string& path, const std::string&) {
             testsupport::makeDirs(path);
         }, false, false},
        {"another user's file", [](const std::string& path, const std::string&) {
             testsupport::writeFile(path, "text\n");
             // Root can open this file whatever its mode, so the refusal cannot come from a failed
             // open; it has to come from looking at the owner.
             givenAway(path);
         }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;   // only root can give a file away
        }
        TempDir dir("files");
        const std::string path = dir / "k.stamp";
        c.make(path, dir / "");
        const Alarm alarm;

        // Starting with text in the string shows that a successful read replaces it: appending
        // would give "beforetext\n".
        std::string text = "before";
        EXPECT_EQ(c.readable, CacheFiles::readOwnFile(path, 100, text));
        if (c.readable) {
            EXPECT_EQ("text\n", text);
        }
        const int fd = CacheFiles::tryLock(path, false);
        EXPECT_EQ(c.readable, fd >= 0);
        if (fd >= 0) {
            close(fd);
        }
        // With false as the second argument, a missing lock file has to give a negative result.
        EXPECT_FALSE(CacheFiles::tryLock(dir / "absent.lock", false) >= 0);
    }
}

TEST(StartupCacheFiles, AFolderAnotherUserCanChangeIsNotTrusted) {
    const struct {
        const char* name;
        std::function<void(const std::string& base)> make;
        std::string problem;   // @B: the base
        bool needsRoot;
    } cases[] = {
        {"the user's own folders", [](const std::string& base) {
             testsupport::makeDirs(base + "/vantrel/X");
             // chmod sets the exact mode. A mode given at creation passes through the umask, and a
             // umask of 002 could leave the folder writable by the group.
             chmod((base + "/vantrel/X").c_str(), 0700);
             chmod((base + "/vantrel").c_str(), 0700);
         }, "", false},
        {"none made yet", [](const std::string&) {}, "", false},
        {"the folder writable by all", [](const std::string& base) {
             testsupport::makeDirs(base + "/vantrel/X");
             chmod((base + "/vantrel").c_str(), 0700);
             chmod((base + "/vantrel/X").c_str(), 0777);
         }, "the cache folder \"@B/vantrel/X\" is writable by other users", false},
        {"the folder writable by the group", [](const std::string& base) {
             testsupport::makeDirs(base + "/vantrel/X");
             chmod((base + "/vantrel").c_str(), 0700);
             chmod((base + "/vantrel/X").c_str(), 0770);
         }, "the cache folder \"@B/vantrel/X\" is writable by other users", false},
        {"the folder a link to one of the user's", [](const std::string& base) {
             testsupport::makeDirs(base + "/elsewhere");
             testsupport::makeDirs(base + "/vantrel");
             chmod((base + "/vantrel").c_str(), 0700);
             testsupport::symlinkTo(base + "/elsewhere", base + "/vantrel/X");
         }, "the cache folder \"@B/vantrel/X\" is a symbolic link", false},
        {"the folder a file", [](const std::string& base) {
             // There is no makeDirs here: the row relies on writeFile making the missing vantrel
             // folder.
             testsupport::writeFile(base + "/vantrel/X", "");
             chmod((base + "/vantrel").c_str(), 0700);
         }, "the cache folder \"@B/vantrel/X\" is not a folder", false},
        {"the launcher's parent folder writable by all", [](const std::string& base) {
             // X is not made in this row: the parent is judged even while the cache folder is
             // still missing.
             testsupport::makeDirs(base + "/vantrel");
             chmod((base + "/vantrel").c_str(), 0777);
         }, "the cache folder \"@B/vantrel\" is writable by other users", false},
        {"the folder another user's", [](const std::string& base) {
             testsupport::makeDirs(base + "/vantrel/X");
             chmod((base + "/vantrel").c_str(), 0700);
             chmod((base + "/vantrel/X").c_str(), 0700);
             givenAway(base + "/vantrel/X");
         }, "the cache folder \"@B/vantrel/X\" belongs to another user", true},
        {"the launcher's parent folder another user's", [](const std::string& base) {
             testsupport::makeDirs(base + "/vantrel");
             chmod((base + "/vantrel").c_str(), 0700);
             givenAway(base + "/vantrel");
         }, "the cache folder \"@B/vantrel\" belongs to another user", true},
        {"the base writable by all, without the sticky bit", [](const std::string& base) {
             chmod(base.c_str(), 0777);
         }, "the folder \"@B\" above the cache lets another user replace what it holds", false},
        {"the base writable by all, with the sticky bit", [](const std::string& base) {
             // With the sticky bit, an entry can be renamed or removed only by its own owner, the
             // folder's owner or root, so other users cannot swap the user's folder for theirs.
             // That makes a base with the mode of /tmp acceptable.
             chmod(base.c_str(), 01777);
         }, "", false},
        {"the base another user's", [](const std::string& base) {
             // The mode is still 0700, but a folder's owner can replace what it holds, so the
             // owner alone is enough to reject the base.
             givenAway(base);
         }, "the folder \"@B\" above the cache lets another user replace what it holds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;   // only root can give a folder away
        }
        TempDir dir("folders");
        const std::string base = dir / "cache";
        testsupport::makeDirs(base);
        // Each row starts from a private base and changes just what it is about.
        chmod(base.c_str(), 0700);
        c.make(base);

        // The path to X is passed whether or not the row made it. An empty problem has no @B in it
        // and stays empty, which means no problem is expected.
        EXPECT_EQ(tstrings::replace(c.problem, "@B", base),
                  CacheFiles::folderProblem(base, base + "/vantrel/X"));
    }
}

} // namespace
