// The Info.plist of a bundle made by applauncher-bundle, as XML written by
// the platform's property-list library.
//
// Keys: CFBundleExecutable and CFBundleName (the bundle's name),
// CFBundleIdentifier, CFBundlePackageType "APPL", CFBundleShortVersionString
// and CFBundleVersion (the version), CFBundleInfoDictionaryVersion "6.0",
// CFBundleIconFile when there is an icon, LSMinimumSystemVersion and
// NSHighResolutionCapable true.  The minimum system is the highest minimum
// macOS of the launcher's slices, or 11.0 for a launcher that is not a
// Mach-O.
#ifndef INFOPLIST_H
#define INFOPLIST_H

#include <optional>
#include <string>

#include "BundleOptions.h"

namespace InfoPlist {

// The minimum macOS version for the launcher at `launcher`, as "11.0".
std::string minimumSystem(const std::string& launcher);

// `iconFile` is the icon's name in Contents/Resources.
std::string xml(const BundleRequest& request, const std::string& launcher,
                const std::optional<std::string>& iconFile);

} // namespace InfoPlist

#endif
