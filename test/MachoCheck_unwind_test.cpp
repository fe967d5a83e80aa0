#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MachOWriter.h"
#include "UnwindCheck.h"

using namespace testsupport;

namespace {

// The tables of an arm64 slice with three functions in __text (at offsets
// 0x1000, 0x1040 and 0x1080 of the image): the first with compact unwind
// information, personality 1 and an LSDA; the second deferring to an FDE
// in __eh_frame; the third without unwind information.  The personality
// routine lies at 0x10c0, its pointer in __DATA_CONST,__got.
struct Tables {
    uint32_t fdeOffset = 0x14;               // where the second function's entry points
    uint64_t fdeDescribes = fakeBase + 0x1040;
    uint32_t lsdaOffset = 0x1100;            // image offset of the first function's LSDA
    uint64_t personality = fakeBase + 0x10c0;
    uint32_t firstEncoding = 0x04000000 | 0x10000000 | 0x40000000;
    bool ehFrame = true;
    uint32_t indexCount = 2;
    uint32_t indexEntries = 1;               // each naming the one page
    ByteVector dataAlignment = {0x78};       // the CIE's, SLEB128: -8
};

ByteVector unwindInfo(const Tables& t) {
    ByteVector u;
    append32le(u, 1);                 // version
    append32le(u, 28);                // common encodings (none)
    append32le(u, 0);
    append32le(u, 28);                // personalities
    append32le(u, 1);
    append32le(u, 32);                // index
    append32le(u, t.indexCount);
    append32le(u, 0x4000);            // personality 1: the slot in __got
    const uint32_t lsdaIndex = 32 + 12 * (t.indexEntries + 1);
    const uint32_t page = lsdaIndex + 8;
    for (uint32_t i = 0; i < t.indexEntries; ++i) {
        append32le(u, 0x1000);        // index entry: functions from 0x1000
        append32le(u, page);
        append32le(u, lsdaIndex);
    }
    append32le(u, 0x1100);            // sentinel
    append32le(u, 0);
    append32le(u, page);
    append32le(u, 0x1000);            // LSDA index entry
    append32le(u, t.lsdaOffset);
    append32le(u, 2);                 // regular page: 3 entries from page+8
    append32le(u, 8 | 3 << 16);
    append32le(u, 0x1000);
    append32le(u, t.firstEncoding);
    append32le(u, 0x1040);
    append32le(u, 0x03000000 | t.fdeOffset);
    append32le(u, 0x1080);
    append32le(u, 0);
    return u;
}

// A CIE ("zR", FDE pointers pc-relative, 8 bytes) and one FDE.
ByteVector ehFrame(const Tables& t, uint64_t addr) {
    ByteVector cie;                   // version, augmentation, code alignment
    for (uint8_t b : {1, int('z'), int('R'), 0, 1}) cie.push_back(b);
    for (uint8_t b : t.dataAlignment) cie.push_back(b);
    for (uint8_t b : {30, 1, 0x10}) cie.push_back(b);   // return register, augmentation
    cie.resize((cie.size() + 3) / 4 * 4);
    ByteVector e;
    append32le(e, uint32_t(4 + cie.size()));   // CIE: length
    append32le(e, 0);                 //   id
    for (uint8_t b : cie) e.push_back(b);
    const size_t fde = e.size();      // 0x14 with a one-byte alignment
    append32le(e, 24);                // FDE: length
    append32le(e, uint32_t(fde + 4)); //   back to the CIE
    append64le(e, t.fdeDescribes - (addr + e.size()));
    append64le(e, 0x40);
    e.push_back(0);                   //   augmentation data length
    e.resize(e.size() + 3);
    return e;
}

ByteVector slice(const Tables& t) {
    ByteVector got;
    append64le(got, t.personality);
    std::vector<FakeSection> sections = {
        {"__TEXT", "__text", 0x1000, ByteVector(0x100, 0)},
        {"__TEXT", "__gcc_except_tab", 0x1100, ByteVector(0x10, 0xff)},
        {"__TEXT", "__unwind_info", 0x1200, unwindInfo(t)},
        {"__DATA_CONST", "__got", 0x4000, got},
    };
    if (t.ehFrame) sections.push_back({"__TEXT", "__eh_frame", 0x1300, ehFrame(t, fakeBase + 0x1300)});
    return fakeMachO(0x0100000c, sections, {}, 0x4010);
}

unwind::Summary verify(const ByteVector& b) {
    using namespace macho::structure;
    const Image m = testsupport::valueOf(Image::parse(Bytes(b.data(), b.size())));
    return testsupport::valueOf(unwind::verify(m.slices.at(0)));
}

TEST(UnwindCheck, FollowsEveryEntryToItsFrameDescriptionPersonalityAndLsda) {
    // The longest SLEB128 that still fits 64 bits, its sign bit in the
    // last byte, reads as a number like any other.
    Tables longAlignment;
    longAlignment.dataAlignment = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40};
    longAlignment.fdeOffset = 0x1c;
    for (const Tables& t : {Tables(), longAlignment}) {
        const unwind::Summary s = verify(slice(t));
        EXPECT_EQ(s.functions, 3u);
        EXPECT_EQ(s.dwarf, 1u);
        EXPECT_EQ(s.withPersonality, 1u);
        EXPECT_EQ(s.withLsda, 1u);
    }
}

TEST(UnwindCheck, NamesTheEntryThatNoExceptionCouldPass) {
    const struct {
        const char* name;
        std::function<void(Tables&)> change;
        const char* message;
    } cases[] = {
        // What LLVM 14's ld64.lld leaves of LLVM 16 objects.
        {"entry left pointing at the start of __eh_frame", [](Tables& t) { t.fdeOffset = 0; },
         "the function at 0x100001040 defers to __eh_frame+0x0, which is no FDE"},
        {"entry pointing at another function's FDE",
         [](Tables& t) { t.fdeDescribes = fakeBase + 0x1080; },
         "the function at 0x100001040 defers to the FDE at __eh_frame+0x14, which describes the "
         "code at 0x100001080"},
        {"entry past the end", [](Tables& t) { t.fdeOffset = 0x200; },
         "the function at 0x100001040 defers to __eh_frame+0x200, past its end (0x30)"},
        {"__eh_frame dropped", [](Tables& t) { t.ehFrame = false; },
         "the function at 0x100001040 defers to __eh_frame, which the binary lacks"},
        {"LSDA outside its table", [](Tables& t) { t.lsdaOffset = 0x1200; },
         "the LSDA of the function at 0x100001000 at 0x100001200 lies outside __gcc_except_tab"},
        {"personality outside the code", [](Tables& t) { t.personality = fakeBase + 0x2000; },
         "personality 1 points at 0x100002000, outside the binary's code"},
        {"index entries naming the same page", [](Tables& t) {
             t.indexEntries = 3;
             t.indexCount = 4;
         },
         "the __unwind_info index names second-level pages that overlap, at "
         "__unwind_info+0x58 and +0x58"},
        {"no personality and no LSDA anywhere", [](Tables& t) { t.firstEncoding = 0x04000000; },
         "no function has a personality routine and a language-specific data area: no exception "
         "can be caught"},
        // 12 bytes times 2^30 entries is 0 in 32 bits: the last entry is
        // not the first.
        {"index count whose entries wrap 32 bits", [](Tables& t) { t.indexCount = 0x40000001; },
         "__unwind_info index runs past the end (12884901928+4 of 96 bytes)"},
    };
    for (const auto& c : cases) {
        Tables t;
        c.change(t);
        EXPECT_EQ(machOErrorOf([&] { verify(slice(t)); }), c.message) << c.name;
    }
}

} // namespace
