#include "codesign/Blobs.h"

#include <algorithm>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "codesign/Digest.h"

namespace signing {

namespace {

namespace sig = macho::signature;
namespace cd = macho::codeDirectory;

using byteorder::be32;
using byteorder::be64;

std::string hexNumber(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 0xf]);
        v >>= 4;
    } while (v);
    return "0x" + out;
}

bool fits(std::string_view b, std::uint64_t at, std::uint64_t size) {
    return at <= b.size() && size <= b.size() - at;
}

// The NUL-terminated text at `at`, or unset when it runs to the end.
std::optional<std::string> text(std::string_view b, std::uint64_t at) {
    if (at >= b.size()) {
        return std::nullopt;
    }
    const std::size_t end = b.find('\0', at);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(b.substr(at, end - at));
}

std::string blobName(const std::vector<Blob>& blobs, std::size_t i) {
    return "blob " + std::to_string(i) + " (slot " + hexNumber(blobs[i].slot) + ")";
}

// What two blobs of the index that share bytes are, or "".
std::string sharedBytes(const std::vector<Blob>& blobs, std::string_view s) {
    std::vector<std::size_t> order(blobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto at = [&](std::size_t i) { return std::size_t(blobs[i].bytes.data() - s.data()); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return at(a) < at(b) || (at(a) == at(b) && a < b);
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::size_t before = order[k - 1], i = order[k];
        if (at(i) == at(before)) {
            return blobName(blobs, i) + " repeats " + blobName(blobs, before);
        }
        if (at(i) - at(before) < blobs[before].bytes.size()) {
            return blobName(blobs, i) + " overlaps " + blobName(blobs, before);
        }
    }
    return "";
}

} // namespace

const Blob* SuperBlob::find(std::uint32_t slot) const {
    for (const Blob& blob : blobs) {
        if (blob.slot == slot) {
            return &blob;
        }
    }
    return nullptr;
}

Outcome<SuperBlob> readSuperBlob(std::string_view s) {
    using Out = Outcome<SuperBlob>;
    if (!fits(s, 0, sig::superBlobHeaderSize)) {
        return Out::failure("the signature is shorter than its header (" +
                            std::to_string(s.size()) + " bytes)");
    }
    if (be32(s, 0) != sig::superBlobMagic) {
        return Out::failure("the signature does not begin with the superblob's magic");
    }
    const std::uint64_t length = be32(s, sig::lengthOffset);
    if (length > s.size() || length < sig::superBlobHeaderSize) {
        return Out::failure("the superblob claims " + std::to_string(length) + " bytes, the space " +
                            "for it holds " + std::to_string(s.size()));
    }
    s = s.substr(0, length);
    const std::uint32_t count = be32(s, sig::countOffset);
    if (count > sig::maxBlobs ||
        !fits(s, sig::superBlobHeaderSize, std::uint64_t(count) * sig::indexEntrySize)) {
        return Out::failure("the superblob's index of " + std::to_string(count) +
                            " blobs does not fit its " + std::to_string(length) + " bytes");
    }
    SuperBlob out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = sig::superBlobHeaderSize + std::uint64_t(i) * sig::indexEntrySize;
        Blob blob;
        blob.slot = be32(s, entry);
        const std::uint64_t at = be32(s, entry + sig::indexOffsetOffset);
        const std::string where = "blob " + std::to_string(i) + " (slot " + hexNumber(blob.slot) + ")";
        if (!fits(s, at, sig::blobHeaderSize)) {
            return Out::failure(where + " lies outside the signature (at " + std::to_string(at) +
                                " of " + std::to_string(length) + " bytes)");
        }
        const std::uint64_t size = be32(s, at + sig::lengthOffset);
        if (size < sig::blobHeaderSize || !fits(s, at, size)) {
            return Out::failure(where + " runs past the end of the signature (" +
                                std::to_string(at) + "+" + std::to_string(size) + " of " +
                                std::to_string(length) + " bytes)");
        }
        blob.magic = be32(s, at);
        blob.bytes = s.substr(at, size);
        out.blobs.push_back(blob);
    }
    const std::string shared = sharedBytes(out.blobs, s);
    if (!shared.empty()) {
        return Out::failure(shared);
    }
    return out;
}

std::string_view CodeDirectory::specialSlot(std::uint32_t n) const {
    if (n == 0 || n > specialSlotCount) {
        return {};
    }
    return bytes.substr(hashesOffset - std::uint64_t(n) * hashSize, hashSize);
}

std::string_view CodeDirectory::codeSlot(std::uint32_t i) const {
    return bytes.substr(hashesOffset + std::uint64_t(i) * hashSize, hashSize);
}

std::uint64_t CodeDirectory::pageSize() const {
    return pageShift ? std::uint64_t(1) << pageShift : codeLimit;
}

std::string CodeDirectory::cdhash() const {
    std::string hash = digest::of(hashType, bytes);
    hash.resize(cd::cdhashSize);
    return hash;
}

Outcome<CodeDirectory> readCodeDirectory(std::string_view b) {
    using Out = Outcome<CodeDirectory>;
    if (!fits(b, 0, cd::minSize) || be32(b, 0) != sig::codeDirectoryMagic) {
        return Out::failure("a code directory is not one (wrong magic or shorter than its header)");
    }
    CodeDirectory d;
    d.bytes = b;
    d.version = be32(b, cd::versionOffset);
    d.flags = be32(b, cd::flagsOffset);
    d.hashesOffset = be32(b, cd::hashesOffset);
    const std::uint32_t identAt = be32(b, cd::identifierOffset);
    d.specialSlotCount = be32(b, cd::specialSlotCountOffset);
    d.codeSlotCount = be32(b, cd::codeSlotCountOffset);
    d.codeLimit = be32(b, cd::codeLimitOffset);
    d.hashSize = static_cast<std::uint8_t>(b[cd::hashSizeOffset]);
    d.hashType = static_cast<std::uint8_t>(b[cd::hashTypeOffset]);
    d.platform = static_cast<std::uint8_t>(b[cd::platformOffset]);
    d.pageShift = static_cast<std::uint8_t>(b[cd::pageShiftOffset]);
    const std::size_t wanted = digest::size(d.hashType);
    if (wanted == 0) {
        return Out::failure("a code directory has an unknown hash type (" + std::to_string(d.hashType) + ")");
    }
    if (d.hashSize != wanted) {
        return Out::failure("the " + digest::name(d.hashType) + " code directory's hashes are " +
                            std::to_string(d.hashSize) + " bytes long, not " + std::to_string(wanted));
    }
    if (d.pageShift != 0 && (d.pageShift < cd::minPageShift || d.pageShift > cd::maxPageShift)) {
        return Out::failure("the " + digest::name(d.hashType) + " code directory's page size is 2^" +
                            std::to_string(d.pageShift) + ", which macOS does not take");
    }
    const std::uint64_t special = std::uint64_t(d.specialSlotCount) * d.hashSize;
    const std::uint64_t code = std::uint64_t(d.codeSlotCount) * d.hashSize;
    if (d.hashesOffset < cd::minSize || special > d.hashesOffset - cd::minSize ||
        !fits(b, d.hashesOffset, code)) {
        return Out::failure("the " + digest::name(d.hashType) + " code directory's " +
                            std::to_string(d.specialSlotCount) + " special and " +
                            std::to_string(d.codeSlotCount) + " page hashes do not fit its " +
                            std::to_string(b.size()) + " bytes");
    }
    const auto identifier = text(b, identAt);
    if (!identifier) {
        return Out::failure("the code directory's identifier lies outside it");
    }
    d.identifier = *identifier;
    if (d.version >= cd::versionTeam && fits(b, cd::teamOffsetOffset, 4)) {
        const std::uint32_t teamAt = be32(b, cd::teamOffsetOffset);
        if (teamAt != 0) {
            const auto team = text(b, teamAt);
            if (!team) {
                return Out::failure("the code directory's Team ID lies outside it");
            }
            d.teamId = *team;
        }
    }
    if (d.version >= cd::versionCodeLimit64 && fits(b, cd::codeLimit64Offset, 8)) {
        const std::uint64_t limit64 = be64(b, cd::codeLimit64Offset);
        if (limit64 != 0) {
            d.codeLimit = limit64;
        }
    }
    if (d.version >= cd::versionExecSegment && fits(b, cd::execSegFlagsOffset, 8)) {
        d.execSegBase = be64(b, cd::execSegBaseOffset);
        d.execSegLimit = be64(b, cd::execSegLimitOffset);
        d.execSegFlags = be64(b, cd::execSegFlagsOffset);
    }
    if (d.version >= cd::versionRuntime && fits(b, cd::runtimeOffset, 4)) {
        d.runtimeVersion = be32(b, cd::runtimeOffset);
    }
    return d;
}

std::uint32_t NewCodeDirectory::headerSize() const {
    // Each version's header ends with the field it adds.
    if (version >= cd::versionRuntime) return cd::headerSizeRuntime;
    if (version >= cd::versionExecSegment) return cd::headerSizeExecSegment;
    if (version >= cd::versionCodeLimit64) return std::uint32_t(cd::codeLimit64Offset + 8);
    if (version >= cd::versionTeam) return std::uint32_t(cd::teamOffsetOffset + 4);
    return std::uint32_t(cd::teamOffsetOffset);
}

std::string NewCodeDirectory::write(std::string_view code) const {
    using byteorder::putBe32;
    using byteorder::putBe64;
    const std::uint32_t header = headerSize();
    const std::size_t hashSize = digest::size(hashType);
    const std::uint64_t page = std::uint64_t(1) << pageShift;
    const std::uint32_t pages = std::uint32_t((code.size() + page - 1) / page);
    std::uint32_t specialCount = 0;
    for (const auto& special : specialSlots) specialCount = std::max(specialCount, special.first);
    // A Team ID only where the version has a field to find it by.
    const std::optional<std::string> team = version >= cd::versionTeam ? teamId : std::nullopt;
    const std::uint32_t identOffset = header;
    const std::uint32_t teamOffset =
        team ? identOffset + std::uint32_t(identifier.size() + 1) : 0;
    const std::uint32_t hashesOffset =
        identOffset + std::uint32_t(identifier.size() + 1) +
        (team ? std::uint32_t(team->size() + 1) : 0) + specialCount * std::uint32_t(hashSize);
    std::string out(hashesOffset + pages * hashSize, '\0');
    putBe32(out, 0, sig::codeDirectoryMagic);
    putBe32(out, sig::lengthOffset, std::uint32_t(out.size()));
    putBe32(out, cd::versionOffset, version);
    putBe32(out, cd::flagsOffset, flags);
    putBe32(out, cd::hashesOffset, hashesOffset);
    putBe32(out, cd::identifierOffset, identOffset);
    putBe32(out, cd::specialSlotCountOffset, specialCount);
    putBe32(out, cd::codeSlotCountOffset, pages);
    putBe32(out, cd::codeLimitOffset, std::uint32_t(code.size()));
    out[cd::hashSizeOffset] = char(hashSize);
    out[cd::hashTypeOffset] = char(hashType);
    out[cd::pageShiftOffset] = char(pageShift);
    if (version >= cd::versionTeam) {
        putBe32(out, cd::teamOffsetOffset, teamOffset);
    }
    if (version >= cd::versionExecSegment) {
        putBe64(out, cd::execSegBaseOffset, execSegBase);
        putBe64(out, cd::execSegLimitOffset, execSegLimit);
        putBe64(out, cd::execSegFlagsOffset, execSegFlags);
    }
    if (version >= cd::versionRuntime) {
        putBe32(out, cd::runtimeOffset, runtimeVersion);
    }
    out.replace(identOffset, identifier.size(), identifier);
    if (team) {
        out.replace(teamOffset, team->size(), *team);
    }
    for (const auto& [slot, bytes] : specialSlots) {
        out.replace(hashesOffset - slot * hashSize, hashSize, digest::of(hashType, bytes));
    }
    for (std::uint32_t i = 0; i < pages; ++i) {
        out.replace(hashesOffset + i * hashSize, hashSize,
                    digest::of(hashType, code.substr(i * page, page)));
    }
    return out;
}

std::string wrapBlob(std::uint32_t magic, std::string_view body) {
    std::string out;
    byteorder::appendBe32(out, magic);
    byteorder::appendBe32(out, std::uint32_t(sig::blobHeaderSize + body.size()));
    out += body;
    return out;
}

std::string writeSuperBlob(std::vector<NewBlob> blobs) {
    using byteorder::appendBe32;
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](const NewBlob& a, const NewBlob& b) { return a.slot < b.slot; });
    std::string out;
    appendBe32(out, sig::superBlobMagic);
    appendBe32(out, 0);
    appendBe32(out, std::uint32_t(blobs.size()));
    std::uint32_t offset =
        std::uint32_t(sig::superBlobHeaderSize + blobs.size() * sig::indexEntrySize);
    for (const NewBlob& blob : blobs) {
        appendBe32(out, blob.slot);
        appendBe32(out, offset);
        offset += std::uint32_t(blob.bytes.size());
    }
    for (const NewBlob& blob : blobs) out += blob.bytes;
    byteorder::putBe32(out, sig::lengthOffset, std::uint32_t(out.size()));
    return out;
}

} // namespace signing
