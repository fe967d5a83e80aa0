// The archive editor on archives of three writers (the tests' own, the
// JDK's jar tool with its data descriptors, a Zip64 one) and with a script
// in front: the archive it writes reads back with the changed entries'
// new content and everything else byte for byte as it was, and the JDK
// reads it both ways.  Then the archives it refuses, one line each.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LauncherBundle.h"
#include "TestSupport.h"
#include "Zip.h"
#include "ZipEdit.h"
#include "ZipWriter.h"

using testsupport::TempDir;
using testsupport::ZipItem;
using testsupport::zipOf;

namespace {

const std::string source = VANTREL_SOURCE_DIR;

// Each entry's name and content, in directory order.
std::vector<std::pair<std::string, std::string>> contentsOf(const Zip::Archive& archive) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const Zip::Entry& entry : archive.entries()) {
        const Outcome<std::string> content = archive.extract(entry, 1 << 24);
        result.emplace_back(entry.name, content ? *content : "(" + content.problem() + ")");
    }
    return result;
}

// An entry's local record as it lies in the archive (header and data).
std::string localRecord(const Zip::Archive& archive, const Zip::Entry& entry) {
    const Outcome<std::uint64_t> data = archive.dataOffset(entry);
    return std::string(archive.bytes().substr(entry.localHeaderOffset,
                                              *data + entry.compressedSize -
                                                  entry.localHeaderOffset));
}

// An entry's central record without its local header offset (bytes 42 to 46).
std::string centralRecord(const Zip::Archive& archive, const Zip::Entry& entry) {
    std::string record(archive.bytes().substr(entry.centralOffset, entry.centralLength));
    return record.replace(42, 4, "....");
}

// What the JDK reads of `bytes`: ZipCheck's lines, or its error.
std::string jdkReading(const std::string& bytes) {
    const TempDir dir("zipcheck");
    testsupport::writeFile(dir / "a.zip", bytes);
    const testsupport::ProcessResult run =
        testsupport::runProcess(testsupport::jdkHome() + "/bin/java",
                                {source + "/test/zipcheck/ZipCheck.java", dir / "a.zip"});
    return run.status == 0 ? run.out
                           : "failed with status " + std::to_string(run.status) + ": " + run.err;
}

// The archive the JDK's jar tool makes of `files` (stored: -0), without a manifest.
std::string jarTool(const std::map<std::string, std::string>& files, bool stored) {
    const TempDir dir("jartool");
    for (const auto& [name, content] : files) {
        testsupport::writeFile(dir / ("in/" + name), content);
    }
    std::vector<std::string> args = {stored ? "cf0M" : "cfM", dir / "a.jar", "-C", dir / "in", "."};
    const testsupport::ProcessResult run =
        testsupport::runProcess(testsupport::jdkHome() + "/bin/jar", args);
    EXPECT_EQ(0, run.status) << run.err;
    return testsupport::readFile(dir / "a.jar");
}

const std::string native(5000, 'n');
const std::string signedNative = std::string(5000, 'n') + std::string(700, 's');

TEST(ToolLibZipEdit, ChangedEntriesAreNewAndTheRestStaysByteForByte) {
    const std::map<std::string, std::string> files = {
        {"a/A.class", std::string(900, 'a')},
        {"lib/libx.dylib", native},
        {"z.txt", "last"},
    };
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        std::string changed;     // the entry given new content
        std::string removed;     // the entry removed, or ""
    } cases[] = {
        {"the tests' writer, deflated",
         [] { return zipOf({{"a/A.class", std::string(900, 'a')}, {"lib/libx.dylib", native},
                            {"z.txt", "last", false}}); },
         "lib/libx.dylib", ""},
        {"the tests' writer, stored",
         [] { return zipOf({{"lib/libx.dylib", native, false}, {"z.txt", "last", false}}); },
         "lib/libx.dylib", "z.txt"},
        {"Zip64 records",
         [] { return zipOf({{"lib/libx.dylib", native}, {"z.txt", "last"}}, "", true); },
         "lib/libx.dylib", "z.txt"},
        {"a script and a comment",
         [] { return "#!/bin/sh\nexec java -jar \"$0\"\n" +
                     zipOf({{"lib/libx.dylib", native}, {"z.txt", "last"}}, "a comment"); },
         "lib/libx.dylib", ""},
        {"the jar tool, deflated with descriptors",
         [&] { return jarTool(files, false); }, "lib/libx.dylib", "a/A.class"},
        {"the jar tool, stored",
         [&] { return jarTool(files, true); }, "lib/libx.dylib", ""},
        {"the jar tool, the first entry changed",
         [&] { return jarTool(files, false); }, "a/A.class", "z.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.bytes();
        const Outcome<Zip::Archive> old = Zip::Archive::read(before);
        ASSERT_TRUE(old) << old.problem();
        Zip::Changes changes;
        for (std::size_t i = 0; i < old->entries().size(); ++i) {
            if (old->entries()[i].name == c.changed) {
                changes[i] = signedNative;
            } else if (old->entries()[i].name == c.removed) {
                changes[i] = std::nullopt;
            }
        }
        ASSERT_EQ(c.removed.empty() ? 1u : 2u, changes.size());
        const Outcome<std::string> after = Zip::rewrite(*old, changes);
        ASSERT_TRUE(after) << after.problem();
        const Outcome<Zip::Archive> now = Zip::Archive::read(*after);
        ASSERT_TRUE(now) << now.problem();

        auto expected = contentsOf(*old);
        for (auto it = expected.begin(); it != expected.end();) {
            if (it->first == c.removed) {
                it = expected.erase(it);
                continue;
            }
            if (it->first == c.changed) {
                it->second = signedNative;
            }
            ++it;
        }
        EXPECT_EQ(expected, contentsOf(*now));
        for (const Zip::Entry& entry : now->entries()) {
            if (entry.name == c.changed) {
                const Zip::Entry* was = old->find(entry.name);
                EXPECT_EQ(was->method, entry.method);
                EXPECT_EQ(was->flags, entry.flags);
                continue;
            }
            const Zip::Entry* was = old->find(entry.name);
            EXPECT_EQ(localRecord(*old, *was), localRecord(*now, entry)) << entry.name;
            EXPECT_EQ(centralRecord(*old, *was), centralRecord(*now, entry)) << entry.name;
        }
        const std::string reading = jdkReading(*after);
        EXPECT_EQ(std::string::npos, reading.find("failed")) << reading;
        EXPECT_NE(std::string::npos, reading.find(c.changed + " " +
                                                  std::to_string(signedNative.size())))
            << reading;
    }
}

TEST(ToolLibZipEdit, ArchivesItRefuses) {
    const std::string good = zipOf({{"a.txt", "aaaa", false}, {"b.txt", "bbbb", false}});
    const Zip::Changes replaceFirst = {{0, std::string("x")}};
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        Zip::Changes changes;
        std::string problem;
    } cases[] = {
        {"two entries on one local record",
         [&] {
             // The second central record points at the first local header.
             std::string bytes = good;
             const std::size_t second = bytes.rfind("PK\x01\x02");
             bytes.replace(second + 42, 4, std::string(4, '\0'));
             bytes.replace(second + 46, 5, "a.txt");
             return bytes;
         },
         replaceFirst,
         "the entry \"a.txt\" overlaps the next record of the archive"},
        {"a central record naming another local header",
         [&] {
             std::string bytes = good;
             bytes.replace(bytes.find("b.txt"), 5, "c.txt");
             return bytes;
         },
         replaceFirst,
         "the entry \"b.txt\": its local header does not match the central directory"},
        {"kept bytes that would read as a Zip64 locator once the directory is empty",
         [&] {
             // Between the only entry and the directory: a locator's
             // signature and 16 bytes, behind the directory while it holds
             // a record, just before the end record once it holds none.
             std::string bytes = zipOf({{"a.txt", "aaaa", false}});
             const std::size_t directory = bytes.find("PK\x01\x02");
             const std::string gap = "PK\x06\x07" + std::string(16, '\0');
             bytes.insert(directory, gap);
             const std::size_t offsetField = bytes.size() - 22 + 16;
             bytes[offsetField] = static_cast<char>(bytes[offsetField] + gap.size());
             return bytes;
         },
         {{0, std::nullopt}},
         "written again, the archive would not read back (the Zip64 end of central "
         "directory lies outside the file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        const Outcome<Zip::Archive> archive = Zip::Archive::read(bytes);
        ASSERT_TRUE(archive) << archive.problem();
        const Outcome<std::string> after = Zip::rewrite(*archive, c.changes);
        EXPECT_FALSE(after);
        EXPECT_EQ(c.problem, after.problem());
    }
}

} // namespace
