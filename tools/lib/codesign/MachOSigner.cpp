#include "codesign/MachOSigner.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "codesign/Blobs.h"
#include "codesign/Requirements.h"

namespace signing {

namespace {

namespace fmt = macho;
namespace sig = macho::signature;
namespace cd = macho::codeDirectory;

// The first minimum macOS whose signatures need no SHA-1: 10.11.4, packed.
constexpr std::uint32_t sha256OnlySince = 0x000a0b04;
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
// __LINKEDIT's memory size is its file size rounded up to this.
constexpr std::uint64_t linkeditMemoryAlignment = 0x4000;

using byteorder::putLe32;
using byteorder::putLe64;
using macho::structure::Image;
using macho::structure::Slice;
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

// What signing needs to know of one slice's load commands.
struct Layout {
    std::uint32_t cpuType = 0, fileType = 0, commandCount = 0, commandsSize = 0;
    std::uint64_t textOffset = 0, textSize = 0;
    std::uint64_t linkeditCommand = 0, linkeditOffset = 0, linkeditSize = 0;
    std::optional<std::uint64_t> signatureCommand;
    std::uint64_t signatureOffset = 0, signatureSize = 0;
    std::uint32_t minimumMacos = 0, sdk = 0;
    std::uint64_t firstSection = 0;   // lowest file offset of a section's bytes

    std::uint64_t commandsEnd() const { return fmt::header::size64 + commandsSize; }
    std::uint64_t linkeditEnd() const { return linkeditOffset + linkeditSize; }
    // Where the code the signature covers ends, before it is signed.
    std::uint64_t codeEnd() const { return signatureCommand ? signatureOffset : linkeditEnd(); }
};

// Where `s`'s bytes stop being zero from `from` on, or npos.
std::size_t nonZeroFrom(std::string_view s, std::uint64_t from) {
    return from >= s.size() ? std::string_view::npos : s.find_first_not_of('\0', from);
}

// What the signer keeps of a slice is its bytes up to the signature (or
// to __LINKEDIT's end), a signature and __LINKEDIT grown over it; a slice
// holding what that would lose is refused.
Outcome<Layout> layoutOf(const Slice& slice) {
    using O = Outcome<Layout>;
    Layout l;
    l.cpuType = slice.cputype;
    l.fileType = slice.filetype;
    l.commandCount = slice.header.ncmds;
    l.commandsSize = slice.header.sizeofcmds;
    if (slice.commandsEnd != l.commandsEnd()) {
        // A command added after them would not be where the count says.
        return O::failure("has load commands that do not fill their stated size");
    }
    const auto* text = slice.segment("__TEXT");
    const auto* linkedit = slice.segment("__LINKEDIT");
    if (!text || !linkedit) {
        return O::failure("has no __TEXT or no __LINKEDIT segment");
    }
    l.textOffset = text->fileoff, l.textSize = text->filesize;
    l.linkeditCommand = linkedit->commandAt;
    l.linkeditOffset = linkedit->fileoff, l.linkeditSize = linkedit->filesize;
    const std::uint64_t size = slice.bytes.size();
    if (l.linkeditOffset > size || l.linkeditSize > size - l.linkeditOffset) {
        return O::failure("has a __LINKEDIT segment past its end");
    }
    for (const auto& segment : slice.segments) {
        const bool afterInFile = segment.filesize > 0 && segment.fileoff > l.linkeditOffset;
        const bool afterInMemory = segment.vmsize > 0 && segment.vmaddr > linkedit->vmaddr;
        if (&segment != linkedit && (afterInFile || afterInMemory)) {
            return O::failure("has segment " + segment.name +
                              " after __LINKEDIT, which signing must grow at the end");
        }
    }
    l.firstSection = size;
    for (const auto& section : slice.sections) {
        if (section.bytes.data()) {   // neither zero-fill nor without an offset
            l.firstSection = std::min<std::uint64_t>(l.firstSection, section.offset);
        }
    }
    if (const auto* c = slice.command(fmt::loadCommand::codeSignature)) {
        if (c->bytes.size() < fmt::linkeditData::size) {
            return O::failure("has an LC_CODE_SIGNATURE of " + std::to_string(c->bytes.size()) +
                              " bytes");
        }
        l.signatureCommand = c->at;
        l.signatureOffset = c->bytes.u32le(fmt::linkeditData::dataOffsetOffset);
        l.signatureSize = c->bytes.u32le(fmt::linkeditData::dataSizeOffset);
        if (l.signatureOffset < l.linkeditOffset || l.signatureOffset > l.linkeditEnd() ||
            l.signatureSize > l.linkeditEnd() - l.signatureOffset) {
            return O::failure("has a signature outside __LINKEDIT");
        }
    }
    const std::uint64_t kept = l.signatureCommand ? l.signatureOffset + l.signatureSize : l.linkeditEnd();
    if (nonZeroFrom(slice.bytes.view(), kept) != std::string_view::npos) {
        return O::failure(l.signatureCommand ? "has data after its signature, which signing would drop"
                                             : "has data after __LINKEDIT, which signing would drop");
    }
    const auto* build = slice.command(fmt::loadCommand::buildVersion);
    const auto* versionMin = slice.command(fmt::loadCommand::versionMinMacos);
    if (build && build->bytes.size() >= fmt::buildVersion::size) {
        l.minimumMacos = build->bytes.u32le(fmt::buildVersion::minimumOffset);
        l.sdk = build->bytes.u32le(fmt::buildVersion::sdkOffset);
    } else if (versionMin && versionMin->bytes.size() >= fmt::versionMin::size) {
        l.minimumMacos = versionMin->bytes.u32le(fmt::versionMin::minimumOffset);
        l.sdk = versionMin->bytes.u32le(fmt::versionMin::sdkOffset);
    }
    return l;
}

// The slice cut back to the code the signature covers, with no signature
// command: what removing a signature gives.
std::string unsignedSlice(std::string_view s, const Layout& l) {
    std::string out(s.substr(0, l.codeEnd()));
    if (l.signatureCommand) {
        const std::uint64_t at = *l.signatureCommand;
        const std::uint32_t size = byteorder::le32(s, at + fmt::loadCommand::sizeOffset);
        out.erase(at, size);
        out.insert(l.commandsEnd() - size, size, '\0');
        putLe32(out, fmt::header::commandCountOffset, l.commandCount - 1);
        putLe32(out, fmt::header::commandsSizeOffset, l.commandsSize - size);
        const std::uint64_t linkedit = l.linkeditCommand - (l.linkeditCommand > at ? size : 0);
        const std::uint64_t fileSize = l.signatureOffset - l.linkeditOffset;
        putLe64(out, linkedit + fmt::segment64::fileSizeOffset, fileSize);
        putLe64(out, linkedit + fmt::segment64::memorySizeOffset,
                alignUp(fileSize, linkeditMemoryAlignment));
    }
    return out;
}

// The code a new signature covers, and where its load command goes.
struct Code {
    std::string bytes;
    std::uint64_t command = 0;
};

// A signature in place is replaced where it is; a new command goes after
// the others, which must leave room before the first section's bytes, and
// the new signature starts 16-byte aligned.
Outcome<Code> codeToSign(std::string_view slice, const Layout& l) {
    using O = Outcome<Code>;
    if (l.codeEnd() < l.commandsEnd() + fmt::linkeditData::size) {
        return O::failure("has its signature or __LINKEDIT's end inside its load commands");
    }
    Code code{std::string(slice.substr(0, l.codeEnd())), 0};
    if (l.signatureCommand) {
        code.command = *l.signatureCommand;
    } else {
        code.command = l.commandsEnd();
        const std::string_view after =
            std::string_view(code.bytes).substr(code.command, fmt::linkeditData::size);
        if (code.command + fmt::linkeditData::size > l.firstSection ||
            after.find_first_not_of('\0') != std::string_view::npos) {
            return O::failure("has no room in its header for the signature's load command");
        }
        code.bytes.resize(alignUp(code.bytes.size(), signatureAlignment), '\0');
    }
    if (code.bytes.size() > UINT32_MAX) {
        return O::failure("is too large to sign (over 4 GB of code)");
    }
    return code;
}

// The blobs of a signature besides its code directories and CMS message,
// and what its code directories' special slots hash.
struct Contents {
    std::vector<NewBlob> blobs;
    std::vector<std::pair<std::uint32_t, std::string>> specialSlots;
};

Outcome<Contents> contentsFor(const Layout& l, const SignOptions& o) {
    Contents c;
    const std::string requirements = o.requirements ? *o.requirements : emptyRequirements();
    if (o.infoPlist) c.specialSlots.emplace_back(sig::slotInfoPlist, *o.infoPlist);
    c.specialSlots.emplace_back(sig::slotRequirements, requirements);
    c.blobs.push_back({sig::slotRequirements, requirements});
    if (o.resources) c.specialSlots.emplace_back(sig::slotResources, *o.resources);
    if (o.entitlements) {
        const std::string xml = wrapBlob(sig::entitlementsMagic, *o.entitlements);
        c.specialSlots.emplace_back(sig::slotEntitlements, xml);
        c.blobs.push_back({sig::slotEntitlements, xml});
        if (l.fileType == fmt::fileType::execute) {
            const Outcome<std::string> encoded = derEntitlements(*o.entitlements);
            if (!encoded) {
                return Outcome<Contents>::failure("entitlements " + encoded.problem());
            }
            const std::string der = wrapBlob(sig::derEntitlementsMagic, *encoded);
            c.specialSlots.emplace_back(sig::slotDerEntitlements, der);
            c.blobs.push_back({sig::slotDerEntitlements, der});
        }
    }
    return c;
}

std::uint32_t directorySlot(std::size_t i) {
    return i == 0 ? sig::slotCodeDirectory : sig::slotAlternateFirst + std::uint32_t(i - 1);
}

// The code directories of a slice, the primary first: SHA-256 alone, or
// SHA-1 with a SHA-256 alternate for a macOS that predates SHA-256 alone.
std::vector<NewCodeDirectory> directoriesFor(const Layout& l, const SignOptions& o,
                                             const Contents& contents) {
    std::vector<std::uint8_t> hashTypes{cd::hashSha256};
    if (l.cpuType != fmt::cpu::arm64 && l.minimumMacos < sha256OnlySince) {
        hashTypes = {cd::hashSha1, cd::hashSha256};
    }
    std::vector<NewCodeDirectory> out;
    for (const std::uint8_t hashType : hashTypes) {
        NewCodeDirectory d;
        d.version = o.hardened ? cd::versionRuntime : cd::versionExecSegment;
        d.flags = (o.requirements ? 0 : cd::flagAdhoc) | (o.hardened ? cd::flagRuntime : 0);
        d.hashType = hashType;
        d.pageShift = l.cpuType == fmt::cpu::arm64 ? o.arm64PageShift : o.pageShift;
        d.identifier = o.identifier;
        d.teamId = o.teamId;
        d.execSegBase = l.textOffset;
        d.execSegLimit = l.textSize;
        d.execSegFlags = l.fileType == fmt::fileType::execute ? cd::execSegMainBinary : 0;
        d.runtimeVersion = l.sdk;
        d.specialSlots = contents.specialSlots;
        out.push_back(std::move(d));
    }
    return out;
}

// The signature's blobs over `code`, its CMS wrapper holding `cms` (empty
// for ad-hoc, and while the room is reckoned).
std::vector<NewBlob> blobsFor(const std::vector<NewCodeDirectory>& directories,
                              const Contents& contents, std::string_view code, std::string_view cms) {
    std::vector<NewBlob> blobs = contents.blobs;
    for (std::size_t i = 0; i < directories.size(); ++i) {
        blobs.push_back({directorySlot(i), directories[i].write(code)});
    }
    blobs.push_back({sig::slotCms, wrapBlob(sig::blobWrapperMagic, cms)});
    return blobs;
}

// The room codesign keeps: the signature's blobs with an empty CMS
// wrapper, each code directory at the newest header, and a CMS message's.
std::uint64_t roomFor(const std::vector<NewCodeDirectory>& directories, const Contents& contents,
                      std::string_view code) {
    std::uint64_t estimate = writeSuperBlob(blobsFor(directories, contents, code, {})).size() + cmsRoom;
    for (const NewCodeDirectory& d : directories) estimate += estimatedHeaderSize - d.headerSize();
    return alignUp(estimate, signatureAlignment);
}

// Points the header at a signature of `room` bytes at the end of `code`,
// __LINKEDIT grown to end with it.
void placeSignature(Code& code, const Layout& l, std::uint64_t room) {
    const std::uint64_t signatureOffset = code.bytes.size();
    std::string& b = code.bytes;
    putLe32(b, code.command, fmt::loadCommand::codeSignature);
    putLe32(b, code.command + fmt::loadCommand::sizeOffset, fmt::linkeditData::size);
    putLe32(b, code.command + fmt::linkeditData::dataOffsetOffset, std::uint32_t(signatureOffset));
    putLe32(b, code.command + fmt::linkeditData::dataSizeOffset, std::uint32_t(room));
    putLe32(b, fmt::header::commandCountOffset, l.commandCount + (l.signatureCommand ? 0 : 1));
    putLe32(b, fmt::header::commandsSizeOffset,
            l.commandsSize + (l.signatureCommand ? 0 : fmt::linkeditData::size));
    const std::uint64_t linkeditSize = signatureOffset + room - l.linkeditOffset;
    putLe64(b, l.linkeditCommand + fmt::segment64::fileSizeOffset, linkeditSize);
    putLe64(b, l.linkeditCommand + fmt::segment64::memorySizeOffset,
            alignUp(linkeditSize, linkeditMemoryAlignment));
}

Outcome<std::string> signSlice(const Slice& slice, const SignOptions& o) {
    using O = Outcome<std::string>;
    const Outcome<Layout> l = layoutOf(slice);
    if (!l) {
        return O::failure(l.problem());
    }
    Outcome<Code> code = codeToSign(slice.bytes.view(), *l);
    if (!code) {
        return O::failure(code.problem());
    }
    const Outcome<Contents> contents = contentsFor(*l, o);
    if (!contents) {
        return O::failure(contents.problem());
    }
    const std::vector<NewCodeDirectory> directories = directoriesFor(*l, o, *contents);
    // The header edits change the first page, so the room is settled first
    // from code directories of the same length, then the real ones made.
    std::uint64_t room = roomFor(directories, *contents, code->bytes);
    for (int attempt = 0;; ++attempt) {
        placeSignature(*code, *l, room);
        std::vector<NewBlob> blobs = blobsFor(directories, *contents, code->bytes, {});
        if (o.cms) {
            std::vector<SignedDirectory> signedDirectories;
            for (std::size_t i = 0; i < directories.size(); ++i) {
                signedDirectories.push_back(
                    {directories[i].hashType, blobs[contents->blobs.size() + i].bytes});
            }
            const Outcome<std::string> cms = o.cms(signedDirectories);
            if (!cms) {
                return O::failure(cms.problem());
            }
            blobs.back().bytes = wrapBlob(sig::blobWrapperMagic, *cms);
        }
        std::string signature = writeSuperBlob(std::move(blobs));
        if (signature.size() <= room) {
            signature.resize(room, '\0');
            return code->bytes + signature;
        }
        if (attempt > 0) {
            return O::failure("has a CMS signature that grew past the room made for it");
        }
        room = alignUp(signature.size() + cmsGrowthMargin, signatureAlignment);
    }
}

// Runs `each` over the image's slices and lays the results out again.
Outcome<std::string> everySlice(std::string_view file, const Image& image,
                                const std::function<Outcome<std::string>(const Slice&)>& each) {
    using O = Outcome<std::string>;
    if (!image.universal) {
        return each(image.slices.front());
    }
    if (byteorder::be32(file, 0) != fmt::magic::universal) {
        return O::failure("has a 64-bit universal header, which signing does not write");
    }
    std::vector<const Slice*> slices;
    for (const Slice& s : image.slices) {
        // Each slice is laid out again at its alignment: 2^29 would write
        // half a gigabyte of padding.
        if (s.entry.align > fmt::universal::maxAlign) {
            return O::failure("has a slice aligned to 2^" + std::to_string(s.entry.align) +
                              " bytes, more than lipo's 2^" +
                              std::to_string(fmt::universal::maxAlign));
        }
        slices.push_back(&s);
    }
    std::sort(slices.begin(), slices.end(),
              [](const Slice* a, const Slice* b) { return a->offset < b->offset; });
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::uint64_t end = slices[i]->offset + slices[i]->bytes.size();
        const std::uint64_t next = i + 1 < slices.size() ? slices[i + 1]->offset : file.size();
        if (file.substr(end, next - end).find_first_not_of('\0') != std::string_view::npos) {
            return O::failure("has data between or after its slices, which signing would drop");
        }
    }
    std::string out(file.substr(0, slices.front()->offset));
    for (const Slice* s : slices) {
        Outcome<std::string> done = each(*s);
        if (!done) {
            return done;
        }
        const std::uint64_t at = alignUp(out.size(), std::uint64_t(1) << s->entry.align);
        if (at + done->size() > UINT32_MAX) {
            return O::failure("would grow past the 4 GB a universal header can address");
        }
        out.resize(at, '\0');
        byteorder::putBe32(out, s->entry.entryAt + fmt::universal::entryOffsetOffset, std::uint32_t(at));
        byteorder::putBe32(out, s->entry.entryAt + fmt::universal::entrySizeOffset,
                           std::uint32_t(done->size()));
        out += *done;
    }
    return out;
}

Outcome<Image> imageOf(std::string_view file) {
    return Image::parse(macho::structure::Bytes(file));
}

} // namespace

Outcome<std::string> sign(std::string_view file, const SignOptions& options) {
    if (std::min(options.pageShift, options.arm64PageShift) < cd::minPageShift ||
        std::max(options.pageShift, options.arm64PageShift) > cd::maxPageShift) {
        return Outcome<std::string>::failure("page size is not one the kernel accepts");
    }
    // What the structure reader refuses is no file to sign: the writer
    // takes exactly what the readers and the checks take.
    const Outcome<Image> image = imageOf(file);
    if (!image) {
        return Outcome<std::string>::failure(image.problem());
    }
    return everySlice(file, *image, [&](const Slice& slice) { return signSlice(slice, options); });
}

Outcome<std::string> removeSignature(std::string_view file) {
    const Outcome<Image> image = imageOf(file);
    if (!image) {
        return Outcome<std::string>::failure(image.problem());
    }
    return everySlice(file, *image, [](const Slice& slice) -> Outcome<std::string> {
        const Outcome<Layout> layout = layoutOf(slice);
        if (!layout) {
            return Outcome<std::string>::failure(layout.problem());
        }
        return unsignedSlice(slice.bytes.view(), *layout);
    });
}

} // namespace signing
