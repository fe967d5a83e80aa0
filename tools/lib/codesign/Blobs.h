// The embedded code signature of one Mach-O slice as data: the superblob's
// index of blobs and the code directories it holds, read from memory and
// written.  The numbers are MachOFormat.h's (signature::, codeDirectory::);
// everything is big-endian.  The requirement sets and DER entitlements
// that go in blobs are made by Requirements.h.
//
// `readSuperBlob` and `readCodeDirectory` never raise (Outcome.h): a magic
// that is wrong, an index entry or a field that points outside its blob,
// two index entries whose blobs share bytes (one code directory named in
// six slots would be hashed six times), a special-slot count whose hashes
// would lie before the header, a hash size that does not fit the hash
// type, give no model and one line saying so ("blob 3 (slot 0x10000) lies
// outside the signature (at 9000 of 4096 bytes)").  The models point into
// the caller's bytes.
//
// Writing: `NewCodeDirectory::write` lays out one code directory over the
// code it hashes, `wrapBlob` puts a body (entitlements, a CMS message) in
// a blob of its magic, and `writeSuperBlob` lays blobs out behind their
// index in slot order, as macOS's signing tool does.
#ifndef SIGNING_BLOBS_H
#define SIGNING_BLOBS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MachOFormat.h"
#include "Outcome.h"

namespace signing {

struct Blob {
    std::uint32_t slot = 0;         // signature::slot...
    std::uint32_t magic = 0;
    std::string_view bytes;         // the whole blob, magic and length included
};

struct SuperBlob {
    std::vector<Blob> blobs;        // in the index's order

    // The blob of `slot`, or null.
    const Blob* find(std::uint32_t slot) const;
};

Outcome<SuperBlob> readSuperBlob(std::string_view signature);

struct CodeDirectory {
    std::uint32_t version = 0;
    std::uint32_t flags = 0;        // codeDirectory::flag...
    std::uint8_t hashType = 0;
    std::uint8_t hashSize = 0;
    std::uint8_t pageShift = 0;     // 0: one page, up to the code limit
    std::uint8_t platform = 0;
    std::uint32_t specialSlotCount = 0;
    std::uint32_t codeSlotCount = 0;
    std::uint64_t codeLimit = 0;    // codeLimit64 when the version has it and it is set
    std::string identifier;
    std::optional<std::string> teamId;
    std::uint64_t execSegBase = 0, execSegLimit = 0, execSegFlags = 0;
    std::optional<std::uint32_t> runtimeVersion;   // the hardened runtime's SDK, packed
    std::string_view bytes;         // the whole blob, for its cdhash

    // The hash of special slot `n` (1 = Info.plist ...), or empty when the
    // directory has fewer special slots.
    std::string_view specialSlot(std::uint32_t n) const;
    // The hash of page `i`.
    std::string_view codeSlot(std::uint32_t i) const;
    // The page size in bytes; the whole code limit when pageShift is 0.
    std::uint64_t pageSize() const;
    // The hash of the whole directory cut to 20 bytes: what requirements
    // and CMS attributes call its cdhash.
    std::string cdhash() const;

    std::uint32_t hashesOffset = 0;  // of page 0's hash, in `bytes`
};

Outcome<CodeDirectory> readCodeDirectory(std::string_view blob);

// A code directory to be written.  Its header is as long as `version`
// makes it, and holds the fields of that version: the Team ID's offset
// from versionTeam, the executable segment from versionExecSegment, the
// runtime version from versionRuntime.
struct NewCodeDirectory {
    std::uint32_t version = macho::codeDirectory::versionExecSegment;
    std::uint32_t flags = 0;
    std::uint8_t hashType = macho::codeDirectory::hashSha256;
    std::uint8_t pageShift = 12;
    std::string identifier;
    std::optional<std::string> teamId;
    std::uint64_t execSegBase = 0, execSegLimit = 0, execSegFlags = 0;
    std::uint32_t runtimeVersion = 0;          // written from versionRuntime on
    // Per special slot (signature::slot...), the bytes its hash is taken
    // over; the count of special slots is the highest slot given.
    std::vector<std::pair<std::uint32_t, std::string>> specialSlots;

    // The header's size for `version`.
    std::uint32_t headerSize() const;
    // The code directory over `code`, the slice up to its signature.
    std::string write(std::string_view code) const;
};

// A blob of `magic` holding `body`.
std::string wrapBlob(std::uint32_t magic, std::string_view body);

struct NewBlob {
    std::uint32_t slot = 0;
    std::string bytes;                         // the whole blob
};

// The superblob of `blobs`, sorted by slot.
std::string writeSuperBlob(std::vector<NewBlob> blobs);

} // namespace signing

#endif
