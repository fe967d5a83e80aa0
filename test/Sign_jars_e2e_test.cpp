// The natives inside a bundle's JARs, end to end: JARs laid out as JNA,
// sqlite-jdbc, jansi, a Spring Boot JAR of stored nested JARs, a
// multi-release JAR and jarsigner-signed JARs hold a real macOS library
// (fsevents' addon, NpmPackage.h) in a real bundle (terminal-notifier.app);
// applauncher-check lists and warns of them, applauncher-sign signs them
// with the test identity and a secure timestamp, and then the check finds
// them signed, the JDK reads every JAR, and every other entry is byte for
// byte what it was.  Damaged JARs are one line each and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Json.h"
#include "MachOWriter.h"
#include "NpmPackage.h"
#include "TestIdentity.h"
#include "TestSupport.h"
#include "TimestampService.h"
#include "Zip.h"
#include "ZipWriter.h"

namespace {

using testsupport::Json;
using testsupport::MachOSlice;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::ZipItem;
using testsupport::runProcess;
using testsupport::zipOf;

typedef std::vector<std::string> Strings;

// Starts with a slash, so it is appended straight to the package directory, and another path can
// follow it, as the launcher path in the bundle maker test does.
const char notifierApp[] = "/vendor/mac.noindex/terminal-notifier.app";
// The trailing slash lets a tool's name be appended directly, as in jdkBin + "javac".
const std::string jdkBin = std::string(VANTREL_JDK17) + "/bin/";
// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// the E of ELF is one. The length 7 is the seven bytes written out; with 200 zeros the file has
// 207 bytes, a size the bundle maker test counts in its expected output.
const std::string elfLib = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0');
// A universal library with neither an x86_64 nor an arm64 slice. It draws two separate rejections
// from the check: one for holding only ppc and i386 code, one for the i386 slice's 10.6 SDK. The
// signer's strip option also counts it as a native for another system, although it is Mach-O.
const std::string ppcLib = testsupport::machOUniversal(
    {MachOSlice().cpu(macho::cpu::x86).type(macho::fileType::dylib).minimum("10.6"),
     MachOSlice().cpu(macho::cpu::powerPC).type(macho::fileType::dylib)});
// The manifest format ends a section with a blank line, hence the doubled line ending.
const char manifest[] = "Manifest-Version: 1.0\r\nCreated-By: a test\r\n\r\n";

ProcessResult run(const std::string& program, const Strings& args,
                  const ProcessOptions& options = ProcessOptions()) {
    return runProcess(program, args, options);
}

// A copy of terminal-notifier.app at `app` with an empty Contents/app.
void copyNotifier(const std::string& package, const std::string& app) {
    // A failed ASSERT leaves this helper but not the test that called it, and it needs a function
    // returning void. cp -R makes `app` itself the copy as long as `app` does not exist yet; if it
    // did, the copy would land inside it.
    ASSERT_EQ(0, run("/bin/cp", {"-R", package + notifierApp, app}).status);
    testsupport::makeDirs(app + "/Contents/app");
}

// The class probe.Probe, which prints "loaded", compiled in `dir`.
std::string probeClass(const std::string& dir) {
    testsupport::writeFile(dir + "/src/probe/Probe.java",
                           "package probe;\npublic class Probe {\n"
                           "  public static void main(String[] a) { System.out.println(\"loaded\"); }\n}\n");
    // With -d, javac lays its output out by package, so the class is read back from
    // classes/probe/Probe.class.
    const ProcessResult r = run(jdkBin + "javac", {"-d", dir + "/classes", dir + "/src/probe/Probe.java"});
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(0, r.status) << r.err;
    return testsupport::readFile(dir + "/classes/probe/Probe.class");
}

// What an entry is in its archive apart from where it lies: its central
// record without the local header's offset, its local header and its data.
std::map<std::string, std::string> entryBytes(const std::string& bytes) {
    // Keyed by name, so two maps compare equal whatever order the entries have in their archives.
    // Two entries of the same name would collapse into the last one.
    std::map<std::string, std::string> out;
    const Outcome<Zip::Archive> archive = Zip::Archive::read(bytes);
    EXPECT_TRUE(archive) << archive.problem();
    // The empty map lets the caller go on; the test has failed already through the EXPECT above.
    if (!archive) {
        return out;
    }
    for (const Zip::Entry& e : archive->entries()) {
        std::string central = bytes.substr(e.centralOffset, e.centralLength);
        // Bytes 42 to 45 of a central record are the local header's offset. They change for every
        // entry behind one whose size changed, so they are zeroed before comparing. Four bytes
        // replace four, so the record keeps its length.
        central.replace(42, 4, 4, '\0');
        const std::uint64_t data = *archive->dataOffset(e);
        // The length runs from the local header's first byte to the end of the compressed data.
        // With a header at 100, data at 140 and 60 compressed bytes it is 140 - 100 + 60 = 100.
        // Comparing compressed bytes means that an entry packed anew with other output counts as
        // changed, even if its content is the same.
        out[e.name] = central + bytes.substr(e.localHeaderOffset, data - e.localHeaderOffset +
                                                                      e.compressedSize);
    }
    return out;
}

// Each native the check lists, "<path in the bundle> <arch> <kind> <team>
// <problems> <rejected>" per slice; ELF and PE natives by their format.
Strings checkedNatives(const Json& facts, const std::string& app) {
    Strings out;
    for (const Json& native : facts.at("jarNatives").at("natives")) {
        // Cuts off the bundle's path and the slash after it, which leaves "Contents/app/...".
        const std::string path = native.at("path").get<std::string>().substr(app.size() + 1);
        // An ELF or PE native has no slices, so it gets this one line and the loop below adds
        // nothing for it.
        if (native.at("slices").empty()) {
            out.push_back(path + " " + native.at("format").get<std::string>());
        }
        // The count of problems belongs to the slice, the count of rejections to the whole native.
        // A universal file with two rejections therefore shows the 2 on each of its slice lines.
        for (const Json& slice : native.at("slices")) {
            const Json& s = slice.at("signature");
            out.push_back(path + " " + s.at("arch").get<std::string>() + " " +
                          s.at("kind").get<std::string>() + " " +
                          (s.at("teamId").is_null() ? "-" : s.at("teamId").get<std::string>()) +
                          " " + std::to_string(s.at("problems").size()) + " " +
                          std::to_string(native.at("rejected").size()));
        }
    }
    return out;
}

// Gives "<path in the bundle>: <message>" for the warnings of one kind, in the order the check
// reports them. Other kinds are passed over, so a test can compare the whole list for its kind.
Strings warningsOf(const Json& facts, const std::string& app, const char* kind) {
    Strings out;
    for (const Json& w : facts.at("warnings")) {
        if (w.at("kind") == kind) {
            out.push_back(w.at("file").get<std::string>().substr(app.size() + 1) + ": " +
                          w.at("message").get<std::string>());
        }
    }
    return out;
}

// Takes the JSON from standard output and does not look at the exit status, so a bundle the check
// finds fault with can be examined just like a good one.
Json check(const std::string& app) {
    return Json::parse(run(APPLAUNCHER_CHECK_PATH, {"--json", app}).out);
}

// Returns a fresh list that callers extend with their own options. The tests that sign a bundle
// put its path last.
Strings identityArgs(const testsupport::TestIdentity& id) {
    return {"--key", id.key, "--cert", id.cert, "--chain", id.chain};
}

// A JAR made and signed by the JDK's own tools from the files of `dir`.
std::string jarsigned(const std::string& dir, const std::string& jar) {
    ProcessOptions env;
    // The tools get the password by the variable's name, through -storepass:env, so it does not
    // stand on their command lines.
    env.set["VT_TEST_STOREPASS"] = "store-pass-1";
    // The keystore lies beside `dir`, not in it. Otherwise the jar command below, which packs all
    // of `dir`, would put it into the JAR. Directories with the same parent share one keystore.
    const std::string store = dir + "/../keys.p12";
    // The first call makes the key and later calls use it again, since keytool refuses to generate
    // a pair under an alias that is already there.
    if (testsupport::treeSnapshot(dir + "/..").find("keys.p12") == std::string::npos) {
        // The alias "t" and the EC key decide the names of the signature files, META-INF/T.SF and
        // META-INF/T.EC. The signing test looks for exactly these, so a change here has to be made
        // there too.
        const ProcessResult k = run(jdkBin + "keytool",
                                    {"-genkeypair", "-keystore", store, "-storetype", "PKCS12",
                                     "-storepass:env", "VT_TEST_STOREPASS", "-alias", "t", "-dname",
                                     "CN=test", "-keyalg", "EC", "-validity", "2"},
                                    env);
        EXPECT_EQ(0, k.status) << k.err;
    }
    EXPECT_EQ(0, run(jdkBin + "jar", {"cf", jar, "-C", dir, "."}).status);
    // Without -signedjar, jarsigner replaces the JAR in place, so the path returned is that of the
    // signed one.
    const ProcessResult s = run(jdkBin + "jarsigner",
                                {"-keystore", store, "-storepass:env", "VT_TEST_STOREPASS", jar, "t"}, env);
    EXPECT_EQ(0, s.status) << s.out << s.err;
    return jar;
}

// The exit status is not enough: jarsigner -verify also ends with 0 for a JAR without a signature
// and just says that it is unsigned. The text tells the two apart.
bool verifiedByJarsigner(const std::string& jar) {
    const ProcessResult r = run(jdkBin + "jarsigner", {"-verify", jar});
    return r.status == 0 && r.out.find("jar verified.") != std::string::npos;
}

TEST(SignJarsE2e, TheCheckListsEachNativeAndWarnsOfWhatTheNotaryServiceRejects) {
    FETCH_OR_SKIP(notifier, testsupport::nodeNotifier);
    FETCH_OR_SKIP(fsevents, testsupport::fsevents);
    TempDir tmp;
    const std::string app = tmp / "N.app";
    copyNotifier(notifier, app);
    const std::string addon = testsupport::readFile(fsevents + "/fsevents.node");
    // After four rounds the file is deep.jar > n.jar > n.jar > n.jar > n.jar > x.dylib. The
    // innermost JAR is the fifth archive, one past the bound, so x.dylib is not listed among the
    // natives and the warning names the fourth n.jar.
    std::string deep = zipOf({{"x.dylib", addon}});
    for (int i = 0; i < 4; ++i) {
        // The false stores the entry instead of compressing it.
        deep = zipOf({{"n.jar", deep, false}});
    }
    // One native for each outcome: the addon has slices current Macs run, ppcLib is rejected, and
    // the ELF file is listed by its format alone.
    testsupport::writeFile(app + "/Contents/app/lib/jna.jar",
                           zipOf({{"META-INF/MANIFEST.MF", manifest},
                                  {"com/sun/jna/darwin-aarch64/libjnidispatch.jnilib", addon},
                                  {"com/sun/jna/darwin-ppc/libjnidispatch.jnilib", ppcLib},
                                  {"com/sun/jna/linux-x86-64/libjnidispatch.so", elfLib}}));
    testsupport::writeFile(app + "/Contents/app/lib/deep.jar", deep);
    const Json facts = check(app);
    const std::string jna = "Contents/app/lib/jna.jar!/com/sun/jna/";
    // The addon as its maintainers ship it: x86_64 not signed, arm64 linker-signed.
    EXPECT_EQ((Strings{jna + "darwin-aarch64/libjnidispatch.jnilib x86_64 not signed - 0 0",
                       jna + "darwin-aarch64/libjnidispatch.jnilib arm64 linker-signed - 0 0",
                       jna + "darwin-ppc/libjnidispatch.jnilib i386 not signed - 0 2",
                       jna + "darwin-ppc/libjnidispatch.jnilib ppc not signed - 0 2",
                       jna + "linux-x86-64/libjnidispatch.so elf"}),
              checkedNatives(facts, app));
    // An ad-hoc bundle is not warned of what its signer mends.
    EXPECT_EQ((Strings{jna + "darwin-ppc/libjnidispatch.jnilib: the notary service rejects it: it holds "
                             "only ppc and i386 code; the i386 slice is built with the macOS 10.6 SDK, "
                             "older than 10.9"}),
              warningsOf(facts, app, "jar-native-rejected"));
    // The whole list for this kind is compared, so jna.jar must not cause such a warning.
    EXPECT_EQ((Strings{"Contents/app/lib/deep.jar!/n.jar!/n.jar!/n.jar!/n.jar: nested more than 4 "
                       "archives deep"}),
              warningsOf(facts, app, "unreadable-jar-entry"));
    // Just the last two reasons are compared; those ahead of them are not about the JARs. Going
    // back two from the end needs a list of at least two.
    const Strings reasons = facts.at("signatures").at("notarization").at("reasons").get<Strings>();
    EXPECT_EQ((Strings{"1 native inside a JAR with only ppc and i386 code",
                       "1 native inside a JAR built with an SDK older than 10.9"}),
              Strings(reasons.end() - 2, reasons.end()));

    // The same bundle without --json, for the lines a person reads: the addon's slices in one
    // line, then the totals.
    const std::string text = run(APPLAUNCHER_CHECK_PATH, {app}).out;
    EXPECT_NE(std::string::npos,
              text.find("jar native        \"" + app + "/" + jna +
                        "darwin-aarch64/libjnidispatch.jnilib\" universal: x86_64 bundle, macOS "
                        "10.15, SDK 13.1, not signed; arm64 bundle, macOS 11.0, SDK 13.1, "
                        "linker-signed\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("jar natives       2 Mach-O, 1 for other systems, in 2 archives\n"))
        << text;
}

// Runs the signer twice on one bundle: first it must refuse and leave the tree alone, then, with
// one more option, sign everything. The results are then held against the signer's own output, the
// check's facts, and the JARs' bytes as read before signing.
TEST(SignJarsE2e, SignedNativesVerifyAndEveryJarStillReadsAsItDid) {
    FETCH_OR_SKIP(notifier, testsupport::nodeNotifier);
    FETCH_OR_SKIP(fsevents, testsupport::fsevents);
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    // Has to live until the signer has run, since the signer asks this service for its timestamps.
    const testsupport::TimestampService service;
    const std::string app = tmp / "N.app";
    copyNotifier(notifier, app);
    const std::string addon = testsupport::readFile(fsevents + "/fsevents.node");
    const std::string probe = probeClass(tmp / "probe");
    const std::string lib = app + "/Contents/app/lib/";
    // The layouts cover a compressed native, a stored one, one inside a stored nested JAR and one
    // under META-INF/versions. The directory names say aarch64 or x86_64, but each holds the same
    // universal addon, so the check later finds two slices at every path.
    const std::map<std::string, std::string> jars = {
        {"jna.jar", zipOf({{"META-INF/MANIFEST.MF", manifest},
                           {"probe/Probe.class", probe},
                           {"com/sun/jna/darwin-aarch64/libjnidispatch.jnilib", addon},
                           {"com/sun/jna/linux-x86-64/libjnidispatch.so", elfLib}})},
        {"sqlite-jdbc.jar", zipOf({{"META-INF/MANIFEST.MF", manifest},
                                   {"org/sqlite/native/Mac/aarch64/libsqlitejdbc.dylib", addon, false},
                                   {"org/sqlite/native/Mac/x86_64/libsqlitejdbc.dylib", addon}})},
        {"jansi.jar", zipOf({{"org/fusesource/jansi/internal/native/Mac/arm64/libjansi.jnilib", addon}})},
        {"boot.jar", zipOf({{"META-INF/MANIFEST.MF", manifest},
                            {"BOOT-INF/classes/probe/Probe.class", probe},
                            {"BOOT-INF/lib/inner.jar",
                             zipOf({{"native/libinner.dylib", addon}, {"probe/Probe.class", probe}}), false}})},
        {"mr.jar", zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMulti-Release: true\r\n\r\n"},
                          {"probe/Probe.class", probe},
                          {"META-INF/versions/11/natives/libmr.dylib", addon}})},
    };
    for (const auto& [name, bytes] : jars) {
        testsupport::writeFile(lib + name, bytes);
    }
    // jarsigner's own: one without a native, whose signature stays, and one
    // with, which the signer refuses until told to drop the signature.
    testsupport::writeFile(tmp / "kept/probe/Probe.class", probe);
    jarsigned(tmp / "kept", lib + "kept-signed.jar");
    testsupport::writeFile(tmp / "dropped/probe/Probe.class", probe);
    testsupport::writeFile(tmp / "dropped/natives/libd.dylib", addon);
    // Uses the keystore that the call for kept-signed.jar made, so both JARs are signed with the
    // same key.
    jarsigned(tmp / "dropped", lib + "dropped-signed.jar");
    std::map<std::string, std::string> before;
    for (const char* name : {"jna.jar", "sqlite-jdbc.jar", "jansi.jar", "boot.jar", "mr.jar",
                             "kept-signed.jar", "dropped-signed.jar"}) {
        // Read back from disk, because the two JARs made by the JDK's tools exist nowhere else.
        before[name] = testsupport::readFile(lib + name);
    }

    Strings args = identityArgs(id);
    // The bundle comes last; the second run relies on that to put its option in front of it.
    args.insert(args.end(), {"--timestamp-url", service.url(), "--verbose", app});
    // Taken before the first run. The other JARs hold natives that could be signed, so an equal
    // snapshot afterwards shows that the refusal came before any of them was written.
    const std::string tree = testsupport::treeSnapshot(tmp / "N.app");
    const ProcessResult refused = run(APPLAUNCHER_SIGN_PATH, args);
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("applauncher-sign: " + lib + "dropped-signed.jar is signed with jarsigner, and changing " +
                  lib + "dropped-signed.jar!/natives/libd.dylib would break that signature "
                  "(--drop-jar-signatures removes it)\n",
              refused.err);
    EXPECT_TRUE(tree == testsupport::treeSnapshot(tmp / "N.app")) << "the bundle changed";

    // Inserting at end() - 1 puts the option ahead of the bundle's path.
    args.insert(args.end() - 1, "--drop-jar-signatures");
    const ProcessResult r = run(APPLAUNCHER_SIGN_PATH, args);
    ASSERT_EQ(0, r.status) << r.err;
    Strings signedNatives;
    Strings notes;
    for (const std::string& line : testsupport::lines(r.out)) {
        // A path with "!/" lies inside an archive. Of "signed <lib>jna.jar!/com/..." the substr
        // drops the 7 characters of "signed " and then `lib`, which leaves "jna.jar!/com/...".
        if (line.rfind("signed " + lib, 0) == 0 && line.find("!/") != std::string::npos) {
            signedNatives.push_back(line.substr(7 + lib.size()));
        } else if (line.rfind("signed ", 0) != 0) {
            // Lines about signed files outside the JARs match neither branch and are dropped, so
            // what is left here is just the signer's remarks.
            notes.push_back(line);
        }
    }
    // Sorted so that the test does not depend on the order in which the signer works through the
    // JARs.
    std::sort(signedNatives.begin(), signedNatives.end());
    EXPECT_EQ((Strings{"boot.jar!/BOOT-INF/lib/inner.jar!/native/libinner.dylib",
                       "dropped-signed.jar!/natives/libd.dylib",
                       "jansi.jar!/org/fusesource/jansi/internal/native/Mac/arm64/libjansi.jnilib",
                       "jna.jar!/com/sun/jna/darwin-aarch64/libjnidispatch.jnilib",
                       "mr.jar!/META-INF/versions/11/natives/libmr.dylib",
                       "sqlite-jdbc.jar!/org/sqlite/native/Mac/aarch64/libsqlitejdbc.dylib",
                       "sqlite-jdbc.jar!/org/sqlite/native/Mac/x86_64/libsqlitejdbc.dylib"}),
              signedNatives);
    EXPECT_EQ(Strings{lib + "dropped-signed.jar: its jarsigner signature removed"}, notes);

    // The check: each native signed by the identity, verified, timestamped.
    const Json facts = check(app);
    // Built in the order the check must list them: JARs by name, entries as they lie in the
    // archive, and x86_64 before arm64 as in the addon.
    Strings expected;
    for (const char* native :
         {"boot.jar!/BOOT-INF/lib/inner.jar!/native/libinner.dylib", "dropped-signed.jar!/natives/libd.dylib",
          "jansi.jar!/org/fusesource/jansi/internal/native/Mac/arm64/libjansi.jnilib",
          "jna.jar!/com/sun/jna/darwin-aarch64/libjnidispatch.jnilib",
          "mr.jar!/META-INF/versions/11/natives/libmr.dylib",
          "sqlite-jdbc.jar!/org/sqlite/native/Mac/aarch64/libsqlitejdbc.dylib",
          "sqlite-jdbc.jar!/org/sqlite/native/Mac/x86_64/libsqlitejdbc.dylib"}) {
        expected.push_back(std::string("Contents/app/lib/") + native + " x86_64 identity 7FRXF46ZSN 0 0");
        expected.push_back(std::string("Contents/app/lib/") + native + " arm64 identity 7FRXF46ZSN 0 0");
        // The ELF file comes right after the addon in jna.jar. It is still there because this run
        // does not ask for foreign natives to be stripped. Wrapping the literal in a std::string
        // makes this a comparison of text, not of pointers.
        if (native == std::string("jna.jar!/com/sun/jna/darwin-aarch64/libjnidispatch.jnilib")) {
            expected.push_back("Contents/app/lib/jna.jar!/com/sun/jna/linux-x86-64/libjnidispatch.so elf");
        }
    }
    EXPECT_EQ(expected, checkedNatives(facts, app));
    EXPECT_EQ(Strings{}, warningsOf(facts, app, "jar-native-rejected"));
    // An empty list speaks for the whole bundle, not just its JARs: nothing the check looks at
    // stands in the way of notarization any more.
    EXPECT_EQ(Strings{}, facts.at("signatures").at("notarization").at("reasons").get<Strings>());

    // The JDK reads every JAR, loads a class from each rewritten one and
    // verifies the signature that was kept; every entry but the natives
    // (and a nested archive holding one) is what it was.
    const std::set<std::string> changed = {
        "com/sun/jna/darwin-aarch64/libjnidispatch.jnilib",
        "org/sqlite/native/Mac/aarch64/libsqlitejdbc.dylib",
        "org/sqlite/native/Mac/x86_64/libsqlitejdbc.dylib",
        "org/fusesource/jansi/internal/native/Mac/arm64/libjansi.jnilib",
        "BOOT-INF/lib/inner.jar", "META-INF/versions/11/natives/libmr.dylib", "natives/libd.dylib"};
    for (const auto& [name, old] : before) {
        SCOPED_TRACE(name);
        const std::string now = testsupport::readFile(lib + name);
        // unzip -t unpacks each entry and compares its CRC, which catches a rewritten native whose
        // checksum was not updated.
        EXPECT_EQ(0, run("/usr/bin/unzip", {"-tq", lib + name}).status);
        const ProcessResult listed = run(jdkBin + "jar", {"tf", lib + name});
        EXPECT_EQ(0, listed.status) << listed.err;
        std::map<std::string, std::string> oldEntries = entryBytes(old);
        std::map<std::string, std::string> newEntries = entryBytes(now);
        // The same set serves every JAR; erasing a name that a JAR does not have does nothing.
        for (const std::string& entry : changed) {
            oldEntries.erase(entry);
            newEntries.erase(entry);
        }
        if (name == "dropped-signed.jar") {
            for (const char* signature : {"META-INF/T.SF", "META-INF/T.EC"}) {
                // Erased from the old entries alone, so the comparison below fails if the signer
                // left them in. The count of 1 proves that they were there to begin with. The
                // manifest is not erased, so it has to come through unchanged.
                EXPECT_EQ(1u, oldEntries.erase(signature));
            }
            EXPECT_FALSE(verifiedByJarsigner(lib + name));
        }
        // Compares names as well as bytes, so an entry lost or added fails too.
        EXPECT_EQ(oldEntries, newEntries);
        if (name == "kept-signed.jar") {
            // Stricter than the comparison of entries, which leaves out the header offsets and the
            // archive's end record: a JAR without a native must not be rewritten at all.
            EXPECT_EQ(old, now);
            EXPECT_TRUE(verifiedByJarsigner(lib + name));
        }
        // These are the JARs with probe/Probe.class at their root, "signed" matching both
        // kept-signed.jar and dropped-signed.jar. In boot.jar the class lies under BOOT-INF or in
        // the nested JAR, where a plain class path does not reach, and the sqlite-jdbc and jansi
        // JARs have none.
        if (name.find("signed") != std::string::npos || name == "jna.jar" || name == "mr.jar") {
            const ProcessResult java = run(jdkBin + "java", {"-cp", lib + name, "probe.Probe"});
            EXPECT_EQ("loaded\n", java.out) << java.err;
        }
    }
    // The stored nested JAR is still stored, and loads.
    const std::string boot = testsupport::readFile(lib + "boot.jar");
    const Outcome<Zip::Archive> outer = Zip::Archive::read(boot);
    ASSERT_TRUE(outer);
    const Zip::Entry* inner = outer->find("BOOT-INF/lib/inner.jar");
    ASSERT_NE(nullptr, inner);
    // Method 0 is stored. Spring Boot's loader reads nested JARs in place and needs them
    // uncompressed.
    EXPECT_EQ(0, inner->method);
    testsupport::writeFile(tmp / "inner.jar", *outer->extract(*inner, 1 << 24));
    EXPECT_EQ("loaded\n", run(jdkBin + "java", {"-cp", tmp / "inner.jar", "probe.Probe"}).out);
}

// A JAR the signer cannot read is one line naming it, exit 1, and the
// bundle as it was.
TEST(SignJarsE2e, DamagedJarsAreOneLineAndNothingWritten) {
    FETCH_OR_SKIP(notifier, testsupport::nodeNotifier);
    FETCH_OR_SKIP(fsevents, testsupport::fsevents);
    const std::string addon = testsupport::readFile(fsevents + "/fsevents.node");
    // Cut in half below for the truncated case. A zip's end record is at its very end, so the half
    // has none and gives the same message as plain text.
    const std::string good = zipOf({{"a/libx.dylib", addon}, {"b.txt", "text"}});
    std::string overlapping = zipOf({{"b/libx.dylib", addon}, {"a.txt", "second entry"}});
    {
        // The second central record points at the first entry's local header.
        const Outcome<Zip::Archive> a = Zip::Archive::read(overlapping);
        const Zip::Entry& second = a->entries()[1];
        // The first local header is at offset 0, so four zero bytes point the record for a.txt at
        // the header of b/libx.dylib, and the names disagree.
        overlapping.replace(second.centralOffset + 42, 4, 4, '\0');
    }
    // An entry whose record points into a stored nested JAR, at that JAR's
    // own entry of the same name.
    const std::string inner = zipOf({{"a.txt", "x", false}, {"libx.dylib", addon}});
    // Both archives hold a.txt stored with the same content, so the header that the moved record
    // finds agrees with it in name, method and size. Checking headers alone would let it pass;
    // just the overlap gives it away.
    std::string overlapped = zipOf({{"inner.jar", inner, false}, {"a.txt", "x", false}});
    {
        const Outcome<Zip::Archive> a = Zip::Archive::read(overlapped);
        const Zip::Entry& second = a->entries()[1];
        // inner.jar is stored, so its bytes lie unchanged in the outer archive and its first local
        // header, that of a.txt, is exactly where its data begins.
        const std::uint64_t innerData = *a->dataOffset(a->entries()[0]);
        for (int i = 0; i < 4; ++i) {
            // Writes the offset in little-endian order, lowest byte first: 0x1234 becomes 34 12 00
            // 00.
            overlapped[second.centralOffset + 42 + i] = char(innerData >> (8 * i));
        }
    }
    std::string oversized = zipOf({{"a/libx.dylib", addon, false}});
    {
        // The entry claims 1 GiB, far past the archive's end.
        const Outcome<Zip::Archive> a = Zip::Archive::read(oversized);
        const std::size_t record = a->entries()[0].centralOffset;
        // Offsets 20 and 24 of a central record are the compressed and the uncompressed size. Both
        // are set, so that they still agree as they must for a stored entry. The bytes 00 00 00 40
        // are 0x40000000 in little-endian order; the explicit length keeps the zeros from ending
        // the string.
        for (std::size_t field : {20, 24}) {
            oversized.replace(record + field, 4, std::string("\0\0\0\x40", 4));
        }
    }
    // The same nesting that the check merely warns of; the signer has to refuse it.
    std::string deep = zipOf({{"x.dylib", addon}});
    for (int i = 0; i < 4; ++i) {
        deep = zipOf({{"n.jar", deep, false}});
    }
    // An error starts with ":" when the fault is in bad.jar itself and with "!/" when it is at a
    // path inside it, since the text is joined directly to the JAR's path.
    const struct {
        const char* name;
        std::string jar;
        std::string error;   // after "<lib>/bad.jar"
    } cases[] = {
        {"not a zip", "just text, no archive",
         ": no end of central directory: not a zip file, or a truncated one"},
        {"truncated", good.substr(0, good.size() / 2),
         ": no end of central directory: not a zip file, or a truncated one"},
        {"central directory and local header disagree", overlapping,
         ": the entry \"a.txt\": its local header does not match the central directory"},
        {"overlapping entries", overlapped,
         ": the entry \"inner.jar\" overlaps the next record of the archive"},
        {"a size far past the data", oversized, "!/a/libx.dylib: its data runs past the end of the file"},
        {"nested past the bound", deep, "!/n.jar!/n.jar!/n.jar!/n.jar: nested more than 4 archives deep"},
    };
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so no case sees what another left behind and cp finds no
        // N.app in its way.
        TempDir work;
        const std::string app = work / "N.app";
        copyNotifier(notifier, app);
        testsupport::writeFile(app + "/Contents/app/bad.jar", c.jar);
        // Covers the whole work directory, so a temporary file left beside the bundle shows up as
        // well as a change in it.
        const std::string tree = testsupport::treeSnapshot(work.path());
        Strings args = identityArgs(id);
        args.insert(args.end(), {"--no-timestamp", app});
        const ProcessResult r = run(APPLAUNCHER_SIGN_PATH, args);
        EXPECT_EQ(1, r.status);
        // Nothing may be reported as signed before the damaged JAR is found.
        EXPECT_EQ("", r.out);
        EXPECT_EQ("applauncher-sign: " + app + "/Contents/app/bad.jar" + c.error + "\n", r.err);
        EXPECT_TRUE(tree == testsupport::treeSnapshot(work.path())) << "the bundle changed";
    }
}

} // namespace

namespace {

// The bundle maker signs the natives of the JARs it puts in a bundle and
// says how many in how many JARs; natives for other systems go on request.
TEST(SignJarsE2e, BundleMakerSignsTheNativesAndStripsForeignOnesOnRequest) {
    FETCH_OR_SKIP(notifier, testsupport::nodeNotifier);
    FETCH_OR_SKIP(fsevents, testsupport::fsevents);
    TempDir tmp;
    const testsupport::TestIdentity id = testsupport::makeIdentity(tmp / "id");
    const std::string addon = testsupport::readFile(fsevents + "/fsevents.node");
    // Of the three natives one stays. The ELF file and the ppc and i386 library both go, which
    // makes the 2 in the expected output.
    testsupport::writeFile(tmp / "in/hello.jar",
                           zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Hello\n"},
                                  {"native/darwin/libhello.dylib", addon},
                                  {"native/linux/libhello.so", elfLib},
                                  {"native/darwin-ppc/libhello.dylib", ppcLib}}));
    // In a subdirectory of the input, to show that JARs below the top level are found and keep
    // their place under Contents/app.
    testsupport::writeFile(tmp / "in/lib/other.jar", zipOf({{"native/libother.jnilib", addon}}));
    testsupport::makeDirs(tmp / "out");
    Strings args{"--name", "X", "--identifier", "com.example.x", "--main-jar", "hello.jar",
                 "--input", tmp / "in", "--no-runtime", "--runtime-path", "/opt/jdk",
                 "--launcher", notifier + notifierApp + "/Contents/MacOS/terminal-notifier",
                 "--dest", tmp / "out", "--strip-foreign-natives"};
    // No identity is given yet, so the strip option alone is refused. The same arguments, with the
    // same destination, are used again below once the identity is added.
    const ProcessResult unsigned_ = run(APPLAUNCHER_BUNDLE_PATH, args);
    EXPECT_EQ(1, unsigned_.status);
    EXPECT_EQ("applauncher-bundle: --strip-foreign-natives needs --sign or an identity\n", unsigned_.err);

    // codesign, which a keychain identity signs through, reaches no JAR.
    const ProcessResult keychain =
        run(APPLAUNCHER_SIGN_PATH, {"--sign", "Developer ID Application: X", "--strip-foreign-natives", tmp / "in"});
    EXPECT_EQ(1, keychain.status);
    EXPECT_EQ("applauncher-sign: --strip-foreign-natives is not for --sign IDENTITY, which signs through "
              "codesign: give the identity's files (--p12, or --key and --cert)\n",
              keychain.err);

    const Strings identity = identityArgs(id);
    // The bundle maker takes its input through options and has no path at the end, so here the
    // identity can simply be appended.
    args.insert(args.end(), identity.begin(), identity.end());
    args.push_back("--no-timestamp");
    const ProcessResult r = run(APPLAUNCHER_BUNDLE_PATH, args);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string app = tmp / "out/X.app";
    // The bytes removed are the natives' own sizes, not what they took up compressed in the JAR.
    // The signed count is of files, not slices: two universal addons, one in each JAR.
    EXPECT_EQ(app + "\nremoved 2 natives for other systems from the JARs (" +
                  std::to_string(elfLib.size() + ppcLib.size()) + " bytes)\nsigned 2 natives in 2 JARs\n",
              r.out);
    const Outcome<Zip::Archive> hello =
        Zip::Archive::read(testsupport::readFile(app + "/Contents/app/hello.jar"));
    ASSERT_TRUE(hello);
    // The list is compared in archive order, so the entries that stay must keep their sequence and
    // the stripped ones must leave no empty entry behind.
    Strings names;
    for (const Zip::Entry& e : hello->entries()) {
        names.push_back(e.name);
    }
    EXPECT_EQ((Strings{"META-INF/MANIFEST.MF", "native/darwin/libhello.dylib"}), names);
    // Signed without a timestamp: each slice has that against it.
    EXPECT_EQ((Strings{"Contents/app/hello.jar!/native/darwin/libhello.dylib x86_64 identity 7FRXF46ZSN 0 2",
                       "Contents/app/hello.jar!/native/darwin/libhello.dylib arm64 identity 7FRXF46ZSN 0 2",
                       "Contents/app/lib/other.jar!/native/libother.jnilib x86_64 identity 7FRXF46ZSN 0 2",
                       "Contents/app/lib/other.jar!/native/libother.jnilib arm64 identity 7FRXF46ZSN 0 2"}),
              checkedNatives(check(app), app));
}

} // namespace
