#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ChainedFixups.h"
#include "MachOWriter.h"

using namespace testsupport;

namespace {

// An arm64 image whose __DATA_CONST,__got (segment 1, at image offset
// 0x4000) holds `slots`, one chain through them from the first, and the
// chained fixups in __LINKEDIT: the header, the starts of the three
// segments (only __DATA_CONST has any), the imports, their names.
struct Image {
    std::vector<uint64_t> slots;
    uint32_t version = 0;
    uint32_t importsFormat = 1;
    uint32_t symbolsFormat = 0;
    uint16_t pointerFormat = 2;
    uint16_t pageSize = 0x1000;
    uint16_t pageStart = 0;
    uint64_t segmentOffset = 0x4000;
    std::vector<std::string> imports = {"_first", "_second"};
    int64_t importAddend = 0;                 // of every import, where the format has one
    uint32_t nameOffsetShift = 0;             // moves every name's offset
};

constexpr uint64_t got = fakeBase + 0x4000;
constexpr uint64_t bindBit = uint64_t(1) << 63;
uint64_t next(uint64_t slots) { return slots * 2 << 51; }  // 8 bytes = 2 steps of 4

ByteVector fixups(const Image& im) {
    ByteVector d(28);
    put32le(d, 0, im.version);
    put32le(d, 4, 32);                         // starts
    put32le(d, 16, uint32_t(im.imports.size()));
    put32le(d, 20, im.importsFormat);
    put32le(d, 24, im.symbolsFormat);
    d.resize(32);
    append32le(d, 3);                          // starts in the image: 3 segments
    append32le(d, 0);
    append32le(d, 16);                         //   __DATA_CONST's, at starts+16
    append32le(d, 0);
    append32le(d, 24);                         // starts in __DATA_CONST
    d.push_back(uint8_t(im.pageSize));
    d.push_back(uint8_t(im.pageSize >> 8));
    d.push_back(uint8_t(im.pointerFormat));
    d.push_back(uint8_t(im.pointerFormat >> 8));
    append64le(d, im.segmentOffset);
    append32le(d, 0);
    d.push_back(1);                            //   one page
    d.push_back(0);
    d.push_back(uint8_t(im.pageStart));
    d.push_back(uint8_t(im.pageStart >> 8));
    put32le(d, 8, uint32_t(d.size()));         // imports
    std::string names(1, '\0');
    for (const std::string& name : im.imports) {
        const uint32_t offset = uint32_t(names.size()) + im.nameOffsetShift;
        names += name + '\0';
        if (im.importsFormat == 3) {
            append64le(d, uint64_t(offset) << 32);
            append64le(d, uint64_t(im.importAddend));
        } else {
            append32le(d, offset << 9);
            if (im.importsFormat == 2) append32le(d, uint32_t(im.importAddend));
        }
    }
    put32le(d, 12, uint32_t(d.size()));        // symbols
    d.insert(d.end(), names.begin(), names.end());
    return d;
}

ByteVector image(const Image& im) {
    ByteVector slots;
    for (uint64_t s : im.slots) append64le(slots, s);
    const ByteVector data = fixups(im);
    ByteVector command;
    append32le(command, 0x80000034);           // LC_DYLD_CHAINED_FIXUPS
    append32le(command, 16);
    append32le(command, 0x5000);
    append32le(command, uint32_t(data.size()));
    return fakeMachO(0x0100000c,
                     {{"__TEXT", "__text", 0x1000, ByteVector(0x100, 0)},
                      {"__DATA_CONST", "__got", 0x4000, slots},
                      {"__LINKEDIT", "__fixups", 0x5000, data}},
                     {command}, 0x5000 + data.size());
}

std::string describe(const chained::Pointer& p) {
    switch (p.kind) {
    case chained::Pointer::Plain: return "plain " + macho::structure::hex(p.address);
    case chained::Pointer::Rebase: return "rebase " + macho::structure::hex(p.address);
    case chained::Pointer::Bind: return "bind " + p.symbol + " + " + std::to_string(p.addend);
    }
    return "";
}

// What the slots at `got` + 8 * i read as.
std::vector<std::string> read(const Image& im, size_t count) {
    const ByteVector b = image(im);
    const macho::structure::Image m = testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(b.data(), b.size())));
    const chained::Fixups f(m.slices.at(0));
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(describe(f.at(got + 8 * i)));
    return out;
}

TEST(ChainedFixups, ReadsRebasesAndBindsAsDyldLeavesThem) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        std::function<void(Image&)> change;
        V read;
    } cases[] = {
        {"addresses, binds with their addend, the end of the chain",
         [](Image& im) {
             im.slots = {next(1) | (fakeBase + 0x1040), next(2) | bindBit | 1 | uint64_t(5) << 24,
                         0x1234, bindBit};
         },
         V{"rebase 0x100001040", "bind _second + 5", "plain 0x1234", "bind _first + 0"}},
        {"offsets from the image's base, the high byte",
         [](Image& im) {
             im.pointerFormat = 6;
             im.slots = {next(1) | 0x1040, uint64_t(0xab) << 36 | 0x1080};
         },
         V{"rebase 0x100001040", "rebase 0xab00000100001080"}},
        {"a slot that the chain skips holds its stored value",
         [](Image& im) { im.slots = {next(2) | (fakeBase + 0x1040), 0x77, fakeBase + 0x1080}; },
         V{"rebase 0x100001040", "plain 0x77", "rebase 0x100001080"}},
        {"a page without a chain", [](Image& im) {
             im.pageStart = 0xffff;
             im.slots = {fakeBase + 0x1040};
         },
         V{"plain 0x100001040"}},
        {"imports with a 32-bit addend",
         [](Image& im) {
             im.importsFormat = 2;
             im.importAddend = -8;
             im.slots = {bindBit | 1 | uint64_t(3) << 24};
         },
         V{"bind _second + -5"}},
        {"imports with a 64-bit addend",
         [](Image& im) {
             im.importsFormat = 3;
             im.importAddend = int64_t(1) << 40;
             im.slots = {bindBit};
         },
         V{"bind _first + 1099511627776"}},
    };
    for (const auto& c : cases) {
        Image im;
        c.change(im);
        EXPECT_EQ(read(im, c.read.size()), c.read) << c.name;
    }
}

TEST(ChainedFixups, WithoutThemEverySlotIsPlain) {
    const ByteVector b = fakeMachO(0x0100000c,
                                   {{"__TEXT", "__text", 0x1000, ByteVector(0x100, 0)},
                                    {"__DATA_CONST", "__got", 0x4000, ByteVector(8, 0x80)}},
                                   {}, 0x4008);
    const macho::structure::Image m = testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(b.data(), b.size())));
    EXPECT_EQ(describe(chained::Fixups(m.slices.at(0)).at(got)), "plain 0x8080808080808080");
}

TEST(ChainedFixups, NamesWhatItCannotRead) {
    const struct {
        const char* name;
        std::function<void(Image&)> change;
        const char* message;
    } cases[] = {
        {"another version", [](Image& im) { im.version = 1; }, "chained fixups of version 1"},
        {"compressed names", [](Image& im) { im.symbolsFormat = 1; },
         "chained fixups with compressed symbol names"},
        {"unknown imports", [](Image& im) { im.importsFormat = 4; },
         "chained fixups with imports of format 4"},
        {"arm64e pointers", [](Image& im) { im.pointerFormat = 1; },
         "the chained fixups of segment __DATA_CONST use pointer format 1, which this check does "
         "not read"},
        {"pages of 0 bytes", [](Image& im) { im.pageSize = 0; },
         "the chained fixups of segment __DATA_CONST have pages of 0 bytes"},
        {"segment misplaced", [](Image& im) { im.segmentOffset = 0x3000; },
         "the chained fixups place segment __DATA_CONST at 0x3000 from the image's base, not at "
         "0x4000"},
        {"chain starting past its page", [](Image& im) { im.pageStart = 0x1000; },
         "the chain of page 0 of segment __DATA_CONST starts at 4096, past the page's end"},
        {"bind of a missing import", [](Image& im) { im.slots = {bindBit | 2}; },
         "a chained bind names import 2 of 2"},
        {"import name past the end",
         [](Image& im) {
             im.nameOffsetShift = 100;
             im.slots = {bindBit};
         },
         "chained import's name runs past the end (181+0 of 96 bytes)"},
    };
    for (const auto& c : cases) {
        Image im;
        im.slots = {fakeBase + 0x1040, 0, 0};
        c.change(im);
        EXPECT_EQ(machOErrorOf([&] {
                      // The chain's own faults show when a slot behind them is read.
                      read(im, 2);
                  }),
                  c.message)
            << c.name;
    }
}

} // namespace
