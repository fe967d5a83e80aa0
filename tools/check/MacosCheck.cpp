#include "MacosCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "FileBytes.h"
#include "FileUtils.h"
#include "Plist.h"
#include "PlistBounds.h"
#include "VisibleText.h"
#include "tstrings.h"

namespace MacosCheck {

namespace {

const char allowJit[] = "com.apple.security.cs.allow-jit";
const char disableLibraryValidation[] = "com.apple.security.cs.disable-library-validation";

// The extension macOS adds to a CFBundleIconFile without one.
const char iconExtension[] = ".icns";


bool isArm64(const macho::facts::Slice& slice) { return slice.cpuType == macho::cpu::arm64; }

// "Apple silicon" or "Intel": the kind of Mac that runs a slice.
std::string macKind(const macho::facts::Slice& slice) {
    if (isArm64(slice)) {
        return "Macs with Apple silicon";
    }
    if (slice.cpuType == macho::cpu::x86_64) {
        return "Intel Macs";
    }
    return "Macs that run " + slice.arch();
}

class Checker {
public:
    Checker(Facts& facts, std::vector<Warning>& warnings) : facts(facts), warnings(warnings) {}

    void warn(const std::string& file, const char* kind, const std::string& message) {
        warnings.push_back(Warning{file, 0, kind, message});
    }

    // False when there is no Info.plist to check.
    bool readInfoPlist(const std::string& launcherName) {
        const std::string& path = facts.infoPlist;
        if (!FileUtils::isFileExists(path)) {
            warn(path, "no-info-plist",
                 "no Info.plist: macOS does not take the bundle for an application");
            return false;
        }
        const Outcome<std::string> bytes = FileBytes::read(path, PlistBounds::maxFileBytes >> 20);
        if (!bytes) {
            warn(path, "unreadable-info-plist", bytes.problem());
            return false;
        }
        const std::string bound = PlistBounds::check(*bytes);
        if (!bound.empty()) {
            warn(path, "unreadable-info-plist", "not read: " + bound);
            return false;
        }
        const Outcome<Plist::Value> plist = Plist::parse(*bytes);
        if (!plist || plist->kind != Plist::Kind::Dict) {
            warn(path, "unreadable-info-plist",
                 "not a property list holding a dictionary: macOS does not take the bundle for "
                 "an application");
            return false;
        }
        auto text = [&](const char* key) -> std::optional<std::string> {
            const std::string* value = plist->findString(key);
            return value ? std::optional<std::string>(*value) : std::nullopt;
        };
        facts.bundleIdentifier = text("CFBundleIdentifier");
        facts.bundleExecutable = text("CFBundleExecutable");
        facts.minimumSystemVersion = text("LSMinimumSystemVersion");
        if (!facts.bundleExecutable) {
            warn(path, "bundle-executable",
                 "no CFBundleExecutable: macOS does not know which file to start");
        } else if (*facts.bundleExecutable != launcherName) {
            warn(path, "bundle-executable",
                 "CFBundleExecutable is \"" + *facts.bundleExecutable +
                     "\", but the launcher is \"" + launcherName + "\"");
        }
        const auto packageType = text("CFBundlePackageType");
        if (packageType != std::optional<std::string>("APPL")) {
            warn(path, "bundle-package-type",
                 packageType ? "CFBundlePackageType is \"" + *packageType +
                                   "\", not \"APPL\": the bundle is no application"
                             : std::string("no CFBundlePackageType \"APPL\": the bundle "
                                           "is no application"));
        }
        if (!facts.bundleIdentifier) {
            warn(path, "no-bundle-identifier",
                 "no CFBundleIdentifier: macOS keeps the application's settings, "
                 "permissions and signature under it");
        }
        for (auto [key, fact] : {std::pair{"CFBundleDocumentTypes", &facts.documentTypes},
                                 std::pair{"CFBundleURLTypes", &facts.urlTypes},
                                 std::pair{"UTExportedTypeDeclarations", &facts.exportedTypes},
                                 std::pair{"UTImportedTypeDeclarations", &facts.importedTypes}}) {
            if (const Plist::Value* value = plist->find(key)) {
                *fact = *value;
            }
        }
        if (const auto icon = text("CFBundleIconFile"); icon && !icon->empty()) {
            checkIcon(*icon);
        }
        return true;
    }

    void checkIcon(const std::string& icon) {
        const std::string resources =
            FileUtils::combinePath(FileUtils::dirname(facts.infoPlist), "Resources");
        const std::string withExtension =
            tstrings::endsWith(icon, iconExtension) ? icon : icon + iconExtension;
        if (!FileUtils::isRegularFile(FileUtils::combinePath(resources, icon)) &&
            !FileUtils::isRegularFile(FileUtils::combinePath(resources, withExtension))) {
            warn(facts.infoPlist, "missing-icon",
                 "CFBundleIconFile is " + VisibleText::quoted(icon) +
                     ", but Contents/Resources has no " + VisibleText::quoted(withExtension) +
                     ": the Finder and the Dock show a generic icon");
        }
    }

    void checkExecutable(const std::string& launcher) {
        struct stat st;
        if (stat(launcher.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
            warn(launcher, "launcher-not-executable",
                 std::string("the launcher is not executable (mode ") + mode +
                     "): macOS cannot start the application");
        }
    }

    // The Finder offers the application from LSMinimumSystemVersion on; a
    // launcher slice with a higher minimum cannot start there.  Every Mac
    // with Apple silicon runs 11.0 or later.
    void checkMinimumSystem() {
        const std::optional<std::string>& text = facts.minimumSystemVersion;
        macho::facts::Version declared;
        if (text && !macho::facts::Version::parse(*text, declared)) {
            warn(facts.infoPlist, "minimum-system-version",
                 "LSMinimumSystemVersion \"" + *text + "\" is not a version such as \"11.0\"");
            return;
        }
        const macho::facts::Slice* strictest = nullptr;
        for (const macho::facts::Slice& slice : facts.launcher.file.slices) {
            macho::facts::Version floor = declared;
            if (isArm64(slice) && floor < macho::facts::Version{11, 0, 0}) {
                floor = macho::facts::Version{11, 0, 0};
            }
            if (slice.minMacos && floor < *slice.minMacos &&
                (!strictest || *strictest->minMacos < *slice.minMacos)) {
                strictest = &slice;
            }
        }
        const std::string needs =
            strictest ? "macOS " + strictest->minMacos->text() + " (" + strictest->arch() + ")"
                      : std::string();
        if (!text) {
            warn(facts.infoPlist, "minimum-system-version",
                 "no LSMinimumSystemVersion: the Finder offers the application on every "
                 "macOS" + (strictest ? ", but the launcher needs " + needs : std::string()));
        } else if (strictest) {
            warn(facts.infoPlist, "minimum-system-version",
                 "LSMinimumSystemVersion is \"" + *text + "\", lower than the launcher's "
                 "minimum " + needs + ": the Finder offers the application where it cannot start");
        }
    }

    Binary readBinary(const std::string& path) {
        Binary binary{path, macho::facts::readFile(path)};
        const macho::facts::File& file = binary.file;
        if (file.format == macho::facts::Format::Elf) {
            return binary;
        }
        if (file.format == macho::facts::Format::Other) {
            warn(path, "unreadable-binary",
                 file.problem.empty() ? "not a Mach-O file" : file.problem);
            return binary;
        }
        if (!file.problem.empty()) {
            warn(path, "unreadable-binary", "damaged Mach-O file: " + file.problem);
        }
        for (const macho::facts::Slice& slice : file.slices) {
            if (!slice.problem.empty()) {
                warn(path, "unreadable-binary",
                     "damaged Mach-O file: " + slice.arch() + " slice: " + slice.problem);
            }
        }
        return binary;
    }

    void checkLauncherSignature() {
        const Binary& launcher = facts.launcher;
        for (const macho::facts::Slice& slice : launcher.file.slices) {
            if (isArm64(slice) && !slice.hasCodeSignature) {
                warn(launcher.path, "unsigned-arm64",
                     "the " + slice.arch() +
                         " slice has no code signature: macOS kills it before it starts");
            }
            const std::string bound = slice.signature && slice.signature->entitlements
                                          ? PlistBounds::check(*slice.signature->entitlements)
                                          : std::string();
            if (!bound.empty()) {
                warn(launcher.path, "unreadable-binary",
                     "the " + slice.arch() + " slice's entitlements are not read: " + bound);
            }
            if (slice.hardenedRuntime() && !grants(slice, allowJit)) {
                warn(launcher.path, "no-allow-jit",
                     "the " + slice.arch() +
                         " slice runs under the hardened runtime without " + allowJit +
                         ": the JVM's first executable mapping fails and it crashes at start");
            }
        }
    }

    void checkRuntimeLibrary(const Binary& library) {
        const macho::facts::File& file = library.file;
        // A library that is no Mach-O at all (a Linux runtime's, copied
        // in) has no slice for any of the launcher's.
        const std::string none =
            file.format == macho::facts::Format::Elf ? "an ELF file, so no " : "no ";
        for (const macho::facts::Slice& wanted : facts.launcher.file.slices) {
            const macho::facts::Slice* slice =
                file.isMachO() ? file.slice(wanted.cpuType) : nullptr;
            if (!slice) {
                warn(library.path, "missing-architecture",
                     none + wanted.arch() + " slice for the launcher's " + wanted.arch() +
                         " slice: the launch fails on " + macKind(wanted));
                continue;
            }
            const bool unsignedArm64 = isArm64(*slice) && !slice->hasCodeSignature;
            if (unsignedArm64) {
                warn(library.path, "unsigned-arm64",
                     "the " + slice->arch() +
                         " slice has no code signature: macOS refuses to load it");
            }
            // An unsigned arm64 slice is refused before library validation looks at it.
            if (!unsignedArm64 && !slice->hasCodeSignature && wanted.hardenedRuntime() &&
                !grants(wanted, disableLibraryValidation)) {
                warn(library.path, "unsigned-runtime-library",
                     "the " + slice->arch() + " slice is not signed, and the launcher's " +
                         wanted.arch() + " slice runs under the hardened runtime without " +
                         disableLibraryValidation + ": library validation refuses to load it");
            }
        }
    }

private:
    static bool grants(const macho::facts::Slice& slice, const char* entitlement) {
        if (!slice.signature || !slice.signature->entitlements) {
            return false;
        }
        const auto plist = Plist::parse(*slice.signature->entitlements);
        const Plist::Value* value = plist ? plist->find(entitlement) : nullptr;
        return value && value->kind == Plist::Kind::Boolean && value->boolean;
    }

    Facts& facts;
    std::vector<Warning>& warnings;
};


// `path` from the root, without "." and ".." steps; links are kept, as
// the launcher sees them.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(path, ec);
    return ec ? path : made.lexically_normal().string();
}

} // namespace

std::string jvmLibraryOf(const std::string& libjli) {
    std::string lib = FileUtils::dirname(libjli);
    if (FileUtils::basename(lib) == "jli") {
        lib = FileUtils::dirname(lib);
    }
    return FileUtils::combinePath(lib, "server/libjvm.dylib");
}

Facts check(const std::string& givenRoot, const std::string& givenLauncher,
            const std::optional<std::string>& givenLibrary, std::vector<Warning>& warnings) {
    const std::string bundleRoot = absolute(givenRoot);
    const std::string launcher = absolute(givenLauncher);
    const std::optional<std::string> runtimeLibrary =
        givenLibrary ? std::optional<std::string>(absolute(*givenLibrary)) : std::nullopt;
    Facts facts;
    Checker checker(facts, warnings);
    facts.infoPlist = FileUtils::combinePath(bundleRoot, "Contents/Info.plist");
    const bool infoPlist = checker.readInfoPlist(FileUtils::basename(launcher));
    checker.checkExecutable(launcher);
    facts.launcher = checker.readBinary(launcher);
    if (infoPlist) {
        checker.checkMinimumSystem();
    }
    if (runtimeLibrary) {
        facts.runtimeLibrary = checker.readBinary(*runtimeLibrary);
        const macho::facts::File& file = facts.runtimeLibrary->file;
        // Not a Mach-O file, but a file at all?  The loader cannot even
        // open what is not.
        if (file.format == macho::facts::Format::Other && !file.problem.empty()) {
            facts.launchFailure = "The runtime library " + VisibleText::quoted(*runtimeLibrary) +
                                  " " + file.problem + ": the launch would fail";
        }
        const std::string jvm = jvmLibraryOf(*runtimeLibrary);
        if (FileUtils::isFileExists(jvm)) {
            facts.jvmLibrary = checker.readBinary(jvm);
        }
    }
    if (!facts.launcher.file.isMachO()) {
        return facts;
    }
    checker.checkLauncherSignature();
    for (const auto* library : {&facts.runtimeLibrary, &facts.jvmLibrary}) {
        if (*library) {
            checker.checkRuntimeLibrary(**library);
        }
    }
    SignatureCheck::Input input{bundleRoot, facts.infoPlist, launcher, runtimeLibrary,
                                facts.jvmLibrary ? std::optional(facts.jvmLibrary->path)
                                                 : std::nullopt};
    facts.signatures = SignatureCheck::check(input, warnings);
    facts.jarNatives = JarNativesCheck::check(FileUtils::combinePath(bundleRoot, "Contents/app"),
                                              *facts.signatures, warnings);
    return facts;
}

} // namespace MacosCheck
