// The checks of the macOS cross build's products must catch a real fault,
// not only pass on good binaries: they run here on copies of those
// binaries, each copy spoilt in one way.  Skipped when the macos preset has
// not been built.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "MachOStructure.h"
#include "MachOWriter.h"
#include "TestSupport.h"

using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

const std::string built = VANTREL_MACOS_BUILD;
const char* const products[] = {"applauncher",
                                "applauncher-check",
                                "applauncher-bundle",
                                "applauncher-sign",
                                "test/jlirec/libjli.dylib",
                                "test/unwind/throw-catch",
                                "test/unwind/throw-catch-chained",
                                "test/unwind/cleanup",
                                "test/unwind/cleanup-chained"};

// Flips the byte at 0x2100 of the arm64 slice, in its code (page 2).
void spoilArm64Code(std::string& file) {
    const macho::structure::Image m = testsupport::valueOf(macho::structure::Image::parse(
        macho::structure::Bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size())));
    for (const macho::structure::Slice& s : m.slices) {
        if (s.archName() == "arm64") {
            const macho::structure::Section* text = s.section("__TEXT", "__text");
            ASSERT_TRUE(text->offset <= 0x2100 && 0x2100 < text->offset + text->size);
            file[s.offset + 0x2100] ^= 1;
        }
    }
}

TEST(MacOSBinaries, ChecksFailOnASpoiltCopy) {
    struct stat st;
    if (stat((built + "/applauncher").c_str(), &st) != 0) {
        GTEST_SKIP() << "no macOS build at " << built;
    }
    const struct {
        const char* name;
        std::function<void(const TempDir&)> spoil;
        const char* fault;
    } cases[] = {
        {"arm64 code changed after signing",
         [](const TempDir& dir) {
             std::string launcher = testsupport::readFile(dir / "applauncher");
             spoilArm64Code(launcher);
             testsupport::writeFile(dir / "applauncher", launcher);
         },
         "FAULT applauncher (arm64): page 2 (bytes 8192 to 12288) does not match its hash\n"},
        {"a bundle maker that loads Cocoa, as the launcher does",
         [](const TempDir& dir) {
             testsupport::writeFile(dir / "applauncher-bundle",
                                    testsupport::readFile(dir / "applauncher"));
         },
         "FAULT applauncher-bundle (arm64): loads "
         "/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa, which it must not\n"},
        {"a check tool that loads Cocoa, as the launcher does",
         [](const TempDir& dir) {
             testsupport::writeFile(dir / "applauncher-check",
                                    testsupport::readFile(dir / "applauncher"));
         },
         "FAULT applauncher-check (arm64): loads "
         "/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa, which it must not\n"},
        {"a library that loads Cocoa (and CoreFoundation, as the launcher does)",
         [](const TempDir& dir) {
             testsupport::writeFile(dir / "test/jlirec/libjli.dylib",
                                    testsupport::readFile(dir / "applauncher"));
         },
         "FAULT test/jlirec/libjli.dylib (arm64): loads "
         "/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa "
         "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation, "
         "which it must not\n"},
    };
    for (const auto& c : cases) {
        TempDir dir("macos");
        for (const char* p : products) {
            testsupport::writeFile(dir / p, testsupport::readFile(built + "/" + p));
        }
        c.spoil(dir);
        const ProcessResult r = testsupport::runProcess(
            CHECK_MACOS_BINARIES, {"--tool", MACHO_CHECK, dir.path()});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.fault), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("check-macos-binaries: "), std::string::npos) << c.name;
    }
}

} // namespace
