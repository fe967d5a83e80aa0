// applauncher-sign run as a process on bundles and files in temporary
// folders: a bundle of the cross-built launcher and runtime library comes
// out signed inside out and sealed; bad input is one line, exit 1, and the
// bundle as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CodeSignature.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "Json.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "VtError.h"
#include "codesign/Blobs.h"
#include "codesign/Digest.h"
#include "codesign/Seal.h"

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;

const std::string macosBuild = VANTREL_MACOS_BUILD;

ProcessResult runSign(const std::vector<std::string>& args) {
    return testsupport::runProcess(APPLAUNCHER_SIGN_PATH, args);
}

// A bundle of the cross-built launcher, the recording libjli and an app.
std::string layOutBundle(const TempDir& tmp) {
    const std::string app = tmp / "Hello.app";
    testsupport::writeFile(app + "/Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>CFBundleExecutable</key>\n\t<string>applauncher</string>\n"
                           "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.hello</string>\n"
                           "</dict>\n</plist>\n");
    testsupport::writeFile(app + "/Contents/MacOS/applauncher",
                           testsupport::readFile(macosBuild + "/applauncher"));
    chmod((app + "/Contents/MacOS/applauncher").c_str(), 0755);
    testsupport::writeFile(app + "/Contents/runtime/Contents/Home/lib/libjli.dylib",
                           testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib"));
    testsupport::writeFile(app + "/Contents/app/hello.jar", "PK not really a jar");
    testsupport::symlinkTo("hello.jar", app + "/Contents/app/latest.jar");
    return app;
}

bool haveMacosBuild() {
    struct stat st;
    return stat((macosBuild + "/applauncher").c_str(), &st) == 0;
}

// The code directories of every slice, after each slice's page hashes
// passed the kernel's check; they point into `file`.
std::vector<signing::CodeDirectory> checkedDirectories(const std::string& file) {
    std::vector<signing::CodeDirectory> out;
    const auto image = macho::structure::Image::parse(
        macho::structure::Bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    for (const auto& slice : image.slices) {
        try {
            codesign::verify(slice);
        } catch (const VtErrorBase& e) {
            ADD_FAILURE() << slice.archName() << ": " << e.rawMessage();
            continue;
        }
        const auto* command = slice.command(macho::loadCommand::codeSignature);
        const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset, "dataoff");
        const std::uint32_t size = command->bytes.u32le(macho::linkeditData::dataSizeOffset, "datasize");
        const std::string_view signature(file.data() + slice.offset + at, size);
        const auto superBlob = signing::readSuperBlob(signature);
        const auto* blob = superBlob ? superBlob->find(macho::signature::slotCodeDirectory) : nullptr;
        if (!blob) {
            ADD_FAILURE() << slice.archName() << ": no code directory";
            continue;
        }
        const auto directory = signing::readCodeDirectory(blob->bytes);
        if (directory) out.push_back(*directory);
    }
    return out;
}

TEST(SignE2e, BundleIsSignedInsideOutAndSealed) {
    if (!haveMacosBuild()) {
        GTEST_SKIP() << "no macOS cross build at " << macosBuild;
    }
    TempDir tmp;
    const std::string app = layOutBundle(tmp);
    const ProcessResult r = runSign({"--sign", "-", "--verbose", app});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("signed " + app + "/Contents/runtime/Contents/Home/lib/libjli.dylib\n"
              "signed " + app + "/Contents/MacOS/applauncher\n",
              r.out);

    namespace cd = macho::codeDirectory;
    const std::string seal = testsupport::readFile(app + "/Contents/_CodeSignature/CodeResources");
    const std::string info = testsupport::readFile(app + "/Contents/Info.plist");
    const std::string launcher = testsupport::readFile(app + "/Contents/MacOS/applauncher");
    const std::vector<signing::CodeDirectory> launcherDirs = checkedDirectories(launcher);
    ASSERT_EQ(2u, launcherDirs.size());
    for (const signing::CodeDirectory& d : launcherDirs) {
        EXPECT_EQ("com.example.hello", d.identifier);
        EXPECT_EQ(cd::flagAdhoc | cd::flagRuntime, d.flags);
        EXPECT_EQ(cd::execSegMainBinary, d.execSegFlags);
        EXPECT_EQ(signing::digest::of(cd::hashSha256, info), d.specialSlot(1));
        EXPECT_EQ(signing::digest::of(cd::hashSha256, seal), d.specialSlot(3));
    }
    const std::string jli = testsupport::readFile(app + "/Contents/runtime/Contents/Home/lib/libjli.dylib");
    for (const signing::CodeDirectory& d : checkedDirectories(jli)) {
        EXPECT_EQ("libjli", d.identifier);
        EXPECT_EQ(0u, d.execSegFlags);
    }

    // The seal holds the signed library's bytes, the jar and the link.
    const auto resources = signing::seal::read(seal);
    ASSERT_TRUE(resources) << resources.problem();
    std::vector<std::string> paths;
    for (const auto& entry : resources->files2) paths.push_back(entry.path);
    EXPECT_EQ((std::vector<std::string>{"app/hello.jar", "app/latest.jar",
                                        "runtime/Contents/Home/lib/libjli.dylib"}),
              paths);
    EXPECT_EQ(signing::digest::of(cd::hashSha256, jli),
              *resources->find("runtime/Contents/Home/lib/libjli.dylib")->hash2);
    EXPECT_EQ("hello.jar", *resources->find("app/latest.jar")->symlink);
    // Nothing is left beside the bundle.
    EXPECT_EQ((std::vector<std::string>{"Hello.app"}), [&] {
        std::vector<std::string> names;
        DIR* d = opendir(tmp.path().c_str());
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) names.push_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        names.erase(std::remove(names.begin(), names.end(), ".."), names.end());
        return names;
    }());
}

TEST(SignE2e, BadInputIsOneLineAndLeavesTheBundleAsItWas) {
    if (!haveMacosBuild()) {
        GTEST_SKIP() << "no macOS cross build at " << macosBuild;
    }
    struct Case {
        const char* name;
        std::function<void(const std::string& app)> spoil;
        std::vector<std::string> args;     // before the bundle's path
        std::string error;                 // after "applauncher-sign: ", {app} for the bundle
    } cases[] = {
        {"launcher not Mach-O",
         [](const std::string& app) { testsupport::writeFile(app + "/Contents/MacOS/applauncher", "#!/bin/sh\n"); },
         {"--sign", "-"}, "{app}/Contents/MacOS/applauncher: is not a Mach-O file"},
        {"FIFO in the app",
         [](const std::string& app) { mkfifo((app + "/Contents/app/pipe").c_str(), 0644); },
         {"--sign", "-"}, "\"{app}/Contents/app/pipe\" is neither a file, a folder nor a symbolic link: a bundle "
         "cannot carry it"},
        {"dangling link",
         [](const std::string& app) { testsupport::symlinkTo("gone.jar", app + "/Contents/app/old.jar"); },
         {"--sign", "-"}, "{app}/Contents/app/old.jar: is a symbolic link that leads nowhere"},
        {"no identity", [](const std::string&) {}, {},
         "nothing to sign with: give --sign - (ad-hoc) or an identity"},
        {"password on the command line", [](const std::string&) {}, {"--password", "x"},
         "--password is not taken: give --password-file FILE or --password-env NAME"},
        {"identifier for a bundle", [](const std::string&) {}, {"--sign", "-", "--identifier", "x"},
         "{app}: --identifier is for a single Mach-O file; a bundle's comes from its Info.plist"},
        {"entitlements file missing", [](const std::string&) {},
         {"--sign", "-", "--entitlements", "/nonexistent/e.plist"},
         "/nonexistent/e.plist: cannot be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string app = layOutBundle(tmp);
        c.spoil(app);
        const std::string before = testsupport::treeSnapshot(tmp.path());
        std::vector<std::string> args = c.args;
        args.push_back(app);
        const ProcessResult r = runSign(args);
        std::string expected = c.error;
        if (expected.find("{app}") != std::string::npos) expected.replace(expected.find("{app}"), 5, app);
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("applauncher-sign: " + expected + "\n", r.err) << c.name;
        EXPECT_EQ("", r.out) << c.name;
        EXPECT_TRUE(before == testsupport::treeSnapshot(tmp.path())) << c.name << ": the bundle changed";
    }
}

TEST(SignE2e, SingleFileKeepsItsModeAndTakesTheIdentifier) {
    if (!haveMacosBuild()) {
        GTEST_SKIP() << "no macOS cross build at " << macosBuild;
    }
    TempDir tmp;
    const std::string file = tmp / "tool";
    testsupport::writeFile(file, testsupport::readFile(macosBuild + "/applauncher"));
    chmod(file.c_str(), 0751);
    const ProcessResult r = runSign({"--sign", "-", "--identifier", "com.example.tool", "--hardened", file});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0751u, st.st_mode & 07777);
    const std::string signedFile = testsupport::readFile(file);
    for (const signing::CodeDirectory& d : checkedDirectories(signedFile)) {
        EXPECT_EQ("com.example.tool", d.identifier);
        EXPECT_EQ(macho::codeDirectory::flagAdhoc | macho::codeDirectory::flagRuntime, d.flags);
    }
}

// The staging code the signer shares with the bundle maker reports, under
// the signer's own name, the folder a killed run left beside the bundle.
TEST(SignE2e, StagingLeftByAKilledRunIsRemovedAndReportedAsTheSigners) {
    if (!haveMacosBuild()) {
        GTEST_SKIP() << "no macOS cross build at " << macosBuild;
    }
    const pid_t gone = fork();
    ASSERT_LE(0, gone);
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    TempDir tmp;
    const std::string app = layOutBundle(tmp);
    const std::string stale = tmp / (".Hello.app." + std::to_string(gone) + ".abcdef");
    testsupport::writeFile(stale + "/Contents/Info.plist", "");

    const ProcessResult r = runSign({"--sign", "-", app});

    EXPECT_EQ(0, r.status);
    EXPECT_EQ("applauncher-sign: removed \"" + stale + "\", left unfinished by an earlier run (process " +
                  std::to_string(gone) + ") that is gone\n",
              r.err);
    EXPECT_NE(0, access(stale.c_str(), F_OK));
}

// The bundle maker's --sign: the bundle it makes comes out signed, as
// applauncher-sign would sign it.
TEST(SignE2e, BundleMakerSignsAsItsLastStep) {
    if (!haveMacosBuild()) {
        GTEST_SKIP() << "no macOS cross build at " << macosBuild;
    }
    TempDir tmp;
    testsupport::writeFile(tmp / "in/hello.jar",
                           testsupport::zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Hello\n"}}));
    testsupport::writeFile(tmp / "home/lib/libjli.dylib",
                           testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib"));
    testsupport::makeDirs(tmp / "out");
    const ProcessResult made = testsupport::runProcess(
        APPLAUNCHER_BUNDLE_PATH,
        {"--name", "X", "--identifier", "com.example.x", "--main-jar", "hello.jar", "--input",
         tmp / "in", "--runtime", tmp / "home", "--launcher", macosBuild + "/applauncher",
         "--dest", tmp / "out", "--sign", "-"});
    ASSERT_EQ(0, made.status) << made.err;
    const std::string app = tmp / "out/X.app";
    const std::string seal = testsupport::readFile(app + "/Contents/_CodeSignature/CodeResources");
    ASSERT_FALSE(seal.empty());
    const std::string launcher = testsupport::readFile(app + "/Contents/MacOS/X");
    const std::vector<signing::CodeDirectory> dirs = checkedDirectories(launcher);
    ASSERT_EQ(2u, dirs.size());
    for (const signing::CodeDirectory& d : dirs) {
        EXPECT_EQ("com.example.x", d.identifier);
        EXPECT_EQ(signing::digest::of(macho::codeDirectory::hashSha256, seal), d.specialSlot(3));
    }
    const auto resources = signing::seal::read(seal);
    ASSERT_TRUE(resources) << resources.problem();
    EXPECT_NE(nullptr, resources->find("app/hello.jar"));
    // The check verifies every page, bound blob and sealed file as macOS does.
    const ProcessResult checked = testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", app});
    const testsupport::Json facts = testsupport::parseJson(checked.out);
    EXPECT_EQ(0u, facts["warnings"].array.size()) << checked.out;
    EXPECT_TRUE(facts["signatures"]["seal"]["intact"].boolean) << checked.out;

    // A keychain identity is refused before anything is made.
    const ProcessResult refused = testsupport::runProcess(
        APPLAUNCHER_BUNDLE_PATH,
        {"--name", "Y", "--identifier", "com.example.y", "--main-jar", "hello.jar", "--input",
         tmp / "in", "--runtime", tmp / "home", "--launcher", macosBuild + "/applauncher",
         "--dest", tmp / "out", "--sign", "Developer ID Application: Me"});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-bundle: --sign Developer ID Application: Me: the bundle maker signs ad-hoc "
              "(--sign -) or with identity files (--key FILE --cert FILE, or --p12 FILE); sign with a "
              "keychain identity afterwards, on a Mac: applauncher-sign --sign IDENTITY\n",
              refused.err);
    EXPECT_NE(0, access((tmp / "out/Y.app").c_str(), F_OK));
}

} // namespace
