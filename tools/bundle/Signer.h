// Signs what applauncher-sign is given, ad-hoc, with the tools' signature
// writer (MachOSigner.h, SealWriter.h).
//
// A Mach-O file is signed in place through a new file renamed over it
// (its permissions kept), with `identifier` or the name codesign would
// give it: the file's name without its extension.
//
// A bundle is signed inside out in a copy beside it (Staging.h) that
// replaces it only when all is done, so that a failure or an interrupt
// leaves it as it was, in the order and with the flags BundleCode.h
// decides: every Mach-O file under Contents/runtime, Contents/app and
// Contents/Frameworks with the hardened runtime (an executable also with
// the entitlements), then the seal (Contents/_CodeSignature/CodeResources),
// then the launcher named by CFBundleExecutable with the bundle
// identifier, Info.plist and the seal bound, the hardened runtime and the
// entitlements (the JVM's defaults, `defaultEntitlements`, unless
// replaced).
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
