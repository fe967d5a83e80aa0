// applauncher-check on the macOS side of bundles in temporary directories:
// Info.plist files in XML and binary form, and launchers and runtime
// libraries written byte by byte as Mach-O files.  One case per kind of
// warning, the clean case, the facts read back from the JSON output, and,
// where the macOS cross build exists, the facts of the launcher it built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Json.h"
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
using testsupport::parseJson;
using testsupport::writeFile;

namespace {

typedef std::vector<std::string> Strings;

// Both entitlements matter under the hardened runtime: the first lets the JVM map executable
// memory, the second lets the process load libraries that library validation would refuse.
const char allowJit[] = "com.apple.security.cs.allow-jit";
const char disableLibraryValidation[] = "com.apple.security.cs.disable-library-validation";
// The @ROOT paths need bundle.sub before they name a real file. They stay unexpanded here because
// each bundle has its own directory.
const char jliPath[] = "@ROOT/Contents/runtime/Contents/Home/lib/libjli.dylib";
const char jvmPath[] = "@ROOT/Contents/runtime/Contents/Home/lib/server/libjvm.dylib";
const char plistPath[] = "@ROOT/Contents/Info.plist";

// A default slice is an arm64 executable for macOS 11.0 without a signature. The x86_64 one
// differs in its processor alone, so it also asks for 11.0 until minimum is called.
MachOSlice arm64() { return MachOSlice(); }
MachOSlice x86_64() { return MachOSlice().cpu(MachOSlice::x86_64); }
// Leaving out the entitlements grants allow-jit, which keeps the slice free of warnings. Passing
// {} is different: it gives an empty list, and so a hardened slice without allow-jit.
MachOSlice hardened(MachOSlice slice, const Strings& entitlements = {allowJit}) {
    return slice.signedWith(MachOSlice::hardened, entitlementsXml(entitlements));
}
// An ad hoc signature is enough to avoid both the unsigned-arm64 and the unsigned-runtime-library
// warning.
MachOSlice library(MachOSlice slice) {
    return slice.type(MachOSlice::dylib).signedWith(MachOSlice::adhoc);
}

// What a bundle holds on its macOS side; the defaults pass every check.
struct MacSide {
    std::string launcher = machOUniversal({hardened(arm64()), hardened(x86_64())});
    std::string jli = machOUniversal({library(arm64()), library(x86_64())});
    // Members are initialized in declaration order, so jli has to stay above this one. It is a
    // copy: a case that later changes jli leaves jvm intact.
    std::string jvm = jli;
    std::string infoPlist = testsupport::infoPlistOfX;
};

// Returns the sample plist with one key's value replaced, or with the key removed when value is
// empty. The key must be in the sample with its value on the line right after it; for an unknown
// key, erase throws.
std::string plistWith(const std::string& key, const std::string& value) {
    const std::string keyLine = "\t<key>" + key + "</key>\n";
    std::string plist = testsupport::infoPlistOfX;
    const std::size_t at = plist.find(keyLine);
    // The search starts behind the key's line, so it finds the newline that ends the value's line,
    // and the erase takes exactly those two lines.
    const std::size_t end = plist.find('\n', at + keyLine.size());
    plist.erase(at, end + 1 - at);
    if (!value.empty()) {
        plist.insert(at, keyLine + "\t<string>" + value + "</string>\n");
    }
    return plist;
}

// Writes a case to disk. An empty jvm or infoPlist stands for a file that is not there, not for an
// empty file; the launcher and jli are written whatever they hold.
void layOut(const LauncherBundle& bundle, const MacSide& side) {
    bundle.writeCfg("[Application]\napp.mainclass=app.Main\n");
    writeFile(bundle.exe, side.launcher);
    writeFile(bundle.sub(jliPath), side.jli);
    if (!side.jvm.empty()) {
        writeFile(bundle.sub(jvmPath), side.jvm);
    }
    if (side.infoPlist.empty()) {
        // Removed and not merely left unwritten, so that the bundle has no plist even if one was
        // there before.
        std::remove(bundle.sub(plistPath).c_str());
    } else {
        bundle.writeInfoPlist(side.infoPlist);
    }
}

// Runs the checker in place of the bundle's launcher, whose bytes here are for reading and could
// not be executed.
ProcessResult check(const LauncherBundle& bundle, bool json) {
    return bundle.run(json ? Strings{"--json", "@ROOT"} : Strings{"@ROOT"}, {},
                      APPLAUNCHER_CHECK_PATH);
}

// "<file>: <kind>: <message>" for each warning of the JSON output.
Strings warnings(const Json& facts) {
    // Keeps the order of the output, so the comparisons pin the order of the warnings as well as
    // their text.
    Strings result;
    for (const Json& w : facts["warnings"].array) {
        result.push_back(w["file"].string + ": " + w["kind"].string + ": " + w["message"].string);
    }
    return result;
}

// The whole list of warnings is compared, so a case also fails on a warning it did not expect;
// that is why each one starts from the passing defaults and changes as little as it can. The
// binary plist is built with an explicit length because it holds zero bytes, at which a plain C
// string would end.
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
    // The Intel slice runs from 10.13 and the arm64 slice from 11.0. A plist asking for 10.9 is
    // below both and draws a warning, while 10.13 passes: it matches the Intel slice, and the
    // arm64 minimum must not be held against it.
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
             // Renaming the key leaves a well-formed plist that simply has no identifier, so the
             // three mistakes are reported side by side.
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
             // Each library has one slice and lacks the other, so the launcher's two slices lead
             // to one warning per library, for opposite architectures.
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
             // The literal is split after \x7f because the E would otherwise be read as another
             // hex digit. The 7 bytes and 57 zeros make 64, the size of a 64-bit ELF header.
             s.jli = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');
             // With no jvm, the two warnings come from jli alone, one for each slice of the
             // launcher.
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
             // Neither slice is signed, yet the arm64 one alone is reported, since macOS demands a
             // signature there and not on Intel. Without the hardened runtime, library validation
             // does not come into it either.
             s.launcher = machOUniversal({arm64(), x86_64()});
             s.jli = machOUniversal({arm64().type(MachOSlice::dylib), library(x86_64())});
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
             // The entitlement is missing from the arm64 slice alone, so the Intel slice must not
             // be named in the warning.
             s.launcher = machOUniversal({hardened(arm64(), {}), hardened(x86_64())});
             // The unsigned slice is the Intel one. An unsigned arm64 slice would bring the
             // unsigned-arm64 warning in as well.
             s.jvm = machOUniversal({library(arm64()), x86_64().type(MachOSlice::dylib)});
             return s;
         }(),
         {"@EXE: no-allow-jit: the arm64 slice runs under the hardened runtime without "
          "com.apple.security.cs.allow-jit: the JVM's first executable mapping fails and it "
          "crashes at start",
          std::string(jvmPath) + ": unsigned-runtime-library: not signed, and the launcher "
          "runs under the hardened runtime without "
          "com.apple.security.cs.disable-library-validation: library validation refuses to "
          "load it"}},
        {"unsigned libraries, library validation disabled",
         [] {
             MacSide s;
             // The arm64 slice still has library validation on, but its library slice is signed;
             // the unsigned Intel library slice meets the launcher slice that disables validation.
             // No warning results when slices are judged pairwise by architecture.
             s.launcher = machOUniversal({hardened(arm64()),
                                          hardened(x86_64(), {allowJit, disableLibraryValidation})});
             s.jvm = machOUniversal({library(arm64()), x86_64().type(MachOSlice::dylib)});
             return s;
         }(),
         {}},
        {"launcher that is no Mach-O, damaged library",
         [] {
             MacSide s;
             s.launcher = "#!/bin/sh\nexec java -jar app.jar\n";
             // The cut leaves the universal header whole, so both slices can still be located, and
             // both then run past the end. The intact jvm stays quiet, and a launcher that cannot
             // be read leads to no architecture warnings.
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
        // A new bundle for each case, so no file of an earlier one remains.
        LauncherBundle bundle;
        layOut(bundle, c.side);

        const ProcessResult json = check(bundle, true);
        const ProcessResult text = check(bundle, false);

        // Warnings make the exit status 2 and a clean bundle 0; the usage errors of the command
        // line use 1.
        EXPECT_EQ(c.warnings.empty() ? 0 : 2, json.status) << json.err;
        EXPECT_EQ("", json.err);
        // The expected texts carry @ROOT and @EXE, which are replaced here by the paths of this
        // bundle.
        EXPECT_EQ(bundle.sub(c.warnings), warnings(parseJson(json.out)));
        // The text form must agree on the status, whatever way the facts are printed.
        EXPECT_EQ(json.status, text.status);
    }
}

// Condenses a binary into one line, so that a single comparison covers the order of the slices and
// all their facts. An unsigned Intel slice for 10.15 reads "x86_64 executable 10.15 unsigned;",
// and a slice without a minimum shows "-" in its place.
std::string sliceFacts(const Json& binary) {
    std::string s = binary["format"].string + ":";
    for (const Json& slice : binary["slices"].array) {
        s += " " + slice["arch"].string + " " + slice["fileType"].string + " " +
             (slice["minimumMacos"].type == Json::Null ? "-" : slice["minimumMacos"].string) +
             (slice["signed"].boolean ? " signed" : " unsigned") +
             (slice["hardenedRuntime"].boolean ? " hardened" : "") + ";";
    }
    return s;
}

TEST(CheckMacosE2e, FactsInTextAndJson) {
    LauncherBundle bundle;
    MacSide side;
    // An unsigned Intel slice and a minimum of 10.15, below the plist's 11.0, are both acceptable,
    // so the status is still 0 while the two slices differ in every fact shown.
    side.launcher = machOUniversal({hardened(arm64()), x86_64().minimum("10.15")});
    side.jvm = "";
    layOut(bundle, side);

    const ProcessResult json = check(bundle, true);
    const ProcessResult text = check(bundle, false);

    // Fatal, because the output of a failed run might not hold the facts read below.
    ASSERT_EQ(0, json.status) << json.out;
    const Json facts = parseJson(json.out);
    EXPECT_EQ(bundle.sub(plistPath), facts["infoPlist"].string);
    EXPECT_EQ("com.example.x", facts["bundleIdentifier"].string);
    EXPECT_EQ("X", facts["bundleExecutable"].string);
    EXPECT_EQ("11.0", facts["minimumSystemVersion"].string);
    EXPECT_EQ(bundle.exe, facts["launcherBinary"]["path"].string);
    EXPECT_EQ("universal: arm64 executable 11.0 signed hardened; x86_64 executable 10.15 unsigned;",
              sliceFacts(facts["launcherBinary"]));
    EXPECT_EQ(bundle.sub(jliPath), facts["runtimeBinary"]["path"].string);
    EXPECT_EQ("universal: arm64 dynamic library 11.0 signed; x86_64 dynamic library 11.0 signed;",
              sliceFacts(facts["runtimeBinary"]));
    // The absent JVM library must appear as null, not as a binary with no slices.
    EXPECT_EQ(Json::Null, facts["jvmBinary"].type);

    // One search string spans three lines, so their order, alignment and adjacency are checked
    // together.
    EXPECT_NE(std::string::npos,
              text.out.find("bundle identifier \"com.example.x\"\n"
                            "bundle executable \"X\"\n"
                            "minimum system    \"11.0\"\n"))
        << text.out;
    EXPECT_NE(std::string::npos,
              text.out.find(bundle.sub("launcher binary   \"@EXE\" universal: arm64 executable, "
                                       "macOS 11.0, signed, hardened runtime; x86_64 "
                                       "executable, macOS 10.15, not signed\n")))
        << text.out;
}

// The launcher and recording runtime of the macOS cross build, checked by
// the tool built here.
TEST(CheckMacosE2e, CrossBuiltLauncher) {
    const std::string launcher = std::string(VANTREL_MACOS_BUILD) + "/applauncher";
    const std::string jli = std::string(VANTREL_MACOS_BUILD) + "/test/jlirec/libjli.dylib";
    // An empty read is taken to mean that there is no cross build, and the test is skipped instead
    // of failing on machines without one.
    if (testsupport::readFile(launcher).empty()) {
        GTEST_SKIP() << "no macOS cross build at " << VANTREL_MACOS_BUILD
                     << " (cmake --workflow --preset macos)";
    }
    LauncherBundle bundle;
    MacSide side;
    side.launcher = testsupport::readFile(launcher);
    side.jli = testsupport::readFile(jli);
    side.jvm = "";
    layOut(bundle, side);

    const ProcessResult json = check(bundle, true);

    const Json facts = parseJson(json.out);
    // Compared before the status, so a failure shows the warnings themselves and not just a 2.
    EXPECT_EQ(Strings(), warnings(facts));
    EXPECT_EQ(0, json.status);
    // The slices come in file order, here Intel first, unlike the files written by the cases
    // above. The arm64 slice is signed but not hardened, so neither allow-jit nor a signature on
    // the Intel library slice is called for.
    EXPECT_EQ("universal: x86_64 executable 11.0 unsigned; arm64 executable 11.0 signed;",
              sliceFacts(facts["launcherBinary"]));
    EXPECT_EQ("universal: x86_64 dynamic library 11.0 unsigned; arm64 dynamic library 11.0 "
              "signed;",
              sliceFacts(facts["runtimeBinary"]));
}

} // namespace
