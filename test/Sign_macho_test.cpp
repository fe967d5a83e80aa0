// The Mach-O signature writer against signatures that macOS's codesign
// made (fetched from npm, NpmPackage.h): re-signed with the same inputs, a
// file comes back byte for byte, and what it writes passes the kernel's
// page-hash check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CodeSignature.h"
#include "MachOStructure.h"
#include "TestSupport.h"
#include "VtError.h"
#include "codesign/Blobs.h"
#include "codesign/MachOSigner.h"
#include "codesign/Requirements.h"
#include "codesign/SealWriter.h"
#include "MacosBuild.h"
#include "MachOWriter.h"
#include "NpmPackage.h"

namespace {

const char notifierPath[] = "/vendor/mac.noindex/terminal-notifier.app";

signing::SignOptions notifierOptions(const std::string& notifierApp) {
    signing::SignOptions o;
    o.identifier = "fr.julienxx.oss.terminal-notifier";
    o.infoPlist = testsupport::readFile(notifierApp + "/Contents/Info.plist");
    o.resources = testsupport::readFile(notifierApp + "/Contents/_CodeSignature/CodeResources");
    return o;
}

// Every slice's page hashes as the kernel checks them; the failure's text.
std::string verifyEverySlice(const std::string& file) {
    try {
        const auto image = testsupport::valueOf(macho::structure::Image::parse(
            macho::structure::Bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
        for (const auto& slice : image.slices) {
            testsupport::valueOf(codesign::verify(slice));
        }
        return "";
    } catch (const VtErrorBase& e) {
        return e.rawMessage();
    }
}

TEST(SignMachO, ReSignedUniversalExecutableIsCodesignsOwnBytes) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string notifierApp = package + notifierPath;
    const std::string original =
        testsupport::readFile(notifierApp + "/Contents/MacOS/terminal-notifier");
    const Outcome<std::string> stripped = signing::removeSignature(original);
    ASSERT_TRUE(stripped) << stripped.problem();
    ASSERT_LT(stripped->size(), original.size());

    // Added to the unsigned file, and replacing the existing signature.
    for (const std::string* input : {&*stripped, &original}) {
        const Outcome<std::string> signedFile = signing::sign(*input, notifierOptions(notifierApp));
        ASSERT_TRUE(signedFile) << signedFile.problem();
        EXPECT_TRUE(*signedFile == testsupport::withoutSlack(original)) << "re-signed file differs from codesign's";
        EXPECT_EQ("", verifyEverySlice(*signedFile));
    }
}

// The signature of the file's first slice.
std::string_view signatureOf(const std::string& file) {
    namespace st = macho::structure;
    const auto image =
        testsupport::valueOf(st::Image::parse(st::Bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
    const auto& slice = image.slices.at(0);
    const auto* command = slice.command(macho::loadCommand::codeSignature);
    const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset);
    const std::uint32_t size = command->bytes.u32le(macho::linkeditData::dataSizeOffset);
    return std::string_view(file.data() + slice.offset + at, size);
}

// bun, signed by its maker with a Developer ID identity, the hardened
// runtime and entitlements: signed again with the same identifier, Team ID
// and entitlements bytes, its code directory, designated requirement and
// DER entitlements are codesign's bytes (the CMS signature is another
// matter: it needs the maker's key).
TEST(SignMachO, ReSignedDeveloperIdExecutableHasCodesignsCodeDirectory) {
    FETCH_OR_SKIP(package, testsupport::bun);
    const std::string original = testsupport::readFile(package + "/bin/bun");
    const auto theirs = signing::readSuperBlob(signatureOf(original));
    ASSERT_TRUE(theirs) << theirs.problem();
    const std::string_view entitlements =
        theirs->find(macho::signature::slotEntitlements)->bytes.substr(macho::signature::blobHeaderSize);

    signing::SignOptions o;
    o.identifier = "bun";
    o.teamId = "7FRXF46ZSN";
    o.requirements = signing::designatedRequirement("bun", "7FRXF46ZSN");
    o.hardened = true;
    o.pageShift = 12;     // the codesign of 2024 that signed it hashed arm64 in 4 KB pages
    o.entitlements = std::string(entitlements);
    const Outcome<std::string> stripped = signing::removeSignature(original);
    ASSERT_TRUE(stripped) << stripped.problem();
    const Outcome<std::string> signedFile = signing::sign(*stripped, o);
    ASSERT_TRUE(signedFile) << signedFile.problem();
    EXPECT_EQ("", verifyEverySlice(*signedFile));
    const auto ours = signing::readSuperBlob(signatureOf(*signedFile));
    ASSERT_TRUE(ours) << ours.problem();
    for (const std::uint32_t slot : {macho::signature::slotCodeDirectory, macho::signature::slotRequirements,
                                     macho::signature::slotEntitlements, macho::signature::slotDerEntitlements}) {
        ASSERT_NE(nullptr, ours->find(slot)) << "slot " << slot;
        EXPECT_TRUE(theirs->find(slot)->bytes == ours->find(slot)->bytes) << "slot " << slot;
    }
    EXPECT_EQ(original.size(), signedFile->size());
}

// The code directories of the file's first slice, in their slots' order.
std::vector<std::string> codeDirectoriesOf(const std::string& file) {
    const auto super = signing::readSuperBlob(signatureOf(file));
    std::vector<std::string> out;
    for (const signing::Blob& blob : super->blobs) {
        if (blob.magic == macho::signature::codeDirectoryMagic) out.emplace_back(blob.bytes);
    }
    return out;
}

// The code directory with the hash of page 0 zeroed.
std::string withoutFirstPage(std::string directory) {
    const auto d = signing::readCodeDirectory(directory);
    std::fill_n(directory.begin() + d->hashesOffset, d->hashSize, '\0');
    return directory;
}

std::uint64_t linkeditMemorySize(const std::string& file) {
    const auto image = testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(file)));
    const auto* linkedit = image.slices.at(0).segment("__LINKEDIT");
    return linkedit ? linkedit->vmsize : 0;
}

// Files that codesign signed, their signature taken off and signed again
// as codesign was called for them (with the same entitlements): the code
// directories, requirements and file size are codesign's, and an ad-hoc
// one is codesign's file.  ngrok's
// x86_64 build is the older codesign's: it rounded __LINKEDIT's memory
// size to the slice's 4 KB segment alignment where codesign now rounds to
// 16 KB, which page 0 holds.
TEST(SignMachO, ReSignedRealFilesHaveCodesignsCodeDirectories) {
    using testsupport::Package;
    const struct {
        const Package& package;
        const char* file;
        const char* name;                  // ad-hoc: what codesign derived the identifier from
        const char* identifier;            // identity: the identifier and Team ID it was given
        const char* teamId;
        std::optional<std::uint8_t> pageShift;   // asked for, as by an older codesign
        std::uint64_t linkeditMemory;      // today's codesign's, where the original is an older one's
    } cases[] = {
        {testsupport::swcArm64, "/swc.darwin-arm64.node", "carrier", nullptr, nullptr, {}, 0},
        {testsupport::swcX64, "/swc.darwin-x64.node", "carrier", nullptr, nullptr, {}, 0},
        {testsupport::ngrokX64, "/ngrok", nullptr, "darwin_amd64", "TEX8MHRDQ9", {}, 0x264000},
        {testsupport::ngrokArm64, "/ngrok", nullptr, "darwin_arm64", "TEX8MHRDQ9", 12, 0},
        {testsupport::bunCurrent, "/bin/bun", nullptr, "bun", "7FRXF46ZSN", {}, 0},
    };
    for (const auto& c : cases) {
        FETCH_OR_SKIP(package, c.package);
        const std::string original = testsupport::readFile(package + c.file);
        const Outcome<std::string> stripped = signing::removeSignature(original);
        ASSERT_TRUE(stripped) << stripped.problem();
        signing::SignOptions o;
        o.pageShift = c.pageShift;
        if (c.name) {
            const Outcome<std::string> identifier = signing::adHocIdentifier(c.name, *stripped);
            ASSERT_TRUE(identifier) << identifier.problem();
            o.identifier = *identifier;
        } else {
            o.identifier = c.identifier;
            o.teamId = c.teamId;
            o.requirements = signing::designatedRequirement(c.identifier, c.teamId);
            o.hardened = true;
            const auto theirs = signing::readSuperBlob(signatureOf(original));
            if (const signing::Blob* xml = theirs->find(macho::signature::slotEntitlements)) {
                o.entitlements = std::string(xml->bytes.substr(macho::signature::blobHeaderSize));
            }
        }
        const Outcome<std::string> signedFile = signing::sign(*stripped, o);
        ASSERT_TRUE(signedFile) << signedFile.problem();
        EXPECT_EQ("", verifyEverySlice(*signedFile)) << c.package.nameAtVersion;
        EXPECT_EQ(original.size(), signedFile->size()) << c.package.nameAtVersion;
        std::vector<std::string> theirs = codeDirectoriesOf(original), ours = codeDirectoriesOf(*signedFile);
        EXPECT_EQ(c.linkeditMemory ? c.linkeditMemory : linkeditMemorySize(original),
                  linkeditMemorySize(*signedFile)) << c.package.nameAtVersion;
        if (c.linkeditMemory) {
            for (std::string* d : {&theirs.at(0), &ours.at(0)}) *d = withoutFirstPage(*d);
        }
        EXPECT_TRUE(theirs == ours) << c.package.nameAtVersion << ": code directories differ";
        const auto requirements = [](const std::string& file) {
            return std::string(signing::readSuperBlob(signatureOf(file))->find(macho::signature::slotRequirements)->bytes);
        };
        EXPECT_TRUE(requirements(original) == requirements(*signedFile)) << c.package.nameAtVersion;
        if (c.name) {
            EXPECT_TRUE(testsupport::withoutSlack(original) == *signedFile) << c.package.nameAtVersion << ": file differs";
        }
    }
}

// codesign's default identifier for ad-hoc code: a name with a dot as it
// is, else the name and the hexadecimal of "UUID" and the LC_UUID of the
// slice a current Mac runs.
TEST(SignMachO, AdHocIdentifierEndsWithTheRunSlicesUuid) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string universal =
        testsupport::readFile(package + notifierPath + "/Contents/MacOS/terminal-notifier");
    const std::string script = "#!/bin/sh\n";
    const struct {
        std::string name;
        const std::string& file;
        std::string identifier;          // or the problem
    } cases[] = {
        {"terminal-notifier", universal, "terminal-notifier-5555494496c1ff1dd976326097754e537f790bad"},
        {"fr.julienxx.oss.terminal-notifier", universal, "fr.julienxx.oss.terminal-notifier"},
        {"hello", script, "not a 64-bit little-endian Mach-O (bad magic)"},
    };
    for (const auto& c : cases) {
        const Outcome<std::string> identifier = signing::adHocIdentifier(c.name, c.file);
        EXPECT_EQ(c.identifier, identifier ? *identifier : identifier.problem()) << c.name;
    }
}

// What ld64.lld wrote in the cross build: the universal launcher, its
// linker's signature replaced, ad-hoc and hardened, and taken off and
// written anew.
TEST(SignMachO, CrossBuiltLauncherPassesThePageHashCheck) {
    if (!testsupport::requireMacosBuild()) return;
    const std::string launcher = testsupport::macosBuild + "/applauncher";
    const std::string built = testsupport::readFile(launcher);
    const Outcome<std::string> bare = signing::removeSignature(built);
    ASSERT_TRUE(bare) << bare.problem();
    for (const bool hardened : {false, true}) {
        for (const std::string* input : {&built, &*bare}) {
            signing::SignOptions o;
            o.identifier = "com.example.app";
            o.hardened = hardened;
            o.entitlements = testsupport::entitlementsXml({"com.apple.security.cs.allow-jit"});
            const Outcome<std::string> signedFile = signing::sign(*input, o);
            ASSERT_TRUE(signedFile) << signedFile.problem();
            EXPECT_EQ("", verifyEverySlice(*signedFile)) << "hardened " << hardened;
            // Signing again gives the same bytes: nothing of the old signature stays.
            const Outcome<std::string> again = signing::sign(*signedFile, o);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == *signedFile) << "hardened " << hardened;
        }
    }
}

// An x86_64 slice for a macOS before 10.11.4 gets a SHA-1 code directory
// first and a SHA-256 one beside it, as codesign writes it; the page-hash
// check takes the SHA-256 one, as the kernel does.
TEST(SignMachO, SliceForAnOldMacosPassesThePageHashCheck) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string notifierApp = package + notifierPath;
    const std::string universal =
        testsupport::readFile(notifierApp + "/Contents/MacOS/terminal-notifier");
    std::string thin = *signing::removeSignature(universal.substr(16384, 91808));
    namespace st = macho::structure;
    std::uint64_t at = 0;
    {
        const auto image = testsupport::valueOf(st::Image::parse(
            st::Bytes(reinterpret_cast<const std::uint8_t*>(thin.data()), thin.size())));
        const auto& slice = image.slices.at(0);
        const auto* build = slice.command(macho::loadCommand::buildVersion);
        const auto* version = build ? build : slice.command(macho::loadCommand::versionMinMacos);
        ASSERT_NE(nullptr, version);
        at = std::uint64_t(version->bytes.data() - reinterpret_cast<const std::uint8_t*>(thin.data())) +
             (build ? macho::buildVersion::minimumOffset : macho::versionMin::minimumOffset);
    }
    const std::uint32_t macos10_9 = 0x000a0900;
    for (int i = 0; i < 4; ++i) {
        thin[at + i] = char(macos10_9 >> (8 * i));
    }
    const Outcome<std::string> signedFile = signing::sign(thin, notifierOptions(notifierApp));
    ASSERT_TRUE(signedFile) << signedFile.problem();
    EXPECT_EQ("", verifyEverySlice(*signedFile));
}

TEST(SignMachO, RefusesWhatItCannotSignInOneLine) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string notifierApp = package + notifierPath;
    // terminal-notifier's x86_64 slice without its signature, the bytes
    // between its load commands and its first section then taken.
    const std::string universal =
        testsupport::readFile(notifierApp + "/Contents/MacOS/terminal-notifier");
    const std::string thin = *signing::removeSignature(universal.substr(16384, 91808));
    const std::uint32_t commandsEnd =
        32 + std::uint8_t(thin[20]) + (std::uint32_t(std::uint8_t(thin[21])) << 8);
    std::string full = thin;
    std::fill(full.begin() + commandsEnd, full.begin() + commandsEnd + 16, '\x01');
    // The second slice aligned to 2^29 bytes.
    std::string aligned = universal;
    aligned[macho::universal::headerSize + macho::universal::entrySize +
            macho::universal::entryAlignOffset + 3] = 29;
    // The stated size 8 bytes past the last command.
    std::string gap = thin;
    gap[macho::header::commandsSizeOffset] = char(std::uint8_t(thin[20]) + 8);
    // The second slice said to begin inside the universal header, and
    // named as the first slice again.
    namespace u = macho::universal;
    std::string inHeader = universal;
    inHeader.replace(u::headerSize + u::entrySize + u::entryOffsetOffset, 4, std::string("\0\0\0\x0c", 4));
    std::string twice = universal;
    std::copy_n(universal.begin() + u::headerSize, u::entrySize, twice.begin() + u::headerSize + u::entrySize);
    // __DATA moved to above __LINKEDIT, which signing grows.
    std::string dataAbove = thin;
    {
        namespace st = macho::structure;
        const auto image = testsupport::valueOf(st::Image::parse(st::Bytes(dataAbove)));
        const std::uint64_t linkedit = image.slices[0].segment("__LINKEDIT")->vmaddr;
        const std::uint64_t at = image.slices[0].segment("__DATA")->commandAt + macho::segment64::addressOffset;
        for (int i = 0; i < 8; ++i) dataAbove[at + i] = char((linkedit + 0x100000) >> (8 * i));
    }
    // The same, the segment named with a line feed and an escape byte.
    std::string oddName = dataAbove;
    {
        namespace st = macho::structure;
        const auto image = testsupport::valueOf(st::Image::parse(st::Bytes(oddName)));
        oddName.replace(image.slices[0].segment("__DATA")->commandAt + 8, 7, "__D\nA\x1bT");
    }
    const std::string signedThin = universal.substr(16384, 91808);
    // Its LC_CODE_SIGNATURE, the last command, grown into the padding after it.
    std::string longCommand = signedThin;
    {
        namespace st = macho::structure;
        const auto image = testsupport::valueOf(st::Image::parse(st::Bytes(longCommand)));
        const std::uint64_t at = image.slices[0].command(macho::loadCommand::codeSignature)->at;
        longCommand[at + macho::loadCommand::sizeOffset] = 24;
        longCommand[macho::header::commandsSizeOffset] = char(std::uint8_t(signedThin[20]) + 8);
    }
    struct {
        const char* name;
        std::string bytes;
        std::string problem;
    } cases[] = {
        {"a script", "#!/bin/sh\necho hello\n", "not a 64-bit little-endian Mach-O (bad magic)"},
        {"no room for the load command", full,
         "has no room in its header for the signature's load command"},
        {"a slice aligned past lipo's bound", aligned,
         "has a slice aligned to 2^29 bytes, more than lipo's 2^15"},
        {"a gap after the load commands", gap,
         "has load commands that do not fill their stated size"},
        {"cut inside the load commands", thin.substr(0, 2000),
         "the load commands run past the end of the file"},
        {"a slice inside the universal header", inHeader,
         "slice 1 begins inside the universal header (at 12 of its 48 bytes)"},
        {"one slice named twice", twice, "slice 1 repeats slice 0"},
        {"a segment above __LINKEDIT", dataAbove,
         "has segment __DATA after __LINKEDIT, which signing must grow at the end"},
        {"a segment above __LINKEDIT whose name holds control bytes", oddName,
         "has segment __D\\nA\\x1bT after __LINKEDIT, which signing must grow at the end"},
        {"an LC_CODE_SIGNATURE longer than the loader takes", longCommand,
         "has an LC_CODE_SIGNATURE of 24 bytes, not 16"},
        {"data after the old signature", signedThin + "more",
         "has data after its signature, which signing would drop"},
        {"data after __LINKEDIT", thin + "more", "has data after __LINKEDIT, which signing would drop"},
        {"data after the last slice", universal + "more",
         "has data between or after its slices, which signing would drop"},
    };
    for (const auto& c : cases) {
        const Outcome<std::string> refused = signing::sign(c.bytes, notifierOptions(notifierApp));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(c.problem, refused.problem()) << c.name;
    }
}

} // namespace

namespace {

// The seal regenerated from terminal-notifier.app's files is codesign's.
TEST(SignSeal, RegeneratedSealIsCodesignsOwnBytes) {
    FETCH_OR_SKIP(package, testsupport::nodeNotifier);
    const std::string notifierApp = package + notifierPath;
    const Outcome<std::string> seal = signing::seal::seal(
        notifierApp, "MacOS/terminal-notifier",
        [](const std::string&) { return std::optional<signing::seal::Nested>(); });
    ASSERT_TRUE(seal) << seal.problem();
    EXPECT_EQ(testsupport::readFile(notifierApp + "/Contents/_CodeSignature/CodeResources"), *seal);
}

} // namespace
