// Writes the embedded code signature of a Mach-O file, thin or universal,
// as macOS's own signing tool lays it out for the same inputs, so that the
// code directories (and their cdhashes) come out the same bytes.
//
// `sign` replaces a signature the file has (the linker's, an ad-hoc or an
// identity one) or adds one where there is none: the signature goes at the
// end of __LINKEDIT, which grows to hold it, and a new LC_CODE_SIGNATURE
// goes after the load commands when the header has room before the first
// section.  It decides what codesign decides:
//   - hashes, once for the file from the slice a current Mac runs (arm64,
//     else the first): SHA-256 alone for a minimum macOS of 10.11.4 or
//     later (iOS and tvOS 11); otherwise, and for a slice with no version
//     command, a SHA-1 code directory with a SHA-256 alternate;
//   - pages of 16 KB for arm64 and 4 KB for every other architecture,
//     unless one size is asked for all;
//   - the least version that holds the directory: 0x20500 with the
//     runtime version (the slice's SDK) under the hardened runtime when
//     the SDK is not 0; else 0x20400 with the executable segment (__TEXT,
//     flagged main binary for MH_EXECUTE) when a version command names the
//     platform; else 0x20200 with a Team ID, 0x20100 without;
//   - __LINKEDIT's memory size rounded up to 16 KB;
//   - flags: ad-hoc, the hardened runtime on request; the linker's flag is
//     never carried over;
//   - special slots: Info.plist, requirements (an empty set for ad-hoc),
//     resource seal, entitlements and, for an executable, its DER form
//     (Requirements.h), as far as the highest one present;
//   - the room kept for the signature is what codesign keeps, so that the
//     code limit and every page hash match: the signature's blobs with an
//     empty CMS wrapper, each code directory reckoned at its newest header,
//     and 18000 bytes for the CMS message, 16-byte aligned (for ad-hoc and
//     identity signatures alike; measured on its output).
//   - for an identity, the CMS signature that `cms` makes over the code
//     directories in slot 0x10000.  A CMS message larger than the room
//     kept (a long chain) gets room of its own size, and the slice is
//     signed again over it.
// A universal file keeps its slices' order and alignment; the slices after
// a grown one move to their next aligned offset.  The signature is built
// as blobs of the signature model (Blobs.h) and laid out by it; this file
// edits the Mach-O around it.
//
// Nothing raises (Outcome.h).  A file that the structure reader
// (MachOStructure.h) refuses gives its reason; so does, in one line and
// with no bytes, one that is not a 64-bit little-endian Mach-O, a
// signature that is not in __LINKEDIT, a header with no room for the load
// command, and whatever signing would lose: a segment after __LINKEDIT
// (which signing grows at the end), bytes other than zeros after the old
// signature or after __LINKEDIT's end, or between or after a universal
// file's slices; so does a CMS signature that cannot be made, with its
// reason.
#ifndef SIGNING_MACHOSIGNER_H
#define SIGNING_MACHOSIGNER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Outcome.h"
#include "codesign/Identity.h"

namespace signing {

struct SignOptions {
    std::string identifier;
    std::optional<std::string> teamId;
    // Unset for ad-hoc: the flag is set and the requirements are the
    // empty set.  Set for an identity: the requirement set to bind (the
    // designated requirement, Requirements.h), which the CMS signature
    // will vouch for.
    std::optional<std::string> requirements;
    // Set for an identity: the CMS signature's DER over the slice's code
    // directories, the primary one first (Identity::sign).
    std::function<Outcome<std::string>(const std::vector<SignedDirectory>&)> cms;
    bool hardened = false;
    std::optional<std::string> entitlements;    // the XML bytes, as given
    std::optional<std::string> infoPlist;       // the bytes bound in special slot 1
    std::optional<std::string> resources;       // CodeResources' bytes, slot 3
    // log2 of the page size hashed in every slice; unset: codesign's for
    // each architecture.
    std::optional<std::uint8_t> pageShift;
};

// log2 of the page codesign hashes arm64 in, the one an Apple silicon Mac
// maps, and of every other architecture's.
constexpr std::uint8_t arm64PageShift = 14;
constexpr std::uint8_t otherPageShift = 12;

// The signed file's bytes.
Outcome<std::string> sign(std::string_view file, const SignOptions& options);

// The file without its signature: LC_CODE_SIGNATURE taken out and
// __LINKEDIT's file size cut back to where the signature began, its memory
// size left.  A file without one comes back as it was.
Outcome<std::string> removeSignature(std::string_view file);

// The identifier codesign gives ad-hoc code named `name` (DiskRep's
// canonical form of its file name): `name` when it has a dot, else
// "<name>-<uniqueName>", the hexadecimal of "UUID" and the LC_UUID of the
// slice a current Mac runs, or without one of the SHA-1 of its header and
// load commands.  One line for a file that cannot be read so far.
Outcome<std::string> uniqueName(std::string_view file);
Outcome<std::string> adHocIdentifier(const std::string& name, std::string_view file);

} // namespace signing

#endif
