#include "UnwindCheck.h"

#include "ChainedFixups.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "BindOpcodes.h"
#include "ChainedFixups.h"
#include "CheckedBytes.h"

namespace unwind {

using Bytes = machocheck::Checked;
using macho::structure::hex;

namespace {

constexpr uint32_t MODE_MASK = 0x0f000000;
constexpr uint32_t MODE_DWARF_ARM64 = 0x03000000;
constexpr uint32_t MODE_DWARF_X86_64 = 0x04000000;
constexpr uint32_t HAS_LSDA = 0x40000000;
constexpr uint32_t DWARF_OFFSET_MASK = 0x00ffffff;
constexpr uint32_t PERSONALITY_SHIFT = 28;     // two bits: 0 none, else 1-based index
constexpr uint32_t PERSONALITY_MASK = 3;
// An entry of a compressed page: encoding index above, function offset below.
constexpr uint32_t COMPRESSED_ENCODING_SHIFT = 24;
constexpr uint32_t COMPRESSED_OFFSET_MASK = 0x00ffffff;
// A CIE's or FDE's 32-bit length that says a 64-bit one follows.
constexpr uint64_t DWARF64_LENGTH = 0xffffffff;
constexpr uint32_t REGULAR_PAGE = 2;
constexpr uint32_t COMPRESSED_PAGE = 3;

// The layout of __unwind_info (mach-o/compact_unwind_encoding.h): a header
// of seven 32-bit fields, an index of 12-byte entries, an LSDA index of
// 8-byte entries, and second-level pages with a header of their own.
namespace layout {
constexpr uint32_t VERSION = 1;
constexpr uint64_t HEADER_VERSION = 0;
constexpr uint64_t HEADER_COMMON_OFFSET = 4;
constexpr uint64_t HEADER_COMMON_COUNT = 8;
constexpr uint64_t HEADER_PERSONALITY_OFFSET = 12;
constexpr uint64_t HEADER_PERSONALITY_COUNT = 16;
constexpr uint64_t HEADER_INDEX_OFFSET = 20;
constexpr uint64_t HEADER_INDEX_COUNT = 24;
constexpr uint64_t ENCODING_SIZE = 4;           // a common or page encoding, a personality slot
constexpr uint64_t INDEX_ENTRY_SIZE = 12;
constexpr uint64_t INDEX_FUNCTION = 0;
constexpr uint64_t INDEX_PAGE = 4;
constexpr uint64_t INDEX_LSDA = 8;
constexpr uint64_t LSDA_ENTRY_SIZE = 8;
constexpr uint64_t LSDA_FUNCTION = 0;
constexpr uint64_t LSDA_LSDA = 4;
constexpr uint64_t PAGE_KIND = 0;
constexpr uint64_t PAGE_ENTRY_OFFSET = 4;       // 16 bits, as the three below
constexpr uint64_t PAGE_ENTRY_COUNT = 6;
constexpr uint64_t PAGE_ENCODINGS_OFFSET = 8;   // compressed pages only
constexpr uint64_t PAGE_ENCODINGS_COUNT = 10;
constexpr uint64_t PAGE_HEADER_MIN = 8;
constexpr uint64_t REGULAR_ENTRY_SIZE = 8;      // function offset, encoding
constexpr uint64_t REGULAR_ENCODING = 4;
constexpr uint64_t COMPRESSED_ENTRY_SIZE = 4;
} // namespace layout

// DWARF's pointer encodings (DW_EH_PE_*): the low nibble says how the
// value is stored, the next three bits what it is relative to, and the
// top bit that it is the address of the pointer rather than the pointer.
constexpr uint8_t PE_FORMAT_MASK = 0x0f;
constexpr uint8_t PE_ABSPTR = 0x00;
constexpr uint8_t PE_ULEB128 = 0x01;
constexpr uint8_t PE_UDATA2 = 0x02;
constexpr uint8_t PE_UDATA4 = 0x03;
constexpr uint8_t PE_UDATA8 = 0x04;
constexpr uint8_t PE_SLEB128 = 0x09;
constexpr uint8_t PE_SDATA2 = 0x0a;
constexpr uint8_t PE_SDATA4 = 0x0b;
constexpr uint8_t PE_SDATA8 = 0x0c;
constexpr uint8_t PE_RELATIVE_MASK = 0x70;
constexpr uint8_t PE_PCREL = 0x10;
constexpr uint8_t PE_INDIRECT = 0x80;
constexpr uint8_t PE_OMIT = 0xff;

// A cursor over one section, reading DWARF's encoded values; `addr` is the
// section's address, the base of pc-relative pointers.
struct Cursor {
    Bytes b;
    uint64_t addr;
    uint64_t pos;

    uint8_t u8() { return b.u8(pos++, "__eh_frame"); }
    uint64_t uleb() { return b.uleb128(pos, "__eh_frame"); }
    int64_t sleb() { return b.sleb128(pos, "__eh_frame"); }
    uint64_t fixed(int size) {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v |= uint64_t(u8()) << (8 * i);
        return v;
    }
    // A pointer in DWARF encoding `enc`; whether it is indirect is left to
    // the caller.
    uint64_t pointer(uint8_t enc) {
        const uint64_t fieldAddr = addr + pos;
        uint64_t v;
        switch (enc & PE_FORMAT_MASK) {
        case PE_ABSPTR: v = fixed(8); break;
        case PE_ULEB128: v = uleb(); break;
        case PE_UDATA2: v = fixed(2); break;
        case PE_UDATA4: v = fixed(4); break;
        case PE_UDATA8: v = fixed(8); break;
        case PE_SLEB128: v = uint64_t(sleb()); break;
        case PE_SDATA2: v = uint64_t(int64_t(int16_t(fixed(2)))); break;
        case PE_SDATA4: v = uint64_t(int64_t(int32_t(fixed(4)))); break;
        case PE_SDATA8: v = fixed(8); break;
        default: machocheck::fail("__eh_frame uses pointer encoding " + hex(enc));
        }
        switch (enc & PE_RELATIVE_MASK) {
        case PE_ABSPTR: return v;
        case PE_PCREL: return fieldAddr + v;
        default: machocheck::fail("__eh_frame uses pointer encoding " + hex(enc));
        }
    }
};

struct Cie {
    uint8_t fdeEnc = 0;
    uint8_t lsdaEnc = PE_OMIT;
    bool augmented = false;
    bool hasPersonality = false;
    uint64_t personality = 0;   // the slot's address when indirect
    bool personalityIndirect = false;
};

class Checker {
public:
    explicit Checker(const macho::structure::Slice& s) : slice(s), fixups(s) {
        const macho::structure::Segment* textSeg = s.segment("__TEXT");
        if (!textSeg) machocheck::fail("no __TEXT segment");
        base = textSeg->vmaddr;
        text = s.section("__TEXT", "__text");
        if (!text) machocheck::fail("no __TEXT,__text section");
        eh = s.section("__TEXT", "__eh_frame");
        lsdaTable = s.section("__TEXT", "__gcc_except_tab");
        dwarfMode = s.cputype == macho::cpu::arm64 ? MODE_DWARF_ARM64 : MODE_DWARF_X86_64;
    }

    Summary run() {
        const macho::structure::Section* ui = slice.section("__TEXT", "__unwind_info");
        if (!ui || !ui->bytes.data()) machocheck::fail("no __TEXT,__unwind_info section");
        const Bytes u = ui->bytes;
        if (u.u32le(layout::HEADER_VERSION, "__unwind_info header") != layout::VERSION) {
            machocheck::fail("__unwind_info is not of version 1");
        }
        // Offsets are held in 64 bits, so that no sum of them wraps.
        const char* const header = "__unwind_info header";
        const uint64_t commonOff = u.u32le(layout::HEADER_COMMON_OFFSET, header);
        const uint32_t commonCount = u.u32le(layout::HEADER_COMMON_COUNT, header);
        const uint64_t persOff = u.u32le(layout::HEADER_PERSONALITY_OFFSET, header);
        const uint32_t persCount = u.u32le(layout::HEADER_PERSONALITY_COUNT, header);
        const uint64_t indexOff = u.u32le(layout::HEADER_INDEX_OFFSET, header);
        const uint32_t indexCount = u.u32le(layout::HEADER_INDEX_COUNT, header);
        if (indexCount < 1) machocheck::fail("__unwind_info has no index");

        Summary sum;
        for (uint32_t i = 0; i < persCount; ++i) {
            checkPersonalitySlot(base + u.u32le(persOff + layout::ENCODING_SIZE * i, "personality array"),
                                 "personality " + std::to_string(i + 1), sum);
        }
        const uint64_t lsdaBegin = u.u32le(indexOff + layout::INDEX_LSDA, "__unwind_info index");
        const uint64_t lsdaEnd = u.u32le(
            indexOff + layout::INDEX_ENTRY_SIZE * (indexCount - 1) + layout::INDEX_LSDA,
            "__unwind_info index");
        std::map<uint32_t, uint32_t> lsdaOf;
        for (uint64_t at = lsdaBegin; at + layout::LSDA_ENTRY_SIZE <= lsdaEnd;
             at += layout::LSDA_ENTRY_SIZE) {
            lsdaOf[u.u32le(at + layout::LSDA_FUNCTION, "LSDA index")] =
                u.u32le(at + layout::LSDA_LSDA, "LSDA index");
        }

        checkPagesApart(u, indexOff, indexCount);
        for (uint32_t i = 0; i + 1 < indexCount; ++i) {
            const uint64_t entry = indexOff + layout::INDEX_ENTRY_SIZE * i;
            const uint32_t first = u.u32le(entry + layout::INDEX_FUNCTION, "__unwind_info index");
            const uint64_t page = u.u32le(entry + layout::INDEX_PAGE, "__unwind_info index");
            for (const auto& [func, encoding] : pageEntries(u, page, first, commonOff, commonCount)) {
                ++sum.functions;
                const uint32_t pers = encoding >> PERSONALITY_SHIFT & PERSONALITY_MASK;
                if (pers > persCount) {
                    machocheck::fail("function at " + hex(base + func) + " names personality " +
                                     std::to_string(pers) + " of " + std::to_string(persCount));
                }
                if ((encoding & MODE_MASK) == dwarfMode) {
                    ++sum.dwarf;
                    checkFde(func, encoding & DWARF_OFFSET_MASK, sum);
                    continue;
                }
                if (pers) ++sum.withPersonality;
                if (encoding & HAS_LSDA) {
                    const auto it = lsdaOf.find(func);
                    if (it == lsdaOf.end()) {
                        machocheck::fail("function at " + hex(base + func) +
                                         " has an LSDA that the LSDA index lacks");
                    }
                    checkLsda(base + it->second, func);
                    ++sum.withLsda;
                }
            }
        }
        if (sum.withPersonality == 0 || sum.withLsda == 0) {
            machocheck::fail("no function has a personality routine and a language-specific "
                             "data area: no exception can be caught");
        }
        return sum;
    }

private:
    // (function offset, encoding) of every entry of one second-level page.
    std::vector<std::pair<uint32_t, uint32_t>> pageEntries(Bytes u, uint64_t page, uint32_t first,
                                                           uint64_t commonOff, uint32_t commonCount) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const char* const pageHeader = "second-level page";
        const uint32_t kind = u.u32le(page + layout::PAGE_KIND, pageHeader);
        const uint16_t entryOff = u.u16le(page + layout::PAGE_ENTRY_OFFSET, pageHeader);
        const uint16_t count = u.u16le(page + layout::PAGE_ENTRY_COUNT, pageHeader);
        if (kind == REGULAR_PAGE) {
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t e = page + entryOff + layout::REGULAR_ENTRY_SIZE * k;
                out.emplace_back(u.u32le(e, "page entry"),
                                 u.u32le(e + layout::REGULAR_ENCODING, "page entry"));
            }
        } else if (kind == COMPRESSED_PAGE) {
            const uint16_t encOff = u.u16le(page + layout::PAGE_ENCODINGS_OFFSET, pageHeader);
            const uint16_t encCount = u.u16le(page + layout::PAGE_ENCODINGS_COUNT, pageHeader);
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t e =
                    u.u32le(page + entryOff + layout::COMPRESSED_ENTRY_SIZE * k, "page entry");
                const uint32_t idx = e >> COMPRESSED_ENCODING_SHIFT;
                uint32_t encoding;
                if (idx < commonCount) {
                    encoding = u.u32le(commonOff + layout::ENCODING_SIZE * idx, "common encodings");
                } else if (idx - commonCount < encCount) {
                    encoding = u.u32le(page + encOff + layout::ENCODING_SIZE * (idx - commonCount),
                                       "page encodings");
                } else {
                    machocheck::fail("a compressed page names encoding " + std::to_string(idx) +
                                     " of " + std::to_string(commonCount + encCount));
                }
                out.emplace_back(first + (e & COMPRESSED_OFFSET_MASK), encoding);
            }
        } else {
            machocheck::fail("second-level page of unknown kind " + std::to_string(kind));
        }
        return out;
    }

    // Each index entry (but the last, which only ends the table) names a
    // page of its own: pages that overlap would have their entries read,
    // and their functions checked, once per index entry naming them, a
    // work that grows with the square of the section.
    void checkPagesApart(Bytes u, uint32_t indexOff, uint32_t indexCount) {
        std::vector<std::pair<uint64_t, uint64_t>> pages;   // [begin, end)
        for (uint32_t i = 0; i + 1 < indexCount; ++i) {
            const char* const pageHeader = "second-level page";
            const uint64_t page = u.u32le(
                indexOff + layout::INDEX_ENTRY_SIZE * i + layout::INDEX_PAGE, "__unwind_info index");
            const uint32_t kind = u.u32le(page + layout::PAGE_KIND, pageHeader);
            const uint64_t entryOff = u.u16le(page + layout::PAGE_ENTRY_OFFSET, pageHeader);
            const uint64_t count = u.u16le(page + layout::PAGE_ENTRY_COUNT, pageHeader);
            uint64_t end = entryOff + count * (kind == REGULAR_PAGE ? layout::REGULAR_ENTRY_SIZE
                                                                    : layout::COMPRESSED_ENTRY_SIZE);
            if (kind == COMPRESSED_PAGE) {
                end = std::max(end, u.u16le(page + layout::PAGE_ENCODINGS_OFFSET, pageHeader) +
                                        layout::ENCODING_SIZE *
                                            u.u16le(page + layout::PAGE_ENCODINGS_COUNT, pageHeader));
            }
            pages.emplace_back(page, page + std::max(end, layout::PAGE_HEADER_MIN));
        }
        std::sort(pages.begin(), pages.end());
        for (size_t i = 1; i < pages.size(); ++i) {
            if (pages[i].first < pages[i - 1].second) {
                machocheck::fail("the __unwind_info index names second-level pages that overlap, at "
                         "__unwind_info+" + hex(pages[i - 1].first) + " and +" +
                         hex(pages[i].first));
            }
        }
    }

    bool inText(uint64_t addr) const { return addr >= text->addr && addr - text->addr < text->size; }

    // The slot holds the routine's address once dyld has loaded the binary:
    // a chained rebase or bind of it, or the stored value.  A routine that
    // dyld binds is some library's, known by its name only.
    void checkPersonalitySlot(uint64_t slotAddr, const std::string& what, Summary& sum) {
        if (!slice.at(slotAddr, 8).data()) {
            machocheck::fail(what + " is a pointer at " + hex(slotAddr) +
                             ", which no section of the file holds");
        }
        const chained::Pointer p = fixups.at(slotAddr);
        std::optional<std::string> imported;
        if (p.kind == chained::Pointer::Bind) {
            imported = p.symbol;
        } else if (p.kind == chained::Pointer::Plain) {
            if (const auto bound = bindopcodes::boundAt(slice, slotAddr)) imported = bound->symbol;
        }
        if (imported) {
            if (imported->empty()) machocheck::fail(what + " is bound to an import without a name");
            sum.importedPersonalities.insert(*imported);
            return;
        }
        const uint64_t target = p.address;
        if (!inText(target)) {
            machocheck::fail(what + " points at " + hex(target) +
                             ", outside the binary's code");
        }
    }

    void checkLsda(uint64_t addr, uint32_t func) {
        if (!lsdaTable || addr < lsdaTable->addr || addr - lsdaTable->addr >= lsdaTable->size) {
            machocheck::fail("the LSDA of the function at " + hex(base + func) + " at " + hex(addr) +
                             " lies outside __gcc_except_tab");
        }
    }

    // Each CIE is read once, however many FDEs share it: its augmentation
    // string may be as long as the section.
    const Cie& cieAt(uint64_t at, uint64_t fdeAt) {
        auto known = cies.find(at);
        if (known == cies.end()) {
            known = cies.emplace(at, readCie(at, fdeAt)).first;
        }
        return known->second;
    }

    Cie readCie(uint64_t at, uint64_t fdeAt) {
        Cursor c{eh->bytes, eh->addr, at};
        uint64_t length = c.fixed(4);
        if (length == DWARF64_LENGTH) length = c.fixed(8);
        if (c.fixed(4) != 0) {
            machocheck::fail("the FDE at __eh_frame+" + hex(fdeAt) +
                             " points at no CIE (__eh_frame+" + hex(at) + ")");
        }
        const uint8_t version = c.u8();
        std::string aug;
        for (uint8_t ch; (ch = c.u8()) != 0;) aug += char(ch);
        c.uleb();
        c.sleb();
        if (version == 1) c.u8(); else c.uleb();
        Cie cie;
        if (aug.empty() || aug[0] != 'z') return cie;
        cie.augmented = true;
        c.uleb();
        for (size_t i = 1; i < aug.size(); ++i) {
            switch (aug[i]) {
            case 'P': {
                const uint8_t enc = c.u8();
                cie.hasPersonality = true;
                cie.personalityIndirect = enc & PE_INDIRECT;
                cie.personality = c.pointer(enc);
                break;
            }
            case 'L': cie.lsdaEnc = c.u8(); break;
            case 'R': cie.fdeEnc = c.u8(); break;
            case 'S': case 'B': break;
            default:
                machocheck::fail("the CIE at __eh_frame+" + hex(at) + " has augmentation " + aug);
            }
        }
        return cie;
    }

    void checkFde(uint32_t func, uint32_t offset, Summary& sum) {
        const uint64_t funcAddr = base + func;
        if (!eh || !eh->bytes.data()) {
            machocheck::fail("the function at " + hex(funcAddr) +
                             " defers to __eh_frame, which the binary lacks");
        }
        if (offset >= eh->size) {
            machocheck::fail("the function at " + hex(funcAddr) + " defers to __eh_frame+" +
                             hex(offset) + ", past its end (" + hex(eh->size) + ")");
        }
        Cursor c{eh->bytes, eh->addr, offset};
        uint64_t length = c.fixed(4);
        if (length == DWARF64_LENGTH) length = c.fixed(8);
        const uint64_t idAt = c.pos;
        const uint64_t id = c.fixed(4);
        if (length == 0 || id == 0) {
            machocheck::fail("the function at " + hex(funcAddr) + " defers to __eh_frame+" +
                             hex(offset) + ", which is no FDE");
        }
        if (id > idAt) {
            machocheck::fail("the FDE at __eh_frame+" + hex(offset) + " points before the section");
        }
        const Cie& cie = cieAt(idAt - id, offset);
        const uint64_t pcBegin = c.pointer(cie.fdeEnc);
        if (pcBegin != funcAddr) {
            machocheck::fail("the function at " + hex(funcAddr) + " defers to the FDE at __eh_frame+" +
                             hex(offset) + ", which describes the code at " + hex(pcBegin));
        }
        c.pointer(cie.fdeEnc & PE_FORMAT_MASK);
        if (cie.hasPersonality) {
            if (cie.personalityIndirect) {
                checkPersonalitySlot(cie.personality,
                                     "the personality of the CIE of the FDE at __eh_frame+" +
                                         hex(offset),
                                     sum);
            } else if (!inText(cie.personality)) {
                machocheck::fail("the personality of the FDE at __eh_frame+" + hex(offset) +
                                 " lies outside the binary's code");
            }
            ++sum.withPersonality;
        }
        if (cie.augmented) {
            c.uleb();
            if (cie.lsdaEnc != PE_OMIT) {
                const uint64_t lsda = c.pointer(cie.lsdaEnc);
                if (lsda != 0) {
                    checkLsda(lsda, func);
                    ++sum.withLsda;
                }
            }
        }
    }

    const macho::structure::Slice& slice;
    const chained::Fixups fixups;
    uint64_t base = 0;
    const macho::structure::Section* text = nullptr;
    const macho::structure::Section* eh = nullptr;
    const macho::structure::Section* lsdaTable = nullptr;
    uint32_t dwarfMode = 0;
    std::map<uint64_t, Cie> cies;   // by offset in __eh_frame
};

} // namespace

Outcome<Summary> verify(const macho::structure::Slice& slice) {
    try {
        return Checker(slice).run();
    } catch (const machocheck::Fault& fault) {
        return Outcome<Summary>::failure(fault.what());
    }
}

} // namespace unwind
