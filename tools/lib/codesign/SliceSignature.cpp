#include "codesign/SliceSignature.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "MachOStructure.h"
#include "PlistBounds.h"
#include "codesign/Blobs.h"
#include "codesign/Digest.h"

namespace signing {

namespace {

namespace sig = macho::signature;
namespace cd = macho::codeDirectory;
using macho::structure::Bytes;

// Pages between two calls of `done`.
constexpr std::uint64_t dropEvery = 256;

bool allZero(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

std::string slotHash(const CodeDirectory& d, std::uint32_t slot) {
    const std::string_view hash = d.specialSlot(slot);
    return allZero(hash) ? std::string() : std::string(hash);
}

const char* slotName(std::uint32_t slot) {
    switch (slot) {
    case sig::slotRequirements: return "requirements";
    case sig::slotEntitlements: return "entitlements";
    case sig::slotDerEntitlements: return "DER entitlements";
    default: return "blob";
    }
}

// "the SHA-256 code directory", "the SHA-1 and SHA-256 code directories".
std::string directoriesText(const std::vector<std::uint8_t>& types) {
    std::string out = "the ";
    for (std::size_t i = 0; i < types.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == types.size() ? " and " : ", ") + digest::name(types[i]);
    }
    return out + (types.size() > 1 ? " code directories" : " code directory");
}

class SliceReader {
public:
    SliceReader(const macho::structure::Slice& slice, SliceSignature& out, const Done& done)
        : slice(slice), out(out), done(done) {}

    void read() {
        readSdk();
        const macho::structure::LoadCommand* command =
            slice.command(macho::loadCommand::codeSignature);
        if (!command) {
            return;
        }
        const Bytes cmd = command->bytes;
        if (!cmd.has(macho::linkeditData::dataOffsetOffset, 8)) {
            problem("LC_CODE_SIGNATURE is too short");
            return;
        }
        const std::uint32_t at = cmd.u32le(macho::linkeditData::dataOffsetOffset);
        const std::uint32_t size = cmd.u32le(macho::linkeditData::dataSizeOffset);
        if (!slice.bytes.has(at, size)) {
            problem("the code signature lies outside the slice (" + std::to_string(at) + "+" +
                    std::to_string(size) + " of " + std::to_string(slice.bytes.size()) + " bytes)");
            out.kind = Kind::AdHoc;
            return;
        }
        signatureOffset = at;
        const auto super = readSuperBlob(slice.bytes.sub(at, size).view());
        if (!super) {
            problem(super.problem());
            out.kind = Kind::AdHoc;
            return;
        }
        readDirectories(*super);
        readKind(*super);
        // Entitlements past the property lists' bounds are not kept: no
        // reader could build them (the facts reader says so).
        if (const Blob* xml = super->find(sig::slotEntitlements)) {
            const std::string_view text = xml->bytes.substr(sig::blobHeaderSize);
            if (PlistBounds::check(text).empty()) {
                out.entitlements = std::string(text);
            }
        }
    }

private:
    void problem(std::string text) { out.problems.push_back(std::move(text)); }

    // A fault that each code directory finds again in the same bytes (a
    // changed page, a changed blob) is one fault: said once, naming every
    // directory that finds it.  `text` is given those directories and
    // whether they are more than one.
    using FaultText = std::function<std::string(const std::string& directories, bool many)>;
    struct SharedFault {
        std::string key;
        std::vector<std::uint8_t> types;
        FaultText text;
    };

    void sharedProblem(const std::string& key, std::uint8_t type, FaultText text) {
        for (SharedFault& fault : shared) {
            if (fault.key == key) {
                fault.types.push_back(type);
                return;
            }
        }
        shared.push_back(SharedFault{key, {type}, std::move(text)});
    }

    void sayShared() {
        for (const SharedFault& fault : shared) {
            problem(fault.text(directoriesText(fault.types), fault.types.size() > 1));
        }
        shared.clear();
    }

    void readSdk() {
        if (const auto* c = slice.command(macho::loadCommand::buildVersion)) {
            if (c->bytes.has(macho::buildVersion::sdkOffset, 4)) {
                out.sdk = macho::facts::Version::fromPacked(
                    c->bytes.u32le(macho::buildVersion::sdkOffset));
            }
        } else if (const auto* v = slice.command(macho::loadCommand::versionMinMacos)) {
            if (v->bytes.has(macho::versionMin::sdkOffset, 4)) {
                out.sdk = macho::facts::Version::fromPacked(
                    v->bytes.u32le(macho::versionMin::sdkOffset));
            }
        }
    }

    void readDirectories(const SuperBlob& super) {
        std::vector<const Blob*> blobs;
        if (const Blob* primary = super.find(sig::slotCodeDirectory)) {
            blobs.push_back(primary);
        } else {
            problem("the signature has no code directory");
            return;
        }
        for (std::uint32_t i = 0; i < sig::alternateCount; ++i) {
            if (const Blob* alternate = super.find(sig::slotAlternateFirst + i)) {
                blobs.push_back(alternate);
            }
        }
        readEach(blobs, super);
        sayShared();
    }

    void readEach(const std::vector<const Blob*>& blobs, const SuperBlob& super) {
        for (const Blob* blob : blobs) {
            const auto d = readCodeDirectory(blob->bytes);
            if (!d) {
                problem(d.problem());
                continue;
            }
            const bool primary = blob == blobs.front();
            if (primary) {
                out.identifier = d->identifier;
                out.teamId = d->teamId;
                out.flags = d->flags;
                primaryBytes = d->bytes;
            }
            verifyPages(*d, primary);
            verifyInternalSlots(*d, super);
            out.directories.push_back(Directory{d->hashType, d->cdhash(),
                                                slotHash(*d, sig::slotInfoPlist),
                                                slotHash(*d, sig::slotResources)});
        }
    }

    void verifyPages(const CodeDirectory& d, bool primary) {
        const std::string type = "the " + digest::name(d.hashType) + " code directory";
        const std::uint64_t size = slice.bytes.size();
        const std::uint64_t pageSize = d.pageSize();
        const std::uint64_t pages = pageSize ? (d.codeLimit + pageSize - 1) / pageSize : 0;
        if (d.codeLimit > size) {
            problem(type + " covers " + std::to_string(d.codeLimit) + " bytes (" +
                    std::to_string(pages) + " pages), more than the slice's " + std::to_string(size));
            return;
        }
        if (pages != d.codeSlotCount) {
            problem(type + " holds " + std::to_string(d.codeSlotCount) + " page hashes for " +
                    std::to_string(d.codeLimit) + " bytes, which make " + std::to_string(pages) +
                    " pages");
            return;
        }
        if (primary && d.codeLimit != signatureOffset) {
            problem(type + " covers " + std::to_string(d.codeLimit) +
                    " bytes, but the signature begins at " + std::to_string(signatureOffset));
        }
        std::uint64_t first = 0, changed = 0;
        for (std::uint64_t page = 0; page < pages; ++page) {
            const std::uint64_t begin = page * pageSize;
            const std::uint64_t n = std::min(pageSize, d.codeLimit - begin);
            const char* bytes = reinterpret_cast<const char*>(slice.bytes.data()) + begin;
            const std::string hash = digest::of(d.hashType, std::string_view(bytes, n));
            if (done && (page + 1) % dropEvery == 0) {
                const std::uint64_t stretch = dropEvery * pageSize;
                done(bytes + n - stretch, stretch);
            }
            if (hash != d.codeSlot(std::uint32_t(page))) {
                if (changed++ == 0) {
                    first = page;
                }
            }
        }
        if (changed) {
            const std::string where = " of page " + std::to_string(first) + " (at " +
                                      std::to_string(first * pageSize) + ") ";
            const std::string count =
                changed > 1 ? " (" + std::to_string(changed) + " of " + std::to_string(pages) +
                                  " pages differ)"
                            : std::string();
            sharedProblem("pages", d.hashType, [where, count](const std::string& who, bool many) {
                return who + (many ? "' hashes" + where + "no longer match" :
                                     "'s hash" + where + "no longer matches") +
                       " its bytes" + count + ": the code changed after signing";
            });
        }
    }

    void verifyInternalSlots(const CodeDirectory& d, const SuperBlob& super) {
        for (const std::uint32_t slot :
             {sig::slotRequirements, sig::slotEntitlements, sig::slotDerEntitlements}) {
            const std::string hash = slotHash(d, slot);
            const Blob* blob = super.find(slot);
            const std::string name = slotName(slot);
            if (!hash.empty() && !blob) {
                sharedProblem("lacks " + name, d.hashType, [name](const std::string& who, bool many) {
                    return who + (many ? " bind " : " binds ") + name + " that the signature lacks";
                });
            } else if (!hash.empty() && digest::of(d.hashType, blob->bytes) != hash) {
                sharedProblem("changed " + name, d.hashType, [name](const std::string& who, bool) {
                    return "the " + name + " blob no longer matches " + who;
                });
            } else if (hash.empty() && blob && slot != sig::slotRequirements) {
                sharedProblem("unbound " + name, d.hashType, [name](const std::string& who, bool many) {
                    return "the signature carries " + name + " that " + who +
                           (many ? " do not bind" : " does not bind");
                });
            }
        }
    }

    void readKind(const SuperBlob& super) {
        const Blob* wrapper = super.find(sig::slotCms);
        if (out.flags & cd::flagLinkerSigned) {
            out.kind = Kind::LinkerSigned;
        } else if (wrapper && wrapper->bytes.size() > sig::blobHeaderSize) {
            out.kind = Kind::Identity;
            readCms(wrapper->bytes.substr(sig::blobHeaderSize));
        } else {
            out.kind = Kind::AdHoc;
        }
    }

    void readCms(std::string_view der) {
        if (!cms::available()) {
            return;
        }
        auto message = cms::read(der, primaryBytes);
        if (!message) {
            problem(message.problem());
            return;
        }
        out.cms = std::move(*message);
        const cms::Message& m = *out.cms;
        const cms::Certificate* leaf = out.leaf();
        if (!leaf) {
            problem("the CMS signature does not carry its signer's certificate");
        } else if (!out.teamId) {
            if (!leaf->organizationalUnit.empty()) {
                out.teamId = leaf->organizationalUnit;
            }
        } else if (!leaf->organizationalUnit.empty() && leaf->organizationalUnit != *out.teamId) {
            problem("the code directory's Team ID " + *out.teamId + " is not the certificate's " +
                    leaf->organizationalUnit);
        }
        const bool signsContent =
            m.signsContent ? *m.signsContent
                           : m.messageDigest && m.digestType != 0 && !primaryBytes.empty() &&
                                 digest::of(m.digestType, primaryBytes) == *m.messageDigest;
        if (!m.signsContent && !m.messageDigest) {
            problem("the CMS signature has no message digest");
        } else if (!signsContent) {
            // The code directory changed after it was signed: its hashes in
            // the lists differ too, which says nothing more.
            problem("the CMS signature's message digest does not match the code directory: "
                    "the code directory changed after signing");
            return;
        }
        std::vector<std::string> present;
        for (const Directory& d : out.directories) {
            present.push_back(d.cdhash);
        }
        if (m.cdhashList) {
            std::vector<std::string> listed = *m.cdhashList;
            std::vector<std::string> wanted = present;
            std::sort(listed.begin(), listed.end());
            std::sort(wanted.begin(), wanted.end());
            if (listed != wanted) {
                problem("the CMS signature's list of code directory hashes does not name the " +
                        std::to_string(present.size()) + " code directories present");
            }
        }
        if (m.cdhashes) {
            for (const auto& entry : *m.cdhashes) {
                std::string cut = entry.second.substr(0, cd::cdhashSize);
                if (std::find(present.begin(), present.end(), cut) == present.end()) {
                    problem("the CMS signature names a " + digest::name(entry.first) +
                            " code directory hash that no code directory has");
                    break;
                }
            }
        }
    }

    const macho::structure::Slice& slice;
    SliceSignature& out;
    const Done& done;
    std::uint64_t signatureOffset = 0;
    std::string_view primaryBytes;
    std::vector<SharedFault> shared;
};

} // namespace

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::None: return "not signed";
    case Kind::LinkerSigned: return "linker-signed";
    case Kind::AdHoc: return "ad-hoc";
    case Kind::Identity: return "identity";
    }
    return "not signed";
}

std::vector<std::string> flagNames(std::uint32_t flags) {
    static const struct {
        std::uint32_t bit;
        const char* name;
    } names[] = {
        {cd::flagHost, "host"},
        {cd::flagAdhoc, "adhoc"},
        {cd::flagHard, "hard"},
        {cd::flagKill, "kill"},
        {cd::flagExpires, "expires"},
        {cd::flagRestrict, "restrict"},
        {cd::flagEnforcement, "enforcement"},
        {cd::flagLibraryValidation, "library-validation"},
        {cd::flagRuntime, "runtime"},
        {cd::flagLinkerSigned, "linker-signed"},
    };
    std::vector<std::string> out;
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(flags & bit)) {
            continue;
        }
        const auto named = std::find_if(std::begin(names), std::end(names),
                                        [bit](const auto& n) { return n.bit == bit; });
        if (named != std::end(names)) {
            out.push_back(named->name);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", unsigned(bit));
            out.push_back(hex);
        }
    }
    return out;
}

bool SliceSignature::hardenedRuntime() const { return kind != Kind::None && (flags & cd::flagRuntime); }

std::vector<std::string> SliceSignature::hashTypeNames() const {
    std::vector<std::string> out;
    for (const Directory& d : directories) {
        out.push_back(digest::name(d.hashType));
    }
    return out;
}

const cms::Certificate* SliceSignature::leaf() const {
    return cms && cms->leaf ? &cms->certificates[*cms->leaf] : nullptr;
}

FileSignature read(std::string_view file, const Done& done) {
    FileSignature out;
    const Outcome<macho::structure::Image> image = macho::structure::Image::parse(Bytes(file));
    if (!image) {
        out.problem = image.problem();
        return out;
    }
    for (const macho::structure::Slice& slice : image->slices) {
        SliceSignature s;
        s.arch = slice.archName();
        s.cpuType = slice.cputype;
        s.fileType = slice.filetype;
        SliceReader(slice, s, done).read();
        out.slices.push_back(std::move(s));
    }
    return out;
}

std::string boundMismatch(const SliceSignature& slice, std::uint32_t slot,
                          const std::optional<std::string_view>& bytes) {
    for (const Directory& d : slice.directories) {
        const std::string& bound = slot == sig::slotInfoPlist ? d.infoPlistSlot : d.resourcesSlot;
        if (bound.empty()) {
            continue;
        }
        if (!bytes) {
            return "missing";
        }
        if (digest::of(d.hashType, *bytes) != bound) {
            return "changed";
        }
    }
    return "";
}

} // namespace signing
