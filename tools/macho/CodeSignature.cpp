#include "CodeSignature.h"

#include "Sha256.h"

#include <algorithm>
#include <cstring>

namespace codesign {

using macho::Bytes;
using macho::MachOError;

namespace {

constexpr uint8_t CS_HASHTYPE_SHA256 = 2;

std::string num(uint64_t v) { return std::to_string(v); }

} // namespace

Summary verify(const macho::Slice& slice) {
    const macho::LoadCommand* lc = slice.command(macho::LC_CODE_SIGNATURE);
    if (!lc) {
        throw MachOError("no code signature (LC_CODE_SIGNATURE)");
    }
    const uint32_t dataoff = lc->bytes.u32le(8, "LC_CODE_SIGNATURE");
    const uint32_t datasize = lc->bytes.u32le(12, "LC_CODE_SIGNATURE");
    Bytes sig = slice.bytes.sub(dataoff, datasize, "code signature");
    if (sig.u32be(0, "code signature") != macho::CSMAGIC_EMBEDDED_SIGNATURE) {
        throw MachOError("the code signature is not an embedded signature (bad magic)");
    }
    const uint32_t count = sig.u32be(8, "code signature");
    Bytes cd;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = sig.u32be(12 + 8 * i, "signature index");
        const uint32_t offset = sig.u32be(16 + 8 * i, "signature index");
        if (type == macho::CSSLOT_CODEDIRECTORY) {
            const uint32_t length = sig.u32be(offset + 4, "code directory");
            cd = sig.sub(offset, length, "code directory");
        }
    }
    if (!cd.data()) {
        throw MachOError("the code signature has no code directory");
    }
    if (cd.u32be(0, "code directory") != macho::CSMAGIC_CODEDIRECTORY) {
        throw MachOError("the code directory has a bad magic");
    }
    Summary sum;
    sum.flags = cd.u32be(12, "code directory");
    const uint32_t hashOffset = cd.u32be(16, "code directory");
    const uint32_t identOffset = cd.u32be(20, "code directory");
    const uint32_t nCodeSlots = cd.u32be(28, "code directory");
    const uint32_t codeLimit = cd.u32be(32, "code directory");
    const uint8_t hashSize = cd.u8(36, "code directory");
    const uint8_t hashType = cd.u8(37, "code directory");
    const uint8_t pageShift = cd.u8(39, "code directory");
    sum.identifier = cd.text(identOffset, cd.size() - identOffset, "identifier");
    if (hashType != CS_HASHTYPE_SHA256 || hashSize != 32) {
        throw MachOError("the code directory's hashes are not SHA-256 (type " +
                         num(hashType) + ", size " + num(hashSize) + ")");
    }
    if (pageShift < 9 || pageShift > 16) {
        throw MachOError("the code directory's page size 2^" + num(pageShift) +
                         " is not one the kernel uses");
    }
    if (codeLimit != dataoff) {
        throw MachOError("the signature covers " + num(codeLimit) +
                         " bytes, but the signature itself begins at " + num(dataoff));
    }
    const uint64_t pageSize = uint64_t(1) << pageShift;
    const uint64_t pages = (codeLimit + pageSize - 1) / pageSize;
    if (nCodeSlots != pages) {
        throw MachOError("the code directory has " + num(nCodeSlots) + " page hashes for " +
                         num(pages) + " pages");
    }
    for (uint32_t i = 0; i < nCodeSlots; ++i) {
        const uint64_t begin = i * pageSize;
        const uint64_t size = std::min<uint64_t>(pageSize, codeLimit - begin);
        const sha256::Digest d = sha256::of(slice.bytes.data() + begin, size_t(size));
        Bytes want = cd.sub(hashOffset + uint64_t(i) * hashSize, hashSize, "page hash");
        if (std::memcmp(d.data(), want.data(), d.size()) != 0) {
            throw MachOError("page " + num(i) + " (bytes " + num(begin) + " to " +
                             num(begin + size) + ") does not match its hash");
        }
    }
    sum.pages = nCodeSlots;
    sum.pageSize = uint32_t(pageSize);
    return sum;
}

} // namespace codesign
