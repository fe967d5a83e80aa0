// What a Mach-O file (thin or universal) says about itself, read from
// memory: per slice the architecture, file type, minimum macOS version
// (LC_BUILD_VERSION for macOS, else LC_VERSION_MIN_MACOSX), whether it
// carries LC_CODE_SIGNATURE and, from the signature's superblob, the
// CodeDirectory's flags and the XML entitlements.  The file's structure is
// read by MachOStructure.h's steps, the superblob by codesign/Blobs.h, as
// the binary checks read them; the numbers are MachOFormat.h's.  A
// universal file whose slices overlap or lie in its header is read all
// the same, with that as the file's problem.
//
// Every offset and size is checked against the bytes before use.  A file
// that is not a Mach-O comes back with its format (an ELF file is named as
// such) and no slices; so does one with the universal magic and more than
// universal::maxSlices slices (a Java class file shares that magic); a
// damaged or truncated one comes back with what could be read and a `problem`, one line without
// the file's name, on the file or on the slice where it stopped.  Nothing
// raises (Outcome.h says why and how the reason travels).
#ifndef MACHOFACTS_H
#define MACHOFACTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MachOFormat.h"

namespace macho::facts {

// A version as load commands hold it: xxxx.yy.zz in one 32-bit word.
struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    static Version fromPacked(std::uint32_t packed);
    std::uint32_t packed() const;
    // "11.0", "10.13.4": the patch only when not 0.
    std::string text() const;
    // "11", "10.13.4"; false for anything else.
    static bool parse(std::string_view text, Version& out);
};

bool operator<(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

enum class Format { Thin, Universal, Elf, Other };

struct Signature {
    // Unset when the superblob holds no CodeDirectory.
    std::optional<std::uint32_t> codeDirectoryFlags;
    // The XML of the entitlements blob; unset when there is none.
    std::optional<std::string> entitlements;
};

struct Slice {
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = 0;
    std::optional<Version> minMacos;
    bool hasCodeSignature = false;          // LC_CODE_SIGNATURE is there
    std::optional<Signature> signature;     // its superblob, when readable
    std::string problem;                    // empty: read to the end

    // "arm64", "x86_64", ... (structure::archName).
    std::string arch() const;
    // Whether the CodeDirectory's flags ask for the hardened runtime.
    bool hardenedRuntime() const;
};

struct File {
    Format format = Format::Other;
    std::vector<Slice> slices;
    std::string problem;                    // empty: the file as a whole was read

    // Thin or universal: a Mach-O, whatever its slices hold.
    bool isMachO() const;
    // The first slice of `cpuType`, or null.
    const Slice* slice(std::uint32_t cpuType) const;
};

// "executable", "dynamic library", "bundle", ..., "file type <n>".
std::string fileTypeName(std::uint32_t fileType);

File read(std::string_view bytes);
// The file at `path`; a file that cannot be read, or is not a regular
// file, gives format Other and a problem that says why.
File readFile(const std::string& path);

} // namespace macho::facts

#endif
