// Native code inside a JAR: found through the archive's central directory
// and in the archives nested in it, and, for the signer, signed or removed
// in place with every other byte of each archive kept.
//
// An entry's kind is told by its first bytes, whatever its name: a thin or
// universal Mach-O (`.dylib`, `.jnilib`, a name without extension), an ELF
// or PE/COFF file, or a zip archive (a JAR, WAR or zip nested in it, as
// Spring Boot keeps its libraries under `BOOT-INF/lib/`), which is read in
// turn, down to `maxNesting` levels.  Only the first bytes of an entry are
// inflated to tell; a Mach-O entry or a nested archive is inflated whole,
// up to `maxEntryBytes`, and all of one scan together inflates at most
// `maxScanBytes`, so a zip bomb costs a bounded time and memory.  An entry
// is named as the check names it: `lib/jna.jar!/com/sun/jna/darwin-aarch64/
// libjnidispatch.jnilib`, a nested archive's entries behind a further `!/`.
//
// What cannot be read (an archive that is not a zip, a truncated one, an
// entry that does not inflate, a nesting deeper than the bound) is a
// problem, one line naming the archive or entry; the scan goes on past it.
// The signing pass stops at the first problem instead and writes nothing.
// Nothing raises but std::bad_alloc.
#ifndef JARNATIVES_H
#define JARNATIVES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Outcome.h"

namespace jar {

constexpr unsigned maxNesting = 4;
constexpr std::size_t maxEntryBytes = std::size_t(512) << 20;
constexpr std::uint64_t maxScanBytes = std::uint64_t(4) << 30;

enum class Kind { Other, MachO, Elf, Pe, Archive };

// What the first bytes of a file say it is; `head` holds at least
// `headSize` bytes where the file has them.
constexpr std::size_t headSize = 64;
Kind kindOf(std::string_view head);

struct Native {
    std::string path;      // "<archive>!/<entry>[!/<entry>...]"
    Kind kind = Kind::Other;
    std::string content;   // the whole entry, for a Mach-O; empty otherwise
    // A Mach-O whose slices are all for ppc or i386, which no Mac that
    // runs the launcher loads.
    bool foreign() const;
};

struct Scan {
    std::vector<Native> natives;
    std::vector<std::string> problems;
};

// The natives of the archive `bytes`, named after `name`.
Scan scan(std::string_view bytes, const std::string& name);

// The signer's pass over one archive: each Mach-O entry that a Mac loads
// is given to `sign` (its path and bytes; it returns the signed bytes or
// why not), deepest first; with `stripForeign`, the entries no Mac can load
// (ELF, PE/COFF, Mach-O of ppc and i386 alone) are removed.  A JAR signed
// with jarsigner (`META-INF/*.SF` with `.RSA`, `.DSA` or `.EC`) whose entry
// would change is refused, unless `dropJarSignature`, which removes those
// files from it and says so in `notes`.
struct Pass {
    bool stripForeign = false;
    bool dropJarSignature = false;
    std::function<Outcome<std::string>(const std::string& path, const std::string& content)> sign;

    // What the pass did.
    std::size_t signedNatives = 0;
    std::vector<std::string> removed;      // the paths removed
    std::uint64_t removedBytes = 0;        // their inflated size
    std::vector<std::string> notes;        // one line each
};

// The archive written again, or the archive's own bytes when nothing in it
// changed; why not, in one line, naming the archive or entry.
Outcome<std::string> rewrite(std::string_view bytes, const std::string& name, Pass& pass);

// The archives of a bundle's application folder `dir`: every regular file
// below it named *.jar, *.zip or *.war (in any case), depth first by name,
// links neither followed nor taken.
std::vector<std::string> archivesUnder(const std::string& dir);

} // namespace jar

#endif
