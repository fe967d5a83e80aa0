// Where a bundle keeps what its signature covers, by its form, as macOS
// finds it:
//   - X.app, X.xpc, X.plugin, X.bundle: X/Contents, its Info.plist there,
//     its main executable MacOS/<CFBundleExecutable>;
//   - a versioned framework: X/Versions/<the version Versions/Current
//     names>, its Info.plist Resources/Info.plist, its main executable
//     <CFBundleExecutable>, both in that version's folder;
//   - a shallow bundle: X itself, Info.plist and <CFBundleExecutable> in it.
// That folder (`contents`) holds the signature's own folder,
// _CodeSignature, and is what the paths of the seal are relative to.
//
// Never raises (Outcome.h): a folder of none of these forms, a
// Versions/Current that is no link to a version beside it, an Info.plist
// that cannot be read, is past PlistBounds.h's bounds or names no
// executable, give one line naming the path at fault.
#ifndef SIGNING_BUNDLELAYOUT_H
#define SIGNING_BUNDLELAYOUT_H

#include <optional>
#include <string>

#include "Outcome.h"

namespace signing::bundle {

struct Layout {
    std::string contents;                   // absolute, as given
    std::string infoPlist;                  // absolute
    std::string infoBytes;                  // its bytes, bound by the signature
    std::string executable;                 // relative to `contents`
    std::optional<std::string> identifier;  // CFBundleIdentifier
};

// The layout of the bundle folder `bundle`.
Outcome<Layout> ofBundle(const std::string& bundle);

// The layout of the bundle whose `contents` folder this is (one holding a
// _CodeSignature): Contents/ of an application-like bundle, a framework's
// version folder, or a shallow bundle.
Outcome<Layout> ofContents(const std::string& contents);

} // namespace signing::bundle

#endif
