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
#include <optional>
#include <string>
#include <vector>

#include "CodeSignature.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "MachOWriter.h"
#include "bundlesign/Signer.h"
#include "Json.h"
#include "MacosBuild.h"
#include "NpmPackage.h"
#include "TestIdentity.h"
#include "TestSupport.h"
#include "ZipWriter.h"
#include "VtError.h"
#include "Zip.h"
#include "codesign/Blobs.h"
#include "codesign/Digest.h"
#include "codesign/Seal.h"
#include "codesign/SliceSignature.h"

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;

using testsupport::macosBuild;

ProcessResult runSign(const std::vector<std::string>& args) {
    return testsupport::runProcess(APPLAUNCHER_SIGN_PATH, args);
}

std::string infoPlist(const std::string& executable, const std::string& identifier) {
    std::string entries;
    if (!executable.empty()) {
        entries += "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n</plist>\n";
}

// A bundle of the cross-built launcher, the recording libjli and an app.
std::string layOutBundle(const TempDir& tmp, const std::string& name = "Hello.app") {
    const std::string app = tmp / name;
    testsupport::writeFile(app + "/Contents/Info.plist", infoPlist("applauncher", "com.example.hello"));
    testsupport::writeFile(app + "/Contents/MacOS/applauncher",
                           testsupport::readFile(macosBuild + "/applauncher"));
    chmod((app + "/Contents/MacOS/applauncher").c_str(), 0755);
    testsupport::writeFile(app + "/Contents/runtime/Contents/Home/lib/libjli.dylib",
                           testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib"));
    testsupport::writeFile(app + "/Contents/app/hello.jar", testsupport::jarOf("hello.Hello"));
    testsupport::symlinkTo("hello.jar", app + "/Contents/app/latest.jar");
    return app;
}

// The cross-built launcher (an executable) or libjli (a library) at `path`.
void writeCode(const std::string& path, bool executable) {
    testsupport::writeFile(path, testsupport::readFile(macosBuild + (executable ? "/applauncher"
                                                                                : "/test/jlirec/libjli.dylib")));
    chmod(path.c_str(), 0755);
}

// The bundle with nested code in each form: a helper executable beside
// the launcher, a loose library, a versioned framework, and a helper
// application that holds a shallow framework of its own.  Named after its
// launcher, as the check finds it beside the helper.
std::string layOutNestedBundle(const TempDir& tmp) {
    const std::string app = layOutBundle(tmp, "applauncher.app");
    const std::string contents = app + "/Contents";
    writeCode(contents + "/MacOS/helper", true);
    writeCode(contents + "/Frameworks/libextra.dylib", false);
    const std::string foo = contents + "/Frameworks/Foo.framework";
    writeCode(foo + "/Versions/A/Foo", false);
    testsupport::writeFile(foo + "/Versions/A/Resources/Info.plist", infoPlist("Foo", "com.example.foo"));
    testsupport::symlinkTo("A", foo + "/Versions/Current");
    testsupport::symlinkTo("Versions/Current/Foo", foo + "/Foo");
    testsupport::symlinkTo("Versions/Current/Resources", foo + "/Resources");
    const std::string tool = contents + "/Helpers/Tool.app/Contents";
    testsupport::writeFile(tool + "/Info.plist", infoPlist("tool", "com.example.tool"));
    writeCode(tool + "/MacOS/tool", true);
    testsupport::writeFile(tool + "/Frameworks/Bar.framework/Info.plist", infoPlist("Bar", "com.example.bar"));
    writeCode(tool + "/Frameworks/Bar.framework/Bar", false);
    return app;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Gives every folder of the tree at `dir` the permissions `mode`.
void chmodFolders(const std::string& dir, mode_t mode) {
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            struct stat st;
            if (e->d_name[0] != '.' && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                chmodFolders(path, mode);
            }
        }
        closedir(d);
    }
    chmod(dir.c_str(), mode);
}

// The code directories of every slice, after each slice's page hashes
// passed the kernel's check; they point into `file`.
std::vector<signing::CodeDirectory> checkedDirectories(const std::string& file) {
    std::vector<signing::CodeDirectory> out;
    const auto image = testsupport::valueOf(macho::structure::Image::parse(
        macho::structure::Bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
    for (const auto& slice : image.slices) {
        try {
            testsupport::valueOf(codesign::verify(slice));
        } catch (const VtErrorBase& e) {
            ADD_FAILURE() << slice.archName() << ": " << e.rawMessage();
            continue;
        }
        const auto* command = slice.command(macho::loadCommand::codeSignature);
        const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset);
        const std::uint32_t size = command->bytes.u32le(macho::linkeditData::dataSizeOffset);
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
    if (!testsupport::requireMacosBuild()) return;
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
        // codesign's for ad-hoc code: the name, "UUID" and the arm64 slice's UUID in hex.
        EXPECT_EQ("libjli-55554944", d.identifier.substr(0, 15));
        EXPECT_EQ(15u + 32, d.identifier.size()) << d.identifier;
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

// Hardened by default, with the JVM's entitlements on the launcher;
// --no-hardened as plain codesign, with entitlements only when given.  A
// native inside a JAR is signed as the bundle's libraries are.
TEST(SignE2e, NoHardenedBundleHasNeitherRuntimeNorTheJvmsEntitlements) {
    if (!testsupport::requireMacosBuild()) return;
    namespace cd = macho::codeDirectory;
    const std::string given = testsupport::entitlementsXml({"com.apple.security.get-task-allow"});
    const struct {
        std::vector<std::string> options;
        std::uint32_t flags;
        std::optional<std::string> entitlements;    // the launcher's
    } cases[] = {
        {{}, cd::flagAdhoc | cd::flagRuntime, Signer::defaultEntitlements()},
        {{"--no-hardened"}, cd::flagAdhoc, std::nullopt},
        {{"--no-hardened", "--entitlements", "{file}"}, cd::flagAdhoc, given},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string app = layOutBundle(tmp);
        const std::string native = "com/sun/jna/darwin-aarch64/libjnidispatch.jnilib";
        testsupport::writeFile(app + "/Contents/app/jna.jar",
                               testsupport::zipOf({{native, testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib")}}));
        testsupport::writeFile(tmp / "e.plist", given);
        std::vector<std::string> args = {"--sign", "-"};
        for (const std::string& o : c.options) args.push_back(o == "{file}" ? tmp / "e.plist" : o);
        args.push_back(app);
        const ProcessResult r = runSign(args);
        ASSERT_EQ(0, r.status) << r.err;
        for (const char* code : {"/Contents/MacOS/applauncher", "/Contents/runtime/Contents/Home/lib/libjli.dylib"}) {
            for (const signing::SliceSignature& slice : signing::read(testsupport::readFile(app + code)).slices) {
                EXPECT_EQ(c.flags, slice.flags) << code << " " << c.options.size();
                EXPECT_EQ(std::string(code).find("applauncher") != std::string::npos ? c.entitlements : std::nullopt,
                          slice.entitlements) << code << " " << c.options.size();
            }
        }
        const std::string jarBytes = testsupport::readFile(app + "/Contents/app/jna.jar");
        const Outcome<Zip::Archive> jar = Zip::Archive::read(jarBytes);
        ASSERT_TRUE(jar) << jar.problem();
        ASSERT_EQ(1u, jar->entries().size());
        const Outcome<std::string> signedNative = jar->extract(jar->entries()[0], 1 << 24);
        ASSERT_TRUE(signedNative) << signedNative.problem();
        for (const signing::SliceSignature& slice : signing::read(*signedNative).slices) {
            EXPECT_EQ(c.flags, slice.flags) << native << " " << c.options.size();
            EXPECT_EQ(std::nullopt, slice.entitlements) << native << " " << c.options.size();
        }
    }
}

// The cdhash of the arm64 slice's SHA-256 code directory: the one a seal
// names nested code by.
std::string arm64Cdhash(const std::string& path) {
    for (const signing::SliceSignature& slice : signing::read(testsupport::readFile(path)).slices) {
        for (const signing::Directory& d : slice.directories) {
            if (slice.cpuType == macho::cpu::arm64 && d.hashType == macho::codeDirectory::hashSha256) {
                return d.cdhash;
            }
        }
    }
    return "";
}

// The check's warnings about signatures and seals (a bundle without a
// configuration has others).
std::vector<std::string> signatureWarnings(const std::string& app) {
    const ProcessResult checked = testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", app});
    const char* const kinds[] = {"signature-damaged", "info-plist-changed", "seal-changed", "unsigned-code",
                                 "seal-broken", "library-validation", "team-mismatch", "wrong-file-type"};
    const testsupport::Json facts = testsupport::Json::parse(checked.out);
    std::vector<std::string> out;
    for (const testsupport::Json& w : facts.at("warnings")) {
        const std::string kind = w.at("kind").get<std::string>();
        if (std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds)) {
            out.push_back(testsupport::warningLine(w));
        }
    }
    return out;
}

// A bundle of many files: the check reads the seal the signer writes, and
// finds it intact (bounds of the one are those of the other).
TEST(SignE2e, SealOfTenThousandFilesChecksIntact) {
    if (!testsupport::requireMacosBuild()) return;
    TempDir tmp;
    const std::string app = layOutBundle(tmp);
    testsupport::makeDirs(app + "/Contents/app/many");
    for (int i = 0; i < 10000; ++i) {
        testsupport::writeFile(app + "/Contents/app/many/file" + std::to_string(i) + ".txt",
                               std::to_string(i));
    }
    const ProcessResult r = runSign({"--sign", "-", app});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, signatureWarnings(app));
    const testsupport::Json facts = testsupport::Json::parse(
        testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {"--json", app}).out);
    EXPECT_TRUE(facts.at("signatures").at("seal").at("intact").get<bool>());
}

// Nested bundles are signed first, deepest first, each with its own seal
// and Info.plist bound; the seals name nested code by cdhash and
// requirement; the check finds all of it intact, and each kind of nested
// code changed after signing.
TEST(SignE2e, NestedCodeIsSignedFirstAndSealedByCdhash) {
    if (!testsupport::requireMacosBuild()) return;
    TempDir tmp;
    const std::string app = layOutNestedBundle(tmp);
    const ProcessResult r = runSign({"--sign", "-", "--verbose", app});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const std::string c = app + "/Contents/";
    EXPECT_EQ("signed " + c + "runtime/Contents/Home/lib/libjli.dylib\n"
              "signed " + c + "Frameworks/Foo.framework/Versions/A/Foo\n"
              "signed " + c + "Frameworks/libextra.dylib\n"
              "signed " + c + "Helpers/Tool.app/Contents/Frameworks/Bar.framework/Bar\n"
              "signed " + c + "Helpers/Tool.app/Contents/MacOS/tool\n"
              "signed " + c + "MacOS/helper\n"
              "signed " + c + "MacOS/applauncher\n",
              r.out);

    namespace cd = macho::codeDirectory;
    struct Bundle {
        std::string contents;      // holds _CodeSignature
        std::string info;          // bound in slot 1
        std::string executable;
        std::string identifier;
        bool entitled;
        std::vector<std::string> sealed;   // files2, "path nested" for nested code
    } bundles[] = {
        {c, c + "Info.plist", c + "MacOS/applauncher", "com.example.hello", true,
         {"Frameworks/Foo.framework nested", "Frameworks/libextra.dylib nested",
          "Helpers/Tool.app nested", "MacOS/helper nested", "app/hello.jar", "app/latest.jar",
          "runtime/Contents/Home/lib/libjli.dylib"}},
        {c + "Frameworks/Foo.framework/Versions/A/", c + "Frameworks/Foo.framework/Versions/A/Resources/Info.plist",
         c + "Frameworks/Foo.framework/Versions/A/Foo", "com.example.foo", false, {"Resources/Info.plist"}},
        {c + "Helpers/Tool.app/Contents/", c + "Helpers/Tool.app/Contents/Info.plist",
         c + "Helpers/Tool.app/Contents/MacOS/tool", "com.example.tool", false,
         {"Frameworks/Bar.framework nested"}},
        {c + "Helpers/Tool.app/Contents/Frameworks/Bar.framework/",
         c + "Helpers/Tool.app/Contents/Frameworks/Bar.framework/Info.plist",
         c + "Helpers/Tool.app/Contents/Frameworks/Bar.framework/Bar", "com.example.bar", false, {}},
    };
    for (const Bundle& b : bundles) {
        SCOPED_TRACE(b.contents);
        const std::string seal = testsupport::readFile(b.contents + "_CodeSignature/CodeResources");
        const std::string executable = testsupport::readFile(b.executable);
        for (const signing::CodeDirectory& d : checkedDirectories(executable)) {
            EXPECT_EQ(b.identifier, d.identifier);
            EXPECT_EQ(cd::flagAdhoc | cd::flagRuntime, d.flags);
            EXPECT_EQ(signing::digest::of(d.hashType, testsupport::readFile(b.info)),
                d.specialSlot(1));
            EXPECT_EQ(signing::digest::of(d.hashType, seal), d.specialSlot(3));
            EXPECT_EQ(b.entitled,
                d.specialSlotCount >= 5 && d.specialSlot(5) != std::string(d.hashSize, '\0'));
        }
        const auto resources = signing::seal::read(seal);
        ASSERT_TRUE(resources) << resources.problem();
        std::vector<std::string> sealed;
        for (const signing::seal::Entry& e : resources->files2) {
            sealed.push_back(e.path + (e.nested ? " nested" : ""));
            if (!e.nested) continue;
            std::string code = b.contents + e.path;
            if (e.path == "Helpers/Tool.app") code += "/Contents/MacOS/tool";
            if (e.path == "Frameworks/Foo.framework") code += "/Versions/A/Foo";
            if (e.path == "Frameworks/Bar.framework") code += "/Bar";
            const std::string cdhash = arm64Cdhash(code);
            EXPECT_EQ(cdhash, e.nested->cdhash) << e.path;
            EXPECT_EQ("cdhash H\"" + signing::digest::hex(cdhash) + "\"",
                e.nested->requirement) << e.path;
            EXPECT_FALSE(e.hash2) << e.path;
        }
        EXPECT_EQ(b.sealed, sealed);
    }
    // Loose nested code: hardened, named by its file and, ad-hoc, "UUID"
    // and its UUID in hex; no entitlements.
    for (const auto& [file, identifier] : {std::pair<std::string, std::string>{"MacOS/helper", "helper"},
                                           {"Frameworks/libextra.dylib", "libextra"}}) {
        const std::string code = testsupport::readFile(c + file);
        for (const signing::CodeDirectory& d : checkedDirectories(code)) {
            EXPECT_EQ(identifier + "-55554944", d.identifier.substr(0, identifier.size() + 9));
            EXPECT_EQ(identifier.size() + 9 + 32, d.identifier.size()) << d.identifier;
            EXPECT_EQ(cd::flagAdhoc | cd::flagRuntime, d.flags);
            EXPECT_GT(5u, d.specialSlotCount) << file;
        }
    }

    EXPECT_EQ(std::vector<std::string>{}, signatureWarnings(app));
    // Put back unsigned, a nested bundle's executable or a helper is other
    // code than the seal names.
    const std::string unsignedCode = testsupport::readFile(macosBuild + "/applauncher");
    struct Tamper {
        const char* file;        // below Contents/
        std::string bytes;
        std::string warning;     // below Contents/
    } tampered[] = {
        {"Frameworks/Foo.framework/Versions/A/Resources/Info.plist", infoPlist("Foo", "com.example.other"),
         "Frameworks/Foo.framework/Versions/A/Resources/Info.plist: seal-broken: changed after signing"},
        {"Helpers/Tool.app/Contents/MacOS/tool", unsignedCode, "Helpers/Tool.app: seal-broken: changed after signing"},
        // Sealed by no seal, bound by the executable alone.
        {"Helpers/Tool.app/Contents/Info.plist", infoPlist("tool", "com.example.other"),
         "Helpers/Tool.app/Contents/Info.plist: info-plist-changed: changed after signing (the main executable "
         "tool's x86_64 and arm64 slices bind another)"},
        // A shallow bundle's, found by its seal rather than a Contents/ folder.
        {"Helpers/Tool.app/Contents/Frameworks/Bar.framework/Info.plist", infoPlist("Bar", "com.example.other"),
         "Helpers/Tool.app/Contents/Frameworks/Bar.framework/Info.plist: info-plist-changed: changed after "
         "signing (the main executable Bar's x86_64 and arm64 slices bind another)"},
        {"MacOS/helper", unsignedCode, "MacOS/helper: seal-broken: changed after signing"},
    };
    for (const Tamper& t : tampered) {
        const std::string path = c + t.file;
        const std::string original = testsupport::readFile(path);
        testsupport::writeFile(path, t.bytes);
        const std::vector<std::string> warnings = signatureWarnings(app);
        testsupport::writeFile(path, original);
        EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(),
                                            c + t.warning + ": macOS reports the application as damaged; "
                                                "sign it again: applauncher-sign --sign - \"" + app + "\""))
            << t.file << "\n" << ::testing::PrintToString(warnings);
    }
    EXPECT_EQ(std::vector<std::string>{}, signatureWarnings(app));
}

// With an identity, nested code is signed by it too, each piece under its
// own identifier, and the seal names each by the designated requirement
// its signature binds: codesign's Developer ID form, or the leaf's hash.
TEST(SignE2e, IdentitySignedNestedCodeIsSealedByTheRequirementItBinds) {
    if (!testsupport::requireMacosBuild()) return;
    const std::string developerId = " and anchor apple generic"
                                    " and certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */"
                                    " and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */"
                                    " and certificate leaf[subject.OU] = \"7FRXF46ZSN\"";
    struct Case {
        const char* name;
        bool developerId;
    } cases[] = {{"Developer ID", true}, {"another certificate", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testsupport::LeafOptions leaf;
        leaf.developerId = c.developerId;
        const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id", leaf);
        const ProcessResult der =
            testsupport::runProcess("/usr/bin/openssl", {"x509", "-in", id.cert, "-outform", "DER", "-out", tmp / "leaf.der"});
        ASSERT_EQ(0, der.status) << der.err;
        const std::string leafHash = signing::digest::hex(
            signing::digest::of(macho::codeDirectory::hashSha1, testsupport::readFile(tmp / "leaf.der")));
        const auto requirement = [&](const std::string& identifier) {
            return "identifier " + identifier +
                   (c.developerId ? developerId : " and certificate leaf = H\"" + leafHash + "\"");
        };

        const std::string app = layOutNestedBundle(tmp);
        const ProcessResult r = runSign({"--key", id.key, "--cert", id.cert, "--chain", id.chain, "--no-timestamp", app});
        ASSERT_EQ(0, r.status) << r.err;
        const auto resources =
            signing::seal::read(testsupport::readFile(app + "/Contents/_CodeSignature/CodeResources"));
        ASSERT_TRUE(resources) << resources.problem();
        std::vector<std::string> nested;
        for (const signing::seal::Entry& e : resources->files2) {
            if (e.nested) nested.push_back(e.path + ": " + e.nested->requirement);
        }
        EXPECT_EQ((std::vector<std::string>{"Frameworks/Foo.framework: " + requirement("\"com.example.foo\""),
                                            "Frameworks/libextra.dylib: " + requirement("libextra"),
                                            "Helpers/Tool.app: " + requirement("\"com.example.tool\""),
                                            "MacOS/helper: " + requirement("helper")}),
                  nested);
        EXPECT_EQ(std::vector<std::string>{}, signatureWarnings(app));
    }
}

TEST(SignE2e, BadInputIsOneLineAndLeavesTheBundleAsItWas) {
    if (!testsupport::requireMacosBuild()) return;
    // Outside the folder whose every file is compared.
    TempDir huge;
    const std::string hugeFile = huge / "e.plist";
    testsupport::writeFile(hugeFile, "");
    ASSERT_EQ(0, truncate(hugeFile.c_str(), off_t(2) << 30));
    struct Case {
        const char* name;
        std::function<void(const std::string& app)> spoil;
        std::vector<std::string> args;     // before the bundle's path
        std::string error;                 // after "applauncher-sign: ", {app} for the bundle
    } cases[] = {
        {"launcher not Mach-O",
         [](const std::string& app) { testsupport::writeFile(app + "/Contents/MacOS/applauncher", "#!/bin/sh\n"); },
         {"--sign", "-"}, "{app}/Contents/MacOS/applauncher: is not a Mach-O file"},
        {"launcher with bytes after its last slice",
         [](const std::string& app) {
             const std::string launcher = app + "/Contents/MacOS/applauncher";
             testsupport::writeFile(launcher, testsupport::readFile(launcher) + "kept");
         },
         {"--sign", "-"},
         "{app}/Contents/MacOS/applauncher: has data between or after its slices, which signing would drop"},
        {"FIFO in the app",
         [](const std::string& app) { mkfifo((app + "/Contents/app/pipe").c_str(), 0644); },
         {"--sign", "-"}, "\"{app}/Contents/app/pipe\" is neither a file, a folder nor a symbolic link: a bundle "
         "cannot carry it"},
        // XML cannot carry these in the seal.
        {"a control character in a name",
         [](const std::string& app) { testsupport::writeFile(app + "/Contents/app/a\x1b[2Jb", "x"); },
         {"--sign", "-"},
         "\"{app}/Contents/app/a\\x1b[2Jb\": the name holds the control character 0x1b, which a "
         "seal (XML) cannot carry: rename it"},
        {"a name that is not UTF-8",
         [](const std::string& app) { testsupport::writeFile(app + "/Contents/app/caf\xe9", "x"); },
         {"--sign", "-"},
         "\"{app}/Contents/app/caf\xe9\": the name holds bytes that are not UTF-8, which a seal (XML) "
         "cannot carry: rename it"},
        {"a link target with a line feed",
         [](const std::string& app) {
             // Found before the file it names: MacOS/ sorts before app/.
             testsupport::writeFile(app + "/Contents/app/a\nb", "x");
             testsupport::symlinkTo("../app/a\nb", app + "/Contents/MacOS/l");
         },
         {"--sign", "-"},
         "{app}/Contents/MacOS/l: the symbolic link's target holds the control character 0x0a, which "
         "a seal (XML) cannot carry: point it elsewhere"},
        {"dangling link",
         [](const std::string& app) { testsupport::symlinkTo("gone.jar", app + "/Contents/app/old.jar"); },
         {"--sign", "-"}, "{app}/Contents/app/old.jar: is a symbolic link that leads nowhere"},
        {"the bundle's path a symbolic link",
         [](const std::string& app) {
             ASSERT_EQ(0, rename(app.c_str(), (app + ".real").c_str()));
             testsupport::symlinkTo(app + ".real", app);
         },
         {"--sign", "-"}, "{app}: is a symbolic link to a bundle: give the bundle's own path"},
        {"no identity", [](const std::string&) {}, {},
         "nothing to sign with: give --sign - (ad-hoc) or an identity"},
        {"password on the command line", [](const std::string&) {}, {"--password", "x"},
         "--password is not taken: give --password-file FILE or --password-env NAME"},
        {"identifier for a bundle", [](const std::string&) {}, {"--sign", "-", "--identifier", "x"},
         "{app}: --identifier is for a single Mach-O file; a bundle's comes from its Info.plist"},
        {"page size of no Mac", [](const std::string&) {}, {"--sign", "-", "--page-size", "8192"},
         "--page-size takes 4096 or 16384, not \"8192\""},
        {"hardened and not", [](const std::string&) {}, {"--sign", "-", "--hardened", "--no-hardened"},
         "--hardened and --no-hardened cannot both be given"},
        {"entitlements file missing", [](const std::string&) {},
         {"--sign", "-", "--entitlements", "/nonexistent/e.plist"},
         "/nonexistent/e.plist: cannot be read: No such file or directory"},
        {"entitlements a 2 GB sparse file: refused before it is read", [](const std::string&) {},
         {"--sign", "-", "--entitlements", hugeFile}, hugeFile + ": is larger than 16 MiB"},
        // Refused before anything is copied: the signed bundle would keep
        // the folders' modes, and the copy is made beside the bundle.
        {"read-only bundle", [](const std::string& app) { chmodFolders(app, 0555); }, {"--sign", "-"},
         "{app}: is a read-only folder: make the bundle writable to sign it"},
        {"read-only folder in the bundle",
         [](const std::string& app) { chmod((app + "/Contents/runtime/Contents").c_str(), 0555); },
         {"--sign", "-"}, "{app}/Contents/runtime/Contents: is a read-only folder: make the bundle writable to sign it"},
        {"read-only parent folder", [](const std::string& app) { chmod(parentOf(app).c_str(), 0555); },
         {"--sign", "-"}, "{dir}: is a read-only folder, where the signed copy of {app} would be made"},
        {"nested bundle without its executable",
         [](const std::string& app) {
             testsupport::writeFile(app + "/Contents/Helpers/Tool.app/Contents/Info.plist",
                                    infoPlist("tool", "com.example.tool"));
         },
         {"--sign", "-"}, "{app}/Contents/Helpers/Tool.app: has no executable MacOS/tool (its CFBundleExecutable)"},
        {"nested Info.plist without CFBundleExecutable",
         [](const std::string& app) {
             testsupport::writeFile(app + "/Contents/PlugIns/P.plugin/Contents/Info.plist",
                                    infoPlist("", "com.example.p"));
         },
         {"--sign", "-"},
         "{app}/Contents/PlugIns/P.plugin/Contents/Info.plist: has no CFBundleExecutable naming a file"},
        {"framework without Versions/Current",
         [](const std::string& app) {
             testsupport::writeFile(app + "/Contents/Frameworks/F.framework/Versions/A/Resources/Info.plist",
                                    infoPlist("F", "com.example.f"));
         },
         {"--sign", "-"},
         "{app}/Contents/Frameworks/F.framework/Versions/Current: is no link to a version beside it"},
        {"nested-code folder that is no bundle",
         [](const std::string& app) { testsupport::writeFile(app + "/Contents/XPCServices/S.xpc/readme", "x"); },
         {"--sign", "-"},
         "{app}/Contents/XPCServices/S.xpc: is no bundle (it has neither Contents/, Versions/ nor Info.plist)"},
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
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{app}", app}, {"{dir}", tmp.path()}}) {
            for (std::size_t at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
                expected.replace(at, name.size(), value);
            }
        }
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("applauncher-sign: " + expected + "\n", r.err) << c.name;
        EXPECT_EQ("", r.out) << c.name;
        EXPECT_TRUE(before == testsupport::treeSnapshot(tmp.path())) << c.name << ": the bundle changed";
    }
}

TEST(SignE2e, SingleFileKeepsItsModeAndTakesTheIdentifier) {
    if (!testsupport::requireMacosBuild()) return;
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

// What codesign -s - wrote, signed again from the command line as it was
// signed: terminal-notifier.app as plain codesign signs a bundle, swc's
// module under the identifier codesign derived from the name it had then,
// in 16 KB pages for arm64 and 4 KB for x86_64.  Each comes out codesign's
// bytes; a 4 KB arm64 page, asked for, does not.
TEST(SignE2e, AdHocSignedRealCodeComesOutAsCodesignWroteIt) {
    const struct {
        const testsupport::Package& package;
        const char* path;            // in the package
        const char* code;            // the Mach-O file, in `path`; "" for `path` itself
        const char* signedAs;        // the name it is signed under
        std::vector<std::string> options;
        bool same;
    } cases[] = {
        {testsupport::nodeNotifier, "/vendor/mac.noindex/terminal-notifier.app", "/Contents/MacOS/terminal-notifier",
         "terminal-notifier.app", {"--no-hardened"}, true},
        {testsupport::swcArm64, "/swc.darwin-arm64.node", "", "carrier.node", {}, true},
        {testsupport::swcX64, "/swc.darwin-x64.node", "", "carrier.node", {}, true},
        {testsupport::swcArm64, "/swc.darwin-arm64.node", "", "carrier.node", {"--page-size", "4096"}, false},
    };
    for (const auto& c : cases) {
        FETCH_OR_SKIP(package, c.package);
        TempDir tmp;
        const std::string target = tmp / c.signedAs;
        ASSERT_EQ(0, testsupport::runProcess("/bin/cp", {"-R", package + c.path, target}).status);
        std::vector<std::string> args = {"--sign", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(target);
        const ProcessResult r = runSign(args);
        ASSERT_EQ(0, r.status) << r.err;
        const std::string original = testsupport::readFile(package + c.path + c.code);
        const std::string ours = testsupport::readFile(target + c.code);
        EXPECT_EQ(c.same, testsupport::withoutSlack(original) == ours) << c.signedAs << " " << c.options.size();
        EXPECT_FALSE(checkedDirectories(ours).empty()) << c.signedAs;
        if (*c.code) {
            const std::string seal = "/Contents/_CodeSignature/CodeResources";
            EXPECT_EQ(testsupport::readFile(package + c.path + seal), testsupport::readFile(target + seal));
        }
    }
}

// The staging copy keeps a sparse file's holes: 256 MiB that take almost
// nothing on the disk take almost nothing after signing, and read the same.
TEST(SignE2e, ASparseFileStaysSparse) {
    if (!testsupport::requireMacosBuild()) return;
    TempDir tmp;
    const std::string app = layOutBundle(tmp);
    const std::string sparse = app + "/Contents/app/data.bin";
    const off_t size = off_t(256) << 20;
    testsupport::writeFile(sparse, "head");
    ASSERT_EQ(0, truncate(sparse.c_str(), size - 4));
    {
        std::FILE* f = std::fopen(sparse.c_str(), "ab");
        ASSERT_NE(nullptr, f);
        std::fputs("tail", f);
        std::fclose(f);
    }
    struct stat before;
    ASSERT_EQ(0, stat(sparse.c_str(), &before));

    const ProcessResult r = runSign({"--sign", "-", app});

    ASSERT_EQ(0, r.status) << r.err;
    struct stat after;
    ASSERT_EQ(0, stat(sparse.c_str(), &after));
    EXPECT_EQ(size, after.st_size);
    EXPECT_LE(after.st_blocks, before.st_blocks + 16);
    const std::string bytes = testsupport::readFile(sparse);
    EXPECT_EQ("head", bytes.substr(0, 4));
    EXPECT_EQ("tail", bytes.substr(bytes.size() - 4));
    EXPECT_EQ(bytes.size() - 4, bytes.find_first_not_of('\0', 4));
    EXPECT_EQ(std::vector<std::string>{}, signatureWarnings(app));
}

// The staging code the signer shares with the bundle maker reports, under
// the signer's own name, the folder a killed run left beside the bundle.
TEST(SignE2e, StagingLeftByAKilledRunIsRemovedAndReportedAsTheSigners) {
    if (!testsupport::requireMacosBuild()) return;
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
    if (!testsupport::requireMacosBuild()) return;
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
    const testsupport::Json facts = testsupport::Json::parse(checked.out);
    EXPECT_EQ(0u, facts.at("warnings").size()) << checked.out;
    EXPECT_TRUE(facts.at("signatures").at("seal").at("intact").get<bool>()) << checked.out;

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

// The bundle maker signs with the signing options applauncher-sign takes:
// hardened with the JVM's entitlements on the launcher and codesign's pages
// by default, or plain and in the pages asked for.
TEST(SignE2e, BundleMakerSignsWithTheSigningOptionsGiven) {
    if (!testsupport::requireMacosBuild()) return;
    namespace cd = macho::codeDirectory;
    const struct {
        std::vector<std::string> options;
        std::uint32_t flags;
        std::optional<std::string> entitlements;   // the launcher's
        std::optional<std::uint8_t> pageShift;     // unset: 14 for arm64, 12 for x86_64
    } cases[] = {
        {{}, cd::flagAdhoc | cd::flagRuntime, Signer::defaultEntitlements(), std::nullopt},
        {{"--no-hardened", "--page-size", "4096"}, cd::flagAdhoc, std::nullopt, 12},
        {{"--page-size", "16384"}, cd::flagAdhoc | cd::flagRuntime, Signer::defaultEntitlements(), 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir tmp;
        testsupport::writeFile(tmp / "in/hello.jar",
                               testsupport::zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Hello\n"}}));
        testsupport::writeFile(tmp / "home/lib/libjli.dylib",
                               testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib"));
        std::vector<std::string> args = {"--name", "X", "--identifier", "com.example.x", "--main-jar", "hello.jar",
                                         "--input", tmp / "in", "--runtime", tmp / "home", "--launcher",
                                         macosBuild + "/applauncher", "--dest", tmp.path(), "--sign", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult made = testsupport::runProcess(APPLAUNCHER_BUNDLE_PATH, args);
        ASSERT_EQ(0, made.status) << made.err;
        for (const std::string code : {"/Contents/MacOS/X", "/Contents/runtime/Contents/Home/lib/libjli.dylib"}) {
            const std::string bytes = testsupport::readFile(tmp / "X.app" + code);
            const std::vector<signing::SliceSignature> slices = signing::read(bytes).slices;
            const std::vector<signing::CodeDirectory> directories = checkedDirectories(bytes);
            ASSERT_EQ(slices.size(), directories.size()) << code;
            for (std::size_t i = 0; i < slices.size(); ++i) {
                const std::uint8_t pageShift =
                    c.pageShift ? *c.pageShift : slices[i].cpuType == macho::cpu::arm64 ? 14 : 12;
                EXPECT_EQ(c.flags, slices[i].flags) << code << " " << slices[i].arch;
                EXPECT_EQ(code == "/Contents/MacOS/X" ? c.entitlements : std::nullopt, slices[i].entitlements)
                    << code << " " << slices[i].arch;
                EXPECT_EQ(pageShift, directories[i].pageShift) << code << " " << slices[i].arch;
            }
        }
    }
}

// A runtime that came as a bundle of its own (an X.jdk, its seal beside its
// Info.plist) is signed file by file; its own seal, which that breaks and
// macOS never checks, goes, and the bundle checks clean.
TEST(SignE2e, RuntimeBundlesOwnSealGoesWhenItsCodeIsSigned) {
    if (!testsupport::requireMacosBuild()) return;
    TempDir tmp;
    testsupport::writeFile(tmp / "in/hello.jar",
                           testsupport::zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Hello\n"}}));
    const std::string jdk = tmp / "T.jdk/Contents";
    testsupport::writeFile(jdk + "/Home/lib/libjli.dylib",
                           testsupport::readFile(macosBuild + "/test/jlirec/libjli.dylib"));
    testsupport::writeFile(jdk + "/Home/release", "JAVA_VERSION=\"21.0.1\"\n");
    testsupport::makeDirs(jdk + "/MacOS");
    ASSERT_EQ(0, symlink("../Home/lib/libjli.dylib", (jdk + "/MacOS/libjli.dylib").c_str()));
    const std::string info =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>libjli.dylib</string>"
        "<key>CFBundleIdentifier</key><string>net.example.jdk</string></dict></plist>\n";
    testsupport::writeFile(jdk + "/Info.plist", info);
    // The vendor's seal of the runtime as it came.
    testsupport::writeFile(jdk + "/_CodeSignature/CodeResources", info);
    testsupport::makeDirs(tmp / "out");
    const ProcessResult made = testsupport::runProcess(
        APPLAUNCHER_BUNDLE_PATH,
        {"--name", "X", "--identifier", "com.example.x", "--main-jar", "hello.jar", "--input",
         tmp / "in", "--runtime", tmp / "T.jdk", "--launcher", macosBuild + "/applauncher",
         "--dest", tmp / "out", "--sign", "-"});
    ASSERT_EQ(0, made.status) << made.err;
    const std::string app = tmp / "out/X.app";
    EXPECT_NE(0, access((app + "/Contents/runtime/Contents/_CodeSignature").c_str(), F_OK));
    EXPECT_EQ(0, access((app + "/Contents/runtime/Contents/Info.plist").c_str(), F_OK));
    const ProcessResult checked = testsupport::runProcess(APPLAUNCHER_CHECK_PATH, {app});
    EXPECT_EQ(0, checked.status) << checked.out;
    EXPECT_EQ("", checked.err);
}

} // namespace
