// The Mach-O reader on files written byte by byte: thin and universal
// slices with their versions and signatures, files that are no Mach-O, and
// damaged ones, which give what could be read and a problem, never an
// over-read.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "MachOFacts.h"
#include "MachOWriter.h"
#include "TestSupport.h"

using testsupport::MachOSlice;
using testsupport::entitlementsXml;
using testsupport::machOThin;
using testsupport::machOUniversal;

namespace {

// One line for a whole file: its format and problem, then per slice the
// architecture, file type, minimum version, signature and its problem.
std::string describe(const macho::facts::File& file) {
    const char* formats[] = {"thin", "universal", "elf", "other"};
    std::string s = formats[static_cast<int>(file.format)];
    if (!file.problem.empty()) {
        s += " (" + file.problem + ")";
    }
    for (const macho::facts::Slice& slice : file.slices) {
        s += "; " + slice.arch() + " " + macho::facts::fileTypeName(slice.fileType);
        s += slice.minMacos ? " " + slice.minMacos->text() : " -";
        if (slice.signature) {
            char flags[16];
            std::snprintf(flags, sizeof flags, "%#x", slice.signature->codeDirectoryFlags.value_or(0));
            s += std::string(" signed ") + flags;
            if (slice.signature->entitlements) {
                s += " entitlements " + std::to_string(slice.signature->entitlements->size());
            }
        } else if (slice.hasCodeSignature) {
            s += " signature unread";
        }
        if (!slice.problem.empty()) {
            s += " (" + slice.problem + ")";
        }
    }
    return s;
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((v >> (8 * i)) & 0xff);
    }
}

const std::string ents = entitlementsXml({"com.apple.security.cs.allow-jit"});

MachOSlice signedArm64() {
    return MachOSlice().signedWith(macho::codeDirectory::flagRuntime, ents);
}

MachOSlice powerPc() {
    MachOSlice s = MachOSlice().cpu(18).minimum("10.4").signedWith(macho::codeDirectory::flagAdhoc);
    s.versionMinCommand = true;
    s.bigEndian32 = true;
    return s;
}

MachOSlice oldX86() {
    MachOSlice s = MachOSlice().cpu(macho::cpu::x86_64).minimum("10.13.4");
    s.versionMinCommand = true;
    return s;
}

TEST(MachOFacts, ReadsTheFactsOfEachSlice) {
    const std::string thin = machOThin(MachOSlice());
    std::string hostileCount = machOThin(MachOSlice());
    putLe32(hostileCount, 16, 0xffffffff);   // ncmds far beyond sizeofcmds
    std::string hugeCommands = machOThin(MachOSlice());
    putLe32(hugeCommands, 20, 0xfffffff0);   // sizeofcmds
    std::string zeroSizeCommand = machOThin(MachOSlice());
    putLe32(zeroSizeCommand, 36, 0);         // first cmdsize
    const std::string signedThin = machOThin(signedArm64());
    std::string signatureBeyond = signedThin;
    putLe32(signatureBeyond, 32 + 24 + 8, 0xfffffff0);   // dataoff
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"thin executable", thin, "thin; arm64 executable 11.0"},
        {"thin library, no version", machOThin(MachOSlice().type(macho::fileType::dylib).minimum("")),
         "thin; arm64 dynamic library -"},
        {"ad-hoc signed", machOThin(MachOSlice().signedWith(macho::codeDirectory::flagAdhoc)),
         "thin; arm64 executable 11.0 signed 0x2"},
        {"universal", machOUniversal({signedArm64(), oldX86()}),
         "universal; arm64 executable 11.0 signed 0x10000 entitlements " +
             std::to_string(ents.size()) + "; x86_64 executable 10.13.4"},
        {"32-bit big-endian", machOThin(powerPc()), "thin; ppc executable 10.4 signed 0x2"},
        {"ELF", "\x7f" "ELF\2\1\1" + std::string(50, '\0'), "elf"},
        {"empty", "", "other"},
        {"text", "#!/bin/sh\necho hi\n", "other"},
        {"Java class file", std::string("\xca\xfe\xba\xbe\0\0\0\x3d", 8) + std::string(2000, '\0'),
         "other"},
        {"header cut short", thin.substr(0, 20), "thin (the Mach-O header is truncated)"},
        {"load commands cut short", thin.substr(0, 40),
         "thin; arm64 executable - (the load commands run past the end of the file)"},
        {"more commands than their size holds", hostileCount,
         "thin; arm64 executable 11.0 (load command 2 runs past the end of the load commands)"},
        {"commands larger than the file", hugeCommands,
         "thin; arm64 executable - (the load commands run past the end of the file)"},
        {"command of size 0", zeroSizeCommand,
         "thin; arm64 executable - (load command 1 has size 0)"},
        {"signature beyond the file", signatureBeyond,
         "thin; arm64 executable 11.0 signature unread (the code signature runs past the end of the file)"},
        {"universal header cut short", machOUniversal({MachOSlice(), oldX86()}).substr(0, 30),
         "universal (the universal header is truncated)"},
        {"universal, its first slice named twice",
         [] {
             std::string f = machOUniversal({MachOSlice(), oldX86()});
             std::copy_n(f.begin() + 8, 20, f.begin() + 28);
             return f;
         }(),
         "universal (slice 1 repeats slice 0); arm64 executable 11.0; arm64 executable 11.0"},
        {"universal, second slice missing", machOUniversal({MachOSlice(), oldX86()}).substr(0, 4096 + 200),
         "universal; arm64 executable 11.0; x86_64 file type 0 - "
         "(the slice runs past the end of the file)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(macho::facts::read(c.bytes)), c.expected) << c.what;
    }
}

// Every prefix of a file whose slices end with their signatures loses
// something, and says so.
TEST(MachOFacts, EveryTruncationIsReported) {
    const std::string full = machOUniversal({signedArm64(), oldX86().signedWith(macho::codeDirectory::flagAdhoc)});
    const std::string whole = describe(macho::facts::read(full));
    for (std::size_t n = 0; n < full.size(); ++n) {
        const macho::facts::File file = macho::facts::read(std::string_view(full).substr(0, n));
        bool problem = !file.problem.empty() || file.format == macho::facts::Format::Other;
        for (const macho::facts::Slice& slice : file.slices) {
            problem = problem || !slice.problem.empty();
        }
        ASSERT_TRUE(problem) << n << ": " << describe(file);
    }
    EXPECT_EQ(whole.find('('), std::string::npos) << whole;
}

TEST(MachOFacts, ReadsFilesAndSaysWhyNot) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "lib", machOThin(MachOSlice().type(macho::fileType::dylib)));
    EXPECT_EQ(describe(macho::facts::readFile(dir / "lib")), "thin; arm64 dynamic library 11.0");
    EXPECT_EQ(describe(macho::facts::readFile(dir / "missing")),
              "other (cannot be read: No such file or directory)");
    EXPECT_EQ(describe(macho::facts::readFile(dir.path())), "other (is not a regular file)");
}

TEST(MachOFacts, Versions) {
    const struct {
        const char* text;
        bool valid;
        const char* shown;
    } cases[] = {
        {"11", true, "11.0"},      {"10.13.4", true, "10.13.4"}, {"12.0.0", true, "12.0"},
        {"", false, ""},           {"11.", false, ""},           {".1", false, ""},
        {"1.2.3.4", false, ""},    {"10.256", false, ""},        {"11.0b", false, ""},
    };
    for (const auto& c : cases) {
        macho::facts::Version v;
        EXPECT_EQ(macho::facts::Version::parse(c.text, v), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(v.text(), c.shown);
            EXPECT_EQ(macho::facts::Version::fromPacked(v.packed()), v);
        }
    }
    macho::facts::Version a, b;
    macho::facts::Version::parse("10.15", a);
    macho::facts::Version::parse("11.0", b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
}

} // namespace
