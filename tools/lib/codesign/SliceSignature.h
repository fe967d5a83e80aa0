// The code signature of every slice of one Mach-O file, verified as the
// kernel and macOS's own check verify it, from memory:
//   - the kind: none, linker-signed (the linker's placeholder), ad-hoc, or
//     identity (a CMS signature with certificates);
//   - every code directory (the primary and the alternates): its pages
//     against the bytes they cover, its page count against the slice;
//   - the special slots that name blobs of the signature itself: the
//     requirements (2), the entitlements XML (5) and DER (7);
//   - the CMS signature: its message digest against the primary code
//     directory, Apple's lists of code-directory hashes against the
//     directories present, its Team ID against the code directory's.
// What lies outside the file (Info.plist, slot 1; the resource seal, slot
// 3) is compared by `boundMismatch`, given those files' bytes.
//
// Never raises: each fault is one line in the slice's `problems` (or the
// file's `problem` when no slice can be read), without the file's or the
// slice's name, which the caller adds.  A fault that several code
// directories find (a changed page, a changed blob) is one line naming
// them all.
#ifndef SIGNING_SLICESIGNATURE_H
#define SIGNING_SLICESIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MachOFacts.h"
#include "codesign/Cms.h"

namespace signing {

enum class Kind { None, LinkerSigned, AdHoc, Identity };

// "not signed", "linker-signed", "ad-hoc", "identity".
const char* kindName(Kind kind);

// The code directory flags set in `flags` by the names macOS's signing
// tool shows them with ("adhoc", "runtime", ...), in the order of their
// bits; a bit without a name as its value ("0x40").
std::vector<std::string> flagNames(std::uint32_t flags);

struct Directory {
    std::uint8_t hashType = 0;
    std::string cdhash;                  // 20 bytes
    std::string infoPlistSlot;           // empty: no slot, or all zeros
    std::string resourcesSlot;
};

struct SliceSignature {
    std::string arch;
    std::uint32_t cpuType = 0;
    std::uint32_t fileType = 0;
    Kind kind = Kind::None;
    std::string identifier;
    std::optional<std::string> teamId;   // the code directory's, else the leaf's
    std::uint32_t flags = 0;             // the primary code directory's
    std::vector<Directory> directories;  // the primary first
    std::optional<std::string> entitlements;   // the XML blob, within PlistBounds
    std::optional<cms::Message> cms;
    std::optional<macho::facts::Version> sdk;  // LC_BUILD_VERSION, else LC_VERSION_MIN_MACOSX
    std::vector<std::string> problems;

    bool hardenedRuntime() const;
    std::vector<std::string> hashTypeNames() const;
    // The leaf certificate, when the CMS signature was read and names one.
    const cms::Certificate* leaf() const;
};

struct FileSignature {
    std::vector<SliceSignature> slices;
    std::string problem;                 // the file as a whole could not be read
};

// `done`, when given, is told of each stretch of `file` the page hashes
// have been checked over, so that the caller may let its memory go
// (FileBytes::Mapping::drop).
using Done = std::function<void(const char* begin, std::size_t size)>;
FileSignature read(std::string_view file, const Done& done = {});

// What no longer matches when special slot `slot` (signature::slotInfoPlist
// or slotResources) of `slice` is compared with `bytes` (unset: the file is
// missing): "" when it matches or the slice binds nothing there.
std::string boundMismatch(const SliceSignature& slice, std::uint32_t slot,
                          const std::optional<std::string_view>& bytes);

} // namespace signing

#endif
