// applauncher-bundle's bad input, failures and interrupts: each is one
// line, and leaves no bundle, no temporary folder, and an existing bundle
// unchanged; what a killed run left is removed by the next; --force
// replaces only what looks like a bundle.
#include <gtest/gtest.h>

#include "BundleTool.h"

namespace {

using namespace bundletool;

// A bundle already at the destination: what the tool must leave alone.
// A wait for the tool that a FIFO it blocks on turns into a failed case,
// not a hung run.
ProcessOptions bounded() {
    // Used for the bad-input table alone, where several cases put a FIFO in the tool's way. Twenty
    // seconds is far more than a refusal takes, so the limit ends a run that is stuck, not one
    // that is slow.
    ProcessOptions options;
    options.timeoutSeconds = 20;
    return options;
}

// Makes the parent folders first, since a case may name a path such as rtf/lib/libjli.dylib whose
// folders do not exist yet. The path needs a slash: without one, rfind gives npos, the whole path
// is made as a folder, and mkfifo then fails because the name is taken. The throw makes a failed
// set-up fail the case, rather than letting the tool meet a missing file and print some other
// message.
void makeFifo(const std::string& path) {
    makeDirs(path.substr(0, path.rfind('/')));
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo(" + path + ") failed");
    }
}

TEST(BundleE2e, BadInputIsOneLineAndLeavesNothing) {
    // Outside the temporary folder whose every file is compared.
    TempDir huge("huge");
    const std::string hugeFile = huge / "e.plist";
    writeFile(hugeFile, "");
    // Sets the length without writing data, so the file has 2,147,483,648 bytes and next to no
    // blocks on disk. The cast comes before the shift because 2 << 30 does not fit a 32-bit int. A
    // failure stops the test here, as the entitlements case would otherwise meet an empty file.
    ASSERT_EQ(0, truncate(hugeFile.c_str(), off_t(2) << 30));
    const struct {
        const char* name;
        // Changes the fresh sources before the snapshot is taken, so what it writes counts as part
        // of the state to be kept. A null function means that the arguments alone are bad.
        std::function<void(const Sources&)> setUp;
        // Extra arguments, in which "@DIR" stands for the temporary folder as it does in the
        // error. "@@DIR/gone.args" is therefore an @ followed by that folder's path, the form that
        // names an argument file.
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
             // 17 << 20 is 17,825,792 spaces, about 1 MiB more than the 16,777,216 bytes in the
             // message. The manifest has a well-formed start, so it is the inflated size that gets
             // it refused.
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
             // One key that may be set and one that may not. The message has to name the second,
             // which shows that the tool looks past the first entry and does not object to extra
             // keys as such.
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
        {"a property list value holding a control character by reference",
         [](const Sources& s) {
             // The reference is decimal and the message hexadecimal: 27 is U+001B. The string sits
             // inside an array, so the check has to go down into nested values, while the message
             // names the top-level key that holds them.
             writeFile(s.dir / "ctl.plist",
                       "<plist><dict><key>NSCameraUsageDescription</key><array>"
                       "<string>scans&#27;[2J</string></array></dict></plist>");
         },
         {"--info-plist", "@DIR/ctl.plist"}, {},
         "--info-plist \"@DIR/ctl.plist\" entry NSCameraUsageDescription holds the control "
         "character U+001B, which Info.plist cannot hold"},
        {"a property list key holding a control character by reference",
         [](const Sources& s) {
             // Here the key itself is bad, so the message gives the code point without quoting the
             // key, which would put the raw control character on standard error.
             writeFile(s.dir / "key.plist",
                       "<plist><dict><key>A&#1;B</key><string>x</string></dict></plist>");
         },
         {"--info-plist", "@DIR/key.plist"}, {},
         "--info-plist \"@DIR/key.plist\" key holds the control character U+0001, which "
         "Info.plist cannot hold"},
        {"a property list that is a FIFO",
         [](const Sources& s) {
             // The FIFO goes straight into the temporary folder, so there are no parents to make.
             // A plain open for reading would wait for a writer that does not come; the tool has
             // to look at the file's type first.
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
             // Both files have the same bytes and differ only in their folder. The refusal is thus
             // about the name: two files called x.icns cannot lie side by side in one folder.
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
             // The library is at one of the places the previous case's message lists, so the
             // folder passes as a macOS runtime and the run gets as far as comparing the kind of
             // library with the launcher's.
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
        {"a colon in the name, where the runtime splits the main JAR's path", nullptr,
         {"--name", "He:llo"}, {},
         "--name \"He:llo\" holds a colon, which the Java runtime takes for a path separator "
         "in the main JAR's path: the application would not start"},
        {"--icon a FIFO", [](const Sources& s) { makeFifo(s.dir / "icon.icns"); },
         {"--icon", "@DIR/icon.icns"}, {}, "--icon \"@DIR/icon.icns\" is not a file"},
        {"--file-association icon a FIFO", [](const Sources& s) { makeFifo(s.dir / "doc.icns"); },
         {"--file-association", "ext=x,icon=@DIR/doc.icns"}, {},
         "--file-association icon \"@DIR/doc.icns\" is not a file"},
        {"--entitlements a FIFO", [](const Sources& s) { makeFifo(s.dir / "e.plist"); },
         {"--sign", "-", "--entitlements", "@DIR/e.plist"}, {},
         "--entitlements \"@DIR/e.plist\" is not a regular file"},
        {"--entitlements a 2 GB sparse file: refused before it is read", nullptr,
         {"--sign", "-", "--entitlements", hugeFile}, {},
         "--entitlements \"" + hugeFile + "\" is larger than 16 MiB"},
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
             // From rt3/lib, two steps up lead to the temporary folder, so the link points to
             // @DIR/rt/lib/libjli.dylib. That is outside rt3, and a copy of the link inside the
             // bundle would look for it in the wrong place.
             symlinkTo("../../rt/lib/libjli.dylib", s.dir / "rt3/lib/libjli.dylib");
         },
         {"--runtime", "@DIR/rt3"}, {},
         "--runtime \"@DIR/rt3\" holds the symbolic link \"@DIR/rt3/lib/libjli.dylib\" to "
         "\"../../rt/lib/libjli.dylib\", outside the folder: it would dangle in the bundle"},
        {"an input link that climbs out of the input, found after the runtime's copy",
         [](const Sources& s) {
             // The target starts with a folder name, not with "..": lib/.. comes back to the input
             // and the next .. reaches the temporary folder. Looking only at how the target begins
             // would let it through; the steps have to be counted along the whole path.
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
             // One MiB of runtime gives the copy something real to write before the FIFO turns up.
             // The failure then comes with a partly filled staging folder, and the snapshot shows
             // whether that was taken away again.
             writeFile(s.runtime + "/lib/modules", std::string(1 << 20, 'm'));
             if (mkfifo((s.input + "/fifo").c_str(), 0644) != 0) {
                 throw std::runtime_error("mkfifo failed");
             }
         },
         {}, {},
         "\"@DIR/in/fifo\" is neither a file, a folder nor a symbolic link: a bundle cannot "
         "carry it"},
    };
    // Each case runs twice: into a destination without a bundle, and over an existing one with
    // --force. The first shows that nothing is left behind, the second that a late failure does
    // not cost the user the old bundle.
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over a bundle" : ""));
            // Built anew for each run, so that files from one case or from its first pass cannot
            // change the outcome of the next.
            Sources s;
            if (c.setUp) {
                c.setUp(s);
            }
            // A copy, because the second pass adds --force and the table's own list has to stay as
            // it is.
            Strings more = c.more;
            if (existing) {
                // Without --force the tool could stop at the existing bundle and hide the error
                // under test. The bundle is made before the snapshot, so it is compared along with
                // the sources.
                existingBundle(s.dest + "/X.app");
                more.push_back("--force");
            }
            // Everything in the temporary folder: the sources, the
            // destination and what is in it.
            const Snapshot before = snapshot(s.dir.path());

            const ProcessResult made = runTool(s.args(more, c.drop), bounded());

            EXPECT_EQ(1, made.status);
            // The whole of standard error is compared, not searched: a second line, a warning or a
            // missing line feed fails the case just as a wrong text does.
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
    // In a manifest, a line that starts with a space continues the one before, and that one space
    // is dropped. The last line has two, so the second stays in the value and separates
    // ../../c.jar from ../../../d.jar; with a single space the two would run together into one
    // entry.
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
        // Quoted as in the messages and in manifest order, since the warnings are joined and
        // compared as one text. From Contents/app, ../../c.jar is X.app/c.jar, still inside, while
        // ../../../d.jar is beside X.app. lib/b.jar is inside in both cases, and the absolute path
        // is outside in both.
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
        // For the first case this replaces the main.jar that the sources already hold; for the
        // second it adds a JAR in a subfolder, whose relative entries start one level deeper.
        writeFile(s.input + "/" + c.jar,
                  testsupport::zipOf({{"META-INF/MANIFEST.MF", manifest},
                                      {"app/Main.class", "\xca\xfe\xba\xbe"}}));

        const ProcessResult made = runTool(s.args(c.more, c.drop));

        // Warnings do not fail the run. The test stops here otherwise, because the check below
        // needs a finished bundle to read.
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
        // The check may print other lines as well; just its warnings are kept, and these have to
        // match in number, order and text.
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

    // The same sources serve both runs. The refused one must leave the destination as it was, and
    // the forced one then starts from exactly that state.
    const ProcessResult refused = runTool(s.args());
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-bundle: \"" + s.dest + "/X.app\" exists: give --force to replace it\n",
              refused.err);
    EXPECT_EQ(before, snapshot(s.dest));

    const ProcessResult forced = runTool(s.args({"--force"}));
    EXPECT_EQ(0, forced.status) << forced.err;
    // entriesOf also lists names that start with a dot, so a staging folder left behind would show
    // up here.
    EXPECT_EQ(Strings({"X.app"}), entriesOf(s.dest));
    EXPECT_EQ(aJar, readFile(s.dest + "/X.app/Contents/app/main.jar"));
    // The exact list shows that the old bundle was replaced as a whole. Had the new files been
    // copied over it, its old.jar would still be here.
    EXPECT_EQ(Strings({"X.cfg", "main.jar"}), entriesOf(s.dest + "/X.app/Contents/app"));
}

// `text` with the process id in staging names (".X.app.<pid>.") as "@PID".
std::string withoutPid(std::string text) {
    for (std::string::size_type at = text.find(".app."); at != std::string::npos;
         at = text.find(".app.", at + 1)) {
        const std::string::size_type start = at + 5;
        const std::string::size_type end = text.find_first_not_of("0123456789", start);
        // All three conditions are needed. Without digits, as in ".X.app.old.abcdef", start and
        // end are equal; digits that run to the end of the text give npos; and digits followed by
        // something other than a dot are not a process id in a staging name.
        if (end != std::string::npos && end > start && text[end] == '.') {
            text.replace(start, end - start, "@PID");
        }
    }
    return text;
}

TEST(BundleE2e, UnwritableDestinationLeavesNothing) {
    Sources s;
    // Permission bits do not hold root back, so a test run as root would create the staging folder
    // in spite of them. The tool is therefore started through this object and not with runTool.
    const WithoutRoot user(s);
    // 0555 still lets the folder be listed and entered but takes no new entries. Making the
    // staging folder is thus the step that fails, and the message shows its template with the six
    // X unfilled.
    chmodOrThrow(s.dest, 0555);
    const Snapshot before = snapshot(s.dir.path());

    const ProcessResult made = user.run(s.args());

    EXPECT_EQ(1, made.status);
    EXPECT_EQ("applauncher-bundle: mkdtemp(" + s.dest +
                  "/.X.app.@PID.XXXXXX) failed. Error: Permission denied\n",
              withoutPid(made.err));
    EXPECT_EQ(before, snapshot(s.dir.path()));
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

        // SIGTERM is 15 and gives 143, SIGINT is 2 and gives 130. The status alone does not prove
        // a clean-up, as a killed run is expected to report 128 plus the signal too; the printed
        // line and the unchanged snapshot do.
        EXPECT_EQ(128 + signal, made.status);
        EXPECT_EQ("applauncher-bundle: interrupted\n", made.err);
        EXPECT_EQ(before, snapshot(s.dir.path()));
    }
}

// Past the limit a write fails with EFBIG (SIGXFSZ is ignored) and the run
// ends as after any failed write.
TEST(BundleE2e, FileSizeLimitIsAFailedWriteThatLeavesNothing) {
    Sources s;
    // The file has to be larger than the limit set below, and it has to be the first such file the
    // tool writes, because the expected message names it.
    writeFile(s.runtime + "/lib/modules", std::string(1 << 20, 'm'));
    existingBundle(s.dest + "/X.app");
    const Snapshot before = snapshot(s.dir.path());
    // The limit is set in a shell of its own, so it binds the tool and not the test, and exec
    // carries it over. 200 blocks of 512 bytes are 102,400 bytes, well below the 1,048,576 of
    // lib/modules. The word after the script becomes $0, here the tool's path, and the quoted "$@"
    // passes on each argument unsplit.
    Strings command = {"-c", "ulimit -f 200 && exec \"$0\" \"$@\"", APPLAUNCHER_BUNDLE_PATH};
    const Strings args = s.args({"--force"});
    command.insert(command.end(), args.begin(), args.end());

    const ProcessResult made = testsupport::runProcess("/bin/sh", command);

    EXPECT_EQ(1, made.status);
    const std::string tail = "/Contents/runtime/Contents/Home/lib/modules) failed. Error: " +
                             std::string(strerror(EFBIG)) + "\n";
    // The staging name ends in random characters, so the message is compared from both ends around
    // them. The system's text for EFBIG is looked up rather than spelled out.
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
        // SIGKILL is 9, so the status is 137. Any other status means the fault did not strike, and
        // there would be no leftover to test.
        ASSERT_EQ(128 + SIGKILL, killed.status);
        // The JAR tells on which side of the exchange the run died: old.jar while the old bundle
        // is still in place, main.jar once the new one is.
        EXPECT_TRUE(FileUtils::isFileExists(s.dest + "/X.app/Contents/app/" + c.bundleJar));
        const Strings left = entriesOf(s.dest);
        ASSERT_EQ(2u, left.size());
        // The names come sorted, and a dot sorts before "X", so the staging folder is first and
        // X.app second.
        const std::string stale = left[0];
        // Seven characters of ".X.app.", four of "@PID" and the dot after it make 12; what follows
        // is random.
        EXPECT_EQ(".X.app.@PID.", withoutPid(stale).substr(0, 12));
        // Takes what lies between the seven characters of ".X.app." and the last dot: in
        // ".X.app.4711.Ab12Cd" that dot is at 11, which leaves the four characters "4711".
        const std::string pid = stale.substr(7, stale.rfind('.') - 7);
        // What the later run must leave: a live maker's folder, another
        // bundle's, a fallback's folder of the replaced bundle.
        const std::string live = ".X.app." + std::to_string(getpid()) + ".abcdef";
        // Each name misses one condition for removal. The first carries the id of this test, which
        // is still running; the second has the dead run's id but belongs to Y; the third has a
        // word where the id would be.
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
        // The three folders and the bundle have to be all there is: the stale folder is gone, and
        // the new run has left none of its own. Sorting matches the order in which entriesOf
        // returns the names.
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
             // The link's target would pass as a bundle, so the tool is refused only if it looks
             // at the link itself. The real bundle lies beside it in the destination, and the
             // snapshot shows that it was not touched through the link.
             existingBundle(x + ".real");
             symlinkTo(x + ".real", x);
         },
         "\"@X\" exists and is not a folder: --force replaces only a bundle"},
        {"a bundle with Info.plist", [](const std::string& x) { existingBundle(x); }, ""},
        {"a bundle with Contents/MacOS alone",
         [](const std::string& x) { writeFile(x + "/Contents/MacOS/X", "old"); }, ""},
    };
    for (const auto& c : cases) {
        // Both ways of putting the new bundle in place have to give the same result, for refusals
        // as well as for replacements.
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
                // What follows describes a replaced bundle, which a refused case does not have.
                continue;
            }
            EXPECT_EQ(0, made.status) << made.err;
            EXPECT_EQ("", made.err);
            EXPECT_EQ(Strings({"X.app"}), entriesOf(s.dest));
            // The exact list, in byte order with capitals first, rules out entries kept from the
            // old bundle. The case with Contents/MacOS alone shows that the other four are made
            // anew.
            EXPECT_EQ(Strings({"Info.plist", "MacOS", "PkgInfo", "app", "runtime"}),
                      entriesOf(x + "/Contents"));
            EXPECT_EQ(aJar, readFile(x + "/Contents/app/main.jar"));
        }
    }
}

// The longest name whose NAME.app fits in a file name (255 bytes), in
// two-byte characters so that a cut staging name must keep them whole.
TEST(BundleE2e, LongestNameMakesAndReplacesItsBundle) {
    // One single-byte letter makes the length odd, so that adding two bytes at a time can reach
    // 251: 1 + 2 * 125. With the four bytes of ".app" that is 255.
    std::string name = "x";
    while (name.size() + 2 <= 251) {
        name += "\xc3\xa9";
    }
    ASSERT_EQ(251u, name.size());
    Sources s;
    // The runs share one set of sources and depend on their order: the first makes the bundle, and
    // each of the other two replaces the one before it.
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
        // A leading dot, a process id and a random ending added to a name of 255 bytes would
        // exceed the limit, so the staging name has to be shortened. A single entry with the full
        // name shows that this shortening does not reach the finished bundle and that nothing is
        // left under the shorter name.
        EXPECT_EQ(Strings({name + ".app"}), entriesOf(s.dest));
    }
}

}  // namespace
