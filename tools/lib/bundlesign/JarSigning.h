// The natives inside the JARs of a bundle being signed: every archive in
// its application folder (jar::archivesUnder) goes
// through the signing pass of JarNatives.h: each Mach-O entry that a Mac
// loads, in nested archives too, is signed by `sign` as a library of that
// name is (the identifier codesign gives it: its name less its extension),
// deepest first, and the archive is written again by `write` with nothing
// else changed.  An archive with nothing to sign is left as it is.
//
// What stops the pass comes back as one line naming the archive or entry
// (a damaged archive, a jarsigner signature the change would break, an
// entry the signer refuses, a `write` that failed); that archive is left
// as it was.
#ifndef JARSIGNING_H
#define JARSIGNING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Outcome.h"

namespace JarSigning {

struct Options {
    bool stripForeign = false;        // remove what no Mac loads
    bool dropJarSignatures = false;   // remove a jarsigner signature the change breaks
};

struct Done {
    std::size_t natives = 0;          // Mach-O entries signed
    std::vector<std::string> signedNatives;   // their paths, "<archive>!/<entry>"
    std::size_t jars = 0;             // archives written again
    std::vector<std::string> removed; // entries removed, "<archive>!/<entry>"
    std::uint64_t removedBytes = 0;
    std::vector<std::string> notes;   // one line each
};

typedef std::function<Outcome<std::string>(const std::string& identifier,
                                           const std::string& bytes)>
    SignEntry;
typedef std::function<Outcome<void>(const std::string& path, const std::string& bytes)>
    WriteArchive;

Outcome<Done> signJars(const std::string& appDir, const Options& options, const SignEntry& sign,
                       const WriteArchive& write);

} // namespace JarSigning

#endif
