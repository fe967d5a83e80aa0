#include "BundleMaker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "BinaryKind.h"
#include "BundleCfg.h"
#include "BundleRuntime.h"
#include "BundleStartup.h"
#include "Fault.h"
#include "FileBytes.h"
#include "FileUtils.h"
#include "InfoPlist.h"
#include "InputFile.h"
#include "JarLaunch.h"
#include "Plist.h"
#include "PlistText.h"
#include "PlistBounds.h"
#include "Zip.h"
#include "bundlesign/SigningOptions.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/Signer.h"
#include "bundlesign/Staging.h"
#include "bundlesign/TreeCopy.h"

namespace {

using FileUtils::isRegularFile;

// The real path of an existing file, or empty.
std::string realPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// By device and inode, not by path: a bind mount (a firmlink on a Mac)
// gives a folder a second path that no string test sees.
bool isSameOrInside(const std::string& path, const std::string& dir) {
    struct stat inner;
    if (::stat(dir.c_str(), &inner) != 0) {
        return false;
    }
    // Up the real path by its slashes alone: a backslash is part of a name.
    std::string at = realPath(path);
    while (!at.empty()) {
        struct stat st;
        if (::stat(at.c_str(), &st) == 0 && st.st_dev == inner.st_dev &&
            st.st_ino == inner.st_ino) {
            return true;
        }
        const std::string::size_type slash = at.rfind('/');
        at = at == "/" || slash == std::string::npos ? std::string()
                                                     : at.substr(0, slash == 0 ? 1 : slash);
    }
    return false;
}

Outcome<std::string> defaultLauncher(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    tstrings::any places;
    for (const std::string& candidate : candidates) {
        places << (candidate == candidates.front() ? "" : ", ") << "\"" << candidate << "\"";
    }
    return fault(tstrings::any() << "no launcher installed with the tool (looked for "
                                 << places.str() << "): give --launcher FILE");
}

Outcome<std::string> checkedLauncher(const BundleRequest& request,
                                     const std::vector<std::string>& defaultLaunchers,
                                     BinaryKind& kind) {
    const Outcome<std::string> launcher =
        request.launcher ? Outcome<std::string>(*request.launcher)
                         : defaultLauncher(defaultLaunchers);
    if (!launcher) {
        return launcher;
    }
    if (Outcome<void> done = InputFile::require("--launcher", *launcher); !done) {
        return fault(done);
    }
    kind = binaryKind(*launcher);
    if (kind == BinaryKind::Other) {
        return fault(tstrings::any() << "--launcher \"" << *launcher
                                     << "\" is neither a Mach-O nor an ELF executable");
    }
    return launcher;
}

Outcome<std::string> checkedTarget(const BundleRequest& request) {
    if (!FileUtils::isDirectory(request.dest)) {
        return fault(tstrings::any() << "--dest \"" << request.dest << "\" is not a folder");
    }
    const std::string target = FileUtils::combinePath(request.dest, request.name + ".app");
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (!request.force) {
            return fault(tstrings::any() << "\"" << target
                                         << "\" exists: give --force to replace it");
        }
        if (Outcome<void> done = Staging::checkReplaceable(target); !done) {
            return fault(done);
        }
    }
    return target;
}

// A class-path entry "dir/*" names the JARs of `dir`.
bool isInInput(const std::string& input, const std::string& entry, bool wildcard) {
    const std::string path = FileUtils::combinePath(input, entry);
    if (wildcard && tstrings::endsWith(entry, "/*")) {
        return FileUtils::isDirectory(path.substr(0, path.size() - 2));
    }
    return FileUtils::isFileExists(path);
}

Outcome<void> checkMainJarFile(const BundleRequest& request) {
    if (!request.mainJarFile) {
        return {};
    }
    const std::string& jar = *request.mainJarFile;
    if (Outcome<void> done = InputFile::require("--main-jar", jar); !done) {
        return done;
    }
    if (request.input &&
        FileUtils::isFileExists(FileUtils::combinePath(*request.input, request.main))) {
        return fault(tstrings::any() << "--main-jar \"" << jar << "\" would replace \""
                                     << request.main << "\" of --input \"" << *request.input
                                     << "\"");
    }
    return {};
}

Outcome<void> checkInput(const BundleRequest& request) {
    if (Outcome<void> done = checkMainJarFile(request); !done) {
        return done;
    }
    if (!request.input) {
        return {};
    }
    const std::string& input = *request.input;
    if (!FileUtils::isDirectory(input)) {
        return fault(tstrings::any() << "--input \"" << input << "\" is not a folder");
    }
    if (request.mainKind == BundleRequest::MainJar && !request.mainJarFile &&
        !isRegularFile(FileUtils::combinePath(input, request.main))) {
        return fault(tstrings::any() << "--main-jar \"" << request.main
                                     << "\" is not a file in --input \"" << input << "\"");
    }
    const struct {
        const char* option;
        const tstring_array& entries;
        bool wildcard;
    } lists[] = {{"--class-path", request.classPath, true},
                 {"--module-path", request.modulePath, false}};
    for (const auto& list : lists) {
        for (const std::string& entry : list.entries) {
            if (!isInInput(input, entry, list.wildcard)) {
                return fault(tstrings::any() << list.option << " \"" << entry
                                             << "\" is not in --input \"" << input << "\"");
            }
        }
    }
    if (request.splash && !isRegularFile(FileUtils::combinePath(input, *request.splash))) {
        return fault(tstrings::any() << "--splash \"" << *request.splash
                                     << "\" is not a file in --input \"" << input << "\"");
    }
    // The files that the bundle maker writes into Contents/app itself.
    std::vector<std::string> own = {request.name + ".cfg"};
    if (request.packageName) {
        own.push_back(".package");
    }
    for (const std::string& name : own) {
        if (FileUtils::isFileExists(FileUtils::combinePath(input, name))) {
            return fault(tstrings::any() << "--input \"" << input << "\" holds \"" << name
                                         << "\", which the bundle's own would replace");
        }
    }
    return {};
}

// The JAR at `path`, which goes to Contents/app/`inApp`, as the JVM reads
// it: its manifest (none when it is no JAR, with `why`, the words after its
// name), and the warnings of its Class-Path leading out of the bundle, in
// the check's words.
std::optional<std::string> jarManifest(const std::string& path, const std::string& inApp,
                                       const std::string& option,
                                       std::vector<std::string>& warnings, std::string& why) {
    Outcome<FileBytes::Mapping> mapped = FileBytes::Mapping::open(path);
    if (!mapped) {
        why = " " + mapped.problem();
        return std::nullopt;
    }
    const Outcome<Zip::Archive> archive = Zip::Archive::read(mapped->bytes());
    if (!archive) {
        why = " is not a JAR: " + archive.problem();
        return std::nullopt;
    }
    Outcome<std::string> manifest = JarLaunch::manifest(*archive);
    if (!manifest) {
        why = ": " + manifest.problem();
        return std::nullopt;
    }
    const std::size_t depth =
        2 + static_cast<std::size_t>(std::count(inApp.begin(), inApp.end(), '/'));
    for (const std::string& outside : JarLaunch::outsideBundle(*manifest, depth)) {
        warnings.push_back(option + " \"" + inApp + "\" " + outside);
    }
    return *std::move(manifest);
}

// A main JAR has to name its main class, as the JVM runs it with -jar; the
// JARs of the class path are read for their Class-Path alone.
Outcome<std::vector<std::string>> checkJars(const BundleRequest& request) {
    std::vector<std::string> warnings;
    std::string why;
    if (request.mainKind == BundleRequest::MainJar) {
        const std::string path =
            request.mainJarFile ? *request.mainJarFile
                                : FileUtils::combinePath(request.input.value_or(""), request.main);
        const std::string shown = request.mainJarFile.value_or(request.main);
        const std::optional<std::string> manifest =
            jarManifest(path, request.main, "--main-jar", warnings, why);
        if (!manifest) {
            return fault(tstrings::any() << "--main-jar \"" << shown << "\"" << why);
        }
        if (const std::optional<std::string> none = JarLaunch::noMainClass(*manifest)) {
            return fault(tstrings::any() << "--main-jar \"" << shown << "\" " << *none
                                         << ": the JVM finds nothing to run (give --main-class "
                                            "and --class-path for a JAR without one)");
        }
    }
    for (const std::string& entry : request.classPath) {
        const std::string path = FileUtils::combinePath(request.input.value_or(""), entry);
        if (request.input && isRegularFile(path)) {
            jarManifest(path, entry, "--class-path", warnings, why);
        }
    }
    return warnings;
}

Outcome<void> checkIcon(const char* option, const std::string& icon) {
    const Outcome<std::string> head = InputFile::head(option, icon, 4);
    if (!head) {
        return fault(head);
    }
    if (*head != "icns") {
        return fault(tstrings::any() << option << " \"" << icon << "\" is not an .icns file");
    }
    return {};
}

// The icons that go into Contents/Resources, each by its file name there.
Outcome<std::map<std::string, std::string>> checkedIcons(const BundleRequest& request) {
    std::vector<std::pair<const char*, std::string>> given;
    if (request.icon) {
        given.emplace_back("--icon", *request.icon);
    }
    for (const FileAssociation& association : request.fileAssociations) {
        if (association.icon) {
            given.emplace_back("--file-association icon", *association.icon);
        }
    }
    std::map<std::string, std::string> icons;
    for (const auto& icon : given) {
        if (Outcome<void> done = checkIcon(icon.first, icon.second); !done) {
            return fault(done);
        }
        const std::string name = FileUtils::basename(icon.second);
        const auto known = icons.emplace(name, icon.second);
        if (!known.second && realPath(known.first->second) != realPath(icon.second)) {
            return fault(tstrings::any() << icon.first << " \"" << icon.second
                                         << "\" has the file name of another icon, \""
                                         << known.first->second << "\"");
        }
    }
    return icons;
}

// The keys Info.plist must have as the tool writes them, and where they
// come from.
const struct {
    const char* key;
    const char* source;
} ownKeys[] = {{"CFBundleExecutable", "--name"},
               {"CFBundleIdentifier", "--identifier"},
               {"CFBundlePackageType", "the kind of every application, APPL"}};

// Every text of `value`, keys too, passes the test of the options' values:
// a merged entry lands in Info.plist as an option's value does.  `option`
// names the top-level entry that holds it.
Outcome<void> checkTexts(const std::string& option, const Plist::Value& value) {
    if (value.kind == Plist::Kind::String) {
        if (Outcome<void> done = PlistText::check(option, value.bytes); !done) {
            return done;
        }
    }
    for (const Plist::Value& item : value.items) {
        if (Outcome<void> done = checkTexts(option, item); !done) {
            return done;
        }
    }
    for (const auto& entry : value.entries) {
        if (Outcome<void> done = PlistText::check(option + " key", entry.first); !done) {
            return done;
        }
        if (Outcome<void> done = checkTexts(option, entry.second); !done) {
            return done;
        }
    }
    return {};
}

Outcome<std::optional<Plist::Value>> checkedInfoPlist(const BundleRequest& request) {
    if (!request.infoPlist) {
        return std::optional<Plist::Value>();
    }
    const std::string& path = *request.infoPlist;
    const Outcome<std::string> bytes = FileBytes::read(path, PlistBounds::maxFileBytes >> 20);
    if (!bytes) {
        return fault(tstrings::any() << "--info-plist \"" << path << "\" " << bytes.problem());
    }
    const std::string bound = PlistBounds::check(*bytes);
    if (!bound.empty()) {
        return fault(tstrings::any() << "--info-plist \"" << path << "\" is not read: " << bound);
    }
    std::optional<Plist::Value> info = Plist::parse(*bytes);
    if (!info || info->kind != Plist::Kind::Dict) {
        return fault(tstrings::any() << "--info-plist \"" << path
                                     << "\" is not a property list (XML or binary) holding a "
                                        "dictionary");
    }
    const std::string option = "--info-plist \"" + path + "\"";
    for (const auto& entry : info->entries) {
        if (Outcome<void> done = PlistText::check(option + " key", entry.first); !done) {
            return fault(done);
        }
        if (Outcome<void> done = checkTexts(option + " entry " + entry.first, entry.second);
            !done) {
            return fault(done);
        }
    }
    for (const auto& own : ownKeys) {
        if (info->find(own.key)) {
            return fault(tstrings::any() << "--info-plist \"" << path << "\" sets " << own.key
                                         << ", which the tool writes from " << own.source);
        }
    }
    return info;
}

// The staging folder lands beside the target, so a source that holds the
// destination would copy the bundle into itself.
Outcome<void> checkDestOutside(const BundleRequest& request, const char* option,
                      const std::optional<std::string>& source) {
    if (source && isSameOrInside(request.dest, *source)) {
        return fault(tstrings::any() << "--dest \"" << request.dest << "\" is inside " << option
                                     << " \"" << *source << "\", which would copy the bundle "
                                                            "into itself");
    }
    return {};
}

// The folders come from the launcher's own layout for an executable at
// Contents/MacOS/<name>.
struct Checked {
    std::string launcher;
    std::optional<BundleRuntime> runtime;
    std::map<std::string, std::string> icons;   // by their names in Contents/Resources
    std::optional<Plist::Value> infoPlist;
};

// Every step of the layout in turn; the first that fails ends it.
Outcome<void> assemble(const std::string& root, const BundleRequest& request,
                       const Checked& checked) {
    const TreeCopy::Links links =
        request.copyLinks ? TreeCopy::Links::CopyLeaving : TreeCopy::Links::RefuseLeaving;
    const std::string contents = FileUtils::combinePath(root, "Contents");
    const std::string macos = FileUtils::combinePath(contents, "MacOS");
    const std::string executable = FileUtils::combinePath(macos, request.name);
    const BundleStartup::Layout layout = BundleStartup::layout(executable);
    const std::string cfg = FileUtils::combinePath(layout.appDir, request.name + ".cfg");
    const std::string resources = FileUtils::combinePath(contents, "Resources");
    const std::vector<std::function<Outcome<void>()>> steps = {
        [&] { return TreeCopy::makeDir(contents); },
        [&] {
            return checked.runtime ? checked.runtime->copyInto(layout.defaultRuntimeDir, links)
                                   : Outcome<void>();
        },
        [] { return Interrupt::check(); },
        // A new folder, not one with the input's permissions: the tool
        // writes its own files into it, and an input may be read-only.
        [&] { return TreeCopy::makeDir(layout.appDir); },
        [&] {
            return request.input
                       ? TreeCopy::copyInto("--input", *request.input, layout.appDir, links)
                       : Outcome<void>();
        },
        [&] {
            return request.mainJarFile
                       ? TreeCopy::copyFile(*request.mainJarFile,
                                            FileUtils::combinePath(layout.appDir, request.main))
                       : Outcome<void>();
        },
        [] { return Interrupt::check(); },
        [&] { return TreeCopy::writeFile(cfg, BundleCfg::text(request)); },
        [&] { return BundleCfg::verify(cfg, request); },
        [&] {
            return request.packageName
                       ? TreeCopy::writeFile(FileUtils::combinePath(layout.appDir, ".package"),
                                             *request.packageName + "\n")
                       : Outcome<void>();
        },
        [&] {
            if (checked.icons.empty()) {
                return Outcome<void>();
            }
            if (Outcome<void> done = TreeCopy::makeDir(resources); !done) {
                return done;
            }
            for (const auto& icon : checked.icons) {
                if (Outcome<void> done = TreeCopy::copyFile(
                        icon.second, FileUtils::combinePath(resources, icon.first));
                    !done) {
                    return done;
                }
            }
            return Outcome<void>();
        },
        [&] { return TreeCopy::makeDir(macos); },
        [&] { return TreeCopy::copyFile(checked.launcher, executable); },
        [&] {
            return TreeCopy::writeFile(
                FileUtils::combinePath(contents, "Info.plist"),
                InfoPlist::xml(request, checked.launcher, checked.infoPlist));
        },
        [&] {
            return TreeCopy::writeFile(FileUtils::combinePath(contents, "PkgInfo"), "APPL????");
        },
        [] { return Interrupt::check(); },
    };
    for (const auto& step : steps) {
        if (Outcome<void> done = step(); !done) {
            return done;
        }
    }
    return {};
}

} // namespace

namespace BundleMaker {

Outcome<Result> make(const BundleRequest& request,
                     const std::vector<std::string>& defaultLaunchers) {
    BinaryKind launcherKind;
    Checked checked;
    const Outcome<std::string> launcher = checkedLauncher(request, defaultLaunchers, launcherKind);
    if (!launcher) {
        return fault(launcher);
    }
    checked.launcher = *launcher;
    const Outcome<std::string> target = checkedTarget(request);
    if (!target) {
        return fault(target);
    }
    if (Outcome<void> done = checkInput(request); !done) {
        return fault(done);
    }
    Outcome<std::vector<std::string>> warnings = checkJars(request);
    if (!warnings) {
        return fault(warnings);
    }
    if (request.runtime) {
        Outcome<BundleRuntime> runtime = BundleRuntime::find(*request.runtime, launcherKind);
        if (!runtime) {
            return fault(runtime);
        }
        checked.runtime = std::move(*runtime);
    }
    Outcome<std::map<std::string, std::string>> icons = checkedIcons(request);
    if (!icons) {
        return fault(icons);
    }
    checked.icons = std::move(*icons);
    Outcome<std::optional<Plist::Value>> infoPlist = checkedInfoPlist(request);
    if (!infoPlist) {
        return fault(infoPlist);
    }
    checked.infoPlist = std::move(*infoPlist);
    if (Outcome<void> done = checkDestOutside(request, "--input", request.input); !done) {
        return fault(done);
    }
    if (Outcome<void> done = checkDestOutside(request, "--runtime", request.runtime); !done) {
        return fault(done);
    }

    // Read and loaded before anything is made, so that a bad file or
    // identity leaves nothing.
    const std::optional<std::string>& entitlements = request.signing.entitlements;
    std::optional<std::string> entitlementBytes;
    if (entitlements) {
        Outcome<std::string> bytes = FileBytes::read(*entitlements, PlistBounds::maxFileBytes >> 20);
        if (!bytes) {
            return fault(tstrings::any() << "--entitlements \"" << *entitlements << "\" "
                                         << bytes.problem());
        }
        entitlementBytes = std::move(*bytes);
    }
    Outcome<Signer::Settings> loaded = SigningOptions::settings(request.signing);
    if (!loaded) {
        return fault(loaded);
    }
    Signer::Settings signing = std::move(*loaded);
    signing.entitlements = std::move(entitlementBytes);
    std::optional<JarSigning::Done> jars;
    signing.jarsDone = [&jars](const JarSigning::Done& done) { jars = done; };

    Outcome<Staging> staging = Staging::make(*target);
    if (!staging) {
        return fault(staging);
    }
    if (Outcome<void> done = assemble(staging->path(), request, checked); !done) {
        return fault(done);
    }
    if (request.signing.given()) {
        if (Outcome<void> done = Signer::signBundleIn(staging->path(), *target, signing); !done) {
            return fault(done);
        }
    }
    const Outcome<std::string> committed = staging->commit(request.force);
    if (!committed) {
        return fault(committed);
    }
    if (!committed->empty()) {
        warnings->push_back(*committed);
    }
    return Result{*target, std::move(*warnings), jars};
}

} // namespace BundleMaker
