#include "SignatureCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "MachOFormat.h"
#include "MachOStructure.h"
#include "FileBytes.h"
#include "Plist.h"
#include "VisibleText.h"
#include "codesign/BundleLayout.h"

namespace fs = std::filesystem;

namespace SignatureCheck {

const char minimumSdk[] = "10.9";

namespace {

namespace sig = macho::signature;
using signing::Kind;
using signing::SliceSignature;

const char disableLibraryValidation[] = "com.apple.security.cs.disable-library-validation";
const char getTaskAllow[] = "com.apple.security.get-task-allow";
const char damaged[] = ": macOS reports the application as damaged";

// The warnings of a signature or seal that is not intact: each keeps the
// bundle from notarizing, and signing again mends it.
const char* const damageKinds[] = {"signature-damaged", "info-plist-changed", "seal-changed",
                                   "seal-broken", "unsigned-code"};

// The warnings of code signed by other identities than the launcher's,
// which signing the bundle again with one identity mends as well.
const char* const identityKinds[] = {"library-validation", "team-mismatch"};

bool isMachO(std::string_view bytes) {
    return macho::structure::beginsAsMachO(macho::structure::Bytes(bytes));
}

bool grants(const SliceSignature& slice, const char* entitlement) {
    if (!slice.entitlements) {
        return false;
    }
    const auto plist = Plist::parse(*slice.entitlements);
    const Plist::Value* value = plist ? plist->find(entitlement) : nullptr;
    return value && value->kind == Plist::Kind::Boolean && value->boolean;
}

std::string teamText(const SliceSignature& slice) {
    switch (slice.kind) {
    case Kind::Identity: return slice.teamId ? "Team ID " + *slice.teamId : "no Team ID";
    case Kind::AdHoc: return "ad-hoc, no Team ID";
    case Kind::LinkerSigned: return "linker-signed, no Team ID";
    case Kind::None: break;
    }
    return "not signed";
}

// "an executable", "a dynamic library".
std::string withArticle(std::uint32_t fileType) {
    const std::string name = macho::facts::fileTypeName(fileType);
    return (std::string("aeiou").find(name[0]) != std::string::npos ? "an " : "a ") + name;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return out;
}

signing::Done dropper(const FileBytes::Mapping& file) {
    return [&file](const char* begin, std::size_t size) { file.drop(begin, size); };
}

class Checker {
public:
    Checker(const Input& input, Facts& facts, std::vector<Warning>& warnings)
        : input(input), facts(facts), warnings(warnings) {}

    void warn(const std::string& file, const char* kind, const std::string& message) {
        const auto among = [kind](const auto& kinds) {
            return std::find(std::begin(kinds), std::end(kinds), std::string(kind)) != std::end(kinds);
        };
        if (among(damageKinds)) {
            damages.push_back(file + ": " + message);
        }
        const bool mended = among(damageKinds) || among(identityKinds);
        warnings.push_back(Warning{file, 0, kind, mended ? message + mend() : message});
    }

    // The command that signs the bundle again, as its launcher is signed.
    std::string mend() const {
        const SliceSignature* slice = facts.files.empty() || facts.files.front().signature.slices.empty()
                                          ? nullptr
                                          : &facts.files.front().signature.slices.front();
        const signing::cms::Certificate* leaf = slice ? slice->leaf() : nullptr;
        const std::string identity =
            slice && slice->kind == Kind::Identity && leaf ? VisibleText::quoted(leaf->commonName) : "-";
        return "; sign it again: applauncher-sign --sign " + identity + " " +
               VisibleText::quoted(input.bundleRoot);
    }

    void readCode() {
        facts.files.push_back(readOne(input.launcher));
        const fs::path contents = fs::path(input.bundleRoot) / "Contents";
        std::error_code ec;
        std::vector<std::string> paths;
        for (fs::recursive_directory_iterator it(contents, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
                continue;
            }
            if (p.string() != input.launcher) {
                paths.push_back(p.string());
            }
        }
        std::sort(paths.begin(), paths.end());
        // The runtime's libraries count wherever their links lead.
        for (const auto& library : {input.runtimeLibrary, input.jvmLibrary}) {
            if (library && fs::is_symlink(fs::symlink_status(*library, ec)) &&
                std::find(paths.begin(), paths.end(), *library) == paths.end()) {
                paths.push_back(*library);
            }
        }
        for (const std::string& path : paths) {
            const auto file = FileBytes::Mapping::open(path);
            if (file && isMachO(file->bytes())) {
                facts.files.push_back(CodeFile{path, signing::read(file->bytes(), dropper(*file))});
            }
        }
        for (const CodeFile& file : facts.files) {
            for (const SliceSignature& slice : file.signature.slices) {
                for (const std::string& problem : slice.problems) {
                    warn(file.path, "signature-damaged",
                         "the " + slice.arch + " slice's signature: " + problem + damaged);
                }
            }
            // The launcher's and the runtime libraries' damage is said where they are read.
            if (!file.signature.problem.empty() && !isChecked(file.path)) {
                warn(file.path, "signature-damaged", "not a readable Mach-O file: " + file.signature.problem);
            }
        }
    }

    bool isChecked(const std::string& path) const {
        return path == input.launcher || path == input.runtimeLibrary || path == input.jvmLibrary;
    }

    const CodeFile* find(const std::optional<std::string>& path) const {
        for (const CodeFile& file : facts.files) {
            if (path && file.path == *path) {
                return &file;
            }
        }
        return nullptr;
    }

    const CodeFile& launcher() const { return facts.files.front(); }

    // Signed as a whole, by macOS's signing tool or one like it: sealed.
    bool bundleSigned() const { return facts.sealed; }

    // The bundle's bound files and seal with the launcher, then those of
    // every bundle nested in it with its main executable: macOS checks
    // each bundle's own, and the outer seal names a nested bundle only by
    // its executable's code directory hash, which neither file changes.
    void checkBundles() {
        const fs::path contents = fs::path(input.bundleRoot) / "Contents";
        std::error_code ec;
        const std::string mainExecutable =
            fs::relative(input.launcher, contents, ec).generic_string();
        facts.seal = checkBundle(contents, input.infoPlist, &launcher(), "the launcher's",
                                 mainExecutable);
        facts.sealed = facts.seal || fs::exists(fs::symlink_status(sealOf(contents), ec));
        facts.stapled = fs::is_regular_file(fs::symlink_status(contents / "CodeResources", ec));
        // A nested bundle's contents folder is a Contents/, or any folder
        // holding a seal: a framework's version folder, a shallow bundle
        // (BundleLayout.h).
        for (fs::recursive_directory_iterator it(contents, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (!it->is_directory(ec) || it->is_symlink(ec)) {
                continue;
            }
            const bool sealHere = fs::exists(fs::symlink_status(sealOf(p), ec));
            if (p.filename() != "Contents" && !sealHere) {
                continue;
            }
            const auto layout = signing::bundle::ofContents(p.string());
            const std::string executable = layout ? layout->executable : std::string();
            if (executable.empty() && !sealHere) {
                continue;
            }
            const std::string path = (p / executable).string();
            std::optional<CodeFile> unlisted;
            const CodeFile* code = executable.empty() ? nullptr : find(path);
            if (!code && !executable.empty() && fs::is_regular_file(path, ec)) {
                // A link, as a runtime's MacOS/libjli.dylib: not read as a file of its own.
                unlisted = readOne(path);
                code = &*unlisted;
            }
            checkBundle(p, layout ? layout->infoPlist : (p / "Info.plist").string(), code,
                        "the main executable " + fs::path(executable).filename().string() + "'s",
                        executable);
        }
        for (CodeFile& file : facts.files) {
            file.sealed = sealedPaths.count(file.path) > 0;
        }
    }

    static std::string sealOf(const fs::path& contents) {
        return (contents / "_CodeSignature" / "CodeResources").string();
    }

    // The seal of the bundle whose contents folder is `contents`: unset when
    // there is none, else the model or why it cannot be read.
    struct SealFile {
        std::string path;
        bool present = false;
        std::optional<signing::seal::Resources> resources;
        std::string problem;
    };

    static SealFile readSeal(const fs::path& contents) {
        SealFile seal;
        seal.path = sealOf(contents);
        std::error_code ec;
        seal.present = fs::exists(fs::symlink_status(seal.path, ec));
        if (!seal.present) {
            return seal;
        }
        const auto bytes = FileBytes::Mapping::open(seal.path);
        auto resources = bytes ? signing::seal::read(bytes->bytes())
                               : Outcome<signing::seal::Resources>::failure(bytes.problem());
        if (resources) {
            seal.resources = std::move(*resources);
        } else {
            seal.problem = resources.problem();
        }
        return seal;
    }

    // One bundle: its Info.plist and seal against what `executable`
    // binds, then the seal against the files; each fault a warning.  The
    // comparison is unset when there is no seal to compare.
    std::optional<signing::seal::Comparison> checkBundle(const fs::path& contents,
                                                         const std::string& infoPlist,
                                                         const CodeFile* executable,
                                                         const std::string& owner,
                                                         const std::string& mainExecutable) {
        const SealFile seal = readSeal(contents);
        if (executable) {
            checkBound(*executable, owner, sig::slotInfoPlist, infoPlist, "info-plist-changed",
                       "an Info.plist");
            // A seal that cannot be read is said once, below, as broken.
            if (seal.resources || !seal.present) {
                checkBound(*executable, owner, sig::slotResources, seal.path, "seal-changed",
                           "a resource seal");
            }
        }
        if (!seal.present) {
            return std::nullopt;
        }
        sealedPaths.insert((contents / mainExecutable).string());
        if (!seal.resources) {
            warn(seal.path, "seal-broken", seal.problem + damaged);
            return std::nullopt;
        }
        const signing::seal::Resources& resources = *seal.resources;
        for (const std::string& problem : resources.problems) {
            warn(seal.path, "seal-broken", problem);
        }
        for (const signing::seal::Entry& entry : resources.files2) {
            sealedPaths.insert((contents / entry.path).string());
        }
        signing::seal::Comparison c = signing::seal::compare(contents.string(), resources, mainExecutable);
        for (const std::string& file : c.changed) {
            warn((contents / file).string(), "seal-broken", std::string("changed after signing") + damaged);
        }
        for (const std::string& file : c.missing) {
            warn((contents / file).string(), "seal-broken", std::string("sealed, but missing") + damaged);
        }
        for (const signing::seal::BehindLink& entry : c.behindLinks) {
            warn(seal.path, "seal-broken",
                 "the seal's entry " + VisibleText::quoted(entry.path) + " lies behind the symbolic link " +
                     VisibleText::quoted(entry.link) + ": not opened, since a seal names files inside its bundle");
        }
        for (const std::string& file : c.added) {
            warn((contents / file).string(), "seal-broken",
                 std::string("added after signing where the seal covers it") + damaged);
        }
        return c;
    }

    // One warning for the file at `path` when slot `slot` of the slices of
    // `executable` that bind it names other bytes, naming those slices.
    void checkBound(const CodeFile& executable, const std::string& owner, std::uint32_t slot,
                    const std::string& path, const char* kind, const char* what) {
        const auto file = FileBytes::Mapping::open(path);
        std::string fault;
        std::vector<std::string> slices;
        for (const SliceSignature& slice : executable.signature.slices) {
            const std::string f = signing::boundMismatch(
                slice, slot, file ? std::optional<std::string_view>(file->bytes()) : std::nullopt);
            if (!f.empty()) {
                fault = f;
                slices.push_back(slice.arch);
            }
        }
        if (fault.empty()) {
            return;
        }
        const std::string which =
            owner + " " + joined(slices) + (slices.size() > 1 ? " slices bind " : " slice binds ");
        warn(path, kind,
             (fault == "missing" ? "missing, but " + which + what
                                 : "changed after signing (" + which + "another)") +
                 damaged);
    }

    void checkUnsigned() {
        if (!bundleSigned()) {
            return;
        }
        for (const CodeFile& file : facts.files) {
            for (const SliceSignature& slice : file.signature.slices) {
                if (slice.kind == Kind::None) {
                    warn(file.path, "unsigned-code",
                         "the " + slice.arch + " slice is not signed, in a signed bundle");
                }
            }
        }
    }

    void checkFileTypes() {
        for (const SliceSignature& slice : launcher().signature.slices) {
            if (slice.fileType != macho::fileType::execute) {
                warn(launcher().path, "wrong-file-type",
                     "the " + slice.arch + " slice is " + withArticle(slice.fileType) +
                         ", not an executable: macOS does not start it");
            }
        }
        for (const CodeFile* library : {find(input.runtimeLibrary), find(input.jvmLibrary)}) {
            if (!library) {
                continue;
            }
            for (const SliceSignature& slice : library->signature.slices) {
                if (slice.fileType != macho::fileType::dylib) {
                    warn(library->path, "wrong-file-type",
                         "the " + slice.arch + " slice is " + withArticle(slice.fileType) +
                             ", not a dynamic library: the launcher cannot load it");
                }
            }
        }
    }

    void checkLibraryValidation() {
        for (const CodeFile* library : {find(input.runtimeLibrary), find(input.jvmLibrary)}) {
            if (!library) {
                continue;
            }
            for (const SliceSignature& wanted : launcher().signature.slices) {
                if (!wanted.hardenedRuntime() || grants(wanted, disableLibraryValidation)) {
                    continue;
                }
                const auto slice = std::find_if(
                    library->signature.slices.begin(), library->signature.slices.end(),
                    [&](const SliceSignature& s) { return s.cpuType == wanted.cpuType; });
                // A missing or unsigned slice has its own warning.
                if (slice == library->signature.slices.end() || slice->kind == Kind::None) {
                    continue;
                }
                const bool sameTeam = slice->kind == Kind::Identity && wanted.kind == Kind::Identity &&
                                      slice->teamId && slice->teamId == wanted.teamId;
                if (!sameTeam) {
                    warn(library->path, "library-validation",
                         "the " + slice->arch + " slice (" + teamText(*slice) +
                             ") is refused by library validation: the launcher's " + wanted.arch +
                             " slice (" + teamText(wanted) +
                             ") runs under the hardened runtime without " + disableLibraryValidation);
                }
            }
        }
    }

    void checkTeams() {
        bool exempt = false;
        for (const SliceSignature& slice : launcher().signature.slices) {
            exempt = exempt || grants(slice, disableLibraryValidation);
        }
        const SliceSignature* first = nullptr;
        for (const CodeFile& file : facts.files) {
            for (const SliceSignature& slice : file.signature.slices) {
                if (slice.kind != Kind::Identity || !slice.teamId) {
                    continue;
                }
                if (!first) {
                    first = &slice;
                } else if (*slice.teamId != *first->teamId && !exempt) {
                    warn(file.path, "team-mismatch",
                         "the " + slice.arch + " slice is signed by Team ID " + *slice.teamId +
                             ", the bundle's other code by " + *first->teamId +
                             ": library validation refuses to load one of them");
                }
            }
        }
    }

    void notarization() {
        std::set<std::string> reasons;
        auto add = [&](const std::string& r) {
            if (reasons.insert(r).second) {
                facts.notReadyReasons.push_back(r);
            }
        };
        // Apple's notary service refuses a signature that does not verify
        // ("The signature of the binary is invalid").
        for (const std::string& damage : damages) {
            add(damage);
        }
        if (!facts.sealed && !facts.files.empty() && launcherSigned() && hasResources()) {
            add(std::string("the bundle has no seal (Contents/_CodeSignature/CodeResources): the "
                            "signature covers none of its files but the launcher"));
        }
        for (const CodeFile& file : facts.files) {
            const std::string name = fs::path(file.path).filename().string();
            for (const SliceSignature& slice : file.signature.slices) {
                const std::string where = name + " (" + slice.arch + ")";
                if (slice.kind != Kind::Identity) {
                    add(where + " is " + signing::kindName(slice.kind) +
                        ", not signed with a Developer ID Application certificate");
                    continue;
                }
                const signing::cms::Certificate* leaf = slice.leaf();
                if (signing::cms::available() && (!leaf || !leaf->developerIdApplication)) {
                    add(where + "'s certificate is not a Developer ID Application certificate");
                }
                if (signing::cms::available() && (!slice.cms || !slice.cms->timestamp)) {
                    add(where + " has no secure timestamp");
                }
                if (grants(slice, getTaskAllow)) {
                    add(where + " grants " + getTaskAllow);
                }
                const auto types = slice.hashTypeNames();
                if (std::find(types.begin(), types.end(), "SHA-256") == types.end()) {
                    add(where + " has no SHA-256 code directory");
                }
                if (slice.fileType == macho::fileType::execute && !slice.hardenedRuntime()) {
                    add(where + " is an executable without the hardened runtime");
                }
                macho::facts::Version floor;
                macho::facts::Version::parse(minimumSdk, floor);
                if (slice.fileType == macho::fileType::execute && (!slice.sdk || *slice.sdk < floor)) {
                    add(where + " is built with " +
                        (slice.sdk ? "the macOS " + slice.sdk->text() + " SDK" : std::string("no SDK version")) +
                        ", older than " + minimumSdk);
                }
            }
        }
    }

private:
    bool launcherSigned() const {
        const auto& slices = launcher().signature.slices;
        return std::any_of(slices.begin(), slices.end(),
                           [](const SliceSignature& s) { return s.kind != Kind::None; });
    }

    // Whether Contents/ holds anything but the launcher and Info.plist,
    // which the launcher's signature binds itself.
    bool hasResources() const {
        std::error_code ec;
        const fs::path contents = fs::path(input.bundleRoot) / "Contents";
        for (fs::recursive_directory_iterator it(contents, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                continue;
            }
            const std::string path = it->path().string();
            if (path != input.launcher && path != input.infoPlist) {
                return true;
            }
        }
        return false;
    }

    CodeFile readOne(const std::string& path) {
        const auto file = FileBytes::Mapping::open(path);
        CodeFile code{path, {}};
        if (file) {
            code.signature = signing::read(file->bytes(), dropper(*file));
        } else {
            code.signature.problem = file.problem();
        }
        return code;
    }

    const Input& input;
    Facts& facts;
    std::vector<Warning>& warnings;
    std::set<std::string> sealedPaths;
    std::vector<std::string> damages;    // "file: message" of each damage warning
};

} // namespace

Facts check(const Input& input, std::vector<Warning>& warnings) {
    Facts facts;
    Checker checker(input, facts, warnings);
    checker.readCode();
    checker.checkFileTypes();
    checker.checkBundles();
    checker.checkUnsigned();
    checker.checkLibraryValidation();
    checker.checkTeams();
    checker.notarization();
    return facts;
}

} // namespace SignatureCheck
