#include "BindOpcodes.h"

#include <cstdint>

#include "CheckedBytes.h"

namespace bindopcodes {

using Bytes = machocheck::Checked;
using macho::structure::hex;
namespace op = macho::dyldInfo;

namespace {

// A cursor over the opcode stream.
struct Stream {
    Bytes b;
    uint64_t pos = 0;

    bool more() const { return pos < b.size(); }
    uint8_t u8() { return b.u8(pos++, "bind opcodes"); }
    uint64_t uleb() { return b.uleb128(pos, "bind opcodes"); }
    int64_t sleb() { return b.sleb128(pos, "bind opcodes"); }
    std::string text() {
        const std::string s = b.text(pos, SIZE_MAX, "bind opcodes' symbol name");
        pos += s.size() + 1;
        return s;
    }
};

} // namespace

std::optional<Bound> boundAt(const macho::structure::Slice& slice, uint64_t addr) {
    const macho::structure::LoadCommand* lc = slice.command(macho::loadCommand::dyldInfoOnly);
    if (!lc) lc = slice.command(macho::loadCommand::dyldInfo);
    if (!lc) return std::nullopt;
    const uint32_t off = Bytes(lc->bytes).u32le(op::bindOffsetOffset, "LC_DYLD_INFO");
    const uint32_t size = Bytes(lc->bytes).u32le(op::bindSizeOffset, "LC_DYLD_INFO");
    Stream s{Bytes(slice.bytes).sub(off, size, "bind opcodes")};

    Bound current;
    bool haveSegment = false;
    uint64_t at = 0;   // the next slot's address; sums wrap, as dyld's do
    // Whether the bind of the run of `count` slots, `step` bytes apart
    // from `at`, fills `addr`.
    const auto fills = [&](uint64_t count, uint64_t step) {
        if (!haveSegment) machocheck::fail("the bind opcodes bind before they name a segment");
        if (addr < at) return false;
        const uint64_t distance = addr - at;
        if (step == 0) return distance == 0;
        return distance % step == 0 && distance / step < count;
    };
    while (s.more()) {
        const uint8_t byte = s.u8();
        const uint8_t imm = byte & op::immediateMask;
        switch (byte & op::opcodeMask) {
        case op::done:
            return std::nullopt;
        case op::setDylibOrdinalImm:
        case op::setDylibSpecialImm:
        case op::setType:
            break;
        case op::setDylibOrdinalUleb:
            s.uleb();
            break;
        case op::setSymbol:
            current.symbol = s.text();
            break;
        case op::setAddendSleb:
            current.addend = s.sleb();
            break;
        case op::setSegmentAndOffset: {
            if (imm >= slice.segments.size()) {
                machocheck::fail("the bind opcodes name segment " + std::to_string(imm) + " of " +
                         std::to_string(slice.segments.size()));
            }
            at = slice.segments[imm].vmaddr + s.uleb();
            haveSegment = true;
            break;
        }
        case op::addAddressUleb:
            at += s.uleb();
            break;
        case op::bind:
            if (fills(1, op::pointerSize)) return current;
            at += op::pointerSize;
            break;
        case op::bindAddAddressUleb: {
            if (fills(1, op::pointerSize)) return current;
            at += s.uleb() + op::pointerSize;
            break;
        }
        case op::bindAddAddressScaled:
            if (fills(1, op::pointerSize)) return current;
            at += uint64_t(imm) * op::pointerSize + op::pointerSize;
            break;
        case op::bindTimesSkipping: {
            const uint64_t count = s.uleb();
            const uint64_t step = s.uleb() + op::pointerSize;
            if (count > 0 && fills(count, step)) return current;
            at += count * step;
            break;
        }
        default:
            machocheck::fail("the bind opcodes hold opcode " + hex(byte & op::opcodeMask) + " at " +
                     std::to_string(s.pos - 1));
        }
    }
    return std::nullopt;
}

} // namespace bindopcodes
