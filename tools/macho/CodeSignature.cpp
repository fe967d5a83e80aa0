#include "CodeSignature.h"

#include "codesign/Digest.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace codesign {

using macho::structure::Bytes;
namespace signature = macho::signature;
namespace codeDirectory = macho::codeDirectory;

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// Big-endian and little-endian reads that keep the first one that does not
// fit: its text is the fault, and the values read after it are 0.
class Reads {
public:
    uint32_t be32(Bytes b, uint64_t at, const char* what) {
        return fits(b, at, 4, what) ? b.u32be(at) : 0;
    }
    uint32_t le32(Bytes b, uint64_t at, const char* what) {
        return fits(b, at, 4, what) ? b.u32le(at) : 0;
    }
    uint8_t u8(Bytes b, uint64_t at, const char* what) {
        return fits(b, at, 1, what) ? b.u8(at) : 0;
    }
    Bytes sub(Bytes b, uint64_t at, uint64_t size, const char* what) {
        return fits(b, at, size, what) ? b.sub(at, size) : Bytes();
    }
    const std::optional<std::string>& fault() const { return first; }

private:
    bool fits(Bytes b, uint64_t at, uint64_t size, const char* what) {
        if (first) return false;
        if (b.has(at, size)) return true;
        first = b.overrun(at, size, what);
        return false;
    }

    std::optional<std::string> first;
};

} // namespace

Outcome<Summary> verify(const macho::structure::Slice& slice) {
    using O = Outcome<Summary>;
    const macho::structure::LoadCommand* lc = slice.command(macho::loadCommand::codeSignature);
    if (!lc) {
        return O::failure("no code signature (LC_CODE_SIGNATURE)");
    }
    Reads r;
    const uint32_t dataoff = r.le32(lc->bytes, macho::linkeditData::dataOffsetOffset, "LC_CODE_SIGNATURE");
    const uint32_t datasize = r.le32(lc->bytes, macho::linkeditData::dataSizeOffset, "LC_CODE_SIGNATURE");
    const Bytes sig = r.sub(slice.bytes, dataoff, datasize, "code signature");
    const uint32_t magic = r.be32(sig, 0, "code signature");
    if (r.fault()) return O::failure(*r.fault());
    if (magic != signature::superBlobMagic) {
        return O::failure("the code signature is not an embedded signature (bad magic)");
    }
    const uint32_t count = r.be32(sig, signature::countOffset, "code signature");
    // A slice whose minimum macOS predates SHA-256 signatures carries a
    // SHA-1 code directory in its first slot and a SHA-256 one among the
    // alternates; the kernel takes the strongest, and so does this check.
    Bytes cd;
    Bytes alternateSha256;
    for (uint32_t i = 0; i < count && !r.fault(); ++i) {
        const uint64_t entry =
            signature::superBlobHeaderSize + signature::indexEntrySize * uint64_t(i);
        const uint32_t type = r.be32(sig, entry, "signature index");
        const uint32_t offset = r.be32(sig, entry + signature::indexOffsetOffset, "signature index");
        const bool alternate = type >= signature::slotAlternateFirst &&
                               type - signature::slotAlternateFirst < signature::alternateCount;
        if (r.fault() || (type != signature::slotCodeDirectory && !alternate)) {
            continue;
        }
        const uint32_t length = r.be32(sig, uint64_t(offset) + signature::lengthOffset, "code directory");
        const Bytes found = r.sub(sig, offset, length, "code directory");
        if (!alternate) {
            cd = found;
        } else if (r.u8(found, codeDirectory::hashTypeOffset, "code directory") ==
                   codeDirectory::hashSha256) {
            alternateSha256 = found;
        }
    }
    if (r.fault()) return O::failure(*r.fault());
    if (cd.data() && alternateSha256.data() &&
        r.u8(cd, codeDirectory::hashTypeOffset, "code directory") != codeDirectory::hashSha256) {
        cd = alternateSha256;
    }
    if (r.fault()) return O::failure(*r.fault());
    if (!cd.data()) {
        return O::failure("the code signature has no code directory");
    }
    if (r.be32(cd, 0, "code directory") != signature::codeDirectoryMagic && !r.fault()) {
        return O::failure("the code directory has a bad magic");
    }
    Summary sum;
    sum.flags = r.be32(cd, codeDirectory::flagsOffset, "code directory");
    const uint32_t hashOffset = r.be32(cd, codeDirectory::hashesOffset, "code directory");
    const uint32_t identOffset = r.be32(cd, codeDirectory::identifierOffset, "code directory");
    const uint32_t nCodeSlots = r.be32(cd, codeDirectory::codeSlotCountOffset, "code directory");
    const uint32_t codeLimit = r.be32(cd, codeDirectory::codeLimitOffset, "code directory");
    const uint8_t hashSize = r.u8(cd, codeDirectory::hashSizeOffset, "code directory");
    const uint8_t hashType = r.u8(cd, codeDirectory::hashTypeOffset, "code directory");
    const uint8_t pageShift = r.u8(cd, codeDirectory::pageShiftOffset, "code directory");
    if (r.fault()) return O::failure(*r.fault());
    // Up to its NUL or the end of the code directory.
    if (identOffset > cd.size()) {
        return O::failure(cd.overrun(identOffset, 0, "identifier"));
    }
    const std::string_view rest = cd.view().substr(identOffset);
    sum.identifier = std::string(rest.substr(0, rest.find('\0')));
    if (hashType != codeDirectory::hashSha256 || hashSize != codeDirectory::sha256Size) {
        return O::failure("the code directory's hashes are not SHA-256 (type " + num(hashType) +
                          ", size " + num(hashSize) + ")");
    }
    if (pageShift < codeDirectory::minPageShift || pageShift > codeDirectory::maxPageShift) {
        return O::failure("the code directory's page size 2^" + num(pageShift) +
                          " is not one the kernel uses");
    }
    if (codeLimit != dataoff) {
        return O::failure("the signature covers " + num(codeLimit) +
                          " bytes, but the signature itself begins at " + num(dataoff));
    }
    const uint64_t pageSize = uint64_t(1) << pageShift;
    const uint64_t pages = (codeLimit + pageSize - 1) / pageSize;
    if (nCodeSlots != pages) {
        return O::failure("the code directory has " + num(nCodeSlots) + " page hashes for " +
                          num(pages) + " pages");
    }
    for (uint32_t i = 0; i < nCodeSlots; ++i) {
        const uint64_t begin = i * pageSize;
        const uint64_t size = std::min<uint64_t>(pageSize, codeLimit - begin);
        const std::string d = signing::digest::of(
            codeDirectory::hashSha256,
            std::string_view(reinterpret_cast<const char*>(slice.bytes.data() + begin), size_t(size)));
        const Bytes want = r.sub(cd, uint64_t(hashOffset) + uint64_t(i) * hashSize, hashSize, "page hash");
        if (r.fault()) return O::failure(*r.fault());
        if (std::memcmp(d.data(), want.data(), d.size()) != 0) {
            return O::failure("page " + num(i) + " (bytes " + num(begin) + " to " +
                              num(begin + size) + ") does not match its hash");
        }
    }
    sum.pages = nCodeSlots;
    sum.pageSize = uint32_t(pageSize);
    return sum;
}

} // namespace codesign
