#include "CodeSignature.h"

#include "codesign/Digest.h"

#include <algorithm>
#include <cstring>

#include "VtError.h"

namespace codesign {

using macho::structure::Bytes;
namespace signature = macho::signature;
namespace codeDirectory = macho::codeDirectory;

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

} // namespace

Summary verify(const macho::structure::Slice& slice) {
    const macho::structure::LoadCommand* lc = slice.command(macho::loadCommand::codeSignature);
    if (!lc) {
        VT_THROW("no code signature (LC_CODE_SIGNATURE)");
    }
    const Bytes command = lc->bytes;
    const uint32_t dataoff = command.u32le(macho::linkeditData::dataOffsetOffset, "LC_CODE_SIGNATURE");
    const uint32_t datasize = command.u32le(macho::linkeditData::dataSizeOffset, "LC_CODE_SIGNATURE");
    Bytes sig = slice.bytes.sub(dataoff, datasize, "code signature");
    if (sig.u32be(0, "code signature") != signature::superBlobMagic) {
        VT_THROW("the code signature is not an embedded signature (bad magic)");
    }
    const uint32_t count = sig.u32be(signature::countOffset, "code signature");
    // A slice whose minimum macOS predates SHA-256 signatures carries a
    // SHA-1 code directory in its first slot and a SHA-256 one among the
    // alternates; the kernel takes the strongest, and so does this check.
    Bytes cd;
    Bytes alternateSha256;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry =
            signature::superBlobHeaderSize + signature::indexEntrySize * uint64_t(i);
        const uint32_t type = sig.u32be(entry, "signature index");
        const uint32_t offset = sig.u32be(entry + signature::indexOffsetOffset, "signature index");
        const bool alternate = type >= signature::slotAlternateFirst &&
                               type - signature::slotAlternateFirst < signature::alternateCount;
        if (type == signature::slotCodeDirectory || alternate) {
            const uint32_t length =
                sig.u32be(uint64_t(offset) + signature::lengthOffset, "code directory");
            const Bytes found = sig.sub(offset, length, "code directory");
            if (!alternate) {
                cd = found;
            } else if (found.u8(codeDirectory::hashTypeOffset, "code directory") ==
                       codeDirectory::hashSha256) {
                alternateSha256 = found;
            }
        }
    }
    if (cd.data() && alternateSha256.data() &&
        cd.u8(codeDirectory::hashTypeOffset, "code directory") != codeDirectory::hashSha256) {
        cd = alternateSha256;
    }
    if (!cd.data()) {
        VT_THROW("the code signature has no code directory");
    }
    if (cd.u32be(0, "code directory") != signature::codeDirectoryMagic) {
        VT_THROW("the code directory has a bad magic");
    }
    Summary sum;
    sum.flags = cd.u32be(codeDirectory::flagsOffset, "code directory");
    const uint32_t hashOffset = cd.u32be(codeDirectory::hashesOffset, "code directory");
    const uint32_t identOffset = cd.u32be(codeDirectory::identifierOffset, "code directory");
    const uint32_t nCodeSlots = cd.u32be(codeDirectory::codeSlotCountOffset, "code directory");
    const uint32_t codeLimit = cd.u32be(codeDirectory::codeLimitOffset, "code directory");
    const uint8_t hashSize = cd.u8(codeDirectory::hashSizeOffset, "code directory");
    const uint8_t hashType = cd.u8(codeDirectory::hashTypeOffset, "code directory");
    const uint8_t pageShift = cd.u8(codeDirectory::pageShiftOffset, "code directory");
    // Up to the end of the code directory; an offset past it fails the read.
    const uint64_t identRoom = identOffset <= cd.size() ? cd.size() - identOffset : 0;
    sum.identifier = cd.text(identOffset, size_t(identRoom), "identifier");
    if (hashType != codeDirectory::hashSha256 || hashSize != codeDirectory::sha256Size) {
        VT_THROW("the code directory's hashes are not SHA-256 (type " + num(hashType) +
                 ", size " + num(hashSize) + ")");
    }
    if (pageShift < codeDirectory::minPageShift || pageShift > codeDirectory::maxPageShift) {
        VT_THROW("the code directory's page size 2^" + num(pageShift) +
                 " is not one the kernel uses");
    }
    if (codeLimit != dataoff) {
        VT_THROW("the signature covers " + num(codeLimit) +
                 " bytes, but the signature itself begins at " + num(dataoff));
    }
    const uint64_t pageSize = uint64_t(1) << pageShift;
    const uint64_t pages = (codeLimit + pageSize - 1) / pageSize;
    if (nCodeSlots != pages) {
        VT_THROW("the code directory has " + num(nCodeSlots) + " page hashes for " + num(pages) +
                 " pages");
    }
    for (uint32_t i = 0; i < nCodeSlots; ++i) {
        const uint64_t begin = i * pageSize;
        const uint64_t size = std::min<uint64_t>(pageSize, codeLimit - begin);
        const std::string d = signing::digest::of(
            codeDirectory::hashSha256,
            std::string_view(reinterpret_cast<const char*>(slice.bytes.data() + begin), size_t(size)));
        Bytes want = cd.sub(uint64_t(hashOffset) + uint64_t(i) * hashSize, hashSize, "page hash");
        if (std::memcmp(d.data(), want.data(), d.size()) != 0) {
            VT_THROW("page " + num(i) + " (bytes " + num(begin) + " to " + num(begin + size) +
                     ") does not match its hash");
        }
    }
    sum.pages = nCodeSlots;
    sum.pageSize = uint32_t(pageSize);
    return sum;
}

} // namespace codesign
