// The checks of the macOS cross build's products must catch a real fault,
// not only pass on good binaries: they run here on copies of those
// binaries, each copy spoilt in one way.  Skipped when the macos preset has
// not been built, and failed then when CI asks for it; and so are the
// other tests that need the cross build.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "MacosBuild.h"
#include "MachOStructure.h"
#include "MachOWriter.h"
#include "TestScopes.h"
#include "TestSupport.h"

using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

const std::string& built = testsupport::macosBuild;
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
    if (!testsupport::requireMacosBuild()) return;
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

// What requireMacosBuild records for the running test, kept from it here.
TEST(MacOSBinaries, AMissingBuildSkipsOrFailsWhenRequired) {
    TempDir dir("macos");
    testsupport::writeFile(dir / "whole/applauncher", "");
    testsupport::writeFile(dir / "whole/test/jlirec/libjli.dylib", "");
    testsupport::writeFile(dir / "part/applauncher", "");
    const std::string none = "no macOS cross build: " + dir / "none/applauncher" +
                             " is missing (cmake --workflow --preset macos)";
    const std::string part = "no macOS cross build: " + dir / "part/test/jlirec/libjli.dylib" +
                             " is missing (cmake --workflow --preset macos)";
    const struct {
        const char* name;
        const char* folder;
        std::optional<std::string> require;   // VANTREL_REQUIRE_MACOS
        std::string recorded;                 // "": nothing
    } cases[] = {
        {"whole", "whole", "1", ""},
        {"no build", "none", std::nullopt, "skip: " + none},
        {"no build, required", "none", "1", "failure: Failed\n" + none},
        {"no build, asked for with another value", "none", "yes", "skip: " + none},
        {"no test runtime", "part", std::nullopt, "skip: " + part},
        {"no test runtime, required", "part", "1", "failure: Failed\n" + part},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv env({{"VANTREL_REQUIRE_MACOS", c.require}});
        testing::TestPartResultArray results;
        bool found;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            found = testsupport::requireMacosBuild(dir / c.folder);
        }
        std::string recorded;
        for (int i = 0; i < results.size(); ++i) {
            const testing::TestPartResult& r = results.GetTestPartResult(i);
            recorded += std::string(r.skipped() ? "skip: " : r.nonfatally_failed() ? "failure: " : "other: ") +
                        r.message();
        }
        EXPECT_EQ(c.recorded, recorded) << c.name;
        EXPECT_EQ(c.recorded.empty(), found) << c.name;
    }
}

} // namespace
