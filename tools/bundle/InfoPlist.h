// The Info.plist of a bundle made by applauncher-bundle, as XML written by
// the platform's property-list library.
//
// Keys: CFBundleExecutable and CFBundleName (the bundle's name),
// CFBundleIdentifier, CFBundlePackageType "APPL", CFBundleShortVersionString
// (the version) and CFBundleVersion (the build), CFBundleInfoDictionaryVersion
// "6.0", CFBundleIconFile when there is an icon (its file name),
// LSMinimumSystemVersion and NSHighResolutionCapable true; then those of
// the options given: CFBundleDisplayName, NSHumanReadableCopyright,
// LSApplicationCategoryType, LSEnvironment, CFBundleURLTypes and the
// document types (InfoEntries).  The minimum system is the highest minimum
// macOS of the launcher's slices, or 11.0 for a launcher that is not a
// Mach-O.  The keys of a user's property list, checked before, replace
// the tool's.
#ifndef INFOPLIST_H
#define INFOPLIST_H

#include <optional>
#include <string>

#include "BundleOptions.h"
#include "Plist.h"

namespace InfoPlist {

// The minimum macOS version for the launcher at `launcher`, as "11.0".
std::string minimumSystem(const std::string& launcher);

std::string xml(const BundleRequest& request, const std::string& launcher,
                const std::optional<Plist::Value>& user);

} // namespace InfoPlist

#endif
