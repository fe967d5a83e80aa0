/*
 * Signs a single Mach-O file directly, or a whole bundle through a staged copy. Every signature
 * starts from the same options builder, which decides between ad-hoc and identity signing; the
 * callers then add hardening, entitlements, Info.plist and seal. In a bundle the order carries the
 * result: the JARs are rewritten first, then nested code is signed, and each seal is written from
 * the finished files before the executable that binds it is signed. Signed bytes reach the disk
 * through a temporary file and a rename.
 */
#include "bundlesign/Signer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "PathName.h"
#include "bundlesign/BundleCode.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/Staging.h"
#include "bundlesign/TreeCopy.h"
#include "codesign/MachOSigner.h"
#include "codesign/SealWriter.h"
#include "codesign/Timestamp.h"

namespace Signer {

namespace {

const char* const sealFolder = "_CodeSignature";
const char* const sealFile = "CodeResources";

using Result = Outcome<void>;

// Writes `bytes` over `path` through a new file renamed into place.
Result replaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
    // The temporary file lies in the same folder as the target, so the rename stays on one file
    // system and swaps the file in a single step.
    std::string temp = path + ".sign.XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return Result::failure(path + ": cannot be replaced: " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupt installs its handlers without SA_RESTART, so a signal can surface here as
        // EINTR. The write carries on, and signBundle asks Interrupt::check before it commits.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // mkstemp makes the file readable and writable by its owner only, so the mode has to be set
    // explicitly. The mask drops the file type from st_mode: 0100755 becomes 0755.
    const bool ok = done == bytes.size() && fchmod(fd, mode & 07777) == 0 && close(fd) == 0;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because close and unlink may overwrite errno before the message is built.
        const int error = errno;
        if (!ok) close(fd);
        unlink(temp.c_str());
        return Result::failure(path + ": cannot be written: " + std::strerror(error));
    }
    return {};
}

// Writes `bytes` over the file at `path`, its permissions kept, and says so.
Result replaceSigned(const std::string& path, const std::string& bytes, const Settings& settings) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return Result::failure(path + ": cannot be read: " + std::strerror(errno));
    }
    if (Result replaced = replaceFile(path, bytes, st.st_mode); !replaced) {
        return replaced;
    }
    // Reported only after the rename, so a listed path really holds the new bytes. The callback
    // may be empty.
    if (settings.signedFile) settings.signedFile(path);
    return {};
}

// The identifier codesign gives the Mach-O file `bytes`, named `name`
// (BundleCode::defaultIdentifier), when it is given none.
Outcome<std::string> defaultIdentifier(const std::string& path, const std::string& name,
                                       const std::string& bytes, const Settings& settings) {
    // Under an identity the plain name is enough; an ad-hoc identifier is also derived from the
    // file's bytes, which is why this can fail.
    if (settings.identity) {
        return name;
    }
    Outcome<std::string> identifier = signing::adHocIdentifier(name, bytes);
    if (!identifier) {
        return Outcome<std::string>::failure(path + ": " + identifier.problem());
    }
    return identifier;
}

// What signing `identifier` starts from: ad-hoc, or the identity's.
signing::SignOptions optionsFor(const std::string& identifier, const Settings& settings) {
    signing::SignOptions o;
    o.identifier = identifier;
    o.pageShift = settings.pageShift;
    // Without an identity, teamId, requirements and cms stay unset, and that is what makes the
    // signature ad-hoc.
    if (settings.identity) {
        const signing::Identity& identity = *settings.identity;
        o.teamId = identity.facts().teamId;
        o.requirements = identity.designatedRequirement(identifier);
        // Holds references to the settings and the identity inside them, so the options must not
        // outlive the settings. The signing time is taken when the signer calls this, not when the
        // options are built.
        o.cms = [&identity, &settings](const std::vector<signing::SignedDirectory>& directories) {
            return identity.sign(directories, std::chrono::system_clock::now(), settings.timestamper);
        };
    }
    return o;
}

// Signs `bytes`, read from `path`, over it; the signed bytes.
Outcome<std::string> signBytes(const std::string& path, const std::string& bytes,
                               const signing::SignOptions& options, const Settings& settings) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return Outcome<std::string>::failure(path + ": cannot be read: " + std::strerror(errno));
    }
    Outcome<std::string> signedBytes = signing::sign(bytes, options);
    if (!signedBytes) {
        return Outcome<std::string>::failure(path + ": " + signedBytes.problem());
    }
    // The signed bytes are returned as well as written, so that signContents can derive the seal
    // entry without reading the file back.
    if (Result replaced = replaceSigned(path, *signedBytes, settings); !replaced) {
        return Outcome<std::string>::failure(replaced.problem());
    }
    return signedBytes;
}

// Writes the seal of the bundle `layout`, whose nested code `nested` names.
Outcome<std::string> writeSeal(const signing::bundle::Layout& layout,
                               const std::map<std::string, signing::seal::Nested>& nested) {
    namespace seal = signing::seal;
    const std::string sealDir = layout.contents + "/" + sealFolder;
    // The whole folder goes, so nothing from an earlier signature stays beside the new
    // CodeResources. It is made again only after the contents have been sealed, so it does not
    // exist while they are walked.
    if (Result removed = TreeCopy::removeTree(sealDir); !removed) {
        return Outcome<std::string>::failure(removed.problem());
    }
    Outcome<std::string> sealBytes =
        seal::sealContents(layout.contents, layout.executable, [&](const std::string& path) {
            const auto found = nested.find(path);
            // A path absent from the map gives no nested entry. Code that should be sealed as
            // nested must therefore have been signed, and recorded under this same path, before
            // its bundle's seal is written.
            return found == nested.end() ? std::optional<seal::Nested>() : found->second;
        });
    if (!sealBytes) {
        return sealBytes;
    }
    Result written = TreeCopy::makeDir(sealDir);
    if (written) {
        written = TreeCopy::writeFile(sealDir + "/" + sealFile, *sealBytes);
    }
    if (!written) {
        return Outcome<std::string>::failure(written.problem());
    }
    return sealBytes;
}

// Signs the bundle at `root` inside out, in place, as BundleCode.h walks it.
Result signContents(const std::string& root, const std::optional<std::string>& entitlements,
                    const Settings& settings) {
    // The code signed so far that a seal names as nested, by its path.
    std::map<std::string, signing::seal::Nested> nested;
    // Each step depends on those before it: a bundle's step seals what is on disk at that moment,
    // so files inside it must not change afterwards. The first failing step's problem is returned.
    return BundleCode::forEachStep(root, [&](const BundleCode::Step& step) -> Result {
        Outcome<std::string> identifier = step.identifier;
        // A bundle's main executable keeps the identifier the step brings; other Mach-O files get
        // the one codesign would derive.
        if (!step.bundle) {
            identifier = defaultIdentifier(step.code, step.identifier, step.bytes, settings);
            if (!identifier) {
                return Result::failure(identifier.problem());
            }
        }
        signing::SignOptions options = optionsFor(*identifier, settings);
        // The step says which code may be hardened, and the setting can only turn that off.
        options.hardened = step.hardened && settings.hardenedBundle;
        if (step.entitled) {
            options.entitlements = entitlements;
        }
        if (step.bundle) {
            options.infoPlist = step.bundle->infoBytes;
            // Must come before signBytes, since the executable's signature binds these exact seal
            // bytes through options.resources.
            Outcome<std::string> sealBytes = writeSeal(*step.bundle, nested);
            if (!sealBytes) {
                return Result::failure(sealBytes.problem());
            }
            options.resources = std::move(*sealBytes);
        }
        const Outcome<std::string> signedBytes = signBytes(step.code, step.bytes, options, settings);
        if (!signedBytes) {
            return Result::failure(signedBytes.problem());
        }
        if (step.nested) {
            // Taken from the signed bytes rather than step.bytes, because the entry describes the
            // new signature, which the enclosing seal then names.
            const Outcome<signing::seal::Nested> entry = signing::seal::nestedEntry(*signedBytes);
            if (!entry) {
                return Result::failure(step.code + ": " + entry.problem());
            }
            nested[step.path] = *entry;
        }
        return {};
    });
}

// Signs the natives inside the JARs of the bundle at `root`, before the
// files that hold them are sealed; what was done.
Outcome<JarSigning::Done> signJarNatives(const std::string& root, const Settings& settings) {
    return JarSigning::signJars(
        root + "/Contents/app", settings.jars,
        [&](const std::string& identifier, const std::string& bytes) {
            // Entries are signed in memory and handed back to the archive rewrite; only the
            // finished archive goes to disk, so signedFile hears of the archive and not of its
            // entries.
            signing::SignOptions options = optionsFor(identifier, settings);
            options.hardened = settings.hardenedBundle;
            return signing::sign(bytes, options);
        },
        [&](const std::string& path, const std::string& bytes) {
            return replaceSigned(path, bytes, settings);
        });
}

} // namespace

signing::Timestamper timestamper(const std::string& url, std::chrono::milliseconds timeout) {
    // Captures the address and the timeout by value, so the returned function may outlive the
    // arguments. Nothing is fetched until a signature asks for a timestamp.
    return [url, timeout](std::string_view signatureValue) {
        return signing::timestamp::fetch(url, signatureValue, timeout);
    };
}

const std::string& defaultEntitlements() {
    static const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>com.apple.security.cs.allow-jit</key>\n"
        "\t<true/>\n"
        "\t<key>com.apple.security.cs.allow-unsigned-executable-memory</key>\n"
        "\t<true/>\n"
        "\t<key>com.apple.security.cs.disable-library-validation</key>\n"
        "\t<true/>\n"
        "</dict>\n"
        "</plist>\n";
    return xml;
}

Outcome<void> signFile(const std::string& path, const Settings& settings) {
    const Outcome<std::string> bytes = BundleCode::readMachO(path);
    if (!bytes) {
        return Result::failure(bytes.problem());
    }
    // An explicit identifier wins, even over the ad-hoc derivation.
    Outcome<std::string> identifier =
        settings.identifier
            ? Outcome<std::string>(*settings.identifier)
            : defaultIdentifier(path, BundleCode::defaultIdentifier(path), *bytes, settings);
    if (!identifier) {
        return Result::failure(identifier.problem());
    }
    signing::SignOptions options = optionsFor(*identifier, settings);
    // A single file follows `hardened`, not `hardenedBundle`, and gets just the entitlements
    // given; the JVM defaults are for bundles.
    options.hardened = settings.hardened;
    options.entitlements = settings.entitlements;
    const Outcome<std::string> signedBytes = signBytes(path, *bytes, options, settings);
    if (!signedBytes) {
        return Result::failure(signedBytes.problem());
    }
    return {};
}

Outcome<void> signBundleIn(const std::string& root, const std::string& shownAs,
                           const Settings& settings) {
    // Given entitlements always win. With none given, a hardened bundle gets the defaults and an
    // unhardened one gets none.
    const std::optional<std::string> entitlements =
        settings.entitlements || !settings.hardenedBundle ? settings.entitlements
                                                          : std::optional<std::string>(defaultEntitlements());
    // Faults and reports name the bundle's own paths, not the staging copy's.
    const auto shown = [&](const std::string& text) { return PathName::replaced(text, root, shownAs); };
    // A copy with signedFile wrapped, so that every helper reports the shown path without knowing
    // about staging. The wrapper refers to locals and to the caller's settings, so it must not
    // leave this function.
    Settings inner = settings;
    inner.signedFile = [&](const std::string& path) {
        if (settings.signedFile) settings.signedFile(shown(path));
    };
    // The three stages run in a fixed order, each only if the one before succeeded. JARs changed
    // after signContents would no longer match the seal.
    Result done = BundleCode::dropRuntimeSeal(root);
    Outcome<JarSigning::Done> jars = JarSigning::Done();
    if (done) {
        jars = signJarNatives(root, inner);
        if (!jars) done = Result::failure(jars.problem());
    }
    if (done) done = signContents(root, entitlements, inner);
    if (!done) {
        return Result::failure(shown(done.problem()));
    }
    // Said once the whole bundle is signed, as its own paths.
    for (auto* paths : {&jars->signedNatives, &jars->removed, &jars->notes}) {
        // Edits the lists inside `jars` in place; this is reached only on success, when `jars`
        // holds a value.
        for (std::string& path : *paths) {
            path = shown(path);
        }
    }
    if (settings.jarsDone) settings.jarsDone(*jars);
    return {};
}

Outcome<void> signBundle(const std::string& bundle, const Settings& settings) {
    // The signed copy takes the bundle's place, which would be the link's.
    std::string named = bundle;
    // With a trailing slash lstat would follow the link and the test below would miss it:
    // "My.app/" becomes "My.app". A lone "/" is kept.
    while (named.size() > 1 && named.back() == '/') {
        named.pop_back();
    }
    struct stat st;
    // A path that does not exist passes this test and is reported by the Info.plist read that
    // follows.
    if (::lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return Result::failure(bundle + ": is a symbolic link to a bundle: give the bundle's own path");
    }
    // Read before the copy, so that a bundle that is none is said as such.
    if (const Outcome<std::string> info = BundleCode::read(bundle + "/Contents/Info.plist"); !info) {
        return Result::failure(info.problem());
    }
    if (Result writable = BundleCode::refuseReadOnly(bundle); !writable) {
        return writable;
    }
    Outcome<Staging> staging = Staging::make(bundle);
    if (!staging) {
        return Result::failure(staging.problem());
    }
    Result done = TreeCopy::copyInto("PATH", bundle, staging->path());
    // All changes go to the copy. Any failure from here on returns before the commit, so the
    // original bundle has not been replaced.
    if (done) done = signBundleIn(staging->path(), bundle, settings);
    // The last point at which a caught signal can still stop the work; one that arrives later no
    // longer prevents the commit.
    if (done) done = Interrupt::check();
    if (!done) {
        return done;
    }
    const Outcome<std::string> committed = staging->commit(true);
    if (!committed) {
        return Result::failure(committed.problem());
    }
    return {};
}

} // namespace Signer
