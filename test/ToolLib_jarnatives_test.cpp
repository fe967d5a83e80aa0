// Natives inside JARs, laid out as real libraries lay them out (JNA,
// sqlite-jdbc, jansi, a Spring Boot JAR of stored nested JARs): what the
// scan finds and names, and what the signing pass writes, with a stand-in
// for the signer; then the archives it refuses and the bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "JarNatives.h"
#include "MachOWriter.h"
#include "Zip.h"
#include "ZipWriter.h"

using testsupport::MachOSlice;
using testsupport::ZipItem;
using testsupport::zipOf;

namespace {

typedef std::vector<std::string> Strings;

const std::string arm64Lib = testsupport::machOThin(MachOSlice().type(macho::fileType::dylib));
const std::string universalLib = testsupport::machOUniversal(
    {MachOSlice().cpu(macho::cpu::x86_64).type(macho::fileType::dylib),
     MachOSlice().type(macho::fileType::dylib)});
const std::string ppcLib = testsupport::machOUniversal(
    {MachOSlice().cpu(macho::cpu::x86).type(macho::fileType::dylib),
     MachOSlice().cpu(macho::cpu::powerPC).type(macho::fileType::dylib)});
const std::string elfLib = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\0');
std::string peLib() {
    std::string pe = "MZ" + std::string(300, '\0');
    pe[0x3c] = static_cast<char>(0x80);
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    return pe;
}
// A class file begins with the universal Mach-O magic.
const std::string classFile = std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8) + "code";

std::string jna() {
    return zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                  {"com/sun/jna/Native.class", classFile},
                  {"com/sun/jna/darwin-aarch64/libjnidispatch.jnilib", arm64Lib},
                  {"com/sun/jna/darwin-x86-64/libjnidispatch.jnilib", universalLib},
                  {"com/sun/jna/linux-x86-64/libjnidispatch.so", elfLib},
                  {"com/sun/jna/win32-x86-64/jnidispatch.dll", peLib()},
                  {"com/sun/jna/darwin-ppc/libjnidispatch.jnilib", ppcLib}});
}

std::string springBoot() {
    return zipOf({{"BOOT-INF/lib/sqlite-jdbc.jar",
                   zipOf({{"org/sqlite/native/Mac/aarch64/libsqlitejdbc.dylib", arm64Lib}}),
                   false},
                  {"BOOT-INF/lib/jansi.jar",
                   zipOf({{"org/fusesource/jansi/internal/native/Mac/arm64/libjansi.jnilib",
                           universalLib}}),
                   false},
                  {"BOOT-INF/classes/app/Main.class", classFile}});
}

const char* kindName(jar::Kind kind) {
    switch (kind) {
    case jar::Kind::MachO: return "Mach-O";
    case jar::Kind::Elf: return "ELF";
    case jar::Kind::Pe: return "PE";
    default: return "other";
    }
}

Strings found(const jar::Scan& scan) {
    Strings lines;
    for (const jar::Native& native : scan.natives) {
        lines.push_back(native.path + " " + kindName(native.kind) +
                        (native.foreign() ? " foreign" : ""));
    }
    for (const std::string& problem : scan.problems) {
        lines.push_back("problem: " + problem);
    }
    return lines;
}

// A stand-in signer: the bytes with a mark after them.
const std::string mark = "|signed";
jar::Pass standInPass() {
    jar::Pass pass;
    pass.sign = [](const std::string&, const std::string& content) {
        return Outcome<std::string>(content + mark);
    };
    return pass;
}

TEST(ToolLibJarNatives, TheScanNamesEachNativeByItsBytes) {
    const struct {
        const char* name;
        std::string bytes;
        Strings found;
    } cases[] = {
        {"JNA's layout", jna(),
         {"lib/jna.jar!/com/sun/jna/darwin-aarch64/libjnidispatch.jnilib Mach-O",
          "lib/jna.jar!/com/sun/jna/darwin-x86-64/libjnidispatch.jnilib Mach-O",
          "lib/jna.jar!/com/sun/jna/linux-x86-64/libjnidispatch.so ELF foreign",
          "lib/jna.jar!/com/sun/jna/win32-x86-64/jnidispatch.dll PE foreign",
          "lib/jna.jar!/com/sun/jna/darwin-ppc/libjnidispatch.jnilib Mach-O foreign"}},
        {"stored nested JARs", springBoot(),
         {"lib/jna.jar!/BOOT-INF/lib/sqlite-jdbc.jar!/org/sqlite/native/Mac/aarch64/"
          "libsqlitejdbc.dylib Mach-O",
          "lib/jna.jar!/BOOT-INF/lib/jansi.jar!/org/fusesource/jansi/internal/native/Mac/arm64/"
          "libjansi.jnilib Mach-O"}},
        {"a name that says nothing", zipOf({{"natives/blob", arm64Lib}, {"x.dylib", "text"}}),
         {"lib/jna.jar!/natives/blob Mach-O"}},
        {"not a zip", "plain text",
         {"problem: lib/jna.jar: no end of central directory: not a zip file, or a truncated "
          "one"}},
        {"a nested archive cut short",
         zipOf({{"inner.jar", zipOf({{"a", "b"}}).substr(0, 30), false}}),
         {"problem: lib/jna.jar!/inner.jar: no end of central directory: not a zip file, or a "
          "truncated one"}},
        {"nested past the bound",
         zipOf({{"1.jar", zipOf({{"2.jar", zipOf({{"3.jar", zipOf({{"4.jar",
                 zipOf({{"x.dylib", arm64Lib}})}})}})}})}}),
         {"problem: lib/jna.jar!/1.jar!/2.jar!/3.jar!/4.jar: nested more than 4 archives deep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.found, found(jar::scan(c.bytes, "lib/jna.jar")));
    }
}

TEST(ToolLibJarNatives, TheSigningPassChangesTheNativesAlone) {
    const struct {
        const char* name;
        std::string bytes;
        bool strip;
        Strings entries;          // after the pass: name and whether signed
        std::size_t signedNatives;
        Strings removed;
    } cases[] = {
        {"JNA", jna(), false,
         {"META-INF/MANIFEST.MF", "com/sun/jna/Native.class",
          "com/sun/jna/darwin-aarch64/libjnidispatch.jnilib signed",
          "com/sun/jna/darwin-x86-64/libjnidispatch.jnilib signed",
          "com/sun/jna/linux-x86-64/libjnidispatch.so", "com/sun/jna/win32-x86-64/jnidispatch.dll",
          "com/sun/jna/darwin-ppc/libjnidispatch.jnilib"},
         2, {}},
        {"JNA, foreign natives stripped", jna(), true,
         {"META-INF/MANIFEST.MF", "com/sun/jna/Native.class",
          "com/sun/jna/darwin-aarch64/libjnidispatch.jnilib signed",
          "com/sun/jna/darwin-x86-64/libjnidispatch.jnilib signed"},
         2,
         {"a.jar!/com/sun/jna/linux-x86-64/libjnidispatch.so",
          "a.jar!/com/sun/jna/win32-x86-64/jnidispatch.dll",
          "a.jar!/com/sun/jna/darwin-ppc/libjnidispatch.jnilib"}},
        {"nested JARs stay stored", springBoot(), false,
         {"BOOT-INF/lib/sqlite-jdbc.jar stored", "BOOT-INF/lib/jansi.jar stored",
          "BOOT-INF/classes/app/Main.class"},
         2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jar::Pass pass = standInPass();
        pass.stripForeign = c.strip;
        const Outcome<std::string> after = jar::rewrite(c.bytes, "a.jar", pass);
        ASSERT_TRUE(after) << after.problem();
        const Outcome<Zip::Archive> archive = Zip::Archive::read(*after);
        ASSERT_TRUE(archive) << archive.problem();
        Strings entries;
        for (const Zip::Entry& entry : archive->entries()) {
            const std::string content = *archive->extract(entry, 1 << 20);
            std::string line = entry.name;
            if (content.size() > mark.size() &&
                content.compare(content.size() - mark.size(), mark.size(), mark) == 0) {
                line += " signed";
            }
            if (entry.name.size() > 4 && entry.name.substr(entry.name.size() - 4) == ".jar") {
                line += entry.method == 0 ? " stored" : " deflated";
                // The natives inside were signed too.
                const jar::Scan inner = jar::scan(content, entry.name);
                for (const jar::Native& native : inner.natives) {
                    EXPECT_EQ(mark, native.content.substr(native.content.size() - mark.size()))
                        << native.path;
                }
            }
            entries.push_back(line);
        }
        EXPECT_EQ(c.entries, entries);
        EXPECT_EQ(c.signedNatives, pass.signedNatives);
        EXPECT_EQ(c.removed, pass.removed);
    }
}

TEST(ToolLibJarNatives, WhatThePassRefusesAndWhatItLeaves) {
    const std::string jarSigned =
        zipOf({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
               {"META-INF/VENDOR.SF", "Signature-Version: 1.0\r\n\r\n"},
               {"META-INF/VENDOR.RSA", "pkcs7"},
               {"native/libx.dylib", arm64Lib}});
    // Unchanged archives come back as they are, byte for byte.
    for (const std::string& bytes :
         {zipOf({{"a.class", classFile}}), zipOf({{"libx.so", elfLib}})}) {
        jar::Pass pass = standInPass();
        const Outcome<std::string> after = jar::rewrite(bytes, "a.jar", pass);
        ASSERT_TRUE(after);
        EXPECT_EQ(bytes, *after);
    }
    {
        jar::Pass pass = standInPass();
        const Outcome<std::string> after = jar::rewrite(jarSigned, "lib/v.jar", pass);
        EXPECT_FALSE(after);
        EXPECT_EQ("lib/v.jar is signed with jarsigner, and changing lib/v.jar!/native/libx.dylib "
                  "would break that signature (--drop-jar-signatures removes it)",
                  after.problem());
    }
    {
        jar::Pass pass = standInPass();
        pass.dropJarSignature = true;
        const Outcome<std::string> after = jar::rewrite(jarSigned, "lib/v.jar", pass);
        ASSERT_TRUE(after) << after.problem();
        const Outcome<Zip::Archive> archive = Zip::Archive::read(*after);
        ASSERT_TRUE(archive);
        Strings names;
        for (const Zip::Entry& entry : archive->entries()) {
            names.push_back(entry.name);
        }
        EXPECT_EQ((Strings{"META-INF/MANIFEST.MF", "native/libx.dylib"}), names);
        EXPECT_EQ(Strings{"lib/v.jar: its jarsigner signature removed"}, pass.notes);
    }
    {
        jar::Pass pass;
        pass.sign = [](const std::string&, const std::string&) {
            return Outcome<std::string>::failure("no room for the code signature's load command");
        };
        const Outcome<std::string> after = jar::rewrite(jna(), "lib/jna.jar", pass);
        EXPECT_EQ("lib/jna.jar!/com/sun/jna/darwin-aarch64/libjnidispatch.jnilib: no room for "
                  "the code signature's load command",
                  after.problem());
    }
}

} // namespace
