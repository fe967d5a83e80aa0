// Mach-O files written byte by byte for tests, thin slices (64-bit
// little-endian unless asked) and universal files around them:
// - `machOThin` writes a slice with the load commands that the bundle
//   check looks at (the minimum macOS version, a code signature);
// - `fakeMachO` writes an image for the binary checks: one LC_SEGMENT_64
//   per segment that the sections name, any further load commands, and
//   each section's bytes at its file offset.  A segment's address is
//   fakeBase plus its file offset; __TEXT begins at offset 0, as in a
//   linked executable.
// The numbers are MachOFormat.h's, as the readers' are; what keeps them
// right is that the same readers check what ld64.lld wrote in the cross
// build (macos_binaries and the cross build's end-to-end tests).
#ifndef MACHOWRITER_H
#define MACHOWRITER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MachOFormat.h"
#include "Outcome.h"

namespace testsupport {

using ByteVector = std::vector<uint8_t>;

// Little- and big-endian stores into `b` at `at`, growing it when needed,
// and appends at the end.
void put32le(ByteVector& b, size_t at, uint32_t v);
void put64le(ByteVector& b, size_t at, uint64_t v);
void put32be(ByteVector& b, size_t at, uint32_t v);
void append32le(ByteVector& b, uint32_t v);
void append64le(ByteVector& b, uint64_t v);

struct MachOSlice {
    std::uint32_t cpuType = macho::cpu::arm64;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = macho::fileType::execute;
    // "11.0", "10.13.4"; empty: no version command.
    std::string minMacos = "11.0";
    // Write LC_VERSION_MIN_MACOSX instead of LC_BUILD_VERSION.
    bool versionMinCommand = false;
    // A 32-bit big-endian slice, as PowerPC's, instead of a 64-bit
    // little-endian one.
    bool bigEndian32 = false;
    // LC_CODE_SIGNATURE and a superblob holding a CodeDirectory with
    // `codeDirectoryFlags` for each of `hashTypes` (the first the primary,
    // the others alternates) and, when set, an entitlements blob.
    bool signature = false;
    std::uint32_t codeDirectoryFlags = macho::codeDirectory::flagAdhoc;
    std::vector<std::uint8_t> hashTypes = {macho::codeDirectory::hashSha256};
    std::optional<std::string> entitlements;

    MachOSlice& cpu(std::uint32_t type) { cpuType = type; return *this; }
    MachOSlice& type(std::uint32_t t) { fileType = t; return *this; }
    MachOSlice& minimum(const std::string& v) { minMacos = v; return *this; }
    MachOSlice& signedWith(std::uint32_t flags,
                           std::optional<std::string> ents = std::nullopt) {
        signature = true;
        codeDirectoryFlags = flags;
        entitlements = std::move(ents);
        return *this;
    }
    MachOSlice& hashedWith(std::vector<std::uint8_t> types) {
        hashTypes = std::move(types);
        return *this;
    }
};

std::string machOThin(const MachOSlice& slice);
// A universal file with one slice for each of `slices`, in order.
std::string machOUniversal(const std::vector<MachOSlice>& slices);

// An entitlements plist granting each key of `keys` (true).
std::string entitlementsXml(const std::vector<std::string>& keys);

constexpr uint64_t fakeBase = 0x100000000;

struct FakeSection {
    std::string segment;
    std::string name;
    uint32_t offset;          // in the file
    ByteVector bytes;
};

// An executable of `fileSize` bytes.
ByteVector fakeMachO(uint32_t cputype, const std::vector<FakeSection>& sections,
                     const std::vector<ByteVector>& extraCommands, size_t fileSize);

// The text of the VtError or the macho-check Fault (CheckedBytes.h) that
// `run` raises, or "(no error)".
std::string machOErrorOf(const std::function<void()>& run);

// Raises `problem` as a VtError, for `valueOf`.
[[noreturn]] void raiseProblem(const std::string& problem);
// The value of `outcome`, or its problem raised, so that machOErrorOf reads
// the readers that never raise as it reads the checks that do.
template <class T>
T valueOf(Outcome<T> outcome) {
    if (!outcome) raiseProblem(outcome.problem());
    return std::move(*outcome);
}

} // namespace testsupport

#endif
