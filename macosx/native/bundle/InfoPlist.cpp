/*
 * Builds the property list of a bundle from the checked request and from the launcher binary
 * itself. xml fills one dictionary and serialises it at the end, calling minimumSystem to read the
 * system version out of the launcher's slices.
 */
#include "InfoPlist.h"

#include "BinaryKind.h"
#include "Plist.h"

namespace InfoPlist {

std::string minimumSystem(const std::string& launcher) {
    // What the cross build targets, and the oldest macOS on Apple silicon.
    MachO::Version minimum;
    MachO::Version::parse("11.0", minimum);
    const MachO::File file = MachO::readFile(launcher);
    bool found = false;
    for (const MachO::Slice& slice : file.slices) {
        // The first slice that states a version replaces the default even when it is lower; later
        // ones only raise it. With slices of 10.13 and 12.0, 11.0 becomes 10.13 and then 12.0;
        // with 10.13 alone the result is 10.13.
        if (slice.minMacos && (!found || minimum < *slice.minMacos)) {
            minimum = *slice.minMacos;
            found = true;
        }
    }
    return minimum.text();
}

std::string xml(const BundleRequest& request, const std::string& launcher,
                const std::optional<std::string>& iconFile) {
    Plist::Value info = Plist::Value::dict();
    info.set("CFBundleDevelopmentRegion", Plist::Value::string("en"));
    info.set("CFBundleExecutable", Plist::Value::string(request.name));
    info.set("CFBundleIdentifier", Plist::Value::string(request.identifier));
    info.set("CFBundleInfoDictionaryVersion", Plist::Value::string("6.0"));
    info.set("CFBundleName", Plist::Value::string(request.name));
    info.set("CFBundlePackageType", Plist::Value::string("APPL"));
    info.set("CFBundleShortVersionString", Plist::Value::string(request.version));
    info.set("CFBundleVersion", Plist::Value::string(request.version));
    if (iconFile) {
        info.set("CFBundleIconFile", Plist::Value::string(*iconFile));
    }
    info.set("LSMinimumSystemVersion", Plist::Value::string(minimumSystem(launcher)));
    info.set("NSHighResolutionCapable", Plist::Value::booleanValue(true));
    return Plist::writeXml(info);
}

} // namespace InfoPlist
