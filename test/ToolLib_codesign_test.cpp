// The code-signature readers on bytes in memory: the resource seal's model
// and rules, a slice's signature with one field broken at a time, and the
// CMS reader on what is not CMS and on a chain far longer than any signer's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "MachOFormat.h"
#include "MachOWriter.h"
#include "codesign/Blobs.h"
#include "codesign/Cms.h"
#include "codesign/Digest.h"
#include "codesign/Requirements.h"
#include "TestSupport.h"
#include "codesign/Seal.h"
#include "codesign/SealCheck.h"
#include "codesign/SliceSignature.h"

namespace {

typedef std::vector<std::string> Strings;

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

std::string rule(const std::string& pattern, const std::string& value) {
    return "<key>" + pattern + "</key>" + value;
}

std::string weighted(const std::string& flag, int weight) {
    return "<dict>" + (flag.empty() ? "" : "<key>" + flag + "</key><true/>") +
           "<key>weight</key><real>" + std::to_string(weight) + "</real></dict>";
}

// The rules macOS's signing tool writes for an application bundle.
const std::string standardRules =
    rule("^.*", "<true/>") + rule("^[^/]+$", weighted("nested", 10)) +
    rule("^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
         "(Automator|Spotlight|LoginItems))/",
         weighted("nested", 10)) +
    rule(".*\\.dSYM($|/)", weighted("", 11)) +
    rule("^(.*/)?\\.DS_Store$", weighted("omit", 2000)) +
    rule("^Info\\.plist$", weighted("omit", 20)) + rule("^PkgInfo$", weighted("omit", 20)) +
    rule("^Resources/", weighted("", 20)) +
    rule("^Resources/.*\\.lproj/", weighted("optional", 1000)) +
    rule("^Resources/.*\\.lproj/locversion.plist$", weighted("omit", 1100)) +
    rule("^Resources/Base\\.lproj/", weighted("", 1010));

std::string seal(const std::string& files2, const std::string& rules2 = standardRules) {
    return plist("<key>files2</key><dict>" + files2 + "</dict><key>rules2</key><dict>" + rules2 +
                 "</dict>");
}

const std::string hash2 = "<key>hash2</key><data>" + std::string(43, 'A') + "=</data>";

// What decides a path: "sealed", "optional", "nested", "omitted",
// "excluded", or "not sealed", and the weight.
std::string decision(const signing::seal::Rules& rules, const std::string& path) {
    const signing::seal::Rule* r = rules.find(path);
    if (!r) {
        return "not sealed";
    }
    const char* what = r->exclude ? "excluded" : r->omit ? "omitted" : r->nested ? "nested"
                                  : r->optional ? "optional" : "sealed";
    return std::string(what) + " " + std::to_string(int(r->weight));
}

TEST(ToolLibSeal, RulesDecideAsMacosDoes) {
    const auto resources = signing::seal::read(
        seal("", standardRules + rule("^Resources/private/", "<false/>")));
    ASSERT_TRUE(resources) << resources.problem();
    EXPECT_EQ(Strings(), resources->problems);
    const struct {
        const char* path;
        const char* decided;
    } cases[] = {
        {"Resources/app.icns", "sealed 20"},
        {"Resources/en.lproj/InfoPlist.strings", "optional 1000"},
        {"Resources/en.lproj/locversion.plist", "omitted 1100"},
        {"Resources/Base.lproj/Main.nib", "sealed 1010"},
        {"Resources/a/.DS_Store", "omitted 2000"},
        {"Info.plist", "omitted 20"},
        {"PkgInfo", "omitted 20"},
        {"MacOS/helper", "nested 10"},
        {"Frameworks/Foo.framework/", "nested 10"},
        {"README", "nested 10"},
        {"runtime/Contents/Home/lib/libjli.dylib", "sealed 1"},
        {"app/x.dSYM/y", "sealed 11"},
        // An exclusion ends the search, however heavy the other rules.
        {"Resources/private/key", "excluded 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decided, decision(resources->rules2, c.path)) << c.path;
    }
}

TEST(ToolLibSeal, EntriesAndTheirForms) {
    const std::string cdhash = "<key>cdhash</key><data>" + std::string(27, 'A') + "=</data>";
    const auto resources = signing::seal::read(seal(
        rule("Resources/a", "<dict>" + hash2 + "<key>optional</key><true/></dict>") +
        rule("MacOS/helper", "<dict>" + cdhash +
                                 "<key>requirement</key><string>cdhash H\"00\"</string></dict>") +
        rule("Resources/link", "<dict><key>symlink</key><string>a</string></dict>")));
    ASSERT_TRUE(resources) << resources.problem();
    ASSERT_EQ(3u, resources->files2.size());
    EXPECT_TRUE(resources->find("Resources/a")->optional);
    EXPECT_EQ(32u, resources->find("Resources/a")->hash2->size());
    EXPECT_EQ("cdhash H\"00\"", resources->find("MacOS/helper")->nested->requirement);
    EXPECT_EQ("a", *resources->find("Resources/link")->symlink);
}

// The text a seal names nested code's designated requirement by, read back
// from the requirement set its signature binds.
TEST(ToolLibSeal, RequirementTexts) {
    const auto text = [](const std::string& set) {
        const Outcome<std::string> t = signing::designatedRequirementText(set);
        return t ? *t : "error: " + t.problem();
    };
    const std::string devId = " and anchor apple generic"
                              " and certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */"
                              " and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */"
                              " and certificate leaf[subject.OU] = ";
    // An operator this signer never compiles (1, "always"), in place of the
    // leaf requirement's last one: before its slot and its hash's length and 20 bytes.
    std::string unknown = signing::leafRequirement("tool", std::string(20, 'x'));
    unknown.replace(unknown.size() - 4 - 4 - 4 - 20, 4, std::string("\0\0\0\x01", 4));
    const struct {
        std::string text, expected;
    } cases[] = {
        {signing::adHocRequirementText(std::string("\x00\x01\xab\xff", 4) + std::string(16, '\x10')),
         "cdhash H\"0001abff10101010101010101010101010101010\""},
        {text(signing::designatedRequirement("com.example.app", "MQK467HD9A")),
         "identifier \"com.example.app\"" + devId + "MQK467HD9A"},
        // A word is bare; a value that starts with a digit, or holds a quote, is quoted.
        {text(signing::designatedRequirement("tool", "7FRXF46ZSN")), "identifier tool" + devId + "\"7FRXF46ZSN\""},
        {text(signing::designatedRequirement("a\"b", "X1")), "identifier \"a\\\"b\"" + devId + "X1"},
        {text(signing::leafRequirement("com.example.app", std::string("\xab\x01", 2) + std::string(18, '\0'))),
         "identifier \"com.example.app\" and certificate leaf = H\"ab01000000000000000000000000000000000000\""},
        {text(signing::emptyRequirements()), ""},
        {text("not a requirement set"), "error: the requirement set is not one"},
        {text(unknown), "error: the designated requirement has operator 1, which this signer does not write"},
        {text(signing::designatedRequirement("com.example.app", "MQK467HD9A").substr(0, 60)),
         "error: the requirement set is not one"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.text);
    }
}

TEST(ToolLibSeal, BadSealsGiveOneLine) {
    const struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"not a property list", "<html>", "CodeResources is not a property list"},
        {"an array", "<plist version=\"1.0\"><array/></plist>",
         "CodeResources does not hold a dictionary"},
        {"files2 an array", plist("<key>files2</key><array/><key>rules2</key><dict/>"),
         "CodeResources has no files2 dictionary (the seal of macOS 10.9 and later)"},
        {"no rules2", plist("<key>files2</key><dict/>"), "CodeResources has no rules2 dictionary"},
        {"hash of the wrong length",
         seal(rule("a", "<dict><key>hash2</key><data>AAAA</data></dict>")),
         "CodeResources: the hash2 of \"a\" is 3 bytes long, not 32"},
        {"hash of the wrong type", seal(rule("a", "<dict><key>hash2</key><string>x</string></dict>")),
         "CodeResources: the hash2 of \"a\" is not data"},
        {"entry of the wrong type", seal(rule("a", "<integer>1</integer>")),
         "CodeResources: the entry of \"a\" is neither a dictionary nor data"},
        {"entry with nothing", seal(rule("a", "<dict/>")),
         "CodeResources: the entry of \"a\" holds no hash, cdhash or symlink"},
        {"a control character in a name", seal(rule("a\x01" "b", "<dict>" + hash2 + "</dict>")),
         "CodeResources is not XML: it holds the control character 0x01"},
        {"a name that is not UTF-8", seal(rule("a\xff", "<dict>" + hash2 + "</dict>")),
         "CodeResources is not XML: it holds bytes that are not UTF-8"},
        {"an overlong sequence", seal(rule("a\xc0\xaf", "<dict>" + hash2 + "</dict>")),
         "CodeResources is not XML: it holds bytes that are not UTF-8"},
        {"a surrogate", seal(rule("a\xed\xa0\x80", "<dict>" + hash2 + "</dict>")),
         "CodeResources is not XML: it holds bytes that are not UTF-8"},
        {"a reference to a control character",
         seal(rule("a&#x1b;[2J", "<dict>" + hash2 + "</dict>")),
         "CodeResources is not XML: it refers to a character XML does not allow (&#x1b;)"},
        {"larger than a seal of 50,000 files",
         seal(std::string(33 << 20, ' ')), "CodeResources larger than 32 MiB"},
    };
    for (const auto& c : cases) {
        const auto resources = signing::seal::read(c.bytes);
        EXPECT_FALSE(resources) << c.name;
        EXPECT_EQ(c.problem, resources.problem()) << c.name;
    }
}

// Each rule of a seal alone: "" where it is kept, else the whole line that
// says why it is not.  Patterns outside the grammar are refused before any
// engine compiles them: some crash or take gigabytes in an NFA's compile.
TEST(ToolLibSeal, RulesNotUnderstoodAreSaid) {
    const std::string tail = ": the files it decides are not checked as macOS would";
    const struct {
        std::string pattern;
        std::string value;
        std::string problem;
    } cases[] = {
        {"^a", "<dict><key>future</key><true/></dict>",
         "has the key \"future\", which this check does not know"},
        {"^b", "<string>x</string>", "is neither a boolean nor a dictionary"},
        {"^c", "<true/>", ""},
        {"(", "<true/>", "opens a group it never closes"},
        {")", "<true/>", "closes a group it never opened"},
        {"[abc", "<true/>", "opens a bracket expression it never closes"},
        {"[a-]b[]x][^]y][[:alpha:]]\\.", "<true/>", ""},
        {"[z-a]", "<true/>", "is not a regular expression macOS takes"},
        {"[[:word:]]", "<true/>", "names a character class POSIX does not have"},
        {"[[.a.]]", "<true/>",
         "holds a collating element (\"[.\"), which this check does not match"},
        {"(a*)*\\1\\1b", "<true/>", "refers back to a group (\\1), which this check does not match"},
        {"\\d", "<true/>", "escapes \"d\", which regular-expression engines read differently"},
        {"\\<a", "<true/>", "escapes \"<\", which regular-expression engines read differently"},
        {"\\", "<true/>", "ends in a backslash"},
        {"^a++b", "<true/>", "repeats a repetition (\"++\"), which POSIX leaves undefined"},
        {"*a", "<true/>", "repeats nothing (\"*\" at 0), which POSIX leaves undefined"},
        {"^*", "<true/>", "repeats nothing (\"*\" at 1), which POSIX leaves undefined"},
        {"a{", "<true/>", "has a \"{\" that begins no repetition count (\"\\{\" is the character)"},
        {"a{3,2}", "<true/>", "has a repetition count whose end comes before its start"},
        {"(){32767}", "<true/>", "repeats more than 255 times, more than POSIX engines take"},
        {"^(.*|){999}_Store$", "<true/>",
         "repeats more than 255 times, more than POSIX engines take"},
        {"(((){200}){150})", "<true/>",
         "nests repetition counts whose product passes 1000, more than this check compiles"},
        {"(a{45}){45}", "<true/>",
         "nests repetition counts whose product passes 1000, more than this check compiles"},
        {"(a{30}){30}", "<true/>", ""},
        {"(a{200})(b{200})(c{200})(d{200})(e{200})(f{200})(g{200})(h{200})(i{200})(j{200})"
         "(k{200})",
         "<true/>",
         "takes the rules past 2048 positions once its repetition counts are multiplied out, "
         "more than this check compiles"},
        {"(a|b|/)*a(a|b|/){100}c", "<true/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string key;
        for (const char ch : c.pattern) {
            key += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : std::string(1, ch);
        }
        const auto resources = signing::seal::read(seal("", rule(key, c.value)));
        ASSERT_TRUE(resources) << resources.problem();
        const Strings expected = c.problem.empty()
                                     ? Strings()
                                     : Strings{"the seal's rule \"" + c.pattern + "\" " + c.problem + tail};
        EXPECT_EQ(expected, resources->problems);
        EXPECT_EQ(c.problem.empty() ? 1u : 0u, resources->rules2.size());
    }
}

// What kept rules match, as macOS matches them, on paths where a
// backtracking or DFA engine takes minutes.
TEST(ToolLibSeal, KeptRulesMatchLongPaths) {
    const std::string longPath = std::string(3700, 'a');
    const struct {
        std::string pattern;
        std::string path;
        bool matches;
    } cases[] = {
        {"(a|b|/)*a(a|b|/){100}c", longPath, false},
        {"(a|b|/)*a(a|b|/){100}c", longPath + std::string(100, 'b') + "c", true},
        {"^(.*/)?\\.DS_Store$", longPath + "/.DS_Store", true},
        {"^(.*/)?\\.DS_Store$", longPath + "/.DS_Store\n", false},
        {"^[^/]+$", "a\nb", true},
        {"a.b", "a\nb", true},
        {"[\\]", "\\", true},
        {"[]a]x", "]x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.path.substr(0, 20));
        signing::seal::Rules rules;
        ASSERT_EQ("", rules.add(signing::seal::Rule{c.pattern}));
        EXPECT_EQ(c.matches, rules.find(c.path) != nullptr);
    }
}

// A files2 entry that leaves the bundle is said and never compared.
TEST(ToolLibSeal, EntriesOutsideTheBundleAreSaid) {
    const std::string entry = "<dict>" + hash2 + "</dict>";
    const std::string tail = ": not opened, since a seal names files inside its bundle";
    const struct {
        const char* path;
        std::string problem;
    } cases[] = {
        {"/etc/hostname", "is an absolute path"},
        {"../../../../etc/passwd", "leads out of the bundle (\"..\")"},
        {"Resources/../../x", "leads out of the bundle (\"..\")"},
        {"Resources/..", "leads out of the bundle (\"..\")"},
        {"Resources/..x/.y", ""},
        {"Resources/\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto resources = signing::seal::read(seal(rule(c.path, entry)));
        ASSERT_TRUE(resources) << resources.problem();
        const Strings expected = c.problem.empty()
                                     ? Strings()
                                     : Strings{"the seal's entry \"" + std::string(c.path) + "\" " +
                                               c.problem + tail};
        EXPECT_EQ(expected, resources->problems);
        EXPECT_EQ(c.problem.empty() ? 1u : 0u, resources->files2.size());
    }
}

// An entry below a folder that is a symbolic link is not opened, wherever
// the link leads; one through a real folder is compared.
TEST(ToolLibSeal, EntriesBehindALinkAreNotOpened) {
    testsupport::TempDir dir;
    const std::string contents = dir / "X.app/Contents";
    testsupport::makeDirs(dir / "outside");
    testsupport::writeFile(dir / "outside/secret", "s");
    testsupport::makeDirs(contents + "/Resources");
    testsupport::writeFile(contents + "/Resources/a.txt", "a");
    testsupport::symlinkTo(dir / "outside", contents + "/Resources/link");
    const std::string entry = "<dict>" + hash2 + "</dict>";
    const auto resources = signing::seal::read(
        seal(rule("Resources/a.txt", entry) + rule("Resources/link/secret", entry),
             rule("^Resources/", "<true/>")));
    ASSERT_TRUE(resources) << resources.problem();
    const signing::seal::Comparison c = signing::seal::compare(contents, *resources, "MacOS/X");
    EXPECT_EQ(Strings{"Resources/a.txt"}, c.changed);
    ASSERT_EQ(1u, c.behindLinks.size());
    EXPECT_EQ("Resources/link/secret", c.behindLinks[0].path);
    EXPECT_EQ("Resources/link", c.behindLinks[0].link);
    EXPECT_EQ(Strings{"Resources/link"}, c.added);
}

// What the signature model writes it reads back: each version's fields,
// the special slots' and pages' hashes, and the blobs by slot.
TEST(ToolLibBlobs, WrittenModelsReadBack) {
    namespace cd = macho::codeDirectory;
    namespace sig = macho::signature;
    const std::string code(4096 * 2 + 100, 'c');
    for (const std::uint32_t version :
         {cd::versionTeam - 0x100, cd::versionTeam, cd::versionExecSegment, cd::versionRuntime}) {
        signing::NewCodeDirectory d;
        d.version = version;
        d.flags = cd::flagAdhoc;
        d.identifier = "com.example.x";
        d.teamId = "TEAM123456";
        d.execSegBase = 0, d.execSegLimit = 0x4000, d.execSegFlags = cd::execSegMainBinary;
        d.runtimeVersion = 0x000b0000;
        d.specialSlots = {{sig::slotInfoPlist, "plist"}, {sig::slotResources, "seal"}};
        const std::string written = d.write(code);
        const auto read = signing::readCodeDirectory(written);
        ASSERT_TRUE(read) << read.problem();
        SCOPED_TRACE(version);
        EXPECT_EQ(version, read->version);
        const std::uint32_t teamRoom = version >= cd::versionTeam ? 11 : 0;
        EXPECT_EQ(d.headerSize() + 14 + teamRoom + 3 * 32, read->hashesOffset);
        EXPECT_EQ(version >= cd::versionTeam ? std::optional<std::string>("TEAM123456") : std::nullopt,
                  read->teamId);
        EXPECT_EQ("com.example.x", read->identifier);
        EXPECT_EQ(code.size(), read->codeLimit);
        EXPECT_EQ(3u, read->codeSlotCount);
        EXPECT_EQ(3u, read->specialSlotCount);
        EXPECT_EQ(signing::digest::of(cd::hashSha256, "plist"), read->specialSlot(sig::slotInfoPlist));
        EXPECT_EQ(std::string(32, '\0'), read->specialSlot(sig::slotRequirements));
        EXPECT_EQ(signing::digest::of(cd::hashSha256, code.substr(8192)), read->codeSlot(2));
        EXPECT_EQ(version >= cd::versionExecSegment ? 0x4000u : 0u, read->execSegLimit);
        EXPECT_EQ(version >= cd::versionRuntime ? std::optional<std::uint32_t>(0x000b0000) : std::nullopt,
                  read->runtimeVersion);
    }
    const std::string superBlob = signing::writeSuperBlob(
        {{sig::slotCms, signing::wrapBlob(sig::blobWrapperMagic, "")},
         {sig::slotCodeDirectory, signing::wrapBlob(sig::codeDirectoryMagic, "cd")},
         {sig::slotRequirements, signing::emptyRequirements()}});
    const auto read = signing::readSuperBlob(superBlob);
    ASSERT_TRUE(read) << read.problem();
    ASSERT_EQ(3u, read->blobs.size());
    EXPECT_EQ((std::vector<std::uint32_t>{sig::slotCodeDirectory, sig::slotRequirements, sig::slotCms}),
              (std::vector<std::uint32_t>{read->blobs[0].slot, read->blobs[1].slot, read->blobs[2].slot}));
    EXPECT_EQ("cd", read->find(sig::slotCodeDirectory)->bytes.substr(sig::blobHeaderSize));
    EXPECT_EQ(signing::emptyRequirements(), read->find(sig::slotRequirements)->bytes);
}

// A signed arm64 slice and the offsets of its superblob and code directory.
struct Signed {
    std::string bytes = testsupport::machOThin(
        testsupport::MachOSlice().signedWith(macho::codeDirectory::flagAdhoc));
    std::size_t superBlob = bytes.find("\xfa\xde\x0c\xc0");
    std::size_t directory = bytes.find("\xfa\xde\x0c\x02");

    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char(v >> (24 - 8 * i));
        }
    }
    Strings problems() const {
        const signing::FileSignature file = signing::read(bytes);
        return file.slices.empty() ? Strings{file.problem} : file.slices[0].problems;
    }
};

TEST(ToolLibSliceSignature, EachBrokenFieldIsOneProblem) {
    namespace cd = macho::codeDirectory;
    Signed intact;
    ASSERT_EQ(Strings(), intact.problems());
    ASSERT_EQ(signing::Kind::AdHoc, signing::read(intact.bytes).slices.at(0).kind);
    const struct {
        const char* name;
        void (*fault)(Signed&);
        std::string problem;
    } cases[] = {
        {"more pages than the file",
         [](Signed& s) {
             s.put32(s.directory + cd::codeSlotCountOffset, 1001);
             s.put32(s.directory + cd::codeLimitOffset, 1001 * 4096);
         },
         "the SHA-256 code directory's 0 special and 1001 page hashes do not fit its 122 bytes"},
        {"code limit past the slice",
         [](Signed& s) { s.put32(s.directory + cd::codeLimitOffset, 4096 * 1 - 1 + 0x100000); },
         "the SHA-256 code directory covers 1052671 bytes (257 pages), more than the slice's "},
        {"page count not the code limit's",
         [](Signed& s) { s.put32(s.directory + cd::codeSlotCountOffset, 0); },
         "the SHA-256 code directory holds 0 page hashes for 96 bytes, which make 1 pages"},
        {"huge special-slot count",
         [](Signed& s) { s.put32(s.directory + cd::specialSlotCountOffset, 0xffffffff); },
         "the SHA-256 code directory's 4294967295 special and 1 page hashes do not fit its 122 "
         "bytes"},
        {"index outside the superblob",
         [](Signed& s) { s.put32(s.superBlob + 16, 0x7fffffff); },
         "blob 0 (slot 0x0) lies outside the signature (at 2147483647 of "},
        {"hash of the wrong length",
         [](Signed& s) { s.bytes[s.directory + cd::hashSizeOffset] = 20; },
         "the SHA-256 code directory's hashes are 20 bytes long, not 32"},
        {"unknown hash type",
         [](Signed& s) { s.bytes[s.directory + cd::hashTypeOffset] = 9; },
         "a code directory has an unknown hash type (9)"},
        {"a byte of the code",
         [](Signed& s) { s.bytes[40] ^= 1; },
         "the SHA-256 code directory's hash of page 0 (at 0) no longer matches its bytes: the "
         "code changed after signing"},
    };
    for (const auto& c : cases) {
        Signed s;
        c.fault(s);
        const Strings problems = s.problems();
        ASSERT_EQ(1u, problems.size()) << c.name << ": " << testing::PrintToString(problems);
        EXPECT_EQ(c.problem, problems[0].substr(0, c.problem.size())) << c.name;
    }
}

// A SHA-1 and a SHA-256 code directory over the same bytes: what both
// find is one problem that names both.
TEST(ToolLibSliceSignature, WhatEveryDirectoryFindsIsOneProblem) {
    namespace cd = macho::codeDirectory;
    const std::string bytes = testsupport::machOThin(
        testsupport::MachOSlice()
            .signedWith(cd::flagAdhoc, testsupport::entitlementsXml({"com.example.a"}))
            .hashedWith({cd::hashSha1, cd::hashSha256}));
    const signing::FileSignature intact = signing::read(bytes);
    ASSERT_EQ(Strings{}, intact.slices.at(0).problems);
    ASSERT_EQ((Strings{"SHA-1", "SHA-256"}), intact.slices.at(0).hashTypeNames());
    const struct {
        const char* name;
        void (*fault)(std::string&);
        Strings problems;
    } cases[] = {
        {"a byte of the code",
         [](std::string& b) { b[40] ^= 1; },
         {"the SHA-1 and SHA-256 code directories' hashes of page 0 (at 0) no longer match its "
          "bytes: the code changed after signing"}},
        {"a byte of the entitlements",
         [](std::string& b) { b[b.find("com.example.a") + 12] = 'b'; },
         {"the entitlements blob no longer matches the SHA-1 and SHA-256 code directories"}},
        {"the SHA-256 code directory's index entry pointing at the SHA-1 one",
         [](std::string& b) {
             // The index: the superblob's header, then (slot, offset) pairs.
             const std::size_t index = b.find("\xfa\xde\x0c\xc0") + 12;
             const auto entry = [&](std::uint32_t slot) {
                 std::size_t at = index;
                 while (b.compare(at, 4, std::string{char(slot >> 24), char(slot >> 16),
                                                     char(slot >> 8), char(slot)}) != 0) {
                     at += 8;
                 }
                 return at;
             };
             b.replace(entry(macho::signature::slotAlternateFirst) + 4, 4,
                       b.substr(entry(macho::signature::slotCodeDirectory) + 4, 4));
         },
         {"blob 1 (slot 0x1000) repeats blob 0 (slot 0x0)"}},
        {"both",
         [](std::string& b) {
             b[40] ^= 1;
             b[b.find("com.example.a") + 12] = 'b';
         },
         {"the SHA-1 and SHA-256 code directories' hashes of page 0 (at 0) no longer match its "
          "bytes: the code changed after signing",
          "the entitlements blob no longer matches the SHA-1 and SHA-256 code directories"}},
    };
    for (const auto& c : cases) {
        std::string changed = bytes;
        c.fault(changed);
        EXPECT_EQ(c.problems, signing::read(changed).slices.at(0).problems) << c.name;
    }
}

TEST(ToolLibSliceSignature, FlagNames) {
    namespace cd = macho::codeDirectory;
    EXPECT_EQ(Strings{}, signing::flagNames(0));
    EXPECT_EQ((Strings{"adhoc", "library-validation", "runtime", "linker-signed"}),
              signing::flagNames(cd::flagLinkerSigned | cd::flagRuntime | cd::flagAdhoc |
                                 cd::flagLibraryValidation));
    EXPECT_EQ((Strings{"host", "0x40", "0x80000000"}),
              signing::flagNames(cd::flagHost | 0x40 | 0x80000000u));
}

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};

std::unique_ptr<X509, Free> certificate(EVP_PKEY* key, const std::string& name, long serial) {
    std::unique_ptr<X509, Free> cert(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

// A detached CMS signature over "content" by a leaf named "Signer", with
// `extra` more certificates.
std::string signedMessage(int extra) {
    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    auto leaf = certificate(key.get(), "Signer", 1);
    std::unique_ptr<BIO, Free> content(BIO_new_mem_buf("content", 7));
    std::unique_ptr<CMS_ContentInfo, Free> cms(
        CMS_sign(leaf.get(), key.get(), nullptr, content.get(),
                 CMS_DETACHED | CMS_BINARY | CMS_PARTIAL));
    for (int i = 0; i < extra; ++i) {
        auto other = certificate(key.get(), "Other " + std::to_string(i), i + 2);
        CMS_add1_cert(cms.get(), other.get());
    }
    CMS_final(cms.get(), content.get(), nullptr, CMS_DETACHED | CMS_BINARY);
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    std::string out(reinterpret_cast<char*>(der), std::size_t(n));
    OPENSSL_free(der);
    return out;
}

TEST(ToolLibCms, SignerAndBadMessages) {
    const auto good = signing::cms::read(signedMessage(1));
    ASSERT_TRUE(good) << good.problem();
    ASSERT_TRUE(good->leaf);
    EXPECT_EQ("Signer", good->certificates[*good->leaf].commonName);
    EXPECT_EQ(2u, good->certificates.size());
    EXPECT_EQ(macho::codeDirectory::hashSha256, good->digestType);
    EXPECT_FALSE(good->certificates[*good->leaf].developerIdApplication);
    EXPECT_FALSE(good->timestamp);

    const std::string message = signedMessage(0);
    const struct {
        const char* name;
        std::string der;
        std::string problem;
    } cases[] = {
        {"not DER", "not a CMS message", "the CMS signature is not DER-encoded CMS"},
        {"cut short", message.substr(0, message.size() / 2),
         "the CMS signature is not DER-encoded CMS"},
        {"a thousand certificates", signedMessage(1000),
         "the CMS signature carries 1001 certificates, more than a signing chain's 16"},
    };
    for (const auto& c : cases) {
        const auto m = signing::cms::read(c.der);
        EXPECT_FALSE(m) << c.name;
        EXPECT_EQ(c.problem, m.problem()) << c.name;
    }
}

} // namespace
