// applauncher-bundle's argument files: a real application's command line
// kept in them, the command line's options over theirs, and their problems
// as one line naming the file and the line.
#include <gtest/gtest.h>

#include "BundleTool.h"

namespace {

using namespace bundletool;

// The trial of a real application's shape: a main class and 44 class-path
// entries kept in an argument file, which names one more.
TEST(BundleE2e, ArgumentFilesHoldTheCommandLine) {
    Sources s;
    // The leading comment line must be skipped without yielding an argument, so the file gives
    // exactly the 44 entries written below it.
    std::string classPath = "# the application's JARs\n";
    Strings expected;
    for (int i = 0; i != 44; ++i) {
        // The blank in the name makes the quotes necessary: for i = 0 the line is `--class-path
        // "lib/dep 0.jar"`, and without quotes it would split into two arguments. The
        // configuration is expected to hold `$APPDIR/lib/dep 0.jar`.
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

    // `/` binds tighter than `+`, so the path is joined before the `@` goes in front. The second
    // list names the options that are left to the argument file.
    const ProcessResult made =
        runTool(s.args({"@" + s.dir / "app.args"}, {"--name", "--identifier", "--main-jar"}));
    ASSERT_EQ(0, made.status) << made.err;

    const std::string cfg = readFile(s.dest + "/My App.app/Contents/app/My App.cfg");
    Strings lines = testsupport::lines(cfg);
    Strings entries;
    for (const std::string& line : lines) {
        if (tstrings::startsWith(line, "app.classpath=")) {
            // 14 is the length of "app.classpath=", so only the value is kept.
            entries.push_back(line.substr(14));
        }
    }
    // Comparing whole lists makes a lost, repeated or reordered entry fail.
    EXPECT_EQ(expected, entries);
    EXPECT_NE(std::string::npos, cfg.find("\njava-options=-Dtitle=Two words\n")) << cfg;
}

// An option of one value given in an argument file and on the command line
// takes the command line's; one given twice in either is refused.
TEST(BundleE2e, CommandLineWinsOverAnArgumentFile) {
    Sources s;
    writeFile(s.dir / "app.args", "--name 'My App'\n--identifier com.example.my-app\n");
    const std::string args = "@" + s.dir / "app.args";
    const ProcessResult made = runTool(s.args({args, "--name", "Other"}, {"--name", "--identifier"}));
    ASSERT_EQ(0, made.status) << made.err;
    // Standard output names the bundle made, which shows that "Other" won over the file's "My
    // App".
    EXPECT_EQ(s.dest + "/Other.app\n", made.out);
    // Both spellings, `--name Other` and `--name=Third`, count as the same option.
    const ProcessResult twice =
        runTool(s.args({args, "--name", "Other", "--name=Third"}, {"--name", "--identifier"}));
    EXPECT_EQ("applauncher-bundle: --name is given more than once\n", twice.err);
}

TEST(BundleE2e, ArgumentFileProblemsAreOneLineNamingFileAndLine) {
    // `error` leaves out the tool's prefix and the final newline; the loop below adds both.
    const struct {
        const char* name;
        std::function<void(const std::string& dir)> setUp;   // makes dir/a.args
        std::string error;   // "@DIR" the temporary folder
    } cases[] = {
        {"a folder", [](const std::string& dir) { makeDirs(dir + "/a.args"); },
         "argument file \"@DIR/a.args\" is a folder"},
        {"a FIFO",
         [](const std::string& dir) {
             // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang
             // instead of giving an error.
             if (mkfifo((dir + "/a.args").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo failed");
             }
         },
         "argument file \"@DIR/a.args\" is not a regular file"},
        {"one byte more than the bound (sparse)",
         [](const std::string& dir) {
             writeFile(dir + "/a.args", "--force\n");
             // 16 << 20 is 16777216, the largest size accepted; one byte more is refused.
             // Extending with truncate leaves a hole, so the data need not be written out.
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
             // a.args names b.args, which is allowed; b.args names c.args on its second line,
             // which is one level too deep. c.args exists, so only the nesting can be at fault.
             writeFile(dir + "/a.args", "'@" + dir + "/b.args'\n");
             writeFile(dir + "/b.args", "--force\n\"@" + dir + "/c.args\"\n");
             writeFile(dir + "/c.args", "--force\n");
         },
         "@DIR/b.args:2: argument file \"@DIR/c.args\" is named in \"@DIR/b.args\", itself "
         "named in \"@DIR/a.args\": argument files nest once"},
        {"an unterminated quote in a nested file",
         [](const std::string& dir) {
             // The message has to name b.args, where the quote is opened, and not a.args, which
             // led there.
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
        // Mode 0 does not stop root from reading a file, so the "unreadable" case needs a run
        // without root's rights.
        const WithoutRoot user(s);
        c.setUp(s.dir.path());
        // Taken after `setUp`, so that the comparison at the end shows only what the tool itself
        // left behind or changed.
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
    // A result of 0 means that the text begins with the usage line. Unlike `--help`, a start
    // without arguments is an error, so the text goes to standard error.
    EXPECT_EQ(0u, none.err.find("usage: applauncher-bundle --name NAME"));
}

}  // namespace
