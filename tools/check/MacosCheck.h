// The macOS side of a bundle, which decides before and around the launcher
// whether the application starts: Contents/Info.plist, the architectures
// and minimum system versions of the launcher and the runtime's libraries,
// and their code signatures.
//
// `check` reads Info.plist with the platform's property-list reader and the
// launcher, the runtime's libjli.dylib and (when present) its
// lib/server/libjvm.dylib with the bounded Mach-O reader.  It adds its
// warnings (file as a whole, line 0) to `warnings`, naming the file
// concerned:
//   no-info-plist, unreadable-info-plist, bundle-executable,
//   bundle-package-type, no-bundle-identifier, minimum-system-version:
//     what Info.plist lacks or gets wrong for this launcher;
//   missing-icon: a CFBundleIconFile that is not in Contents/Resources,
//     with or without the ".icns" that macOS adds to a name without it;
//   launcher-not-executable: a launcher its owner may not execute;
//   missing-architecture: a runtime library without a slice for one of the
//     launcher's architectures (the launch fails on that kind of Mac);
//   unsigned-arm64: an arm64 slice without a code signature;
//   no-allow-jit: the launcher under the hardened runtime without
//     com.apple.security.cs.allow-jit;
//   unsigned-runtime-library: a runtime library's slice that is not signed
//     at all, where the launcher's slice for it runs under the hardened
//     runtime without com.apple.security.cs.disable-library-validation;
//   unreadable-info-plist: also an Info.plist past the bounds of
//     PlistBounds.h, which is not read;
//   unreadable-binary: a launcher or library that is not a Mach-O file, or
//     one that is damaged, or entitlements past those bounds.
// Info.plist is read whole, up to the bound on a property list's bytes;
// the binaries are mapped, and only their headers, load commands and
// signatures are read.
// Then the code signatures of the whole bundle (SignatureCheck.h), with
// their own warnings, and the natives inside the JARs of Contents/app
// (JarNativesCheck.h), with theirs.  Every path is made absolute.
// An ELF launcher or runtime (a Linux build) is a fact, not a warning; the
// checks that need a Mach-O then have nothing to compare.  Nothing raises.
#ifndef MACOSCHECK_H
#define MACOSCHECK_H

#include <optional>
#include <string>
#include <vector>

#include "CfgCheck.h"
#include "JarNativesCheck.h"
#include "MachOFacts.h"
#include "Plist.h"
#include "SignatureCheck.h"

namespace MacosCheck {

struct Binary {
    std::string path;
    macho::facts::File file;
};

struct Facts {
    std::string infoPlist;                          // its path
    std::optional<std::string> bundleIdentifier;    // from Info.plist
    std::optional<std::string> bundleExecutable;
    std::optional<std::string> minimumSystemVersion;
    std::optional<Plist::Value> documentTypes;      // CFBundleDocumentTypes
    std::optional<Plist::Value> urlTypes;           // CFBundleURLTypes
    std::optional<Plist::Value> exportedTypes;      // UTExportedTypeDeclarations
    std::optional<Plist::Value> importedTypes;      // UTImportedTypeDeclarations
    Binary launcher;
    std::optional<Binary> runtimeLibrary;           // libjli.dylib
    std::optional<Binary> jvmLibrary;               // lib/server/libjvm.dylib
    std::optional<SignatureCheck::Facts> signatures;   // when the launcher is a Mach-O file
    std::optional<JarNativesCheck::Facts> jarNatives;  // with the signatures
    // Set when libjli.dylib cannot be loaded at all: it is not a regular
    // file (a pipe, a folder, a device) or cannot be read.
    std::optional<std::string> launchFailure;
};

// `runtimeLibrary` is the libjli.dylib the launcher would load, when it
// found one; libjvm.dylib is looked for in the same runtime.
Facts check(const std::string& bundleRoot, const std::string& launcher,
            const std::optional<std::string>& runtimeLibrary, std::vector<Warning>& warnings);

// The path of lib/server/libjvm.dylib in the runtime of `libjli`
// (lib/libjli.dylib or lib/jli/libjli.dylib).
std::string jvmLibraryOf(const std::string& libjli);

} // namespace MacosCheck

#endif
