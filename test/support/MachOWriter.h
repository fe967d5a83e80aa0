// Mach-O files written byte by byte for tests: thin 64-bit little-endian
// slices with the load commands a bundle check looks at, and universal
// files around them.  The constants are written out here, not taken from
// the reader, so a wrong constant on either side shows.
#ifndef MACHOWRITER_H
#define MACHOWRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct MachOSlice {
    static const std::uint32_t arm64 = 0x0100000c;
    static const std::uint32_t x86_64 = 0x01000007;
    static const std::uint32_t execute = 2;
    static const std::uint32_t dylib = 6;
    static const std::uint32_t adhoc = 0x2;
    static const std::uint32_t hardened = 0x10000;

    std::uint32_t cpuType = arm64;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = execute;
    // "11.0", "10.13.4"; empty: no version command.
    std::string minMacos = "11.0";
    // Write LC_VERSION_MIN_MACOSX instead of LC_BUILD_VERSION.
    bool versionMinCommand = false;
    // LC_CODE_SIGNATURE and a superblob holding a CodeDirectory with
    // `codeDirectoryFlags` and, when set, an entitlements blob.
    bool signature = false;
    std::uint32_t codeDirectoryFlags = adhoc;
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
};

std::string machOThin(const MachOSlice& slice);
// A universal file with one slice for each of `slices`, in order.
std::string machOUniversal(const std::vector<MachOSlice>& slices);

// An entitlements plist granting each key of `keys` (true).
std::string entitlementsXml(const std::vector<std::string>& keys);

} // namespace testsupport

#endif
