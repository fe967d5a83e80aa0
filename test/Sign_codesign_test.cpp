// What applauncher-sign --sign IDENTITY has codesign run on a Mac, composed
// here on a bundle and files in temporary folders: whole argument vectors
// in the project's signer's order, the one line a failure becomes, and the
// refusal where there is no keychain.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bundlesign/BundleCode.h"
#include "MachOWriter.h"
#include "SystemSigning.h"
#include "TestSupport.h"
#include "bundlesign/Signer.h"

namespace {

using testsupport::TempDir;
using Args = std::vector<std::string>;

const std::string identity = "Developer ID Application: Example (ABCDE12345)";
const std::string entitlementsFile = "/tmp/entitlements.plist";

std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

const std::string helloInfo = infoPlist(
    "\t<key>CFBundleExecutable</key>\n\t<string>Hello</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.hello</string>\n");

// A slice that the project's signer signs: __TEXT and __LINKEDIT.
std::string thin(std::uint32_t fileType, std::uint32_t cpu = macho::cpu::arm64) {
    const testsupport::ByteVector image = testsupport::fakeMachO(
        cpu, {{"__TEXT", "__text", 0x1000, testsupport::ByteVector(0x100, 0xc3)},
              {"__LINKEDIT", "__linkedit", 0x4000, testsupport::ByteVector(0x100, 0)}},
        {}, 0x4100);
    std::string bytes(image.begin(), image.end());
    testsupport::ByteVector type;
    testsupport::put32le(type, 0, fileType);
    bytes.replace(macho::header::fileTypeOffset, 4, std::string(type.begin(), type.end()));
    return bytes;
}

// A universal file of an x86_64 and an arm64 slice of `fileType`.
std::string universal(std::uint32_t fileType) {
    const std::uint32_t align = 14;     // 16 KiB, as the linker aligns slices
    const std::uint32_t cpus[] = {macho::cpu::x86_64, macho::cpu::arm64};
    testsupport::ByteVector header;
    testsupport::put32be(header, 0, macho::magic::universal);
    testsupport::put32be(header, macho::universal::countOffset, 2);
    std::string body;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::string slice = thin(fileType, cpus[i]);
        body.resize(((body.size() >> align) + 1) << align, '\0');
        const std::size_t entry = macho::universal::headerSize + i * macho::universal::entrySize;
        testsupport::put32be(header, entry + macho::universal::entryCpuTypeOffset, cpus[i]);
        testsupport::put32be(header, entry + macho::universal::entryOffsetOffset, std::uint32_t(body.size()));
        testsupport::put32be(header, entry + macho::universal::entrySizeOffset, std::uint32_t(slice.size()));
        testsupport::put32be(header, entry + macho::universal::entryAlignOffset, align);
        body += slice;
    }
    return std::string(header.begin(), header.end()) + body.substr(header.size());
}

// A bundle at `app` with code in each folder the signers look in, and what
// is not code: a link to a library, a class file (the universal magic), a
// runtime's data file.
void layOutBundle(const std::string& app) {
    namespace ft = macho::fileType;
    testsupport::writeFile(app + "/Contents/Info.plist", helloInfo);
    testsupport::writeFile(app + "/Contents/MacOS/Hello", thin(ft::execute));
    const std::string home = app + "/Contents/runtime/Contents/Home";
    testsupport::writeFile(home + "/bin/java", thin(ft::execute));
    testsupport::writeFile(home + "/lib/libjli.dylib",
                           universal(ft::dylib));
    testsupport::symlinkTo("libjli.dylib", home + "/lib/libjsig.dylib");
    testsupport::writeFile(home + "/lib/modules", "not code");
    testsupport::writeFile(app + "/Contents/app/Hello.class", std::string("\xca\xfe\xba\xbe\0\0\0\x41", 8));
    testsupport::writeFile(app + "/Contents/app/native/libhello.dylib", thin(ft::dylib));
    testsupport::writeFile(app + "/Contents/Frameworks/libextra.dylib", thin(ft::dylib));
}

// codesign's arguments for `path` with `flags` between the identity and
// the timestamp.
Args codesign(const Args& flags, const std::string& path, const std::string& timestamp = "--timestamp") {
    Args argv = {"/usr/bin/codesign", "--force", "--sign", identity};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(timestamp);
    argv.push_back(path);
    return argv;
}

SystemSigning::Options options() {
    SystemSigning::Options o;
    o.identity = identity;
    return o;
}

// A bundle laid out as in a staging folder and named as the bundle it
// stands for: inside out, each file with the project's signer's flags.
TEST(SignCodesign, BundleIsSignedInsideOutAsTheProjectSignerSignsIt) {
    TempDir tmp;
    const std::string staged = tmp / ".Hello.app.77.AbCdEf";
    const std::string shown = tmp / "Hello.app";
    layOutBundle(staged);
    const std::vector<SystemSigning::Invocation> invocations =
        testsupport::valueOf(SystemSigning::forBundle(staged, shown, options(), entitlementsFile));

    const Args runtime = {"--options", "runtime"};
    const Args entitled = {"--options", "runtime", "--entitlements", entitlementsFile};
    const std::string home = "/Contents/runtime/Contents/Home";
    const std::vector<std::pair<std::string, Args>> expected = {
        {shown + home + "/bin/java", codesign(entitled, staged + home + "/bin/java")},
        {shown + home + "/lib/libjli.dylib", codesign(runtime, staged + home + "/lib/libjli.dylib")},
        {shown + "/Contents/app/native/libhello.dylib",
         codesign(runtime, staged + "/Contents/app/native/libhello.dylib")},
        {shown + "/Contents/Frameworks/libextra.dylib",
         codesign(runtime, staged + "/Contents/Frameworks/libextra.dylib")},
        {shown, codesign(entitled, staged)},
    };
    ASSERT_EQ(expected.size(), invocations.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, invocations[i].file) << i;
        EXPECT_EQ(expected[i].second, invocations[i].argv) << i;
    }

    // The project's signer signs the same files in the same order, the
    // launcher where codesign signs the bundle.
    std::vector<std::string> signedFiles;
    Signer::Settings settings;
    settings.signedFile = [&](const std::string& path) { signedFiles.push_back(path); };
    const Outcome<void> done = Signer::signBundleIn(staged, shown, settings);
    ASSERT_TRUE(done) << done.problem();
    std::vector<std::string> files;
    for (const SystemSigning::Invocation& invocation : invocations) files.push_back(invocation.file);
    files.back() = shown + "/Contents/MacOS/Hello";
    EXPECT_EQ(files, signedFiles);
}

// A nested bundle is one invocation on its folder, after the code in it and
// before its parent; the project's signer signs its main executable there.
// The entitlements go only where a JVM runs: a runtime's executables and
// the main executable of a bundle that carries a runtime.
TEST(SignCodesign, NestedBundleIsOneInvocationAfterItsCode) {
    namespace ft = macho::fileType;
    TempDir tmp;
    const std::string staged = tmp / ".Hello.app.77.AbCdEf";
    const std::string shown = tmp / "Hello.app";
    layOutBundle(staged);
    const std::string c = staged + "/Contents/";
    const auto bundleInfo = [](const std::string& executable, const std::string& identifier) {
        return infoPlist("\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
                         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n");
    };
    testsupport::writeFile(c + "MacOS/helper", thin(ft::execute));
    testsupport::writeFile(c + "Frameworks/Foo.framework/Versions/A/Foo", thin(ft::dylib));
    testsupport::writeFile(c + "Frameworks/Foo.framework/Versions/A/Resources/Info.plist",
                           bundleInfo("Foo", "com.example.foo"));
    testsupport::symlinkTo("A", c + "Frameworks/Foo.framework/Versions/Current");
    const std::string tool = "Helpers/Tool.app/Contents/";
    testsupport::writeFile(c + tool + "Info.plist", bundleInfo("tool", "com.example.tool"));
    testsupport::writeFile(c + tool + "MacOS/tool", thin(ft::execute));
    testsupport::writeFile(c + tool + "Frameworks/Bar.framework/Info.plist", bundleInfo("Bar", "com.example.bar"));
    testsupport::writeFile(c + tool + "Frameworks/Bar.framework/Bar", thin(ft::dylib));
    const std::string plugin = "PlugIns/Jvm.plugin/Contents/";
    testsupport::writeFile(c + plugin + "Info.plist", bundleInfo("jvm", "com.example.jvm"));
    testsupport::writeFile(c + plugin + "MacOS/jvm", thin(ft::execute));
    testsupport::writeFile(c + plugin + "runtime/Contents/Home/bin/java", thin(ft::execute));

    const Args runtime = {"--options", "runtime"};
    const Args entitled = {"--options", "runtime", "--entitlements", entitlementsFile};
    const std::string home = "runtime/Contents/Home/";
    const struct {
        std::string path;       // below Contents/, or "" for the bundle
        std::string code;       // what the project's signer signs there, when another file
        const Args& flags;
    } expected[] = {
        {home + "bin/java", "", entitled},
        {home + "lib/libjli.dylib", "", runtime},
        {"app/native/libhello.dylib", "", runtime},
        {"Frameworks/Foo.framework", "Frameworks/Foo.framework/Versions/A/Foo", runtime},
        {"Frameworks/libextra.dylib", "", runtime},
        {tool + "Frameworks/Bar.framework", tool + "Frameworks/Bar.framework/Bar", runtime},
        {"Helpers/Tool.app", tool + "MacOS/tool", runtime},
        {"MacOS/helper", "", runtime},
        {plugin + home + "bin/java", "", entitled},
        {"PlugIns/Jvm.plugin", plugin + "MacOS/jvm", entitled},
        {"", "MacOS/Hello", entitled},
    };
    const std::vector<SystemSigning::Invocation> invocations =
        testsupport::valueOf(SystemSigning::forBundle(staged, shown, options(), entitlementsFile));
    std::vector<std::string> projectFiles;
    for (std::size_t i = 0; i < std::size(expected) && i < invocations.size(); ++i) {
        const auto& e = expected[i];
        const std::string path = e.path.empty() ? "" : "/Contents/" + e.path;
        EXPECT_EQ(shown + path, invocations[i].file) << i;
        EXPECT_EQ(codesign(e.flags, staged + path), invocations[i].argv) << i;
        projectFiles.push_back(shown + "/Contents/" + (e.code.empty() ? e.path : e.code));
    }
    EXPECT_EQ(std::size(expected), invocations.size());

    std::vector<std::string> signedFiles;
    Signer::Settings settings;
    settings.signedFile = [&](const std::string& path) { signedFiles.push_back(path); };
    const Outcome<void> done = Signer::signBundleIn(staged, shown, settings);
    ASSERT_TRUE(done) << done.problem();
    EXPECT_EQ(projectFiles, signedFiles);
}

// The name codesign gives a file given no identifier.
TEST(SignCodesign, DefaultIdentifierIsTheFilesCanonicalName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/libjli.dylib", "libjli"},     {"swc.darwin-arm64.node", "swc.darwin-arm64"},
        {"libfrotz7.3.5.dylib", "libfrotz7"}, {"mumble.77.plugin", "mumble.77"},
        {"libssl.3", "libssl.3"},             {"java", "java"},
        {"2to3.py", "2to3"},                  {".hidden", ".hidden"},
        {"foo.", "foo."},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(name, BundleCode::defaultIdentifier(path)) << path;
    }
}

// Without hardening a bundle is signed as plain codesign -s signs it: no
// runtime, the entitlements only where given.
TEST(SignCodesign, BundleWithoutHardeningTakesOnlyGivenEntitlements) {
    TempDir tmp;
    const std::string app = tmp / "Hello.app";
    layOutBundle(app);
    const std::string home = app + "/Contents/runtime/Contents/Home";
    const Args entitled = {"--entitlements", entitlementsFile};
    for (const bool given : {false, true}) {
        SystemSigning::Options o = options();
        o.hardenedBundle = false;
        if (given) o.entitlements = "<plist/>";
        const Args flags = given ? entitled : Args{};
        const std::vector<Args> expected = {
            codesign(flags, home + "/bin/java"), codesign({}, home + "/lib/libjli.dylib"),
            codesign({}, app + "/Contents/app/native/libhello.dylib"),
            codesign({}, app + "/Contents/Frameworks/libextra.dylib"), codesign(flags, app)};
        std::vector<Args> argvs;
        for (const auto& invocation : testsupport::valueOf(SystemSigning::forBundle(app, app, o, entitlementsFile))) {
            argvs.push_back(invocation.argv);
        }
        EXPECT_EQ(expected, argvs) << given;
    }
}

TEST(SignCodesign, FileTakesItsOwnFlags) {
    TempDir tmp;
    testsupport::writeFile(tmp / "tool", thin(macho::fileType::execute));
    testsupport::writeFile(tmp / "-tool", thin(macho::fileType::execute));
    struct Case {
        const char* name;
        std::function<void(SystemSigning::Options&)> set;
        std::string path;               // below tmp, or relative to it
        Args expected;
    } cases[] = {
        {"as given", [](SystemSigning::Options&) {}, tmp / "tool", codesign({}, tmp / "tool")},
        {"identifier, hardened runtime and entitlements",
         [](SystemSigning::Options& o) {
             o.identifier = "com.example.tool";
             o.hardened = true;
             o.entitlements = "<plist/>";
         },
         tmp / "tool",
         codesign({"--identifier", "com.example.tool", "--options", "runtime", "--entitlements", entitlementsFile},
                  tmp / "tool")},
        {"no timestamp", [](SystemSigning::Options& o) { o.timestamp = false; }, tmp / "tool",
         codesign({}, tmp / "tool", "--timestamp=none")},
        {"another timestamp service",
         [](SystemSigning::Options& o) { o.timestampUrl = "http://127.0.0.1:8318/tsa"; }, tmp / "tool",
         codesign({}, tmp / "tool", "--timestamp=http://127.0.0.1:8318/tsa")},
        {"relative path like an option", [](SystemSigning::Options&) {}, "-tool", codesign({}, "./-tool")},
        {"page size", [](SystemSigning::Options& o) { o.pageShift = 12; }, tmp / "tool",
         codesign({"--pagesize", "4096"}, tmp / "tool")},
    };
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(tmp.path().c_str()));
    for (const Case& c : cases) {
        SystemSigning::Options o = options();
        c.set(o);
        const SystemSigning::Invocation invocation =
            testsupport::valueOf(SystemSigning::forFile(c.path, c.path, o, entitlementsFile));
        EXPECT_EQ(c.path, invocation.file) << c.name;
        EXPECT_EQ(c.expected, invocation.argv) << c.name;
    }
    EXPECT_EQ(0, chdir(cwd));
    free(cwd);
}

// Refused before codesign runs, in the project's signer's words, naming
// the bundle's own paths.
TEST(SignCodesign, BadInputIsRefusedBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::function<void(const std::string& staged)> spoil;
        bool identifier;
        std::string error;              // {app} for the bundle as shown
    } cases[] = {
        {"identifier for a bundle", [](const std::string&) {}, true,
         "{app}: --identifier is for a single Mach-O file; a bundle's comes from its Info.plist"},
        {"launcher not Mach-O",
         [](const std::string& staged) { testsupport::writeFile(staged + "/Contents/MacOS/Hello", "#!/bin/sh\n"); },
         false, "{app}/Contents/MacOS/Hello: is not a Mach-O file"},
        {"no bundle identifier",
         [](const std::string& staged) {
             testsupport::writeFile(staged + "/Contents/Info.plist",
                                    infoPlist("\t<key>CFBundleExecutable</key>\n\t<string>Hello</string>\n"));
         },
         false, "{app}/Contents/Info.plist: has no CFBundleIdentifier"},
        {"FIFO in the app",
         [](const std::string& staged) { mkfifo((staged + "/Contents/app/pipe").c_str(), 0644); }, false,
         "{app}/Contents/app/pipe: is not a regular file, folder or symbolic link"},
        {"nested bundle without its executable",
         [](const std::string& staged) {
             testsupport::writeFile(staged + "/Contents/PlugIns/P.plugin/Contents/Info.plist", helloInfo);
         },
         false, "{app}/Contents/PlugIns/P.plugin: has no executable MacOS/Hello (its CFBundleExecutable)"},
        {"framework without a current version",
         [](const std::string& staged) {
             testsupport::writeFile(staged + "/Contents/Frameworks/F.framework/Versions/A/F", thin(macho::fileType::dylib));
         },
         false, "{app}/Contents/Frameworks/F.framework/Versions/Current: is no link to a version beside it"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string staged = tmp / ".Hello.app.77.AbCdEf";
        const std::string shown = tmp / "Hello.app";
        layOutBundle(staged);
        c.spoil(staged);
        SystemSigning::Options o = options();
        if (c.identifier) o.identifier = "com.example.x";
        std::string expected = c.error;
        expected.replace(expected.find("{app}"), 5, shown);
        EXPECT_EQ(expected, SystemSigning::forBundle(staged, shown, o, entitlementsFile).problem()) << c.name;
    }

    TempDir tmp;
    testsupport::writeFile(tmp / "notes.txt", "not code");
    EXPECT_EQ(tmp / "notes.txt: is not a Mach-O file",
              SystemSigning::forFile(tmp / "notes.txt", tmp / "notes.txt", options(), entitlementsFile).problem());
}

TEST(SignCodesign, FailureIsOneLineNamingTheFile) {
    const std::string staged = "/Users/me/.Hello.app.77.AbCdEf";
    const std::string shown = "/Users/me/Hello.app";
    const std::string lib = "/Contents/runtime/Contents/Home/lib/libjli.dylib";
    const SystemSigning::Invocation library = {shown + lib, codesign({}, staged + lib)};
    const SystemSigning::Invocation bundle = {shown, codesign({}, staged)};
    struct Case {
        const char* name;
        const SystemSigning::Invocation& invocation;
        std::string errors;
        std::string expected;
    } cases[] = {
        {"after the notice of a replaced signature", library,
         staged + lib + ": replacing existing signature\n" + staged + lib + ": errSecInternalComponent\n",
         shown + lib + ": codesign: errSecInternalComponent"},
        {"no such identity", library,
         identity + ": no identity found\n", shown + lib + ": codesign: " + identity + ": no identity found"},
        {"a file inside the bundle named", bundle,
         staged + "/Contents/app/x.jar: resource fork, Finder information, or similar detritus not allowed\n"
                  "In subcomponent: " + staged + "/Contents/app/x.jar\n",
         shown + ": codesign: " + shown +
             "/Contents/app/x.jar: resource fork, Finder information, or similar detritus not allowed"},
        {"nothing said", library, "", shown + lib + ": codesign failed (exit status 1)"},
        {"only blanks and the notice", bundle, "\n  \r\n" + staged + ": replacing existing signature\n",
         shown + ": codesign failed (exit status 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, SystemSigning::failure(c.invocation, c.errors, "exit status 1")) << c.name;
    }
}

// Where there is no keychain: one line, exit 1, the bundle as it was.
TEST(SignCodesign, KeychainIdentityElsewhereIsOneLine) {
    TempDir tmp;
    const std::string app = tmp / "Hello.app";
    layOutBundle(app);
    const std::string before = testsupport::readFile(app + "/Contents/MacOS/Hello");
    struct Case {
        Args args;
        std::string error;
    } cases[] = {
        {{"--sign", identity, app},
         "--sign \"" + identity + "\": a keychain identity needs a Mac; here give the identity as files: "
                                  "--p12 FILE, or --key FILE --cert FILE"},
        {{"--sign", "", app}, "--sign needs - (ad-hoc) or an identity's name"},
    };
    for (const Case& c : cases) {
        const testsupport::ProcessResult r = testsupport::runProcess(APPLAUNCHER_SIGN_PATH, c.args);
        EXPECT_EQ(1, r.status) << c.error;
        EXPECT_EQ("applauncher-sign: " + c.error + "\n", r.err);
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(before, testsupport::readFile(app + "/Contents/MacOS/Hello"));
    struct stat st;
    EXPECT_NE(0, lstat((app + "/Contents/_CodeSignature").c_str(), &st));
}

} // namespace
