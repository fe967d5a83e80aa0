// Signs what applauncher-sign is given, ad-hoc, with the tools' signature
// writer (MachOSigner.h, SealWriter.h).
//
// A Mach-O file is signed in place through a new file renamed over it
// (its permissions kept), with `identifier` or the name codesign would
// give it: the file's name without its extension.
//
// A bundle is signed inside out in a copy beside it (Staging.h) that
// replaces it only when all is done, so that a failure or an interrupt
// leaves it as it was; a read-only bundle, or one in a read-only folder,
// is refused before anything is made.  Inside out: the bundles nested
// where the seal's `nested` rule takes code (Contents/Frameworks,
// Helpers, PlugIns, XPCServices, Library/LoginItems, ...; any form
// BundleLayout.h knows), each signed first the same way with its own seal
// and its main executable binding its Info.plist; every Mach-O file there
// and under Contents/runtime and Contents/app; then the seal
// (Contents/_CodeSignature/CodeResources, the nested code in it by cdhash
// and designated requirement); then the launcher named by
// CFBundleExecutable with the bundle identifier, Info.plist and the seal
// bound.  All of it gets the hardened runtime; the entitlements (the
// JVM's defaults, `defaultEntitlements`, unless replaced) go to the
// launcher, to the executables under the runtime and the app, and to a
// nested bundle's main executable only when that bundle carries a JVM of
// its own (Contents/runtime); a helper has no use for the JIT's rights.
// A nested bundle without an identifier or an executable is refused,
// naming it.
//
// `signBundleIn` signs a bundle in place: one being made in a staging
// folder (applauncher-bundle --sign), named in messages as `shownAs`.
//
// Faults raise a VtError whose message names the file and the reason.
#ifndef SIGNER_H
#define SIGNER_H

#include <functional>
#include <optional>
#include <string>

namespace Signer {

struct Settings {
    std::optional<std::string> identifier;
    bool hardened = false;
    std::optional<std::string> entitlements;    // the bytes, as given
    // Called once per signed file with its path.
    std::function<void(const std::string&)> signedFile;
};

void signFile(const std::string& path, const Settings& settings);
void signBundle(const std::string& bundle, const Settings& settings);
void signBundleIn(const std::string& root, const std::string& shownAs, const Settings& settings);

// The entitlements a bundled JVM needs under the hardened runtime.
const std::string& defaultEntitlements();

} // namespace Signer

#endif
