// The natives inside the JARs of a bundle, checked as the notary service
// checks them: it unpacks every archive it is given, nested ones too, and
// rejects the submission for each Mach-O file in them that is not signed
// as the bundle's own code must be.
//
// `check` reads every archive of Contents/app (jar::archivesUnder) through
// jar::scan and each Mach-O entry with macho::facts::read and
// signing::read, and adds its warnings (entry as a whole, line 0), each
// naming the entry as "<archive>!/<entry>", a nested archive's entry behind
// a further "!/":
//   jar-native-rejected: a Mach-O entry the notary service rejects, with
//     every reason: an architecture set of ppc and i386 alone, a slice built
//     with no SDK version or one older than SignatureCheck::minimumSdk, a
//     signature that does not verify; and where the launcher is signed with
//     an identity, a slice not signed, ad-hoc or linker-signed, signed by
//     another Team ID, or without a secure timestamp (the bundle's signer
//     mends these, so an unsigned bundle is not warned of them);
//   unreadable-jar-entry: an entry inside an archive that cannot be read
//     (a damaged nested archive, a nesting past jar::maxNesting); an
//     archive that is no zip at all is JarCheck's.
// ELF and PE/COFF entries, which macOS never loads, are listed, not warned
// of.  Each reason is counted in the notarization reasons `notReady`.
// Nothing raises but std::bad_alloc.
#ifndef JARNATIVESCHECK_H
#define JARNATIVESCHECK_H

#include <string>
#include <vector>

#include "CfgCheck.h"
#include "JarNatives.h"
#include "MachOFacts.h"
#include "SignatureCheck.h"
#include "codesign/SliceSignature.h"

namespace JarNativesCheck {

struct Native {
    std::string path;                    // "<archive>!/<entry>"
    jar::Kind kind = jar::Kind::Other;   // MachO, Elf or Pe
    macho::facts::File file;             // a Mach-O's
    signing::FileSignature signature;    // a Mach-O's
    std::vector<std::string> rejected;   // why the notary service rejects it
};

struct Facts {
    std::size_t archives = 0;            // the archives read
    std::vector<Native> natives;         // in the archives' order
};

// The archives under `appDir`; `signatures` are the bundle's own, the
// launcher first, into whose notarization reasons the natives' go.
Facts check(const std::string& appDir, SignatureCheck::Facts& signatures,
            std::vector<Warning>& warnings);

} // namespace JarNativesCheck

#endif
