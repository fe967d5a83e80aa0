#include "codesign/MachOSigner.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "VisibleText.h"
#include "codesign/Blobs.h"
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

using byteorder::putLe32;
using byteorder::putLe64;
using macho::structure::Image;
using macho::structure::Slice;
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
            // The name is the file's own bytes: a line feed or a control
            // byte in it must not end or steer the refusal's one line.
            return O::failure("has segment " + VisibleText::inLine(segment.name) +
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
        // The loader takes no other size; a longer one would be rewritten
        // as 16 bytes with what follows it left behind.
        if (c->bytes.size() != fmt::linkeditData::size) {
            return O::failure("has an LC_CODE_SIGNATURE of " + std::to_string(c->bytes.size()) +
                              " bytes, not " + std::to_string(fmt::linkeditData::size));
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
    // A slice has one version command; of several, the last decides.
    for (const auto& c : slice.commands) {
        if (c.cmd == fmt::loadCommand::buildVersion && c.bytes.size() >= fmt::buildVersion::size) {
            l.platform = c.bytes.u32le(fmt::buildVersion::platformOffset);
            l.minimum = c.bytes.u32le(fmt::buildVersion::minimumOffset);
            l.sdk = c.bytes.u32le(fmt::buildVersion::sdkOffset);
        } else if (versionMinPlatform(c.cmd) != noPlatform && c.bytes.size() >= fmt::versionMin::size) {
            l.platform = versionMinPlatform(c.cmd);
            l.minimum = c.bytes.u32le(fmt::versionMin::minimumOffset);
            l.sdk = c.bytes.u32le(fmt::versionMin::sdkOffset);
        } else if (c.cmd == fmt::loadCommand::uuid && !l.uuid) {
            l.uuid = c.bytes.view();
        }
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

// codesign's page for a slice of `cpuType`, unless one is asked for.
std::uint8_t pageShiftFor(std::uint32_t cpuType, const SignOptions& o) {
    return o.pageShift ? *o.pageShift : cpuType == fmt::cpu::arm64 ? arm64PageShift : otherPageShift;
}

// The code directory's version: the least that holds what the directory
// carries, as codesign picks it.  The executable segment is there for a
// slice whose version command names a platform; the runtime version under
// the hardened runtime when the slice names an SDK (a runtime of 0 is left
// out, and the version with it).
struct Header {
    std::uint32_t version;
    bool execSegment;
};

Header headerFor(const Layout& l, const SignOptions& o) {
    const bool execSegment = l.platform != noPlatform && l.textSize != 0;
    if (o.hardened && l.sdk != 0) {
        return {cd::versionRuntime, execSegment};
    }
    if (execSegment) {
        return {cd::versionExecSegment, true};
    }
    return {o.teamId ? cd::versionTeam : cd::versionScatter, false};
}

// codesign's hash types for a file whose deciding slice (`readFile`)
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

// The code directories of a slice, one per hash type, the primary first.
std::vector<NewCodeDirectory> directoriesFor(const Layout& l, const SignOptions& o,
                                             const Contents& contents,
                                             const std::vector<std::uint8_t>& hashTypes) {
    const Header shape = headerFor(l, o);
    std::vector<NewCodeDirectory> out;
    for (const std::uint8_t hashType : hashTypes) {
        NewCodeDirectory d;
        d.version = shape.version;
        d.flags = (o.requirements ? 0 : cd::flagAdhoc) | (o.hardened ? cd::flagRuntime : 0);
        d.hashType = hashType;
        d.pageShift = pageShiftFor(l.cpuType, o);
        d.identifier = o.identifier;
        d.teamId = o.teamId;
        if (shape.execSegment) {
            d.execSegBase = l.textOffset;
            d.execSegLimit = l.textSize;
            d.execSegFlags = l.fileType == fmt::fileType::execute ? cd::execSegMainBinary : 0;
        }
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

Outcome<std::string> signSlice(const Slice& slice, const SignOptions& o,
                               const std::vector<std::uint8_t>& hashTypes) {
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
    const std::vector<NewCodeDirectory> directories = directoriesFor(*l, o, *contents, hashTypes);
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

// The slice codesign decides by where it decides once for the whole file
// (the hash types, an ad-hoc identifier's unique part): the one the Mac
// running it executes, arm64 on a current Mac; else the first.
struct Deciding {
    std::string_view bytes;
    Layout layout;
};

// `file` read, with its deciding slice.  What the structure reader
// refuses is no file to sign: the writer takes exactly what the readers
// and the checks take.
struct Read {
    Image image;
    Deciding deciding;
};

Outcome<Read> readFile(std::string_view file) {
    using O = Outcome<Read>;
    Outcome<Image> image = imageOf(file);
    if (!image) {
        return O::failure(image.problem());
    }
    const std::vector<Slice>& slices = image->slices;
    const auto arm64 = std::find_if(slices.begin(), slices.end(),
                                    [](const Slice& s) { return s.cputype == fmt::cpu::arm64; });
    const Slice& chosen = arm64 != slices.end() ? *arm64 : slices.front();
    Outcome<Layout> layout = layoutOf(chosen);
    if (!layout) {
        return O::failure(layout.problem());
    }
    const std::string_view bytes = chosen.bytes.view();
    return Read{std::move(*image), Deciding{bytes, std::move(*layout)}};
}

} // namespace

Outcome<std::string> sign(std::string_view file, const SignOptions& options) {
    using O = Outcome<std::string>;
    if (options.pageShift &&
        (*options.pageShift < cd::minPageShift || *options.pageShift > cd::maxPageShift)) {
        return O::failure("page size is not one the kernel accepts");
    }
    const Outcome<Read> read = readFile(file);
    if (!read) {
        return O::failure(read.problem());
    }
    const std::vector<std::uint8_t> hashTypes = hashTypesFor(read->deciding.layout);
    return everySlice(file, read->image,
                      [&](const Slice& slice) { return signSlice(slice, options, hashTypes); });
}

Outcome<std::string> uniqueName(std::string_view file) {
    using O = Outcome<std::string>;
    const Outcome<Read> read = readFile(file);
    if (!read) {
        return O::failure(read.problem());
    }
    const Layout& l = read->deciding.layout;
    if (l.uuid) {
        if (l.uuid->size() != fmt::uuid::size) {
            return O::failure("has an LC_UUID command of " + std::to_string(l.uuid->size()) +
                              " bytes, not " + std::to_string(fmt::uuid::size));
        }
        return digest::hex(uuidTag + std::string(l.uuid->substr(fmt::uuid::valueOffset)));
    }
    // Without a UUID: the SHA-1 of the header, as far as a 32-bit one
    // goes, and the load commands.
    const std::string_view slice = read->deciding.bytes;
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
