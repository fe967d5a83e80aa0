#include "ChainedFixups.h"

#include <cstdint>
#include <string>

#include "CheckedBytes.h"

namespace chained {

using Bytes = machocheck::Checked;
using macho::structure::hex;
namespace cf = macho::chainedFixups;

namespace {

// The bytes of `b` from `offset` on.
Bytes from(Bytes b, uint64_t offset, const char* what) {
    return b.sub(offset, offset <= b.size() ? b.size() - offset : 0, what);
}

uint64_t bits(uint64_t v, int shift, uint64_t mask) {
    return v >> shift & mask;
}

} // namespace

Fixups::Fixups(const macho::structure::Slice& s) : slice(s) {
    const macho::structure::LoadCommand* lc = s.command(macho::loadCommand::chainedFixups);
    if (!lc) return;
    const uint32_t dataoff =
        Bytes(lc->bytes).u32le(macho::linkeditData::dataOffsetOffset, "LC_DYLD_CHAINED_FIXUPS");
    const uint32_t datasize =
        Bytes(lc->bytes).u32le(macho::linkeditData::dataSizeOffset, "LC_DYLD_CHAINED_FIXUPS");
    data = Bytes(s.bytes).sub(dataoff, datasize, "chained fixups");
    data.sub(0, cf::headerSize, "chained fixups header");
    if (const uint32_t version = data.u32le(cf::versionOffset, "chained fixups header")) {
        machocheck::fail("chained fixups of version " + std::to_string(version));
    }
    if (data.u32le(cf::symbolFormatOffset, "chained fixups header") != cf::symbolsUncompressed) {
        machocheck::fail("chained fixups with compressed symbol names");
    }
    startsOffset = data.u32le(cf::startsOffset, "chained fixups header");
    importsOffset = data.u32le(cf::importsOffset, "chained fixups header");
    symbolsOffset = data.u32le(cf::symbolsOffset, "chained fixups header");
    importsCount = data.u32le(cf::importCountOffset, "chained fixups header");
    importsFormat = data.u32le(cf::importFormatOffset, "chained fixups header");
    if (importsFormat != cf::importPlain && importsFormat != cf::importAddend &&
        importsFormat != cf::importAddend64) {
        machocheck::fail("chained fixups with imports of format " + std::to_string(importsFormat));
    }
    const macho::structure::Segment* text = s.segment("__TEXT");
    if (!text) machocheck::fail("no __TEXT segment");
    base = text->vmaddr;
}

Pointer Fixups::at(uint64_t addr) const {
    const Bytes stored = slice.at(addr, cf::pointerSize);
    if (!stored.data()) {
        machocheck::fail("no section of the file holds the pointer at " + hex(addr));
    }
    Pointer plain;
    plain.address = stored.u64le(0, "pointer");
    if (!data.data()) return plain;

    // The segment that holds `addr`, and its starts.
    const Bytes starts = from(data, startsOffset, "chained starts");
    const uint32_t segCount = starts.u32le(cf::segmentCountOffset, "chained starts");
    for (uint32_t i = 0; i < segCount && i < slice.segments.size(); ++i) {
        const macho::structure::Segment& seg = slice.segments[i];
        if (addr < seg.vmaddr || addr - seg.vmaddr >= seg.filesize) continue;
        const uint32_t info = starts.u32le(
            cf::segmentStartsOffset + cf::segmentStartsEntrySize * uint64_t(i), "chained starts");
        if (info == 0) return plain;
        const Bytes segStarts = from(starts, info, "chained starts of a segment");
        const uint16_t pageSize =
            segStarts.u16le(cf::pageSizeOffset, "chained starts of a segment");
        const uint16_t format =
            segStarts.u16le(cf::pointerFormatOffset, "chained starts of a segment");
        const uint64_t segOffset =
            segStarts.u64le(cf::segmentOffsetOffset, "chained starts of a segment");
        const uint16_t pageCount =
            segStarts.u16le(cf::pageCountOffset, "chained starts of a segment");
        if (format != cf::pointer64 && format != cf::pointer64Offset) {
            machocheck::fail("the chained fixups of segment " + seg.name + " use pointer format " +
                     std::to_string(format) + ", which this check does not read");
        }
        if (pageSize == 0) {
            machocheck::fail("the chained fixups of segment " + seg.name + " have pages of 0 bytes");
        }
        if (segOffset != seg.vmaddr - base) {
            machocheck::fail("the chained fixups place segment " + seg.name + " at " + hex(segOffset) +
                     " from the image's base, not at " + hex(seg.vmaddr - base));
        }
        const uint64_t inSeg = addr - seg.vmaddr;
        const uint64_t page = inSeg / pageSize;
        if (page >= pageCount) return plain;
        const uint16_t start = segStarts.u16le(cf::pageStartsOffset + cf::pageStartSize * page,
                                               "chained starts of a segment");
        if (start == cf::pageStartNone) return plain;
        if (start >= pageSize) {
            machocheck::fail("the chain of page " + std::to_string(page) + " of segment " + seg.name +
                     " starts at " + std::to_string(start) + ", past the page's end");
        }
        // Each step moves forward, so the walk ends at `addr`, past it or
        // at the chain's end.
        for (uint64_t slot = page * pageSize + start; slot <= inSeg;) {
            if (seg.filesize - slot < cf::pointerSize) {
                machocheck::fail("the chain of page " + std::to_string(page) + " of segment " + seg.name +
                         " runs past the segment's end");
            }
            const uint64_t raw = Bytes(slice.bytes).u64le(seg.fileoff + slot, "chained pointer");
            if (slot == inSeg) return decode(raw, format);
            const uint64_t next = bits(raw, cf::nextShift, cf::nextMask);
            if (next == 0) break;
            slot += next * cf::pointerStride;
        }
        return plain;
    }
    return plain;
}

Pointer Fixups::decode(uint64_t raw, uint16_t format) const {
    Pointer p;
    if (bits(raw, cf::bindBit, 1)) {
        p.kind = Pointer::Bind;
        p.addend = int64_t(bits(raw, cf::bindAddendShift, cf::byteMask));
        p.symbol = importName(bits(raw, 0, cf::bindOrdinalMask), p.addend);
        return p;
    }
    p.kind = Pointer::Rebase;
    const uint64_t high8 = bits(raw, cf::rebaseHigh8Shift, cf::byteMask) << cf::high8Place;
    const uint64_t target = raw & cf::rebaseTargetMask;
    p.address = high8 | (format == cf::pointer64Offset ? base + target : target);
    return p;
}

// The name of import `ordinal`; adds the import's own addend to `addend`.
std::string Fixups::importName(uint64_t ordinal, int64_t& addend) const {
    if (ordinal >= importsCount) {
        machocheck::fail("a chained bind names import " + std::to_string(ordinal) + " of " +
                 std::to_string(importsCount));
    }
    uint64_t nameOffset;
    if (importsFormat == cf::importAddend64) {
        const uint64_t at = importsOffset + cf::importAddend64Size * ordinal;
        nameOffset = data.u64le(at, "chained imports") >> cf::importNameShift64;
        addend =
            int64_t(uint64_t(addend) + data.u64le(at + cf::importAddendSize, "chained imports"));
    } else {
        const uint64_t entry =
            importsFormat == cf::importPlain ? cf::importPlainSize : cf::importAddendSize;
        const uint64_t at = importsOffset + entry * ordinal;
        nameOffset = data.u32le(at, "chained imports") >> cf::importNameShift;
        if (importsFormat == cf::importAddend) {
            const int32_t own = int32_t(data.u32le(at + cf::importPlainSize, "chained imports"));
            addend = int64_t(uint64_t(addend) + uint64_t(int64_t(own)));
        }
    }
    return data.text(uint64_t(symbolsOffset) + nameOffset, SIZE_MAX, "chained import's name");
}

} // namespace chained
