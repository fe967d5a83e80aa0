// Which code of a bundle is signed, in what order, and how: one answer for
// the project's signer (Signer.h) and for the system's (SystemSigning.h).
//
// Inside out, in each bundle's contents folder (Contents/, a framework's
// version folder or a shallow bundle's own: BundleLayout.h), walked depth
// first and sorted by name, runtime/ then app/ then the rest, links
// neither followed nor signed:
//   - each bundle nested where the seal's `nested` rule takes code
//     (Contents/Frameworks, Helpers, PlugIns, XPCServices,
//     Library/LoginItems, ...: a folder with an extension there), walked
//     the same way before it is itself a step;
//   - each Mach-O file there, and under runtime/ and app/, a step of its
//     own under the name codesign gives it (`defaultIdentifier`);
//   - last the bundle itself: its seal, then its main executable, under
//     its CFBundleIdentifier with its Info.plist and seal bound.
// Nested code (a nested bundle, a Mach-O file in a nested place) is named
// in the enclosing seal by its cdhash and designated requirement.
//
// Everything gets the hardened runtime.  The entitlements (the
// launcher's) go to the outermost bundle's main executable, to a nested
// bundle's only when that bundle carries a JVM of its own (a runtime/
// folder: a bundle this project made), and to the executables under the
// runtime and app of such bundles; a helper has no use for the JIT's
// rights.  A file is Mach-O by its first bytes: a thin 64-bit
// little-endian header, or a universal one with a slice count no Java
// class file's version gives.
//
// Nothing raises.  A fault is one line (Outcome.h) naming the path and the
// reason: a bundle without a CFBundleIdentifier, a main executable that is
// missing or no Mach-O file, a folder in a nested place of no bundle form,
// an entry that cannot be read.  Each stops the walk before the step it
// would spoil.
#ifndef BUNDLECODE_H
#define BUNDLECODE_H

#include <functional>
#include <string>

#include "Outcome.h"
#include "codesign/BundleLayout.h"

namespace BundleCode {

// One piece of code signed.
struct Step {
    // A bundle: its seal is written, then `code` signed binding it and its
    // Info.plist.  Otherwise a single Mach-O file, `code` itself.
    const signing::bundle::Layout* bundle;
    const std::string& path;         // the file, or the bundle's folder
    const std::string& code;         // the Mach-O file signed
    const std::string& bytes;        // its bytes
    const std::string& identifier;
    bool hardened;
    bool entitled;                   // takes the launcher's entitlements
    bool nested;                     // named by cdhash in the enclosing seal
};

// Calls `visit` for each step of signing the bundle folder `root`, in
// order, the bundle itself last; the first failure, the walk's or one
// `visit` gives, ends it.  Checks Interrupt between files.
using Visit = std::function<Outcome<void>(const Step&)>;
Outcome<void> forEachStep(const std::string& root, const Visit& visit);

// Refuses a read-only bundle, or one in a read-only folder, before anything
// is made: signing writes into the bundle's folders and makes the signed
// copy beside it.
Outcome<void> refuseReadOnly(const std::string& bundle);

// Removes the seal of a runtime that came as a bundle of its own (an
// X.jdk copied whole: Contents/runtime/Contents/_CodeSignature) from the
// bundle folder `root` being signed.  Signing re-signs every Mach-O file
// of the runtime, which breaks that seal, and macOS never checks it: the
// runtime is no place of nested code, and the bundle's own seal covers its
// files.  Left, it would read as damaged to anyone who verifies it.
Outcome<void> dropRuntimeSeal(const std::string& root);

// The bytes of `path`, or "<path>: <reason>".
Outcome<std::string> read(const std::string& path);
// The same, and "<path>: is not a Mach-O file" for what is none.
Outcome<std::string> readMachO(const std::string& path);

// The name codesign gives a file that is given no identifier (DiskRep's
// canonical form): its file name less a last extension that is not a
// number, and less every number after the first at its end
// ("libfrotz7.3.5.dylib" is "libfrotz7", "mumble.77.plugin" "mumble.77").
// Ad-hoc code without a dot in it gets more (signing::adHocIdentifier).
std::string defaultIdentifier(const std::string& path);

} // namespace BundleCode

#endif
