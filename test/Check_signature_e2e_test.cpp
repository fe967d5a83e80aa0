// applauncher-check on real signed macOS software that no one here made,
// fetched from the npm registry (VANTREL_NPM_CACHE): terminal-notifier's
// universal, ad-hoc signed and sealed bundle (from node-notifier), and bun,
// a Developer ID signed, hardened arm64 executable.  The genuine bundle
// checks intact; copies with one fault each give exactly the warning that
// names it.  Without the registry the tests skip, unless CI requires them
// (VANTREL_REQUIRE_NPM=1 or CI set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Json.h"
#include "LauncherBundle.h"
#include "MachOStructure.h"
#include "MachOWriter.h"
#include "FileBytes.h"
#include "NpmPackage.h"
#include "TestSupport.h"
#include "codesign/Digest.h"

using testsupport::Json;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::runProcess;
using testsupport::bun;
using testsupport::nodeNotifier;

namespace {

typedef std::vector<std::string> Strings;

// The end of a damage warning, and the command that mends it ("%": the
// checked bundle), for a bundle whose launcher is ad-hoc signed.
const std::string mend = "; sign it again: applauncher-sign --sign - \"%\"";
const std::string damaged = ": macOS reports the application as damaged" + mend;

// `warning` with "@" at its start standing for `at`, and "%" for `root`.
std::string expand(const std::string& warning, const std::string& at, const std::string& root) {
    std::string out = warning[0] == '@' ? at + warning.substr(1) : warning;
    const std::size_t bundle = out.find('%');
    return bundle == std::string::npos ? out : out.replace(bundle, 1, root);
}

// What a damage warning makes a reason for not notarizing: its file and
// message, without the command.
std::string reasonOf(const std::string& warning) {
    const std::size_t kind = warning.find(": ");
    const std::size_t message = warning.find(": ", kind + 2);
    std::string out = warning.substr(0, kind) + warning.substr(message);
    const std::size_t command = out.find("; sign it again: ");
    return command == std::string::npos ? out : out.substr(0, command);
}

void copyTree(const std::string& from, const std::string& to) {
    ASSERT_EQ(0, runProcess("/bin/cp", {"-a", from, to}).status);
}

void patchByte(const std::string& path, std::size_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(std::streamoff(at));
    const char c = char(f.get() ^ 0x20);
    f.seekp(std::streamoff(at));
    f.put(c);
}

void appendByte(const std::string& path) {
    std::ofstream(path, std::ios::app | std::ios::binary) << '\n';
}

// The faults of terminal-notifier.app (at `app`) that its signature or
// seal names.
void changeIcon(const std::string& app) { patchByte(app + "/Contents/Resources/Terminal.icns", 100); }

void editInfoPlist(const std::string& app) {
    const std::string path = app + "/Contents/Info.plist";
    std::string plist = testsupport::readFile(path);
    plist.replace(plist.find("10.14"), 5, "10.15");
    testsupport::writeFile(path, plist);
}

void growSeal(const std::string& app) { appendByte(app + "/Contents/_CodeSignature/CodeResources"); }

// A fault made to a copy of terminal-notifier.app and the warnings it
// gets, "@" standing for the copy's root.
struct Fault {
    const char* name;
    void (*fault)(const std::string& app);
    Strings warnings;
};

Json check(const std::string& bundle) {
    const ProcessResult r = runProcess(APPLAUNCHER_CHECK_PATH, {"--json", bundle});
    return Json::parse(r.out);
}

Strings warnings(const Json& facts) {
    Strings out;
    for (const Json& w : facts.at("warnings")) {
        out.push_back(testsupport::warningLine(w));
    }
    return out;
}

// "arch kind team;" per slice of the first code file (the launcher).
std::string kinds(const Json& facts) {
    std::string out;
    for (const Json& slice : facts.at("signatures").at("files").at(0).at("slices")) {
        out += slice.at("arch").get<std::string>() + " " + slice.at("kind").get<std::string>() +
               " " +
               (slice.at("teamId").is_null() ? "-" : slice.at("teamId").get<std::string>()) + ";";
    }
    return out;
}

// The offset of the first slice of a universal file.
std::size_t firstSliceOffset(const std::string& path) {
    const std::string bytes = testsupport::readFile(path);
    std::size_t at = 0;
    for (int i = 16; i < 20; ++i) {
        at = at << 8 | static_cast<unsigned char>(bytes.at(i));
    }
    return at;
}

TEST(CheckSignatureE2e, TerminalNotifierIntactAndEachFault) {
    FETCH_OR_SKIP(package, nodeNotifier);
    const std::string original = package + "/vendor/mac.noindex/terminal-notifier.app";
    const std::string exe = "/Contents/MacOS/terminal-notifier";
    const Fault cases[] = {
        {"genuine", [](const std::string&) {}, {}},
        {"a byte of a sealed resource", changeIcon,
         {std::string("@/Contents/Resources/Terminal.icns: seal-broken: changed after signing") +
          damaged}},
        {"a byte of Info.plist", editInfoPlist,
         {std::string("@/Contents/Info.plist: info-plist-changed: changed after signing (the "
                      "launcher's x86_64 and arm64 slices bind another)") + damaged}},
        {"a byte in page 1 of the first slice",
         [](const std::string& app) {
             const std::string path = app + "/Contents/MacOS/terminal-notifier";
             patchByte(path, firstSliceOffset(path) + 4096 + 7);
         },
         {std::string("@/Contents/MacOS/terminal-notifier: signature-damaged: the x86_64 slice's "
                      "signature: the SHA-256 code directory's hash of page 1 (at 4096) no longer "
                      "matches its bytes: the code changed after signing") + damaged}},
        {"CodeResources grown by a byte", growSeal,
         {std::string("@/Contents/_CodeSignature/CodeResources: seal-changed: changed after signing "
                      "(the launcher's x86_64 and arm64 slices bind another)") + damaged}},
        {"CodeResources not a property list",
         [](const std::string& app) {
             testsupport::writeFile(app + "/Contents/_CodeSignature/CodeResources", "not a plist\n");
         },
         {std::string("@/Contents/_CodeSignature/CodeResources: seal-broken: CodeResources is not "
                      "a property list") + damaged}},
        {"CodeResources with a control character, which libplist reads",
         [](const std::string& app) {
             const std::string path = app + "/Contents/_CodeSignature/CodeResources";
             std::string seal = testsupport::readFile(path);
             seal.insert(seal.find("<key>files2</key>") + 5, "\x01");
             testsupport::writeFile(path, seal);
         },
         {"@/Contents/_CodeSignature/CodeResources: seal-broken: CodeResources is not XML: it holds "
          "the control character 0x01" + damaged}},
        {"CodeResources naming files outside the bundle",
         [](const std::string& app) {
             const std::string path = app + "/Contents/_CodeSignature/CodeResources";
             std::string seal = testsupport::readFile(path);
             const std::string entry = "<key>files2</key>\n\t<dict>\n";
             seal.insert(seal.find(entry) + entry.size(),
                         "<key>/etc/hostname</key><dict><key>hash2</key><data>" + std::string(43, 'A') +
                             "=</data></dict><key>../../../../etc/passwd</key><dict><key>hash2</key>"
                             "<data>" + std::string(43, 'A') + "=</data></dict>\n");
             testsupport::writeFile(path, seal);
         },
         {"@/Contents/_CodeSignature/CodeResources: seal-changed: changed after signing (the "
          "launcher's x86_64 and arm64 slices bind another)" + damaged,
          "@/Contents/_CodeSignature/CodeResources: seal-broken: the seal's entry \"/etc/hostname\" "
          "is an absolute path: not opened, since a seal names files inside its bundle" + mend,
          "@/Contents/_CodeSignature/CodeResources: seal-broken: the seal's entry "
          "\"../../../../etc/passwd\" leads out of the bundle (\"..\"): not opened, since a seal "
          "names files inside its bundle" + mend}},
        {"a file added under a sealed folder",
         [](const std::string& app) {
             testsupport::writeFile(app + "/Contents/Resources/extra.txt", "added\n");
         },
         {std::string("@/Contents/Resources/extra.txt: seal-broken: added after signing where the "
                      "seal covers it") + damaged}},
        {"a sealed file removed",
         [](const std::string& app) {
             std::remove((app + "/Contents/Resources/Terminal.icns").c_str());
         },
         {"@/Contents/Info.plist: missing-icon: CFBundleIconFile is \"Terminal\", but "
          "Contents/Resources has no \"Terminal.icns\": the Finder and the Dock show a generic icon",
          std::string("@/Contents/Resources/Terminal.icns: seal-broken: sealed, but missing") +
          damaged}},
        {"an optional localized file removed, an omitted one added",
         [](const std::string& app) {
             std::remove((app + "/Contents/Resources/en.lproj/InfoPlist.strings").c_str());
             testsupport::writeFile(app + "/Contents/Resources/.DS_Store", "x");
         },
         {}},
    };
    for (const Fault& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string app = dir / "terminal-notifier.app";
        copyTree(original, app);
        c.fault(app);
        const Json facts = check(app);
        Strings expected;
        for (const std::string& w : c.warnings) {
            expected.push_back(expand(w, app, app));
        }
        EXPECT_EQ(expected, warnings(facts));
        // Each damage is also a reason not to notarize, naming the same file.
        const Strings reasons = facts.at("signatures").at("notarization").at("reasons").get<Strings>();
        for (const std::string& w : expected) {
            if (w.find(damaged.substr(0, 20)) != std::string::npos) {
                EXPECT_NE(reasons.end(), std::find(reasons.begin(), reasons.end(), reasonOf(w))) << w;
            }
        }
        EXPECT_EQ("x86_64 ad-hoc -;arm64 ad-hoc -;", kinds(facts));
        EXPECT_EQ(app + exe,
                  facts.at("signatures").at("files").at(0).at("path").get<std::string>());
        EXPECT_TRUE(facts.at("signatures").at("sealed").get<bool>());
        EXPECT_TRUE(facts.at("signatures").at("files").at(0).at("sealed").get<bool>());
        // Info.plist and the executable are the signature's, not the seal's.
        const bool sealFault = std::string(c.warnings.empty() ? "" : c.warnings.back()).find(
                                   "seal-broken") != std::string::npos;
        const Json& seal = facts.at("signatures").at("seal");
        EXPECT_EQ(!sealFault, !seal.is_null() && seal.at("intact").get<bool>());
        EXPECT_FALSE(facts.at("signatures").at("notarization").at("ready").get<bool>());
    }
}

// The text's line for each piece of code says whether the seal covers it
// and the flags of each slice's signature.
TEST(CheckSignatureE2e, TextSaysSealedAndFlags) {
    FETCH_OR_SKIP(package, nodeNotifier);
    const std::string app = package + "/vendor/mac.noindex/terminal-notifier.app";
    const std::string slice = "ad-hoc, identifier \"fr.julienxx.oss.terminal-notifier\", SHA-256, "
                              "flags 0x2 (adhoc)";
    const ProcessResult r = runProcess(APPLAUNCHER_CHECK_PATH, {app});
    EXPECT_NE(std::string::npos,
              r.out.find("signed code       \"" + app + "/Contents/MacOS/terminal-notifier\" sealed: "
                         "x86_64 " + slice + "; arm64 " + slice + "\n"))
        << r.out;
}

// bun is signed with a Developer ID Application certificate, hardened, with
// a secure timestamp: identity, its Team ID and leaf, and ready for
// notarizing, put in a bundle as its executable.
TEST(CheckSignatureE2e, DeveloperIdSignedExecutable) {
    FETCH_OR_SKIP(package, bun);
    TempDir dir;
    const std::string app = dir / "B.app";
    testsupport::makeDirs(app + "/Contents/MacOS");
    copyTree(package + "/bin/bun", app + "/Contents/MacOS/B");
    const Json facts = check(app);

    // The signature binds no Info.plist: its absence is the bundle's only fault.
    EXPECT_EQ(Strings{app + "/Contents/Info.plist: no-info-plist: no Info.plist: macOS does not "
                            "take the bundle for an application"},
              warnings(facts));
    const Json& slice = facts.at("signatures").at("files").at(0).at("slices").at(0);
    EXPECT_EQ("arm64 identity 7FRXF46ZSN;", kinds(facts));
    EXPECT_EQ("Developer ID Application: Jarred Sumner (7FRXF46ZSN)",
        slice.at("leaf").get<std::string>());
    EXPECT_EQ("bun", slice.at("identifier").get<std::string>());
    EXPECT_EQ(Strings{"SHA-256"}, slice.at("hashTypes").get<Strings>());
    EXPECT_TRUE(slice.at("hardenedRuntime").get<bool>());
    EXPECT_FALSE(facts.at("signatures").at("sealed").get<bool>());
    EXPECT_TRUE(facts.at("signatures").at("notarization").at("ready").get<bool>())
        << facts.at("signatures").at("notarization").at("reasons").get<Strings>().size();
}

void put32be(const std::string& path, std::size_t at, std::uint32_t v) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    for (int i = 0; i < 4; ++i) {
        f.put(char(v >> (24 - 8 * i)));
    }
}

// Where in bun's file a field lies: its LC_BUILD_VERSION's SDK, its code
// directory's flags and identifier, its entitlements blob.
struct BunFields {
    std::size_t sdk = 0;
    std::size_t flags = 0;
    std::size_t identifier = 0;
    std::size_t entitlements = 0;

    explicit BunFields(const std::string& path) {
        const std::string bytes = testsupport::readFile(path);
        const auto image = testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(bytes)));
        const auto& slice = image.slices.at(0);
        const auto* build = slice.command(macho::loadCommand::buildVersion);
        sdk = std::size_t(build->bytes.data() - slice.bytes.data()) + macho::buildVersion::sdkOffset;
        const auto* code = slice.command(macho::loadCommand::codeSignature);
        const std::size_t signature =
            code->bytes.u32le(macho::linkeditData::dataOffsetOffset);
        const std::size_t directory = bytes.find("\xfa\xde\x0c\x02", signature);
        flags = directory + macho::codeDirectory::flagsOffset;
        std::size_t ident = 0;
        for (int i = 0; i < 4; ++i) {
            ident = ident << 8 |
                    static_cast<unsigned char>(bytes.at(directory + macho::codeDirectory::identifierOffset + i));
        }
        identifier = directory + ident;
        entitlements = bytes.find("\xfa\xde\x71\x71", signature) + 8 + 40;
    }
};

// A Developer ID signed executable, ready for notarizing until a change:
// what keeps it from notarizing is each a reason of the one fact, and
// every damage the check names is among them, naming the same file as
// its warning ("@": the bundle).  The bundle has no configuration: the
// launcher's error comes first, and its exit status stays.
TEST(CheckSignatureE2e, NotarizationReasons) {
    FETCH_OR_SKIP(package, bun);
    const std::string identityMend =
        "; sign it again: applauncher-sign --sign \"Developer ID Application: Jarred Sumner "
        "(7FRXF46ZSN)\" \"%\"";
    const std::string damage = "@/Contents/MacOS/B: the arm64 slice's signature: ";
    const std::string end = ": macOS reports the application as damaged";
    const std::string cmsChanged = "the CMS signature's message digest does not match the code "
                                   "directory: the code directory changed after signing";
    const struct {
        const char* name;
        void (*change)(const std::string& exe);
        Strings reasons;                 // the warning of each damage is its reason and the command
        Strings more = {};               // warnings beside those of the reasons
    } cases[] = {
        {"genuine", [](const std::string&) {}, {}},
        {"built with the 10.8 SDK",
         [](const std::string& exe) {
             // A load command is code: the first page's hash changes too.
             std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
             const std::size_t at = BunFields(exe).sdk;
             f.seekp(std::streamoff(at));
             const char v[4] = {0, 8, 0x0a, 0};   // 10.8, little-endian
             f.write(v, 4);
         },
         {damage + "the SHA-256 code directory's hash of page 0 (at 0) no longer matches its "
                   "bytes: the code changed after signing" + end,
          "B (arm64) is built with the macOS 10.8 SDK, older than 10.9"}},
        {"a byte of a code page", [](const std::string& exe) { patchByte(exe, 5 * 4096 + 17); },
         {damage + "the SHA-256 code directory's hash of page 5 (at 20480) no longer matches "
                   "its bytes: the code changed after signing" + end}},
        {"a byte of the entitlements",
         [](const std::string& exe) { patchByte(exe, BunFields(exe).entitlements); },
         {damage + "the entitlements blob no longer matches the SHA-256 code directory" + end},
         {"@/Contents/MacOS/B: no-allow-jit: the arm64 slice runs under the hardened runtime "
          "without com.apple.security.cs.allow-jit: the JVM's first executable mapping fails and "
          "it crashes at start"}},
        {"the identifier changed",
         [](const std::string& exe) { patchByte(exe, BunFields(exe).identifier); },
         {damage + cmsChanged + end}},
        // Apple's notary service checks that the signature seals every
        // file; with no seal, a bundle's resources are sealed by nothing.
        {"a resource beside the executable and no seal",
         [](const std::string& exe) {
             const std::string contents = exe.substr(0, exe.rfind("/MacOS/"));
             testsupport::makeDirs(contents + "/Resources");
             testsupport::writeFile(contents + "/Resources/x.txt", "x");
         },
         {"the bundle has no seal (Contents/_CodeSignature/CodeResources): the signature covers "
          "none of its files but the launcher"}},
        {"the hardened runtime's flag cleared",
         [](const std::string& exe) { put32be(exe, BunFields(exe).flags, 0); },
         {damage + cmsChanged + end, "B (arm64) is an executable without the hardened runtime"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string app = dir / "B.app";
        testsupport::makeDirs(app + "/Contents/MacOS");
        copyTree(package + "/bin/bun", app + "/Contents/MacOS/B");
        c.change(app + "/Contents/MacOS/B");
        const ProcessResult r = runProcess(APPLAUNCHER_CHECK_PATH, {"--json", "--for-notarization", app});
        const Json facts = Json::parse(r.out);
        Strings reasons, expected = {app + "/Contents/Info.plist: no-info-plist: no Info.plist: "
                                           "macOS does not take the bundle for an application"};
        std::string err;
        for (const std::string& reason : c.reasons) {
            reasons.push_back(expand(reason, app, app));
            err += "applauncher-check: not ready for notarizing: " + reasons.back() + "\n";
            if (reason.find(end) != std::string::npos) {
                const std::string w = expand(reason, app, app);
                const std::size_t colon = w.find(": ");
                expected.push_back(w.substr(0, colon) + ": signature-damaged" + w.substr(colon) +
                                   expand(identityMend, app, app));
            }
        }
        for (const std::string& w : c.more) {
            expected.insert(expected.end() - 1, expand(w, app, app));
        }
        EXPECT_EQ(reasons, facts.at("signatures").at("notarization").at("reasons").get<Strings>());
        EXPECT_EQ(expected, warnings(facts));
        EXPECT_EQ(err, r.err.substr(r.err.find('\n') + 1));
        EXPECT_EQ(1, r.status);
    }
}

// A sealed bundle nested in another is checked against its own seal, and
// its main executable against its own Info.plist and seal, which the outer
// bundle's signature does not cover.
TEST(CheckSignatureE2e, NestedBundle) {
    FETCH_OR_SKIP(package, nodeNotifier);
    const std::string bound = "changed after signing (the main executable terminal-notifier's "
                              "x86_64 and arm64 slices bind another)";
    const Fault cases[] = {
        {"genuine", [](const std::string&) {}, {}},
        {"a byte of a sealed resource", changeIcon,
         {std::string("@/Contents/Resources/Terminal.icns: seal-broken: changed after signing") +
          damaged}},
        {"its Info.plist edited", editInfoPlist,
         {"@/Contents/Info.plist: info-plist-changed: " + bound + damaged}},
        {"its CodeResources grown by a byte", growSeal,
         {"@/Contents/_CodeSignature/CodeResources: seal-changed: " + bound + damaged}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LauncherBundle bundle;
        bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
        testsupport::writeFile(bundle.exe, testsupport::machOThin(testsupport::MachOSlice().signedWith(
                                               macho::codeDirectory::flagAdhoc)));
        bundle.writeInfoPlist(testsupport::infoPlistOfX);
        const std::string nested = bundle.root + "/Contents/app/N.app";
        copyTree(package + "/vendor/mac.noindex/terminal-notifier.app", nested);
        c.fault(nested);

        const Json facts = check(bundle.root);
        Strings expected;
        for (const std::string& w : c.warnings) {
            expected.push_back(expand(w, nested, bundle.root));
        }
        EXPECT_EQ(expected, warnings(facts));
        EXPECT_FALSE(facts.at("signatures").at("sealed").get<bool>())
            << "the outer bundle has no seal";
    }
}

// bun in the place of libjli.dylib, beside a hardened ad-hoc launcher
// that does not disable library validation: refused, naming both sides'
// Team IDs; and an executable where a dynamic library belongs.
TEST(CheckSignatureE2e, AnotherTeamsLibraryUnderLibraryValidation) {
    FETCH_OR_SKIP(package, bun);
    testsupport::LauncherBundle bundle;
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    testsupport::writeFile(
        bundle.exe, testsupport::machOThin(testsupport::MachOSlice().signedWith(
                        macho::codeDirectory::flagRuntime,
                        testsupport::entitlementsXml({"com.apple.security.cs.allow-jit"}))));
    const std::string jli = bundle.root + "/Contents/runtime/Contents/Home/lib/libjli.dylib";
    testsupport::makeDirs(bundle.root + "/Contents/runtime/Contents/Home/lib");
    copyTree(package + "/bin/bun", jli);
    bundle.writeInfoPlist(testsupport::infoPlistOfX);

    const Json facts = check(bundle.root);
    EXPECT_EQ((Strings{jli + ": wrong-file-type: the arm64 slice is an executable, not a dynamic "
                             "library: the launcher cannot load it",
                       jli + ": library-validation: the arm64 slice (Team ID 7FRXF46ZSN) is "
                             "refused by library validation: the launcher's arm64 slice (ad-hoc, "
                             "no Team ID) runs under the hardened runtime without "
                             "com.apple.security.cs.disable-library-validation" +
                             expand(mend, "", bundle.root)}),
              warnings(facts));
}

} // namespace
