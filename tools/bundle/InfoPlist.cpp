#include "InfoPlist.h"

#include "BinaryKind.h"
#include "FileUtils.h"
#include "InfoEntries.h"
#include "Plist.h"

namespace InfoPlist {

std::string minimumSystem(const std::string& launcher) {
    // What the cross build targets, and the oldest macOS on Apple silicon.
    macho::facts::Version minimum;
    macho::facts::Version::parse("11.0", minimum);
    const macho::facts::File file = macho::facts::readFile(launcher);
    bool found = false;
    for (const macho::facts::Slice& slice : file.slices) {
        if (slice.minMacos && (!found || minimum < *slice.minMacos)) {
            minimum = *slice.minMacos;
            found = true;
        }
    }
    return minimum.text();
}

std::string xml(const BundleRequest& request, const std::string& launcher,
                const std::optional<Plist::Value>& user) {
    Plist::Value info = Plist::Value::dict();
    info.set("CFBundleDevelopmentRegion", Plist::Value::string("en"));
    info.set("CFBundleExecutable", Plist::Value::string(request.name));
    info.set("CFBundleIdentifier", Plist::Value::string(request.identifier));
    info.set("CFBundleInfoDictionaryVersion", Plist::Value::string("6.0"));
    info.set("CFBundleName", Plist::Value::string(request.name));
    info.set("CFBundlePackageType", Plist::Value::string("APPL"));
    info.set("CFBundleShortVersionString", Plist::Value::string(request.version));
    info.set("CFBundleVersion", Plist::Value::string(request.buildVersion));
    if (request.icon) {
        info.set("CFBundleIconFile", Plist::Value::string(FileUtils::basename(*request.icon)));
    }
    info.set("LSMinimumSystemVersion", Plist::Value::string(minimumSystem(launcher)));
    info.set("NSHighResolutionCapable", Plist::Value::booleanValue(true));
    const struct {
        const char* key;
        const std::optional<std::string>& value;
    } texts[] = {{"CFBundleDisplayName", request.displayName},
                 {"NSHumanReadableCopyright", request.copyright},
                 {"LSApplicationCategoryType", request.category}};
    for (const auto& text : texts) {
        if (text.value) {
            info.set(text.key, Plist::Value::string(*text.value));
        }
    }
    if (!request.environment.empty()) {
        info.set("LSEnvironment", InfoEntries::environment(request.environment));
    }
    if (!request.urlSchemes.empty()) {
        info.set("CFBundleURLTypes", InfoEntries::urlTypes(request.urlSchemes, request.identifier));
    }
    InfoEntries::addDocumentTypes(info, request.fileAssociations, request.identifier);
    if (user) {
        for (const auto& entry : user->entries) {
            info.set(entry.first, entry.second);
        }
    }
    return Plist::writeXml(info);
}

} // namespace InfoPlist
