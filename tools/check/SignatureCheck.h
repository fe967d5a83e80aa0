// The code signatures of a bundle, verified as macOS verifies them before
// it starts the application and as library validation does when the
// launcher loads the runtime.
//
// `check` reads every Mach-O file under Contents/ (the launcher, the
// runtime's and the application's libraries and tools, nested code) with
// signing::read, the seal Contents/_CodeSignature/CodeResources with
// signing::seal (and the seal of every bundle nested in it, against its own
// files and its own main executable), and adds its warnings (file as a whole, line 0), each
// naming the file, and the slice where it is one slice's:
//   signature-damaged: a slice whose pages, bound blobs or CMS signature no
//     longer match, or whose signature cannot be read;
//   info-plist-changed, seal-changed: Info.plist or CodeResources not what
//     the launcher's signature binds, or a nested bundle's (a framework's
//     version folder and a shallow bundle included) not what its main
//     executable's binds;
//   unsigned-code: a slice without a signature in a signed bundle;
//   seal-broken: a sealed file changed or missing, a file added where the
//     rules seal, a seal that cannot be read (only this, also where an
//     executable binds it), a rule or entry not understood, an entry
//     that leaves the bundle or lies behind a linked folder;
//   library-validation: under the hardened runtime without
//     com.apple.security.cs.disable-library-validation, a runtime library
//     slice that is linker-signed, ad-hoc or another team's;
//   team-mismatch: identity signatures of more than one Team ID;
//   wrong-file-type: a launcher that is no executable, a runtime library
//     that is no dynamic library.
// The warnings of the first five kinds, library-validation and
// team-mismatch end with the command that signs the bundle again.
// Whether the bundle is ready for notarizing is a fact with its reasons,
// not a warning: each warning of the first five kinds ("file: message",
// without the command) is one, and so is a signed launcher in a bundle
// that holds more than it and Info.plist without a seal.  So is whether a
// notarization ticket is stapled to it (a regular file
// Contents/CodeResources, where the stapler puts it), of which nothing is
// read: its format is Apple's own, not described, so whether it is for the
// current signature is not known here.  Nothing raises.
#ifndef SIGNATURECHECK_H
#define SIGNATURECHECK_H

#include <optional>
#include <string>
#include <vector>

#include "CfgCheck.h"
#include "codesign/SealCheck.h"
#include "codesign/SliceSignature.h"

namespace SignatureCheck {

struct CodeFile {
    std::string path;                    // absolute
    signing::FileSignature signature;
    // Named in the bundle's (or a nested bundle's) seal, or its main
    // executable, which the seal goes with.
    bool sealed = false;
};

struct Facts {
    std::vector<CodeFile> files;         // the launcher first
    bool sealed = false;                 // the bundle's CodeResources is there
    std::optional<signing::seal::Comparison> seal;   // the bundle's, when it could be read
    std::vector<std::string> notReadyReasons;        // empty: ready for notarizing
    bool stapled = false;                // a ticket at Contents/CodeResources
};

struct Input {
    std::string bundleRoot;              // absolute
    std::string infoPlist;
    std::string launcher;
    std::optional<std::string> runtimeLibrary;
    std::optional<std::string> jvmLibrary;
};

Facts check(const Input& input, std::vector<Warning>& warnings);

// The minimum SDK notarizing accepts.
extern const char minimumSdk[];

} // namespace SignatureCheck

#endif
