// applauncher-check on the macOS side of bundles in temporary directories:
// Info.plist files in XML and binary form, and launchers and runtime
// libraries written byte by byte as Mach-O files.  One case per kind of
// warning, the clean case, the facts read back from the JSON output, and,
// where the macOS cross build exists, the facts of the launcher it built.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "Json.h"
#include "MacosBuild.h"
#include "LauncherBundle.h"
#include "MachOWriter.h"
#include "TestSupport.h"
#include "tstrings.h"

using testsupport::Json;
using testsupport::LauncherBundle;
using testsupport::MachOSlice;
using testsupport::ProcessResult;
using testsupport::entitlementsXml;
using testsupport::machOThin;
using testsupport::machOUniversal;
using testsupport::writeFile;

namespace {

typedef std::vector<std::string> Strings;

const char allowJit[] = "com.apple.security.cs.allow-jit";
const char disableLibraryValidation[] = "com.apple.security.cs.disable-library-validation";
const char jliPath[] = "@ROOT/Contents/runtime/Contents/Home/lib/libjli.dylib";
// The command at the end of a signature warning of an ad-hoc signed bundle.
const std::string mend = "; sign it again: applauncher-sign --sign - \"@ROOT\"";
const char jvmPath[] = "@ROOT/Contents/runtime/Contents/Home/lib/server/libjvm.dylib";
const char plistPath[] = "@ROOT/Contents/Info.plist";

MachOSlice arm64() { return MachOSlice(); }
MachOSlice x86_64() { return MachOSlice().cpu(macho::cpu::x86_64); }
// Ad-hoc libraries load into a hardened process only without library
// validation, so the defaults grant that.
MachOSlice hardened(MachOSlice slice,
                    const Strings& entitlements = {allowJit, disableLibraryValidation}) {
    return slice.signedWith(macho::codeDirectory::flagRuntime, entitlementsXml(entitlements));
}
MachOSlice library(MachOSlice slice) {
    return slice.type(macho::fileType::dylib).signedWith(macho::codeDirectory::flagAdhoc);
}

// What a bundle holds on its macOS side; the defaults pass every check.
struct MacSide {
    std::string launcher = machOUniversal({hardened(arm64()), hardened(x86_64())});
    std::string jli = machOUniversal({library(arm64()), library(x86_64())});
    std::string jvm = jli;
    std::string infoPlist = testsupport::infoPlistOfX;
    std::vector<std::string> resources;   // files in Contents/Resources
    bool executable = true;
    // When set, the launcher, libjli.dylib and Info.plist are extended to
    // this size with a hole.
    std::uint64_t sparseSize = 0;
};

const std::uint64_t twoGiB = std::uint64_t(2) << 30;

// Info.plist of X with `entries` (XML keys and values) added.
std::string plistPlus(const std::string& entries) {
    std::string plist = testsupport::infoPlistOfX;
    return plist.insert(plist.rfind("</dict>"), entries);
}

std::string plistWith(const std::string& key, const std::string& value) {
    const std::string keyLine = "\t<key>" + key + "</key>\n";
    std::string plist = testsupport::infoPlistOfX;
    const std::size_t at = plist.find(keyLine);
    const std::size_t end = plist.find('\n', at + keyLine.size());
    plist.erase(at, end + 1 - at);
    if (!value.empty()) {
        plist.insert(at, keyLine + "\t<string>" + value + "</string>\n");
    }
    return plist;
}

void layOut(const LauncherBundle& bundle, const MacSide& side) {
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    writeFile(bundle.exe, side.launcher);
    ASSERT_EQ(0, chmod(bundle.exe.c_str(), side.executable ? 0755 : 0644));
    for (const std::string& name : side.resources) {
        writeFile(bundle.root + "/Contents/Resources/" + name, "icns");
    }
    writeFile(bundle.sub(jliPath), side.jli);
    if (!side.jvm.empty()) {
        writeFile(bundle.sub(jvmPath), side.jvm);
    }
    if (side.infoPlist.empty()) {
        std::remove(bundle.sub(plistPath).c_str());
    } else {
        bundle.writeInfoPlist(side.infoPlist);
    }
    if (side.sparseSize) {
        for (const std::string& path : {bundle.exe, bundle.sub(jliPath), bundle.sub(plistPath)}) {
            ASSERT_EQ(0, truncate(path.c_str(), off_t(side.sparseSize))) << path;
        }
    }
}

ProcessResult check(const LauncherBundle& bundle, bool json) {
    return bundle.run(json ? Strings{"--json", "@ROOT"} : Strings{"@ROOT"}, {},
                      APPLAUNCHER_CHECK_PATH);
}

// "<file>: <kind>: <message>" for each warning of the JSON output.
Strings warnings(const Json& facts) {
    Strings result;
    for (const Json& w : facts.at("warnings")) {
        result.push_back(testsupport::warningLine(w));
    }
    return result;
}

TEST(CheckMacosE2e, EachMistakeIsOneWarning) {
    // {"CFBundleExecutable": "Y", the rest as in infoPlistOfX}, binary.
    const std::string binaryPlist(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd4\x01\x02\x03\x04\x05\x06\x07\x08\x5f\x10\x12"
        "\x43\x46\x42\x75\x6e\x64\x6c\x65\x45\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x5f\x10"
        "\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5f"
        "\x10\x13\x43\x46\x42\x75\x6e\x64\x6c\x65\x50\x61\x63\x6b\x61\x67\x65\x54\x79\x70"
        "\x65\x5f\x10\x16\x4c\x53\x4d\x69\x6e\x69\x6d\x75\x6d\x53\x79\x73\x74\x65\x6d\x56"
        "\x65\x72\x73\x69\x6f\x6e\x51\x59\x5d\x63\x6f\x6d\x2e\x65\x78\x61\x6d\x70\x6c\x65"
        "\x2e\x78\x54\x41\x50\x50\x4c\x54\x31\x31\x2e\x30\x08\x11\x26\x3b\x51\x6a\x6c\x7a"
        "\x7f\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x84",
        173);
    MacSide old;
    old.launcher = machOUniversal({hardened(arm64()), hardened(x86_64().minimum("10.13"))});
    const struct {
        const char* name;
        MacSide side;
        Strings warnings;
    } cases[] = {
        {"nothing wrong", MacSide(), {}},
        {"no Info.plist", [] { MacSide s; s.infoPlist = ""; return s; }(),
         {"@ROOT/Contents/Info.plist: no-info-plist: no Info.plist: macOS does not take the "
          "bundle for an application"}},
        {"Info.plist that is no property list",
         [] { MacSide s; s.infoPlist = "CFBundleExecutable = X;"; return s; }(),
         {"@ROOT/Contents/Info.plist: unreadable-info-plist: not a property list holding a "
          "dictionary: macOS does not take the bundle for an application"}},
        {"binary Info.plist naming another executable",
         [&] { MacSide s; s.infoPlist = binaryPlist; return s; }(),
         {"@ROOT/Contents/Info.plist: bundle-executable: CFBundleExecutable is \"Y\", but "
          "the launcher is \"X\""}},
        {"no executable, package type or identifier",
         [] {
             MacSide s;
             s.infoPlist = plistWith("CFBundleExecutable", "");
             s.infoPlist = tstrings::replace(s.infoPlist, "APPL", "FMWK");
             s.infoPlist = tstrings::replace(s.infoPlist, "CFBundleIdentifier", "CFBundleName");
             return s;
         }(),
         {"@ROOT/Contents/Info.plist: bundle-executable: no CFBundleExecutable: macOS does "
          "not know which file to start",
          "@ROOT/Contents/Info.plist: bundle-package-type: CFBundlePackageType is \"FMWK\", "
          "not \"APPL\": the bundle is no application",
          "@ROOT/Contents/Info.plist: no-bundle-identifier: no CFBundleIdentifier: macOS "
          "keeps the application's settings, permissions and signature under it"}},
        {"minimum system version below the launcher's",
         [&] { MacSide s = old; s.infoPlist = plistWith("LSMinimumSystemVersion", "10.9"); return s; }(),
         {"@ROOT/Contents/Info.plist: minimum-system-version: LSMinimumSystemVersion is "
          "\"10.9\", lower than the launcher's minimum macOS 10.13 (x86_64): the Finder "
          "offers the application where it cannot start"}},
        {"minimum system version of Intel Macs, below the arm64 slice's 11.0",
         [&] { MacSide s = old; s.infoPlist = plistWith("LSMinimumSystemVersion", "10.13"); return s; }(),
         {}},
        {"an icon named without its extension, not there",
         [] { MacSide s; s.infoPlist = plistPlus("<key>CFBundleIconFile</key><string>App</string>"); return s; }(),
         {"@ROOT/Contents/Info.plist: missing-icon: CFBundleIconFile is \"App\", but "
          "Contents/Resources has no \"App.icns\": the Finder and the Dock show a generic icon"}},
        {"an icon named with its extension, not there",
         [] {
             MacSide s;
             s.infoPlist = plistPlus("<key>CFBundleIconFile</key><string>App.icns</string>");
             s.resources = {"App"};
             return s;
         }(),
         {"@ROOT/Contents/Info.plist: missing-icon: CFBundleIconFile is \"App.icns\", but "
          "Contents/Resources has no \"App.icns\": the Finder and the Dock show a generic icon"}},
        {"an icon named without its extension",
         [] {
             MacSide s;
             s.infoPlist = plistPlus("<key>CFBundleIconFile</key><string>App</string>");
             s.resources = {"App.icns"};
             return s;
         }(),
         {}},
        {"an icon named with its extension",
         [] {
             MacSide s;
             s.infoPlist = plistPlus("<key>CFBundleIconFile</key><string>App.icns</string>");
             s.resources = {"App.icns"};
             return s;
         }(),
         {}},
        {"a launcher without its execute bit", [] { MacSide s; s.executable = false; return s; }(),
         {"@EXE: launcher-not-executable: the launcher is not executable (mode 644): macOS "
          "cannot start the application"}},
        {"minimum system version that is no version",
         [] { MacSide s; s.infoPlist = plistWith("LSMinimumSystemVersion", "Big Sur"); return s; }(),
         {"@ROOT/Contents/Info.plist: minimum-system-version: LSMinimumSystemVersion \"Big "
          "Sur\" is not a version such as \"11.0\""}},
        {"no minimum system version",
         [] { MacSide s; s.infoPlist = plistWith("LSMinimumSystemVersion", ""); return s; }(),
         {"@ROOT/Contents/Info.plist: minimum-system-version: no LSMinimumSystemVersion: the "
          "Finder offers the application on every macOS, but the launcher needs macOS 11.0 "
          "(x86_64)"}},
        {"runtime libraries without a slice of the launcher's",
         [] {
             MacSide s;
             s.jli = machOThin(library(arm64()));
             s.jvm = machOThin(library(x86_64()));
             return s;
         }(),
         {std::string(jliPath) + ": missing-architecture: no x86_64 slice for the launcher's "
          "x86_64 slice: the launch fails on Intel Macs",
          std::string(jvmPath) + ": missing-architecture: no arm64 slice for the launcher's "
          "arm64 slice: the launch fails on Macs with Apple silicon"}},
        {"a Linux runtime's library beside the macOS launcher",
         [] {
             MacSide s;
             s.jli = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');
             s.jvm = "";
             return s;
         }(),
         {std::string(jliPath) + ": missing-architecture: an ELF file, so no arm64 slice for "
          "the launcher's arm64 slice: the launch fails on Macs with Apple silicon",
          std::string(jliPath) + ": missing-architecture: an ELF file, so no x86_64 slice for "
          "the launcher's x86_64 slice: the launch fails on Intel Macs"}},
        {"unsigned arm64 launcher and library",
         [] {
             MacSide s;
             s.launcher = machOUniversal({arm64(), x86_64()});
             s.jli = machOUniversal({arm64().type(macho::fileType::dylib), library(x86_64())});
             s.jvm = "";
             return s;
         }(),
         {"@EXE: unsigned-arm64: the arm64 slice has no code signature: macOS kills it "
          "before it starts",
          std::string(jliPath) + ": unsigned-arm64: the arm64 slice has no code signature: "
          "macOS refuses to load it"}},
        {"hardened runtime without allow-jit, and unsigned libraries",
         [] {
             MacSide s;
             s.launcher = machOUniversal({hardened(arm64(), {}), hardened(x86_64(), {allowJit})});
             s.jvm = machOUniversal({library(arm64()), x86_64().type(macho::fileType::dylib)});
             return s;
         }(),
         {"@EXE: no-allow-jit: the arm64 slice runs under the hardened runtime without "
          "com.apple.security.cs.allow-jit: the JVM's first executable mapping fails and it "
          "crashes at start",
          std::string(jvmPath) + ": unsigned-runtime-library: the x86_64 slice is not signed, "
          "and the launcher's x86_64 slice runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation: library validation refuses to "
          "load it",
          std::string(jliPath) + ": library-validation: the arm64 slice (ad-hoc, no Team ID) "
          "is refused by library validation: the launcher's arm64 slice (ad-hoc, no Team ID) "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation" + mend,
          std::string(jliPath) + ": library-validation: the x86_64 slice (ad-hoc, no Team ID) "
          "is refused by library validation: the launcher's x86_64 slice (ad-hoc, no Team ID) "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation" + mend,
          std::string(jvmPath) + ": library-validation: the arm64 slice (ad-hoc, no Team ID) "
          "is refused by library validation: the launcher's arm64 slice (ad-hoc, no Team ID) "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation" + mend}},
        {"unsigned library slices under the hardened runtime",
         [] {
             MacSide s;
             s.launcher = machOUniversal({hardened(arm64(), {allowJit}), hardened(x86_64(), {allowJit})});
             s.jli = machOUniversal({arm64().type(macho::fileType::dylib),
                                     x86_64().type(macho::fileType::dylib)});
             s.jvm = "";
             return s;
         }(),
         {std::string(jliPath) + ": unsigned-arm64: the arm64 slice has no code signature: "
          "macOS refuses to load it",
          std::string(jliPath) + ": unsigned-runtime-library: the x86_64 slice is not signed, "
          "and the launcher's x86_64 slice runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation: library validation refuses to "
          "load it"}},
        {"unsigned libraries, library validation disabled",
         [] {
             MacSide s;
             s.launcher = machOUniversal({hardened(arm64()), hardened(x86_64())});
             s.jvm = machOUniversal({library(arm64()), x86_64().type(macho::fileType::dylib)});
             return s;
         }(),
         {}},
        {"Info.plist nested 200000 levels deep",
         [] { MacSide s; s.infoPlist = testsupport::xmlPlistChain(200000); return s; }(),
         {"@ROOT/Contents/Info.plist: unreadable-info-plist: not read: nests deeper than 256 "
          "levels"}},
        {"binary Info.plist 20000 levels deep",
         [] { MacSide s; s.infoPlist = testsupport::bplistChain(20000); return s; }(),
         {"@ROOT/Contents/Info.plist: unreadable-info-plist: not read: nests deeper than 256 "
          "levels"}},
        {"binary Info.plist whose arrays hold the one before twice",
         [] { MacSide s; s.infoPlist = testsupport::bplistSharedTwice(40); return s; }(),
         {"@ROOT/Contents/Info.plist: unreadable-info-plist: not read: more than 20000 "
          "values once each use of a shared value is counted"}},
        {"entitlements whose arrays hold the one before twice",
         [] {
             MacSide s;
             s.launcher = machOUniversal(
                 {arm64().signedWith(macho::codeDirectory::flagRuntime,
                                     testsupport::bplistSharedTwice(40)),
                  hardened(x86_64())});
             return s;
         }(),
         {"@EXE: unreadable-binary: the arm64 slice's entitlements are not read: more than "
          "20000 values once each use of a shared value is counted",
          "@EXE: no-allow-jit: the arm64 slice runs under the hardened runtime without "
          "com.apple.security.cs.allow-jit: the JVM's first executable mapping fails and it "
          "crashes at start",
          std::string(jliPath) + ": library-validation: the arm64 slice (ad-hoc, no Team ID) "
          "is refused by library validation: the launcher's arm64 slice (ad-hoc, no Team ID) "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation" + mend,
          std::string(jvmPath) + ": library-validation: the arm64 slice (ad-hoc, no Team ID) "
          "is refused by library validation: the launcher's arm64 slice (ad-hoc, no Team ID) "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation" + mend}},
        {"launcher, libjli.dylib and Info.plist of 2 GB each, mostly a hole",
         [] { MacSide s; s.sparseSize = twoGiB; return s; }(),
         {"@ROOT/Contents/Info.plist: unreadable-info-plist: is larger than 16 MiB"}},
        {"a launcher naming its arm64 slice twice",
         [] {
             MacSide s;
             std::string& f = s.launcher;
             std::copy_n(f.begin() + 8, 20, f.begin() + 28);
             return s;
         }(),
         {"@EXE: unreadable-binary: damaged Mach-O file: slice 1 repeats slice 0"}},
        {"launcher that is no Mach-O, damaged library",
         [] {
             MacSide s;
             s.launcher = "#!/bin/sh\nexec java -jar app.jar\n";
             s.jli = s.jli.substr(0, 4096 + 100);   // into the first slice
             return s;
         }(),
         {"@EXE: unreadable-binary: not a Mach-O file",
          std::string(jliPath) + ": unreadable-binary: damaged Mach-O file: arm64 slice: the "
          "slice runs past the end of the file",
          std::string(jliPath) + ": unreadable-binary: damaged Mach-O file: x86_64 slice: the "
          "slice runs past the end of the file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        layOut(bundle, c.side);

        const ProcessResult json = check(bundle, true);
        const ProcessResult text = check(bundle, false);

        EXPECT_EQ(c.warnings.empty() ? 0 : 2, json.status) << json.err;
        EXPECT_EQ("", json.err);
        EXPECT_EQ(bundle.sub(c.warnings), warnings(Json::parse(json.out)));
        EXPECT_EQ(json.status, text.status);
    }
}

std::string sliceFacts(const Json& binary) {
    std::string s = binary.at("format").get<std::string>() + ":";
    for (const Json& slice : binary.at("slices")) {
        const Json& minimum = slice.at("minimumMacos");
        s += " " + slice.at("arch").get<std::string>() + " " +
             slice.at("fileType").get<std::string>() + " " +
             (minimum.is_null() ? "-" : minimum.get<std::string>()) +
             (slice.at("signed").get<bool>() ? " signed" : " unsigned") +
             (slice.at("hardenedRuntime").get<bool>() ? " hardened" : "") + ";";
    }
    return s;
}

TEST(CheckMacosE2e, FactsInTextAndJson) {
    LauncherBundle bundle;
    MacSide side;
    side.launcher = machOUniversal({hardened(arm64()), x86_64().minimum("10.15")});
    side.jvm = "";
    side.infoPlist = plistPlus(
        "<key>CFBundleDocumentTypes</key><array><dict>"
        "<key>CFBundleTypeName</key><string>Text</string>"
        "<key>CFBundleTypeRole</key><string>Editor</string>"
        "<key>CFBundleTypeExtensions</key><array><string>txt</string><string>md</string></array>"
        "<key>CFBundleTypeMIMETypes</key><array><string>text/plain</string></array>"
        "<key>LSItemContentTypes</key><array><string>public.plain-text</string></array>"
        "<key>LSHandlerRank</key><string>Owner</string>"
        "</dict><dict><key>LSTypeIsPackage</key><true/></dict></array>"
        "<key>CFBundleURLTypes</key><array><dict>"
        "<key>CFBundleURLName</key><string>com.example.x</string>"
        "<key>CFBundleURLSchemes</key><array><string>myapp</string><string>x-my</string></array>"
        "</dict></array>"
        "<key>UTExportedTypeDeclarations</key><array><dict>"
        "<key>UTTypeIdentifier</key><string>com.example.x.doc</string>"
        "<key>UTTypeDescription</key><string>X document</string>"
        "<key>UTTypeTagSpecification</key><dict>"
        "<key>public.filename-extension</key><array><string>xdoc</string></array>"
        "<key>public.mime-type</key><string>application/x-xdoc</string>"
        "</dict></dict></array>"
        "<key>UTImportedTypeDeclarations</key><array><dict>"
        "<key>UTTypeIdentifier</key><string>org.example.y</string>"
        "</dict></array>");
    layOut(bundle, side);

    const ProcessResult json = check(bundle, true);
    const ProcessResult text = check(bundle, false);

    ASSERT_EQ(0, json.status) << json.out;
    const Json facts = Json::parse(json.out);
    EXPECT_EQ(bundle.sub(plistPath), facts.at("infoPlist").get<std::string>());
    EXPECT_EQ("com.example.x", facts.at("bundleIdentifier").get<std::string>());
    EXPECT_EQ("X", facts.at("bundleExecutable").get<std::string>());
    EXPECT_EQ("11.0", facts.at("minimumSystemVersion").get<std::string>());
    EXPECT_EQ(bundle.exe, facts.at("launcherBinary").at("path").get<std::string>());
    EXPECT_EQ("universal: arm64 executable 11.0 signed hardened; x86_64 executable 10.15 unsigned;",
              sliceFacts(facts.at("launcherBinary")));
    EXPECT_EQ(bundle.sub(jliPath), facts.at("runtimeBinary").at("path").get<std::string>());
    EXPECT_EQ("universal: arm64 dynamic library 11.0 signed; x86_64 dynamic library 11.0 signed;",
              sliceFacts(facts.at("runtimeBinary")));
    EXPECT_EQ(Json::value_t::null, facts.at("jvmBinary").type());
    ASSERT_EQ(2u, facts.at("documentTypes").size());
    const Json& text0 = facts.at("documentTypes").at(0);
    EXPECT_EQ(6u, text0.size());
    EXPECT_EQ("Text", text0.at("CFBundleTypeName").get<std::string>());
    EXPECT_EQ("Editor", text0.at("CFBundleTypeRole").get<std::string>());
    EXPECT_EQ(Strings({"txt", "md"}), text0.at("CFBundleTypeExtensions").get<Strings>());
    EXPECT_EQ(Strings({"text/plain"}), text0.at("CFBundleTypeMIMETypes").get<Strings>());
    EXPECT_EQ(Strings({"public.plain-text"}), text0.at("LSItemContentTypes").get<Strings>());
    EXPECT_EQ("Owner", text0.at("LSHandlerRank").get<std::string>());
    EXPECT_TRUE(facts.at("documentTypes").at(1).at("LSTypeIsPackage").get<bool>());
    ASSERT_EQ(1u, facts.at("urlTypes").size());
    EXPECT_EQ("com.example.x", facts.at("urlTypes").at(0).at("CFBundleURLName").get<std::string>());
    EXPECT_EQ(Strings({"myapp", "x-my"}),
        facts.at("urlTypes").at(0).at("CFBundleURLSchemes").get<Strings>());
    ASSERT_EQ(1u, facts.at("exportedTypes").size());
    EXPECT_EQ(Strings({"xdoc"}), facts.at("exportedTypes").at(0).at("UTTypeTagSpecification")
                                     .at("public.filename-extension").get<Strings>());
    EXPECT_EQ("org.example.y",
        facts.at("importedTypes").at(0).at("UTTypeIdentifier").get<std::string>());

    EXPECT_NE(std::string::npos,
              text.out.find("bundle identifier \"com.example.x\"\n"
                            "bundle executable \"X\"\n"
                            "minimum system    \"11.0\"\n"
                            "document type     \"Text\" \"Editor\", extensions \"txt\" \"md\", "
                            "MIME types \"text/plain\", content types \"public.plain-text\"\n"
                            "document type     no name\n"
                            "URL type          \"com.example.x\", schemes \"myapp\" \"x-my\"\n"
                            "exported type     \"com.example.x.doc\" \"X document\", extensions "
                            "\"xdoc\", MIME types \"application/x-xdoc\"\n"
                            "imported type     \"org.example.y\"\n"))
        << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find(bundle.sub("launcher binary   \"@EXE\" universal: arm64 executable, "
                                       "macOS 11.0, ad-hoc, hardened runtime; x86_64 "
                                       "executable, macOS 10.15, not signed\n")))
        << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find(bundle.sub("signed code       \"@EXE\" not sealed: arm64 ad-hoc, "
                                       "identifier \"X\", SHA-256, flags 0x10000 (runtime); x86_64 "
                                       "not signed\n")))
        << text.out;
    const Json& launcherSlice = facts.at("signatures").at("files").at(0).at("slices").at(0);
    EXPECT_EQ(0x10000, launcherSlice.at("flags").get<long long>());
    EXPECT_EQ(Strings{"runtime"}, launcherSlice.at("flagNames").get<Strings>());
}

// A libjli.dylib that the loader cannot even open: the launch would fail.
// What is no regular file the launcher's own search refuses; a file it may
// not read only the loader would, and the check says so itself.  Root reads
// every file, so as root that case runs as nobody, from a copy of the tool
// in the bundle's temporary directory (the build folder may be closed to
// other users).
TEST(CheckMacosE2e, RuntimeLibraryThatIsNoFileFailsTheCheck) {
    const std::string noFile = "Failed to find JVM in \"@ROOT/Contents/runtime\" directory: \"" +
                               std::string(jliPath) + "\" is not a regular file.";
    const struct {
        const char* name;
        void (*spoil)(const std::string& path);
        bool asNobody;
        std::string error;
    } cases[] = {
        {"a pipe", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); },
         false, noFile},
        {"a folder", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0755)); },
         false, noFile},
        {"a link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(0, symlink("/dev/zero", path.c_str())); },
         false, noFile},
        {"unreadable",
         [](const std::string& path) {
             writeFile(path, machOThin(library(arm64())));
             ASSERT_EQ(0, chmod(path.c_str(), 0));
         },
         true,
         "The runtime library \"" + std::string(jliPath) +
             "\" cannot be read: Permission denied: the launch would fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        layOut(bundle, MacSide());
        const std::string jli = bundle.sub(jliPath);
        ASSERT_EQ(0, std::remove(jli.c_str()));
        c.spoil(jli);
        const std::string tool = bundle.dir / "applauncher-check";
        if (c.asNobody) {
            writeFile(tool, testsupport::readFile(APPLAUNCHER_CHECK_PATH));
            ASSERT_EQ(0, chmod(tool.c_str(), 0755));
        }
        auto runCheck = [&](bool json) {
            if (!c.asNobody) {
                return check(bundle, json);
            }
            const std::optional<ProcessResult> r = bundle.runUnprivileged(
                json ? Strings{"--json", "@ROOT"} : Strings{"@ROOT"}, {}, tool);
            if (!r) {
                throw std::runtime_error("running as root, and the check cannot run as nobody "
                                         "here (no setpriv, or the temporary folder is closed "
                                         "to other users): give TMPDIR a folder open to others");
            }
            return *r;
        };

        const ProcessResult json = runCheck(true);
        const ProcessResult text = runCheck(false);

        const std::string error = bundle.sub(c.error);
        EXPECT_EQ(1, json.status);
        EXPECT_EQ(error + "\n", json.err);
        const Json facts = Json::parse(json.out);
        EXPECT_EQ(error, facts.at("error").get<std::string>());
        EXPECT_EQ(1, facts.at("status").get<long long>());
        EXPECT_EQ(1, text.status);
        EXPECT_EQ(error + "\n", text.err);
    }
}

// Values that hold line feeds or terminal controls cannot forge a line or
// steer the terminal: the text shows them escaped, in facts and warnings.
TEST(CheckMacosE2e, TextShowsControlBytesEscaped) {
    LauncherBundle bundle;
    MacSide side;
    side.infoPlist = plistWith("CFBundleExecutable", "X&#10;@EXE: warning: forged\x1b[2J");
    layOut(bundle, side);

    const ProcessResult text = check(bundle, false);

    EXPECT_EQ(2, text.status);
    const std::string value = "\"X\\n@EXE: warning: forged\\x1b[2J\"";
    EXPECT_NE(std::string::npos, text.out.find(bundle.sub("\nbundle executable " + value + "\n")))
        << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find(bundle.sub("\n" + std::string(plistPath) +
                                       ": warning: CFBundleExecutable is " + value +
                                       ", but the launcher is \"X\"\n")))
        << text.out;
    EXPECT_EQ(std::string::npos, text.out.find("\n" + bundle.exe)) << text.out;
}

// The launcher and recording runtime of the macOS cross build, checked by
// the tool built here.
TEST(CheckMacosE2e, CrossBuiltLauncher) {
    if (!testsupport::requireMacosBuild()) return;
    const std::string launcher = testsupport::macosBuild + "/applauncher";
    const std::string jli = testsupport::macosBuild + "/test/jlirec/libjli.dylib";
    LauncherBundle bundle;
    MacSide side;
    side.launcher = testsupport::readFile(launcher);
    side.jli = testsupport::readFile(jli);
    side.jvm = "";
    layOut(bundle, side);

    const ProcessResult json = check(bundle, true);

    const Json facts = Json::parse(json.out);
    EXPECT_EQ(Strings(), warnings(facts));
    EXPECT_EQ(0, json.status);
    EXPECT_EQ("universal: x86_64 executable 11.0 unsigned; arm64 executable 11.0 signed;",
              sliceFacts(facts.at("launcherBinary")));
    EXPECT_EQ("universal: x86_64 dynamic library 11.0 unsigned; arm64 dynamic library 11.0 "
              "signed;",
              sliceFacts(facts.at("runtimeBinary")));
    const ProcessResult text = check(bundle, false);
    EXPECT_NE(std::string::npos,
              text.out.find("x86_64 executable, macOS 11.0, not signed; arm64 executable, "
                            "macOS 11.0, linker-signed\n"))
        << text.out;
    EXPECT_NE(std::string::npos, text.out.find("\nseal              not sealed\n")) << text.out;
}

} // namespace
