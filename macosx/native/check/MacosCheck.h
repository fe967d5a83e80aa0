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
//   missing-architecture: a runtime library without a slice for one of the
//     launcher's architectures (the launch fails on that kind of Mac);
//   unsigned-arm64: an arm64 slice without a code signature;
//   no-allow-jit: the launcher under the hardened runtime without
//     com.apple.security.cs.allow-jit;
//   unsigned-runtime-library: under the hardened runtime, a runtime library
//     that is not signed at all, without
//     com.apple.security.cs.disable-library-validation;
//   unreadable-binary: a launcher or library that is not a Mach-O file, or
//     one that is damaged.
// An ELF launcher or runtime (a Linux build) is a fact, not a warning; the
// checks that need a Mach-O then have nothing to compare.  Nothing raises.
#ifndef MACOSCHECK_H
#define MACOSCHECK_H

#include <optional>
#include <string>
#include <vector>

#include "CfgCheck.h"
#include "MachO.h"

namespace MacosCheck {

struct Binary {
    std::string path;
    MachO::File file;
};

struct Facts {
    std::string infoPlist;                          // its path
    std::optional<std::string> bundleIdentifier;    // from Info.plist
    std::optional<std::string> bundleExecutable;
    std::optional<std::string> minimumSystemVersion;
    Binary launcher;
    std::optional<Binary> runtimeLibrary;           // libjli.dylib
    std::optional<Binary> jvmLibrary;               // lib/server/libjvm.dylib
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
