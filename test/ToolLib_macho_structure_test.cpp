#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "MachOWriter.h"
#include "MachOStructure.h"

using namespace testsupport;

namespace {

ByteVector twoSections() {
    return fakeMachO(macho::cpu::arm64,
                     {{"__TEXT", "__text", 0x1000, ByteVector(16, 0xaa)},
                      {"__DATA", "__data", 0x1100, ByteVector{1, 2, 3, 4, 5, 6, 7, 8}}},
                     {}, 0x1200);
}

ByteVector x86Slice() {
    return fakeMachO(macho::cpu::x86_64, {{"__TEXT", "__text", 0x1000, ByteVector(8, 0xcc)}}, {},
                     0x1100);
}

// A universal file of two slices, the second at `second`.
ByteVector universal(const ByteVector& a, const ByteVector& b, uint32_t second = 0x3000) {
    ByteVector f;
    put32be(f, 0, 0xcafebabe);
    put32be(f, 4, 2);
    put32be(f, 8, macho::cpu::x86_64);
    put32be(f, 16, 0x1000);
    put32be(f, 20, uint32_t(a.size()));
    put32be(f, 28, macho::cpu::arm64);
    put32be(f, 36, second);
    put32be(f, 40, uint32_t(b.size()));
    f.resize(0x1000);
    f.insert(f.end(), a.begin(), a.end());  // ends before `second`
    f.resize(second);
    f.insert(f.end(), b.begin(), b.end());
    return f;
}

macho::structure::Image parse(const ByteVector& b) {
    return testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(b.data(), b.size())));
}

TEST(MachOStructure, ReadsTheSlicesOfAUniversalFileAndTheirSections) {
    const ByteVector f = universal(x86Slice(), twoSections());
    const macho::structure::Image m = parse(f);
    ASSERT_TRUE(m.universal);
    ASSERT_EQ(m.slices.size(), 2u);
    EXPECT_EQ(m.slices[0].archName(), "x86_64");
    const macho::structure::Slice& arm = m.slices[1];
    EXPECT_EQ(arm.archName(), "arm64");
    EXPECT_EQ(arm.offset, 0x3000u);
    const macho::structure::Section* data = arm.section("__DATA", "__data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->addr, fakeBase + 0x1100);
    // Offsets of a slice count from the slice, not from the file.
    EXPECT_EQ(data->bytes.data(), f.data() + 0x3000 + 0x1100);
    EXPECT_EQ(arm.at(fakeBase + 0x1104, 4).u32le(0), 0x08070605u);
    EXPECT_EQ(arm.at(fakeBase + 0x1104, 5).data(), nullptr);
    EXPECT_EQ(arm.segment("__TEXT")->vmaddr, fakeBase);
}

TEST(MachOStructure, RejectsMalformedFilesWithWhatIsWrong) {
    const struct {
        const char* name;
        std::function<ByteVector()> make;
        const char* message;
    } cases[] = {
        {"too short", [] { return ByteVector{0xcf, 0xfa, 0xed}; },
         "file header runs past the end (0+4 of 3 bytes)"},
        {"not Mach-O", [] { return ByteVector(64, 0x7f); },
         "not a 64-bit little-endian Mach-O (bad magic)"},
        {"Java class file (the universal magic, then its version)",
         [] {
             ByteVector b(64, 0);
             put32be(b, 0, 0xcafebabe);
             put32be(b, 4, 0x3d);
             return b;
         },
         "not a 64-bit little-endian Mach-O (bad magic)"},
        {"more commands than their size holds",
         [] {
             ByteVector b = twoSections();
             put32le(b, 16, 3);
             return b;
         },
         "load command 3 runs past the end of the load commands"},
        {"command too small",
         [] {
             ByteVector b = twoSections();
             put32le(b, 32 + 4, 4);
             return b;
         },
         "load command 1 has size 4"},
        {"section past the end",
         [] {
             ByteVector b = twoSections();
             b.resize(0x1104);
             return b;
         },
         "section content runs past the end (4352+8 of 4356 bytes)"},
        {"slice past the end",
         [] {
             ByteVector f = universal(x86Slice(), twoSections());
             f.resize(0x3100);
             return f;
         },
         "slice runs past the end (12288+4608 of 12544 bytes)"},
        {"slice inside the universal header",
         [] {
             ByteVector f = universal(x86Slice(), twoSections());
             put32be(f, 16, 12);
             return f;
         },
         "slice 0 begins inside the universal header (at 12 of its 48 bytes)"},
        {"slice inside another",
         [] {
             ByteVector f = universal(x86Slice(), twoSections());
             put32be(f, 36, 0x1010);
             return f;
         },
         "slice 1 overlaps slice 0"},
        {"one slice named twice",
         [] {
             ByteVector f = universal(x86Slice(), twoSections());
             std::copy(f.begin() + 8, f.begin() + 28, f.begin() + 28);
             return f;
         },
         "slice 1 repeats slice 0"},
        {"slice of another CPU than its entry",
         [] { return universal(twoSections(), twoSections()); },
         "slice 0 has another CPU type than its universal entry"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machOErrorOf([&] { parse(c.make()); }), c.message) << c.name;
    }
}

} // namespace
