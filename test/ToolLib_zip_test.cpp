// The JAR reader on archives written byte by byte: what a good archive
// holds, and one problem for each way an archive can be cut, bent or made
// to inflate without end; then the manifest's main attributes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JarManifest.h"
#include "Zip.h"
#include "ZipWriter.h"

using testsupport::ZipItem;
using testsupport::zipOf;

namespace {

typedef std::vector<std::string> Strings;

// "<name>=<content>" for each entry, or "<name>: <problem>".
Strings contents(const Zip::Archive& archive, std::size_t limit) {
    Strings result;
    for (const Zip::Entry& entry : archive.entries()) {
        const Outcome<std::string> content = archive.extract(entry, limit);
        result.push_back(entry.name + (content ? "=" + *content : ": " + content.problem()));
    }
    return result;
}

void setField(std::string& bytes, std::size_t at, std::uint32_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
    }
}

const std::vector<ZipItem> twoItems = {{"a.txt", "stored text", false},
                                       {"dir/b.txt", std::string(300, 'b')}};

TEST(ToolLibZip, ArchivesAndTheirProblems) {
    const std::string good = zipOf(twoItems);
    const std::size_t end = good.size() - testsupport::endRecordSize;
    const std::string b300 = std::string(300, 'b');
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        std::string problem;
        Strings contents;
    } cases[] = {
        {"stored and deflated",
         [&] { return good; },
         "",
         {"a.txt=stored text", "dir/b.txt=" + b300}},
        {"a comment after the end record",
         [] { return zipOf(twoItems, "made by hand"); },
         "",
         {"a.txt=stored text", "dir/b.txt=" + b300}},
        {"a script in front",
         [&] { return "#!/bin/sh\nexec java -jar \"$0\"\n" + good; },
         "",
         {"a.txt=stored text", "dir/b.txt=" + b300}},
        {"Zip64 end record",
         [] { return zipOf(twoItems, "", true); },
         "",
         {"a.txt=stored text", "dir/b.txt=" + b300}},
        {"no entries", [] { return zipOf({}); }, "", {}},
        {"not a zip",
         [] { return std::string("jar"); },
         "no end of central directory: not a zip file, or a truncated one",
         {}},
        {"truncated",
         [&] { return good.substr(0, good.size() / 2); },
         "no end of central directory: not a zip file, or a truncated one",
         {}},
        {"the directory past the end",
         [&] {
             std::string b = good;
             setField(b, end + 16, 0x7fffffff, 4);
             return b;
         },
         "the central directory lies past the end of the file",
         {}},
        {"more entries than the directory holds",
         [&] {
             std::string b = good;
             setField(b, end + 10, 5, 2);
             return b;
         },
         "the central directory ends before its 5 entries",
         {}},
        {"Zip64 fields without the Zip64 record",
         [&] {
             std::string b = good;
             setField(b, end + 12, 0xffffffff, 4);
             return b;
         },
         "a Zip64 archive without its Zip64 end of central directory",
         {}},
        {"a count of 0xffff without the Zip64 record: that many entries",
         [&] {
             std::string b = good;
             setField(b, end + 10, 0xffff, 2);
             return b;
         },
         "the central directory ends before its 65535 entries",
         {}},
        {"a local header elsewhere",
         [&] {
             std::string b = good;
             b[0] = 'X';
             return b;
         },
         "",
         {"a.txt: its local header lies outside the file or is damaged", "dir/b.txt=" + b300}},
        {"content changed",
         [&] {
             std::string b = good;
             b[30 + 5] = 'S';
             return b;
         },
         "",
         {"a.txt: its content does not match its size and CRC", "dir/b.txt=" + b300}},
        {"deflated data cut short",
         [] {
             std::string b = zipOf({{"z", std::string(5000, 'z')}});
             // The directory says the data is 2 bytes long.
             const std::size_t directory = b.find("PK\x01\x02");
             setField(b, directory + 20, 2, 4);
             return b;
         },
         "",
         {"z: its deflated data is damaged or cut short"}},
        {"another method",
         [&] {
             std::string b = good;
             setField(b, b.find("PK\x01\x02") + 10, 12, 2);
             return b;
         },
         "",
         {"a.txt: it is compressed with method 12, neither stored nor deflated",
          "dir/b.txt=" + b300}},
        {"encrypted",
         [&] {
             std::string b = good;
             setField(b, b.find("PK\x01\x02") + 8, 1, 2);
             return b;
         },
         "",
         {"a.txt: it is encrypted", "dir/b.txt=" + b300}},
        {"past the bound",
         [] {
             return zipOf({{"s", std::string(1001, 's'), false}, {"d", std::string(100000, 'd')}});
         },
         "",
         {"s: inflates past 1000 bytes", "d: inflates past 1000 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        const Outcome<Zip::Archive> archive = Zip::Archive::read(bytes);
        EXPECT_EQ(c.problem, archive.problem());
        EXPECT_EQ(c.problem.empty(), bool(archive));
        EXPECT_EQ(c.contents, archive ? contents(*archive, 1000) : Strings());
    }
}

// Ten thousand entries are read, and the last one found, at once; a
// manifest that inflates to gigabytes stops at the bound.
TEST(ToolLibZip, ManyEntriesAndAZipBomb) {
    std::vector<ZipItem> items;
    // Exactly 65,535, the most an archive holds without Zip64 records.
    for (int i = 0; i < 65535; ++i) {
        items.push_back({"p/C" + std::to_string(i) + ".class", "", false});
    }
    const std::string many = zipOf(items);
    const Outcome<Zip::Archive> archive = Zip::Archive::read(many);
    ASSERT_TRUE(archive) << archive.problem();
    EXPECT_EQ(65535u, archive->entries().size());
    EXPECT_NE(nullptr, archive->find("p/C65534.class"));
    EXPECT_EQ(nullptr, archive->find("p/C65535.class"));

    // 17 MiB of blanks deflate to a few kilobytes.
    const std::string bomb =
        zipOf({{JarManifest::path, "Main-Class: " + std::string(17 << 20, ' ')}});
    const Outcome<Zip::Archive> bombed = Zip::Archive::read(bomb);
    ASSERT_TRUE(bombed);
    ASSERT_EQ(1u, bombed->entries().size());
    EXPECT_LT(bomb.size(), 100000u);
    const Outcome<std::string> manifest =
        bombed->extract(bombed->entries()[0], JarManifest::maxBytes);
    EXPECT_FALSE(manifest);
    EXPECT_EQ("inflates past 16777216 bytes", manifest.problem());
}

// Two entries of one name: the last is the one the JVM reads.
TEST(ToolLibZip, TheLastEntryOfANameCounts) {
    const std::string jar = zipOf({{JarManifest::path, "Main-Class: First\n"},
                                   {"a.txt", "a"},
                                   {JarManifest::path, "Main-Class: Last\n"}});
    const Outcome<Zip::Archive> archive = Zip::Archive::read(jar);
    ASSERT_TRUE(archive) << archive.problem();
    EXPECT_EQ(2u, archive->count(JarManifest::path));
    const Outcome<std::string> manifest =
        archive->extract(*JarManifest::find(*archive), JarManifest::maxBytes);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(std::optional<std::string>("Last"), JarManifest::mainAttribute(*manifest, "Main-Class"));
}

TEST(ToolLibZip, ManifestMainAttributes) {
    const struct {
        const char* manifest;
        std::optional<std::string> mainClass;
    } cases[] = {
        {"Manifest-Version: 1.0\r\nMain-Class: app.Main\r\n\r\n", "app.Main"},
        {"Main-Class: app.Main\n", "app.Main"},
        {"Main-Class: app.Main\rX: y\r", "app.Main"},
        {"Main-Class: app.Main", "app.Main"},
        {"main-CLASS: app.Main\r\n", "app.Main"},
        {"Main-Class: com.example.a\r\n veryLong\r\n .Main\r\nX: y\r\n",
         "com.example.averyLong.Main"},
        {"Main-Class: first\r\nMain-Class: second\r\n", "second"},
        {"Main-Class: \r\n", ""},
        {"Manifest-Version: 1.0\r\n\r\nName: a/B.class\r\nMain-Class: app.Main\r\n", std::nullopt},
        {"Main-Class:app.Main\r\n", std::nullopt},
        {"Main-Classes: app.Main\r\n", std::nullopt},
        {" Main-Class: app.Main\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(c.mainClass, JarManifest::mainAttribute(c.manifest, "Main-Class"));
    }
}

} // namespace
