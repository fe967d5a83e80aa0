// Signing as a whole, the workflow of the tools' library that
// applauncher-sign runs on each path it is given and applauncher-bundle
// --sign on the bundle it makes: a single Mach-O file, or a bundle with
// everything in it, ad-hoc or with an identity (Identity.h), through the
// signature writer (MachOSigner.h, SealWriter.h).  Under an identity every file gets its Team ID, its
// designated requirement and the CMS signature, with a secure timestamp
// from `timestamper` unless that is empty.
//
// A Mach-O file is signed in place through a new file renamed over it
// (its permissions kept), with `identifier` or the one codesign would give
// it (BundleCode::defaultIdentifier, and for ad-hoc code
// signing::adHocIdentifier).
//
// A bundle is signed inside out in a copy beside it (Staging.h) that
// replaces it only when all is done, so that a failure or an interrupt
// leaves it as it was; a read-only bundle, or one in a read-only folder,
// is refused before anything is made.  Inside out, in the order and with
// the flags BundleCode.h decides: the bundles nested where the seal takes
// code, each signed first the same way with its own seal and its main
// executable binding its Info.plist; every Mach-O file there and under
// Contents/runtime and Contents/app; then the seal
// (Contents/_CodeSignature/CodeResources, the nested code in it by cdhash
// and the designated requirement its signature binds); then the launcher
// named by CFBundleExecutable with the bundle identifier, Info.plist and
// the seal bound, the hardened runtime and the entitlements (the JVM's
// defaults, `defaultEntitlements`, unless replaced).  Without
// `hardenedBundle` a bundle gets neither the hardened runtime nor those
// defaults, only entitlements given, as plain codesign signs it.  Nested
// code is signed with the same identity as the launcher.
//
// Before all that, the natives inside the JARs of Contents/app are signed
// as its libraries are, with the hardened runtime unless `hardenedBundle`
// is off (JarSigning.h).
//
// `signBundleIn` signs a bundle in place: one being made in a staging
// folder (the bundle maker's), named in messages as `shownAs`.
//
// Nothing raises: a fault is one line (Outcome.h) naming the file and the
// reason, and stops the signing there.
#ifndef SIGNER_H
#define SIGNER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "JarSigning.h"
#include "Outcome.h"
#include "codesign/Identity.h"

namespace Signer {

struct Settings {
    std::optional<std::string> identifier;
    bool hardened = false;                      // a single file's
    bool hardenedBundle = true;
    std::optional<std::uint8_t> pageShift;      // unset: codesign's for each architecture
    std::optional<std::string> entitlements;    // the bytes, as given
    std::optional<signing::Identity> identity;  // unset: ad-hoc
    signing::Timestamper timestamper;           // empty: no secure timestamp
    // Called once per signed file with its path.
    std::function<void(const std::string&)> signedFile;
    // The natives inside a bundle's JARs (JarSigning.h): what to do about
    // those no Mac loads and about a jarsigner signature, and what was done.
    JarSigning::Options jars;
    std::function<void(const JarSigning::Done&)> jarsDone;
};

Outcome<void> signFile(const std::string& path, const Settings& settings);
Outcome<void> signBundle(const std::string& bundle, const Settings& settings);
Outcome<void> signBundleIn(const std::string& root, const std::string& shownAs,
                           const Settings& settings);

// Apple's public timestamp service, which codesign asks.
constexpr char defaultTimestampUrl[] = "http://timestamp.apple.com/ts01";
// How long a timestamp service may take to answer.
constexpr std::chrono::milliseconds timestampTimeout{30000};

// A timestamper asking the service at `url` (Timestamp.h), waiting at most
// `timeout`.
signing::Timestamper timestamper(const std::string& url,
                                 std::chrono::milliseconds timeout = timestampTimeout);

// The entitlements a bundled JVM needs under the hardened runtime.
const std::string& defaultEntitlements();

} // namespace Signer

#endif
