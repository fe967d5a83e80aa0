#include "bundlesign/Signer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

#include "VtError.h"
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

// Writes `bytes` over `path` through a new file renamed into place.
void replaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string temp = path + ".sign.XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        VT_THROW(tstrings::any() << path << ": cannot be replaced: " << std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool ok = done == bytes.size() && fchmod(fd, mode & 07777) == 0 && close(fd) == 0;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (!ok) close(fd);
        unlink(temp.c_str());
        VT_THROW(tstrings::any() << path << ": cannot be written: " << std::strerror(error));
    }
}

// The identifier codesign gives the Mach-O file `bytes`, named `name`
// (BundleCode::defaultIdentifier), when it is given none.
std::string defaultIdentifier(const std::string& path, const std::string& name, const std::string& bytes,
                              const Settings& settings) {
    if (settings.identity) {
        return name;
    }
    const Outcome<std::string> identifier = signing::adHocIdentifier(name, bytes);
    if (!identifier) {
        VT_THROW(tstrings::any() << path << ": " << identifier.problem());
    }
    return *identifier;
}

// What signing `identifier` starts from: ad-hoc, or the identity's.
signing::SignOptions optionsFor(const std::string& identifier, const Settings& settings) {
    signing::SignOptions o;
    o.identifier = identifier;
    o.pageShift = settings.pageShift;
    if (settings.identity) {
        const signing::Identity& identity = *settings.identity;
        o.teamId = identity.facts().teamId;
        o.requirements = identity.designatedRequirement(identifier);
        o.cms = [&identity, &settings](const std::vector<signing::SignedDirectory>& directories) {
            return identity.sign(directories, std::chrono::system_clock::now(), settings.timestamper);
        };
    }
    return o;
}

// Signs `bytes`, read from `path`, over it; the signed bytes.
std::string signBytes(const std::string& path, const std::string& bytes,
                      const signing::SignOptions& options, const Settings& settings) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        VT_THROW(tstrings::any() << path << ": cannot be read: " << std::strerror(errno));
    }
    Outcome<std::string> signedBytes = signing::sign(bytes, options);
    if (!signedBytes) {
        VT_THROW(tstrings::any() << path << ": " << signedBytes.problem());
    }
    replaceFile(path, *signedBytes, st.st_mode);
    if (settings.signedFile) settings.signedFile(path);
    return std::move(*signedBytes);
}

// Writes the seal of the bundle `layout`, whose nested code `nested` names.
std::string writeSeal(const signing::bundle::Layout& layout,
                      const std::map<std::string, signing::seal::Nested>& nested) {
    namespace seal = signing::seal;
    const std::string sealDir = layout.contents + "/" + sealFolder;
    TreeCopy::removeTree(sealDir);
    const Outcome<std::string> sealBytes =
        seal::sealContents(layout.contents, layout.executable, [&](const std::string& path) {
            const auto found = nested.find(path);
            return found == nested.end() ? std::optional<seal::Nested>() : found->second;
        });
    if (!sealBytes) {
        VT_THROW(sealBytes.problem());
    }
    TreeCopy::makeDir(sealDir);
    TreeCopy::writeFile(sealDir + "/" + sealFile, *sealBytes);
    return *sealBytes;
}

// Signs the bundle at `root` inside out, in place, as BundleCode.h walks it.
void signContents(const std::string& root, const std::optional<std::string>& entitlements,
                  const Settings& settings) {
    // The code signed so far that a seal names as nested, by its path.
    std::map<std::string, signing::seal::Nested> nested;
    BundleCode::forEachStep(root, [&](const BundleCode::Step& step) {
        signing::SignOptions options = optionsFor(
            step.bundle ? step.identifier : defaultIdentifier(step.code, step.identifier, step.bytes, settings),
            settings);
        options.hardened = step.hardened && settings.hardenedBundle;
        if (step.entitled) {
            options.entitlements = entitlements;
        }
        if (step.bundle) {
            options.infoPlist = step.bundle->infoBytes;
            options.resources = writeSeal(*step.bundle, nested);
        }
        const std::string signedBytes = signBytes(step.code, step.bytes, options, settings);
        if (step.nested) {
            const Outcome<signing::seal::Nested> entry = signing::seal::nestedEntry(signedBytes);
            if (!entry) {
                VT_THROW(tstrings::any() << step.code << ": " << entry.problem());
            }
            nested[step.path] = *entry;
        }
    });
}

// Signs the natives inside the JARs of the bundle at `root`, before the
// files that hold them are sealed.
void signJarNatives(const std::string& root, const Settings& settings) {
    const Outcome<JarSigning::Done> done = JarSigning::signJars(
        root + "/Contents/app", settings.jars,
        [&](const std::string& identifier, const std::string& bytes) {
            signing::SignOptions options = optionsFor(identifier, settings);
            options.hardened = settings.hardenedBundle;
            return signing::sign(bytes, options);
        },
        [&](const std::string& path, const std::string& bytes) {
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                VT_THROW(tstrings::any() << path << ": cannot be read: " << std::strerror(errno));
            }
            replaceFile(path, bytes, st.st_mode);
            if (settings.signedFile) settings.signedFile(path);
        });
    if (!done) {
        VT_THROW(done.problem());
    }
    if (settings.jarsDone) settings.jarsDone(*done);
}

} // namespace

signing::Timestamper timestamper(const std::string& url, std::chrono::milliseconds timeout) {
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

void signFile(const std::string& path, const Settings& settings) {
    const std::string bytes = BundleCode::readMachO(path);
    signing::SignOptions options = optionsFor(
        settings.identifier ? *settings.identifier
                            : defaultIdentifier(path, BundleCode::defaultIdentifier(path), bytes, settings),
        settings);
    options.hardened = settings.hardened;
    options.entitlements = settings.entitlements;
    signBytes(path, bytes, options, settings);
}

void signBundleIn(const std::string& root, const std::string& shownAs, const Settings& settings) {
    const std::optional<std::string> entitlements =
        settings.entitlements || !settings.hardenedBundle ? settings.entitlements
                                                          : std::optional<std::string>(defaultEntitlements());
    // Faults and reports name the bundle's own paths, not the staging copy's.
    const auto shown = [&](const std::string& text) { return tstrings::replace(text, root, shownAs); };
    Settings inner = settings;
    inner.signedFile = [&](const std::string& path) {
        if (settings.signedFile) settings.signedFile(shown(path));
    };
    try {
        BundleCode::dropRuntimeSeal(root);
        signJarNatives(root, inner);
        signContents(root, entitlements, inner);
    } catch (const VtErrorBase& e) {
        VT_THROW(shown(e.rawMessage()));
    }
}

void signBundle(const std::string& bundle, const Settings& settings) {
    // The signed copy takes the bundle's place, which would be the link's.
    std::string named = bundle;
    while (named.size() > 1 && named.back() == '/') {
        named.pop_back();
    }
    struct stat st;
    if (::lstat(named.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        VT_THROW(tstrings::any() << bundle
                                 << ": is a symbolic link to a bundle: give the bundle's own path");
    }
    // Read before the copy, so that a bundle that is none is said as such.
    BundleCode::read(bundle + "/Contents/Info.plist");
    BundleCode::refuseReadOnly(bundle);
    Staging staging(bundle);
    TreeCopy::copyInto("PATH", bundle, staging.path());
    signBundleIn(staging.path(), bundle, settings);
    Interrupt::check();
    staging.commit(true);
}

} // namespace Signer
