#include "MacosCheck.h"

#include "FileBytes.h"
#include "FileUtils.h"
#include "Plist.h"

namespace MacosCheck {

namespace {

const char allowJit[] = "com.apple.security.cs.allow-jit";
const char disableLibraryValidation[] = "com.apple.security.cs.disable-library-validation";

bool isArm64(const MachO::Slice& slice) { return slice.cpuType == MachO::cpuTypeArm64; }

// "Apple silicon" or "Intel": the kind of Mac that runs a slice.
std::string macKind(const MachO::Slice& slice) {
    if (isArm64(slice)) {
        return "Macs with Apple silicon";
    }
    if (slice.cpuType == MachO::cpuTypeX86_64) {
        return "Intel Macs";
    }
    return "Macs that run " + slice.arch();
}

bool isMachO(const MachO::File& file) {
    return file.format == MachO::Format::Thin || file.format == MachO::Format::Universal;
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
        std::string problem;
        const auto bytes = FileBytes::read(path, problem);
        const auto plist = bytes ? Plist::parse(*bytes) : std::nullopt;
        if (!plist || plist->kind != Plist::Kind::Dict) {
            warn(path, "unreadable-info-plist",
                 bytes ? "not a property list holding a dictionary: macOS does not take the "
                         "bundle for an application"
                       : problem);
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
        return true;
    }

    // The Finder offers the application from LSMinimumSystemVersion on; a
    // launcher slice with a higher minimum cannot start there.  Every Mac
    // with Apple silicon runs 11.0 or later.
    void checkMinimumSystem() {
        const std::optional<std::string>& text = facts.minimumSystemVersion;
        MachO::Version declared;
        if (text && !MachO::Version::parse(*text, declared)) {
            warn(facts.infoPlist, "minimum-system-version",
                 "LSMinimumSystemVersion \"" + *text + "\" is not a version such as \"11.0\"");
            return;
        }
        const MachO::Slice* strictest = nullptr;
        for (const MachO::Slice& slice : facts.launcher.file.slices) {
            MachO::Version floor = declared;
            if (isArm64(slice) && floor < MachO::Version{11, 0, 0}) {
                floor = MachO::Version{11, 0, 0};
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
        Binary binary{path, MachO::readFile(path)};
        const MachO::File& file = binary.file;
        if (file.format == MachO::Format::Elf) {
            return binary;
        }
        if (file.format == MachO::Format::Other) {
            warn(path, "unreadable-binary",
                 file.problem.empty() ? "not a Mach-O file" : file.problem);
            return binary;
        }
        if (!file.problem.empty()) {
            warn(path, "unreadable-binary", "damaged Mach-O file: " + file.problem);
        }
        for (const MachO::Slice& slice : file.slices) {
            if (!slice.problem.empty()) {
                warn(path, "unreadable-binary",
                     "damaged Mach-O file: " + slice.arch() + " slice: " + slice.problem);
            }
        }
        return binary;
    }

    void checkLauncherSignature() {
        const Binary& launcher = facts.launcher;
        for (const MachO::Slice& slice : launcher.file.slices) {
            if (isArm64(slice) && !slice.hasCodeSignature) {
                warn(launcher.path, "unsigned-arm64",
                     "the " + slice.arch() +
                         " slice has no code signature: macOS kills it before it starts");
            }
            if (slice.signature && slice.signature->hardenedRuntime() &&
                !grants(slice, allowJit)) {
                warn(launcher.path, "no-allow-jit",
                     "the " + slice.arch() +
                         " slice runs under the hardened runtime without " + allowJit +
                         ": the JVM's first executable mapping fails and it crashes at start");
            }
        }
    }

    void checkRuntimeLibrary(const Binary& library) {
        const MachO::File& file = library.file;
        // A library that is no Mach-O at all (a Linux runtime's, copied
        // in) has no slice for any of the launcher's.
        const std::string none =
            file.format == MachO::Format::Elf ? "an ELF file, so no " : "no ";
        bool unsignedUnderHardened = false;
        for (const MachO::Slice& wanted : facts.launcher.file.slices) {
            const MachO::Slice* slice = isMachO(file) ? file.slice(wanted.cpuType) : nullptr;
            if (!slice) {
                warn(library.path, "missing-architecture",
                     none + wanted.arch() + " slice for the launcher's " + wanted.arch() +
                         " slice: the launch fails on " + macKind(wanted));
                continue;
            }
            if (isArm64(*slice) && !slice->hasCodeSignature) {
                warn(library.path, "unsigned-arm64",
                     "the " + slice->arch() +
                         " slice has no code signature: macOS refuses to load it");
            }
            if (!slice->hasCodeSignature && hardened(wanted) &&
                !grants(wanted, disableLibraryValidation)) {
                unsignedUnderHardened = true;
            }
        }
        if (unsignedUnderHardened) {
            warn(library.path, "unsigned-runtime-library",
                 std::string("not signed, and the launcher runs under the hardened runtime "
                             "without ") +
                     disableLibraryValidation + ": library validation refuses to load it");
        }
    }

private:
    static bool hardened(const MachO::Slice& slice) {
        return slice.signature && slice.signature->hardenedRuntime();
    }

    static bool grants(const MachO::Slice& slice, const char* entitlement) {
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


} // namespace

std::string jvmLibraryOf(const std::string& libjli) {
    std::string lib = FileUtils::dirname(libjli);
    if (FileUtils::basename(lib) == "jli") {
        lib = FileUtils::dirname(lib);
    }
    return FileUtils::combinePath(lib, "server/libjvm.dylib");
}

Facts check(const std::string& bundleRoot, const std::string& launcher,
            const std::optional<std::string>& runtimeLibrary, std::vector<Warning>& warnings) {
    Facts facts;
    Checker checker(facts, warnings);
    facts.infoPlist = FileUtils::combinePath(bundleRoot, "Contents/Info.plist");
    const bool infoPlist = checker.readInfoPlist(FileUtils::basename(launcher));
    facts.launcher = checker.readBinary(launcher);
    if (infoPlist) {
        checker.checkMinimumSystem();
    }
    if (runtimeLibrary) {
        facts.runtimeLibrary = checker.readBinary(*runtimeLibrary);
        const std::string jvm = jvmLibraryOf(*runtimeLibrary);
        if (FileUtils::isFileExists(jvm)) {
            facts.jvmLibrary = checker.readBinary(jvm);
        }
    }
    if (!isMachO(facts.launcher.file)) {
        return facts;
    }
    checker.checkLauncherSignature();
    for (const auto* library : {&facts.runtimeLibrary, &facts.jvmLibrary}) {
        if (*library) {
            checker.checkRuntimeLibrary(**library);
        }
    }
    return facts;
}

} // namespace MacosCheck
