#include "codesign/MachOSigner.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "VtError.h"
#include "codesign/Digest.h"
#include "codesign/Requirements.h"

namespace signing {

namespace {

namespace fmt = macho;
namespace sig = macho::signature;
namespace cd = macho::codeDirectory;

// The first minimum versions whose signatures need no SHA-1, packed:
// macOS 10.11.4, iOS and tvOS 11.
constexpr std::uint32_t sha256OnlySinceMacos = 0x000a0b04;
constexpr std::uint32_t sha256OnlySinceIos = 0x000b0000;
// No version command names a platform.
constexpr std::uint32_t noPlatform = 0;
using cd::headerSizeRuntime;
// codesign sizes the signature before it is made, reckoning each code
// directory at its newest header and room for a CMS message; what it keeps
// is that estimate, 16-byte aligned (measured on its output).
constexpr std::uint64_t estimatedHeaderSize = headerSizeRuntime;
constexpr std::uint64_t cmsRoom = 18000;
constexpr std::uint64_t signatureAlignment = 16;
// What a second CMS message may outgrow the first by: another signing
// time, timestamp token and signature value, each a few bytes longer.
constexpr std::uint64_t cmsGrowthMargin = 1024;
// Signing sets __LINKEDIT's memory size to its file size rounded up to
// this, for every architecture, as codesign's own allocator does (the
// older codesign_allocate tool rounded to the slice's segment alignment,
// and only when the signature outgrew it).  Taking a signature off leaves
// the memory size as it was.
constexpr std::uint64_t linkeditMemoryAlignment = 0x4000;
// The identification that an ad-hoc default identifier ends with: these
// four bytes and the LC_UUID.
constexpr char uuidTag[] = "UUID";

using byteorder::be32;
using byteorder::le32;
using byteorder::le64;
using byteorder::putBe32;
using byteorder::putLe32;
using byteorder::putLe64;
void putBe64(std::string& b, std::uint64_t at, std::uint64_t v) {
    putBe32(b, at, std::uint32_t(v >> 32));
    putBe32(b, at + 4, std::uint32_t(v));
}
void appendBe32(std::string& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    putBe32(b, b.size() - 4, v);
}
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// The platform an LC_VERSION_MIN_* command names; noPlatform for any
// other command.
std::uint32_t versionMinPlatform(std::uint32_t kind) {
    namespace bv = fmt::buildVersion;
    switch (kind) {
    case fmt::loadCommand::versionMinMacos: return bv::platformMacos;
    case fmt::loadCommand::versionMinIphoneos: return bv::platformIos;
    case fmt::loadCommand::versionMinTvos: return bv::platformTvos;
    case fmt::loadCommand::versionMinWatchos: return bv::platformWatchos;
    default: return noPlatform;
    }
}

// What signing needs to know of one slice's load commands.
struct Layout {
    std::uint32_t cpuType = 0, fileType = 0, commandCount = 0, commandsSize = 0;
    std::uint64_t textOffset = 0, textSize = 0;
    std::uint64_t linkeditCommand = 0, linkeditOffset = 0, linkeditSize = 0;
    std::optional<std::uint64_t> signatureCommand;
    std::uint64_t signatureOffset = 0, signatureSize = 0;
    std::uint32_t platform = noPlatform, minimum = 0, sdk = 0;
    std::optional<std::string_view> uuid;       // the LC_UUID command
    std::uint64_t firstSection = 0;   // lowest file offset of a section's bytes
};

Outcome<Layout> readLayout(std::string_view s) {
    using O = Outcome<Layout>;
    if (s.size() < fmt::header::size64 || be32(s, 0) != fmt::magic::thin64Swapped) {
        return O::failure("is not a 64-bit little-endian Mach-O file");
    }
    Layout l;
    l.cpuType = le32(s, fmt::header::cpuTypeOffset);
    l.fileType = le32(s, fmt::header::fileTypeOffset);
    l.commandCount = le32(s, fmt::header::commandCountOffset);
    l.commandsSize = le32(s, fmt::header::commandsSizeOffset);
    if (l.commandsSize > s.size() - fmt::header::size64) {
        return O::failure("has load commands past its end");
    }
    l.firstSection = s.size();
    bool sawLinkedit = false, sawText = false;
    std::uint64_t at = fmt::header::size64;
    const std::uint64_t end = at + l.commandsSize;
    for (std::uint32_t i = 0; i < l.commandCount; ++i) {
        if (end - at < fmt::loadCommand::minSize) {
            return O::failure("has load commands past their stated size");
        }
        const std::uint32_t kind = le32(s, at);
        const std::uint32_t size = le32(s, at + fmt::loadCommand::sizeOffset);
        if (size < fmt::loadCommand::minSize || size > end - at) {
            return O::failure("has a load command of a wrong size");
        }
        if (kind == fmt::loadCommand::segment64 && size >= fmt::segment64::size) {
            const std::string_view name(s.data() + at + fmt::segment64::nameOffset,
                                        fmt::segment64::nameSize);
            const std::uint64_t fileOffset = le64(s, at + fmt::segment64::fileOffsetOffset);
            const std::uint64_t fileSize = le64(s, at + fmt::segment64::fileSizeOffset);
            if (name.substr(0, name.find('\0')) == "__TEXT") {
                l.textOffset = fileOffset, l.textSize = fileSize, sawText = true;
            } else if (name.substr(0, name.find('\0')) == "__LINKEDIT") {
                l.linkeditCommand = at, l.linkeditOffset = fileOffset, l.linkeditSize = fileSize;
                sawLinkedit = true;
            }
            const std::uint32_t sections = le32(s, at + fmt::segment64::sectionCountOffset);
            if (sections > (size - fmt::segment64::size) / fmt::section64::size) {
                return O::failure("has a segment with more sections than its command holds");
            }
            for (std::uint32_t k = 0; k < sections; ++k) {
                const std::uint64_t section = at + fmt::segment64::size + k * fmt::section64::size;
                const std::uint32_t type =
                    le32(s, section + fmt::section64::flagsOffset) & fmt::section64::typeMask;
                const std::uint32_t offset = le32(s, section + fmt::section64::fileOffsetOffset);
                if (offset != 0 && type != fmt::section64::typeZeroFill &&
                    type != fmt::section64::typeGigabyteZeroFill &&
                    type != fmt::section64::typeThreadLocalZeroFill) {
                    l.firstSection = std::min<std::uint64_t>(l.firstSection, offset);
                }
            }
        } else if (kind == fmt::loadCommand::codeSignature && size >= fmt::linkeditData::size) {
            l.signatureCommand = at;
            l.signatureOffset = le32(s, at + fmt::linkeditData::dataOffsetOffset);
            l.signatureSize = le32(s, at + fmt::linkeditData::dataSizeOffset);
        } else if (kind == fmt::loadCommand::buildVersion && size >= fmt::buildVersion::size) {
            l.platform = le32(s, at + fmt::buildVersion::platformOffset);
            l.minimum = le32(s, at + fmt::buildVersion::minimumOffset);
            l.sdk = le32(s, at + fmt::buildVersion::sdkOffset);
        } else if (versionMinPlatform(kind) != noPlatform && size >= fmt::versionMin::size) {
            l.platform = versionMinPlatform(kind);
            l.minimum = le32(s, at + fmt::versionMin::minimumOffset);
            l.sdk = le32(s, at + fmt::versionMin::sdkOffset);
        } else if (kind == fmt::loadCommand::uuid && !l.uuid) {
            l.uuid = s.substr(at, size);
        }
        at += size;
    }
    if (at != end) {
        // A command added after them would not be where the count says.
        return O::failure("has load commands that do not fill their stated size");
    }
    if (!sawText || !sawLinkedit) {
        return O::failure("has no __TEXT or no __LINKEDIT segment");
    }
    const std::uint64_t linkeditEnd = l.linkeditOffset + l.linkeditSize;
    if (l.linkeditOffset > s.size() || l.linkeditSize > s.size() - l.linkeditOffset) {
        return O::failure("has a __LINKEDIT segment past its end");
    }
    if (l.signatureCommand &&
        (l.signatureOffset < l.linkeditOffset || l.signatureOffset > linkeditEnd ||
         l.signatureSize > linkeditEnd - l.signatureOffset)) {
        return O::failure("has a signature outside __LINKEDIT");
    }
    return l;
}

// The slice cut back to the code the signature covers, with no signature
// command: what both signing and removing start from.
Outcome<std::string> unsigned_(std::string_view s, const Layout& l) {
    std::string out(s.substr(0, l.signatureCommand ? l.signatureOffset
                                                   : l.linkeditOffset + l.linkeditSize));
    if (l.signatureCommand) {
        const std::uint64_t end = fmt::header::size64 + l.commandsSize;
        const std::uint64_t at = *l.signatureCommand;
        const std::uint32_t size = le32(s, at + fmt::loadCommand::sizeOffset);
        out.erase(at, size);
        out.insert(end - size, size, '\0');
        putLe32(out, fmt::header::commandCountOffset, l.commandCount - 1);
        putLe32(out, fmt::header::commandsSizeOffset, l.commandsSize - size);
        const std::uint64_t linkedit = l.linkeditCommand - (l.linkeditCommand > at ? size : 0);
        const std::uint64_t fileSize = l.signatureOffset - l.linkeditOffset;
        putLe64(out, linkedit + fmt::segment64::fileSizeOffset, fileSize);
    }
    return out;
}

std::string blob(std::uint32_t magic, std::string_view body) {
    std::string out;
    appendBe32(out, magic);
    appendBe32(out, std::uint32_t(sig::blobHeaderSize + body.size()));
    out += body;
    return out;
}

struct Special {
    std::uint32_t slot;
    std::string bytes;    // what the slot's hash is taken over
};

// codesign's page for a slice of `cpuType`, unless one is asked for.
std::uint8_t pageShiftFor(std::uint32_t cpuType, const SignOptions& o) {
    return o.pageShift ? *o.pageShift : cpuType == fmt::cpu::arm64 ? arm64PageShift : otherPageShift;
}

// The code directory's header: the least version that holds what the
// directory carries, as codesign picks it.  The executable segment is
// there for a slice whose version command names a platform; the runtime
// version under the hardened runtime when the slice names an SDK (a
// runtime of 0 is left out, and the version with it).
struct Header {
    std::uint32_t version, size;
    bool execSegment, runtime;
};

Header headerFor(const Layout& l, const SignOptions& o) {
    const bool execSegment = l.platform != noPlatform && l.textSize != 0;
    if (o.hardened && l.sdk != 0) {
        return {cd::versionRuntime, cd::headerSizeRuntime, execSegment, true};
    }
    if (execSegment) {
        return {cd::versionExecSegment, cd::headerSizeExecSegment, true, false};
    }
    if (o.teamId) {
        return {cd::versionTeam, cd::headerSizeTeam, false, false};
    }
    return {cd::versionScatter, cd::headerSizeScatter, false, false};
}

// codesign's hash types for a file whose deciding slice (`decidingSlice`)
// is `l`: SHA-256 alone once the platform's minimum version needs no SHA-1,
// else a SHA-1 code directory with a SHA-256 alternate.  watchOS and a
// slice with no version command stay agile; a newer platform needs no
// SHA-1.
std::vector<std::uint8_t> hashTypesFor(const Layout& l) {
    namespace bv = fmt::buildVersion;
    const std::vector<std::uint8_t> agile{cd::hashSha1, cd::hashSha256};
    switch (l.platform) {
    case noPlatform:
    case bv::platformWatchos: return agile;
    case bv::platformMacos: return l.minimum < sha256OnlySinceMacos ? agile : std::vector{cd::hashSha256};
    case bv::platformIos:
    case bv::platformTvos: return l.minimum < sha256OnlySinceIos ? agile : std::vector{cd::hashSha256};
    default: return {cd::hashSha256};
    }
}

// One code directory over `code` (the slice up to the signature).
std::string codeDirectory(std::uint8_t hashType, std::string_view code, const Layout& l,
                          const SignOptions& o, const std::vector<Special>& specials) {
    const std::uint8_t pageShift = pageShiftFor(l.cpuType, o);
    const Header shape = headerFor(l, o);
    const std::uint32_t header = shape.size;
    const std::size_t hashSize = digest::size(hashType);
    const std::uint64_t page = std::uint64_t(1) << pageShift;
    const std::uint32_t pages = std::uint32_t((code.size() + page - 1) / page);
    std::uint32_t specialCount = 0;
    for (const Special& s : specials) specialCount = std::max(specialCount, s.slot);
    const std::uint32_t identOffset = header;
    const std::uint32_t teamOffset =
        o.teamId ? identOffset + std::uint32_t(o.identifier.size() + 1) : 0;
    const std::uint32_t hashesOffset =
        identOffset + std::uint32_t(o.identifier.size() + 1) +
        (o.teamId ? std::uint32_t(o.teamId->size() + 1) : 0) +
        specialCount * std::uint32_t(hashSize);
    std::string out(hashesOffset + pages * hashSize, '\0');
    putBe32(out, 0, sig::codeDirectoryMagic);
    putBe32(out, sig::lengthOffset, std::uint32_t(out.size()));
    putBe32(out, cd::versionOffset, shape.version);
    putBe32(out, cd::flagsOffset,
            (o.requirements ? 0 : cd::flagAdhoc) | (o.hardened ? cd::flagRuntime : 0));
    putBe32(out, cd::hashesOffset, hashesOffset);
    putBe32(out, cd::identifierOffset, identOffset);
    putBe32(out, cd::specialSlotCountOffset, specialCount);
    putBe32(out, cd::codeSlotCountOffset, pages);
    putBe32(out, cd::codeLimitOffset, std::uint32_t(code.size()));
    out[cd::hashSizeOffset] = char(hashSize);
    out[cd::hashTypeOffset] = char(hashType);
    out[cd::pageShiftOffset] = char(pageShift);
    if (shape.version >= cd::versionTeam) {
        putBe32(out, cd::teamOffsetOffset, teamOffset);
    }
    if (shape.execSegment) {
        putBe64(out, cd::execSegBaseOffset, l.textOffset);
        putBe64(out, cd::execSegLimitOffset, l.textSize);
        putBe64(out, cd::execSegFlagsOffset,
                l.fileType == fmt::fileType::execute ? cd::execSegMainBinary : 0);
    }
    if (shape.runtime) {
        putBe32(out, cd::runtimeOffset, l.sdk);
    }
    out.replace(identOffset, o.identifier.size(), o.identifier);
    if (o.teamId) {
        out.replace(teamOffset, o.teamId->size(), *o.teamId);
    }
    for (const Special& s : specials) {
        out.replace(hashesOffset - s.slot * hashSize, hashSize, digest::of(hashType, s.bytes));
    }
    for (std::uint32_t i = 0; i < pages; ++i) {
        out.replace(hashesOffset + i * hashSize, hashSize,
                    digest::of(hashType, code.substr(i * page, page)));
    }
    return out;
}

std::string superBlob(const std::vector<std::pair<std::uint32_t, std::string>>& blobs) {
    std::string out;
    appendBe32(out, sig::superBlobMagic);
    appendBe32(out, 0);
    appendBe32(out, std::uint32_t(blobs.size()));
    std::uint32_t offset =
        std::uint32_t(sig::superBlobHeaderSize + blobs.size() * sig::indexEntrySize);
    for (const auto& [slot, bytes] : blobs) {
        appendBe32(out, slot);
        appendBe32(out, offset);
        offset += std::uint32_t(bytes.size());
    }
    for (const auto& entry : blobs) out += entry.second;
    putBe32(out, sig::lengthOffset, std::uint32_t(out.size()));
    return out;
}

Outcome<std::string> signSlice(std::string_view slice, const SignOptions& o,
                               const std::vector<std::uint8_t>& hashTypes) {
    using O = Outcome<std::string>;
    const Outcome<Layout> found = readLayout(slice);
    if (!found) {
        return O::failure(found.problem());
    }
    const Layout& l = *found;
    // A signature in place is replaced where it is; a new command goes
    // after the others, which must leave room before the first section's
    // bytes, and the new signature starts 16-byte aligned.
    const std::uint64_t codeEnd = l.signatureCommand ? l.signatureOffset
                                                     : l.linkeditOffset + l.linkeditSize;
    if (codeEnd < fmt::header::size64 + l.commandsSize + fmt::linkeditData::size) {
        return O::failure("has its signature or __LINKEDIT's end inside its load commands");
    }
    std::string code(slice.substr(0, codeEnd));
    std::uint64_t command = 0;
    if (l.signatureCommand) {
        command = *l.signatureCommand;
    } else {
        command = fmt::header::size64 + l.commandsSize;
        const std::string_view after = std::string_view(code).substr(command, fmt::linkeditData::size);
        if (command + fmt::linkeditData::size > l.firstSection ||
            after.find_first_not_of('\0') != std::string_view::npos) {
            return O::failure("has no room in its header for the signature's load command");
        }
        code.resize(alignUp(code.size(), signatureAlignment), '\0');
    }
    if (code.size() > UINT32_MAX) {
        return O::failure("is too large to sign (over 4 GB of code)");
    }

    const std::string requirements = o.requirements ? *o.requirements : emptyRequirements();
    std::vector<Special> specials;
    if (o.infoPlist) specials.push_back({sig::slotInfoPlist, *o.infoPlist});
    specials.push_back({sig::slotRequirements, requirements});
    if (o.resources) specials.push_back({sig::slotResources, *o.resources});
    std::string entitlements, derEntitlementsBlob;
    if (o.entitlements) {
        entitlements = blob(sig::entitlementsMagic, *o.entitlements);
        specials.push_back({sig::slotEntitlements, entitlements});
        if (l.fileType == fmt::fileType::execute) {
            const Outcome<std::string> encoded = derEntitlements(*o.entitlements);
            if (!encoded) {
                return O::failure("entitlements " + encoded.problem());
            }
            derEntitlementsBlob = blob(sig::derEntitlementsMagic, *encoded);
            specials.push_back({sig::slotDerEntitlements, derEntitlementsBlob});
        }
    }

    // The header edits change the first page, so the size is settled first
    // from a code directory of the same length, then the real one is made.
    const auto blobsFor = [&](std::string_view over) {
        std::vector<std::pair<std::uint32_t, std::string>> blobs;
        for (std::size_t i = 0; i < hashTypes.size(); ++i) {
            blobs.emplace_back(i == 0 ? sig::slotCodeDirectory : sig::slotAlternateFirst + std::uint32_t(i - 1),
                               codeDirectory(hashTypes[i], over, l, o, specials));
        }
        blobs.emplace_back(sig::slotRequirements, requirements);
        if (o.entitlements) blobs.emplace_back(sig::slotEntitlements, entitlements);
        if (!derEntitlementsBlob.empty()) blobs.emplace_back(sig::slotDerEntitlements, derEntitlementsBlob);
        blobs.emplace_back(sig::slotCms, blob(sig::blobWrapperMagic, {}));
        std::sort(blobs.begin(), blobs.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return blobs;
    };
    const std::uint64_t header = headerFor(l, o).size;
    const std::uint64_t estimate = superBlob(blobsFor(code)).size() +
                                   hashTypes.size() * (estimatedHeaderSize - header) + cmsRoom;
    std::uint64_t room = alignUp(estimate, signatureAlignment);

    const std::uint64_t signatureOffset = code.size();
    putLe32(code, command, fmt::loadCommand::codeSignature);
    putLe32(code, command + fmt::loadCommand::sizeOffset, fmt::linkeditData::size);
    putLe32(code, command + fmt::linkeditData::dataOffsetOffset, std::uint32_t(signatureOffset));
    putLe32(code, fmt::header::commandCountOffset,
            l.commandCount + (l.signatureCommand ? 0 : 1));
    putLe32(code, fmt::header::commandsSizeOffset,
            l.commandsSize + (l.signatureCommand ? 0 : fmt::linkeditData::size));
    for (int attempt = 0;; ++attempt) {
        putLe32(code, command + fmt::linkeditData::dataSizeOffset, std::uint32_t(room));
        const std::uint64_t linkeditSize = signatureOffset + room - l.linkeditOffset;
        putLe64(code, l.linkeditCommand + fmt::segment64::fileSizeOffset, linkeditSize);
        putLe64(code, l.linkeditCommand + fmt::segment64::memorySizeOffset,
                alignUp(linkeditSize, linkeditMemoryAlignment));

        auto blobs = blobsFor(code);
        if (o.cms) {
            std::vector<SignedDirectory> directories;
            for (std::size_t i = 0; i < hashTypes.size(); ++i) {
                const std::uint32_t slot = i == 0 ? sig::slotCodeDirectory
                                                  : sig::slotAlternateFirst + std::uint32_t(i - 1);
                const auto found = std::find_if(blobs.begin(), blobs.end(),
                                                [&](const auto& b) { return b.first == slot; });
                directories.push_back({hashTypes[i], found->second});
            }
            const Outcome<std::string> cms = o.cms(directories);
            if (!cms) {
                return O::failure(cms.problem());
            }
            blobs.back().second = blob(sig::blobWrapperMagic, *cms);
        }
        std::string signature = superBlob(blobs);
        if (signature.size() <= room) {
            signature.resize(room, '\0');
            return code + signature;
        }
        if (attempt > 0) {
            return O::failure("has a CMS signature that grew past the room made for it");
        }
        room = alignUp(signature.size() + cmsGrowthMargin, signatureAlignment);
    }
}

struct Slice {
    std::uint64_t entry, offset, size;
    std::uint32_t cpuType, align;
};

// The slices of a universal file, in the order of their entries; none for
// a thin one.
Outcome<std::vector<Slice>> universalSlices(std::string_view file) {
    using O = Outcome<std::vector<Slice>>;
    std::vector<Slice> slices;
    if (file.size() < fmt::universal::headerSize || be32(file, 0) != fmt::magic::universal) {
        return slices;
    }
    const std::uint32_t count = be32(file, fmt::universal::countOffset);
    if (count == 0 || count > fmt::universal::maxSlices ||
        count * fmt::universal::entrySize > file.size() - fmt::universal::headerSize) {
        return O::failure("has a universal header that does not fit");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t e = fmt::universal::headerSize + i * fmt::universal::entrySize;
        Slice s{e, be32(file, e + fmt::universal::entryOffsetOffset),
                be32(file, e + fmt::universal::entrySizeOffset),
                be32(file, e + fmt::universal::entryCpuTypeOffset),
                be32(file, e + fmt::universal::entryAlignOffset)};
        if (s.offset > file.size() || s.size > file.size() - s.offset) {
            return O::failure("has a slice outside the file");
        }
        // Each slice is laid out again at its alignment: 2^29 would write
        // half a gigabyte of padding.
        if (s.align > fmt::universal::maxAlign) {
            return O::failure("has a slice aligned to 2^" + std::to_string(s.align) +
                              " bytes, more than lipo's 2^" +
                              std::to_string(fmt::universal::maxAlign));
        }
        slices.push_back(s);
    }
    return slices;
}

// The slice codesign decides by where it decides once for the whole file
// (the hash types, an ad-hoc identifier's unique part): the one the Mac
// running it executes, arm64 on a current Mac; else the first.
struct Deciding {
    std::string_view bytes;
    Layout layout;
};

Outcome<Deciding> decidingSlice(std::string_view file) {
    using O = Outcome<Deciding>;
    const Outcome<std::vector<Slice>> slices = universalSlices(file);
    if (!slices) {
        return O::failure(slices.problem());
    }
    std::string_view chosen = file;
    if (!slices->empty()) {
        const auto arm64 = std::find_if(slices->begin(), slices->end(),
                                        [](const Slice& s) { return s.cpuType == fmt::cpu::arm64; });
        const Slice& s = arm64 != slices->end() ? *arm64 : slices->front();
        chosen = file.substr(s.offset, s.size);
    }
    Outcome<Layout> layout = readLayout(chosen);
    if (!layout) {
        return O::failure(layout.problem());
    }
    return Deciding{chosen, std::move(*layout)};
}

// Runs `each` over the file's slices and lays the results out again.
Outcome<std::string> everySlice(std::string_view file,
                                const std::function<Outcome<std::string>(std::string_view)>& each) {
    using O = Outcome<std::string>;
    Outcome<std::vector<Slice>> found = universalSlices(file);
    if (!found) {
        return O::failure(found.problem());
    }
    std::vector<Slice> slices = std::move(*found);
    if (slices.empty()) {
        return each(file);
    }
    std::sort(slices.begin(), slices.end(),
              [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
    std::string out(file.substr(0, slices.front().offset));
    for (const Slice& s : slices) {
        Outcome<std::string> done = each(file.substr(s.offset, s.size));
        if (!done) {
            return done;
        }
        const std::uint64_t at = alignUp(out.size(), std::uint64_t(1) << s.align);
        if (at + done->size() > UINT32_MAX) {
            return O::failure("would grow past the 4 GB a universal header can address");
        }
        out.resize(at, '\0');
        putBe32(out, s.entry + fmt::universal::entryOffsetOffset, std::uint32_t(at));
        putBe32(out, s.entry + fmt::universal::entrySizeOffset, std::uint32_t(done->size()));
        out += *done;
    }
    return out;
}

} // namespace

Outcome<std::string> sign(std::string_view file, const SignOptions& options) {
    using O = Outcome<std::string>;
    if (options.pageShift &&
        (*options.pageShift < cd::minPageShift || *options.pageShift > cd::maxPageShift)) {
        return O::failure("page size is not one the kernel accepts");
    }
    // What the structure reader refuses is no file to sign: the writer
    // takes exactly what the readers and the checks take.
    try {
        macho::structure::Image::parse(macho::structure::Bytes(
            reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    } catch (const VtErrorBase& e) {
        return O::failure(e.rawMessage());
    }
    const Outcome<Deciding> deciding = decidingSlice(file);
    if (!deciding) {
        return O::failure(deciding.problem());
    }
    const std::vector<std::uint8_t> hashTypes = hashTypesFor(deciding->layout);
    return everySlice(file, [&](std::string_view slice) { return signSlice(slice, options, hashTypes); });
}

Outcome<std::string> uniqueName(std::string_view file) {
    using O = Outcome<std::string>;
    const Outcome<Deciding> deciding = decidingSlice(file);
    if (!deciding) {
        return O::failure(deciding.problem());
    }
    const Layout& l = deciding->layout;
    if (l.uuid) {
        if (l.uuid->size() != fmt::uuid::size) {
            return O::failure("has an LC_UUID command of " + std::to_string(l.uuid->size()) +
                              " bytes, not " + std::to_string(fmt::uuid::size));
        }
        return digest::hex(uuidTag + std::string(l.uuid->substr(fmt::uuid::valueOffset)));
    }
    // Without a UUID: the SHA-1 of the header, as far as a 32-bit one
    // goes, and the load commands.
    const std::string_view slice = deciding->bytes;
    return digest::hex(digest::of(cd::hashSha1, std::string(slice.substr(0, fmt::header::size32)) +
                                                    std::string(slice.substr(fmt::header::size64, l.commandsSize))));
}

Outcome<std::string> adHocIdentifier(const std::string& name, std::string_view file) {
    if (name.find('.') != std::string::npos) {
        return name;
    }
    const Outcome<std::string> unique = uniqueName(file);
    if (!unique) {
        return unique;
    }
    return name + "-" + *unique;
}

Outcome<std::string> removeSignature(std::string_view file) {
    return everySlice(file, [](std::string_view slice) -> Outcome<std::string> {
        const Outcome<Layout> layout = readLayout(slice);
        if (!layout) {
            return Outcome<std::string>::failure(layout.problem());
        }
        return unsigned_(slice, *layout);
    });
}

} // namespace signing
