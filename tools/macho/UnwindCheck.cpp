#include "UnwindCheck.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace unwind {

using macho::Bytes;
using macho::MachOError;

namespace {

constexpr uint32_t MODE_MASK = 0x0f000000;
constexpr uint32_t MODE_DWARF_ARM64 = 0x03000000;
constexpr uint32_t MODE_DWARF_X86_64 = 0x04000000;
constexpr uint32_t HAS_LSDA = 0x40000000;
constexpr uint32_t DWARF_OFFSET_MASK = 0x00ffffff;
constexpr uint32_t REGULAR_PAGE = 2;
constexpr uint32_t COMPRESSED_PAGE = 3;

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A cursor over one section, reading DWARF's encoded values; `addr` is the
// section's address, the base of pc-relative pointers.
struct Cursor {
    Bytes b;
    uint64_t addr;
    uint64_t pos;

    uint8_t u8() { return b.u8(pos++, "__eh_frame"); }
    uint64_t uleb() {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = u8();
            if (shift < 64) v |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return v;
        }
    }
    int64_t sleb() {
        int64_t v = 0;
        int shift = 0;
        uint8_t byte;
        do {
            byte = u8();
            if (shift < 64) v |= int64_t(uint64_t(byte & 0x7f) << shift);
            shift += 7;
        } while (byte & 0x80);
        if (shift < 64 && (byte & 0x40)) v |= -(int64_t(1) << shift);
        return v;
    }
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
        switch (enc & 0x0f) {
        case 0x00: v = fixed(8); break;
        case 0x01: v = uleb(); break;
        case 0x02: v = fixed(2); break;
        case 0x03: v = fixed(4); break;
        case 0x04: v = fixed(8); break;
        case 0x09: v = uint64_t(sleb()); break;
        case 0x0a: v = uint64_t(int64_t(int16_t(fixed(2)))); break;
        case 0x0b: v = uint64_t(int64_t(int32_t(fixed(4)))); break;
        case 0x0c: v = fixed(8); break;
        default: throw MachOError("__eh_frame uses pointer encoding " + hex(enc));
        }
        switch (enc & 0x70) {
        case 0x00: return v;
        case 0x10: return fieldAddr + v;
        default: throw MachOError("__eh_frame uses pointer encoding " + hex(enc));
        }
    }
};

struct Cie {
    uint8_t fdeEnc = 0;
    uint8_t lsdaEnc = 0xff;
    bool augmented = false;
    bool hasPersonality = false;
    uint64_t personality = 0;   // the slot's address when indirect
    bool personalityIndirect = false;
};

class Checker {
public:
    explicit Checker(const macho::Slice& s) : slice(s) {
        const macho::Segment* textSeg = s.segment("__TEXT");
        if (!textSeg) throw MachOError("no __TEXT segment");
        base = textSeg->vmaddr;
        text = s.section("__TEXT", "__text");
        if (!text) throw MachOError("no __TEXT,__text section");
        eh = s.section("__TEXT", "__eh_frame");
        lsdaTable = s.section("__TEXT", "__gcc_except_tab");
        dwarfMode = s.cputype == macho::CPU_TYPE_ARM64 ? MODE_DWARF_ARM64 : MODE_DWARF_X86_64;
    }

    Summary run() {
        const macho::Section* ui = slice.section("__TEXT", "__unwind_info");
        if (!ui || !ui->bytes.data()) throw MachOError("no __TEXT,__unwind_info section");
        const Bytes u = ui->bytes;
        if (u.u32le(0, "__unwind_info header") != 1) {
            throw MachOError("__unwind_info is not of version 1");
        }
        const uint32_t commonOff = u.u32le(4, "__unwind_info header");
        const uint32_t commonCount = u.u32le(8, "__unwind_info header");
        const uint32_t persOff = u.u32le(12, "__unwind_info header");
        const uint32_t persCount = u.u32le(16, "__unwind_info header");
        const uint32_t indexOff = u.u32le(20, "__unwind_info header");
        const uint32_t indexCount = u.u32le(24, "__unwind_info header");
        if (indexCount < 1) throw MachOError("__unwind_info has no index");

        for (uint32_t i = 0; i < persCount; ++i) {
            checkPersonalitySlot(base + u.u32le(persOff + 4 * i, "personality array"),
                                 "personality " + std::to_string(i + 1));
        }
        const uint32_t lsdaBegin = u.u32le(indexOff + 8, "__unwind_info index");
        const uint32_t lsdaEnd =
            u.u32le(indexOff + 12 * (indexCount - 1) + 8, "__unwind_info index");
        std::map<uint32_t, uint32_t> lsdaOf;
        for (uint32_t at = lsdaBegin; at + 8 <= lsdaEnd; at += 8) {
            lsdaOf[u.u32le(at, "LSDA index")] = u.u32le(at + 4, "LSDA index");
        }

        Summary sum;
        for (uint32_t i = 0; i + 1 < indexCount; ++i) {
            const uint64_t entry = indexOff + 12 * uint64_t(i);
            const uint32_t first = u.u32le(entry, "__unwind_info index");
            const uint32_t page = u.u32le(entry + 4, "__unwind_info index");
            for (const auto& [func, encoding] : pageEntries(u, page, first, commonOff, commonCount)) {
                ++sum.functions;
                const uint32_t pers = encoding >> 28 & 3;
                if (pers > persCount) {
                    throw MachOError("function at " + hex(base + func) + " names personality " +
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
                        throw MachOError("function at " + hex(base + func) +
                                         " has an LSDA that the LSDA index lacks");
                    }
                    checkLsda(base + it->second, func);
                    ++sum.withLsda;
                }
            }
        }
        if (sum.withPersonality == 0 || sum.withLsda == 0) {
            throw MachOError("no function has a personality routine and a language-specific "
                             "data area: no exception can be caught");
        }
        return sum;
    }

private:
    // (function offset, encoding) of every entry of one second-level page.
    std::vector<std::pair<uint32_t, uint32_t>> pageEntries(Bytes u, uint32_t page, uint32_t first,
                                                           uint32_t commonOff, uint32_t commonCount) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const uint32_t kind = u.u32le(page, "second-level page");
        const uint16_t entryOff = u.u16le(page + 4, "second-level page");
        const uint16_t count = u.u16le(page + 6, "second-level page");
        if (kind == REGULAR_PAGE) {
            for (uint32_t k = 0; k < count; ++k) {
                const uint64_t e = page + entryOff + 8 * uint64_t(k);
                out.emplace_back(u.u32le(e, "page entry"), u.u32le(e + 4, "page entry"));
            }
        } else if (kind == COMPRESSED_PAGE) {
            const uint16_t encOff = u.u16le(page + 8, "second-level page");
            const uint16_t encCount = u.u16le(page + 10, "second-level page");
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t e = u.u32le(page + entryOff + 4 * uint64_t(k), "page entry");
                const uint32_t idx = e >> 24;
                uint32_t encoding;
                if (idx < commonCount) {
                    encoding = u.u32le(commonOff + 4 * idx, "common encodings");
                } else if (idx - commonCount < encCount) {
                    encoding = u.u32le(page + encOff + 4 * (idx - commonCount), "page encodings");
                } else {
                    throw MachOError("a compressed page names encoding " + std::to_string(idx) +
                                     " of " + std::to_string(commonCount + encCount));
                }
                out.emplace_back(first + (e & 0x00ffffff), encoding);
            }
        } else {
            throw MachOError("second-level page of unknown kind " + std::to_string(kind));
        }
        return out;
    }

    bool inText(uint64_t addr) const { return addr >= text->addr && addr - text->addr < text->size; }

    void checkPersonalitySlot(uint64_t slotAddr, const std::string& what) {
        Bytes slot = slice.at(slotAddr, 8);
        if (!slot.data()) {
            throw MachOError(what + " is a pointer at " + hex(slotAddr) +
                             ", which no section of the file holds");
        }
        const uint64_t target = slot.u64le(0, "personality pointer");
        if (!inText(target)) {
            throw MachOError(what + " points at " + hex(target) +
                             ", outside the binary's code");
        }
    }

    void checkLsda(uint64_t addr, uint32_t func) {
        if (!lsdaTable || addr < lsdaTable->addr || addr - lsdaTable->addr >= lsdaTable->size) {
            throw MachOError("the LSDA of the function at " + hex(base + func) + " at " + hex(addr) +
                             " lies outside __gcc_except_tab");
        }
    }

    Cie readCie(uint64_t at, uint64_t fdeAt) {
        Cursor c{eh->bytes, eh->addr, at};
        uint64_t length = c.fixed(4);
        if (length == 0xffffffff) length = c.fixed(8);
        if (c.fixed(4) != 0) {
            throw MachOError("the FDE at __eh_frame+" + hex(fdeAt) +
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
                cie.personalityIndirect = enc & 0x80;
                cie.personality = c.pointer(enc);
                break;
            }
            case 'L': cie.lsdaEnc = c.u8(); break;
            case 'R': cie.fdeEnc = c.u8(); break;
            case 'S': case 'B': break;
            default:
                throw MachOError("the CIE at __eh_frame+" + hex(at) + " has augmentation " + aug);
            }
        }
        return cie;
    }

    void checkFde(uint32_t func, uint32_t offset, Summary& sum) {
        const uint64_t funcAddr = base + func;
        if (!eh || !eh->bytes.data()) {
            throw MachOError("the function at " + hex(funcAddr) +
                             " defers to __eh_frame, which the binary lacks");
        }
        if (offset >= eh->size) {
            throw MachOError("the function at " + hex(funcAddr) + " defers to __eh_frame+" +
                             hex(offset) + ", past its end (" + hex(eh->size) + ")");
        }
        Cursor c{eh->bytes, eh->addr, offset};
        uint64_t length = c.fixed(4);
        if (length == 0xffffffff) length = c.fixed(8);
        const uint64_t idAt = c.pos;
        const uint64_t id = c.fixed(4);
        if (length == 0 || id == 0) {
            throw MachOError("the function at " + hex(funcAddr) + " defers to __eh_frame+" +
                             hex(offset) + ", which is no FDE");
        }
        if (id > idAt) {
            throw MachOError("the FDE at __eh_frame+" + hex(offset) + " points before the section");
        }
        const Cie cie = readCie(idAt - id, offset);
        const uint64_t pcBegin = c.pointer(cie.fdeEnc);
        if (pcBegin != funcAddr) {
            throw MachOError("the function at " + hex(funcAddr) + " defers to the FDE at __eh_frame+" +
                             hex(offset) + ", which describes the code at " + hex(pcBegin));
        }
        c.pointer(cie.fdeEnc & 0x0f);
        if (cie.hasPersonality) {
            if (cie.personalityIndirect) {
                checkPersonalitySlot(cie.personality, "the personality of the CIE of the FDE at "
                                                      "__eh_frame+" + hex(offset));
            } else if (!inText(cie.personality)) {
                throw MachOError("the personality of the FDE at __eh_frame+" + hex(offset) +
                                 " lies outside the binary's code");
            }
            ++sum.withPersonality;
        }
        if (cie.augmented) {
            c.uleb();
            if (cie.lsdaEnc != 0xff) {
                const uint64_t lsda = c.pointer(cie.lsdaEnc);
                if (lsda != 0) {
                    checkLsda(lsda, func);
                    ++sum.withLsda;
                }
            }
        }
    }

    const macho::Slice& slice;
    uint64_t base = 0;
    const macho::Section* text = nullptr;
    const macho::Section* eh = nullptr;
    const macho::Section* lsdaTable = nullptr;
    uint32_t dwarfMode = 0;
};

} // namespace

Summary verify(const macho::Slice& slice) {
    return Checker(slice).run();
}

} // namespace unwind
