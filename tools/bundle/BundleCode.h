// Which files of a bundle carry a code signature of their own, in the
// order they are signed, and how: one answer for the project's signer
// (Signer.h) and for the system's (SystemSigning.h).
//
// Inside out: every Mach-O file under Contents/runtime, Contents/app and
// Contents/Frameworks (each folder depth first, sorted by name, links
// neither followed nor signed), each with the hardened runtime and, an
// executable, with the launcher's entitlements; then the seal; then the
// launcher, the Mach-O file that CFBundleExecutable names in
// Contents/MacOS, with the bundle identifier, the hardened runtime and the
// entitlements.  A file is Mach-O by its first bytes: a thin 64-bit
// little-endian header, or a universal one with a slice count no Java
// class file's version gives.
//
// Faults raise a VtError naming the file and the reason.
#ifndef BUNDLECODE_H
#define BUNDLECODE_H

#include <functional>
#include <string>

namespace BundleCode {

// One file signed before the launcher.
struct Inner {
    const std::string& path;
    const std::string& bytes;
    bool hardened;
    bool entitled;     // takes the launcher's entitlements
};

// Calls `visit` for each file signed before the launcher, in order, with
// `root` the bundle folder.  Checks Interrupt between files.
void forEachInner(const std::string& root, const std::function<void(const Inner&)>& visit);

// What Info.plist says of the launcher.
struct Main {
    std::string identifier;    // CFBundleIdentifier
    std::string executable;    // CFBundleExecutable, a name in Contents/MacOS
    std::string info;          // Info.plist's bytes
};

// Reads `root`/Contents/Info.plist; messages name it below `shownAs`.
Main readMain(const std::string& root, const std::string& shownAs);

std::string launcherPath(const std::string& root, const Main& main);

// The bytes of `path`; raises "<path>: <reason>".
std::string read(const std::string& path);
// The same, and raises "<path>: is not a Mach-O file" for what is none.
std::string readMachO(const std::string& path);

// The identifier codesign gives a file that is given none: its name less
// its extension.
std::string defaultIdentifier(const std::string& path);

} // namespace BundleCode

#endif
