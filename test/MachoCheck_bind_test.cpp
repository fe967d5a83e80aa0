#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BindOpcodes.h"
#include "MachOWriter.h"

using namespace testsupport;

namespace {

// An arm64 image whose __DATA_CONST,__got (segment 1, at image offset
// 0x4000) has four slots, and whose LC_DYLD_INFO_ONLY points at `opcodes`
// in __LINKEDIT.
ByteVector image(const ByteVector& opcodes) {
    ByteVector command;
    append32le(command, 0x80000022);           // LC_DYLD_INFO_ONLY
    append32le(command, 48);
    for (int i = 0; i < 10; ++i) append32le(command, 0);
    put32le(command, 16, 0x5000);              // bind_off
    put32le(command, 20, uint32_t(opcodes.size()));
    return fakeMachO(0x0100000c,
                     {{"__TEXT", "__text", 0x1000, ByteVector(0x100, 0)},
                      {"__DATA_CONST", "__got", 0x4000, ByteVector(32, 0)},
                      {"__LINKEDIT", "__binds", 0x5000, opcodes}},
                     {command}, 0x5000 + opcodes.size() + 1);
}

ByteVector bytes(const std::string& s) { return ByteVector(s.begin(), s.end()); }

// The opcodes of a literal, its NULs included.
template <size_t N>
std::string ops(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// What each of the four slots is bound to: "_name+addend", or "-".
std::vector<std::string> bound(const ByteVector& opcodes) {
    const ByteVector b = image(opcodes);
    const auto m = testsupport::valueOf(macho::structure::Image::parse(macho::structure::Bytes(b.data(), b.size())));
    std::vector<std::string> out;
    for (uint64_t slot = 0; slot < 4; ++slot) {
        const auto found = bindopcodes::boundAt(m.slices.at(0), fakeBase + 0x4000 + 8 * slot);
        out.push_back(found ? found->symbol + "+" + std::to_string(found->addend) : "-");
    }
    return out;
}

TEST(BindOpcodes, FindsTheSymbolBoundIntoEachSlot) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        std::string opcodes;
        V bound;
    } cases[] = {
        {"a bind per slot, each after its symbol",
         ops("\x11\x40_first\0\x51\x71\x00\x90\x40_second\0\x90\x00"),
         V{"_first+0", "_second+0", "-", "-"}},
        {"an addend, a bind that steps on",
         ops("\x40_a\0\x60\x7c\x71\x08\xa0\x08\x90"), V{"-", "_a+-4", "-", "_a+-4"}},
        {"a bind that steps on by scaled slots", ops("\x40_a\0\x71\x00\xb1\x90"),
         V{"_a+0", "-", "_a+0", "-"}},
        {"a run of binds skipping a slot each", ops("\x40_a\0\x71\x00\xc0\x02\x08"),
         V{"_a+0", "-", "_a+0", "-"}},
        {"library ordinals, an address moved on",
         ops("\x20\xac\x02\x30\x40_a\0\x71\x00\x80\x10\x90"), V{"-", "-", "_a+0", "-"}},
        {"nothing after the end", ops("\x40_a\0\x71\x00\x00\x90"), V{"-", "-", "-", "-"}},
        {"no opcodes", "", V{"-", "-", "-", "-"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bound(bytes(c.opcodes)), c.bound) << c.name;
    }
}

TEST(BindOpcodes, NamesWhatItCannotRead) {
    const struct {
        const char* name;
        std::string opcodes;
        const char* message;
    } cases[] = {
        {"arm64e's threaded binds", ops("\xd0"), "the bind opcodes hold opcode 0xd0 at 0"},
        {"a segment the image lacks", ops("\x75\x00"),
         "the bind opcodes name segment 5 of 3"},
        {"a bind before any segment", ops("\x40_a\0\x90"),
         "the bind opcodes bind before they name a segment"},
        {"a symbol name cut short", ops("\x40_a"), "bind opcodes' symbol name runs past the end"},
        {"a number cut short", ops("\x71\x80"), "bind opcodes runs past the end (2+1 of 2 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machOErrorOf([&] { bound(bytes(c.opcodes)); }), c.message) << c.name;
    }
}

} // namespace
