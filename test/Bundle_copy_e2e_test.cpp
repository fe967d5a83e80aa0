// What applauncher-bundle copies into a bundle: links and modes kept,
// set-id bits dropped, read-only input, a source file that changes while it
// is copied, a destination inside the input, a main JAR from elsewhere and
// links copied as their targets.
#include <gtest/gtest.h>

#include "BundleTool.h"

namespace {

using namespace bundletool;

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

}  // namespace
