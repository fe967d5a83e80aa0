#include "Signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileBytes.h"
#include "Interrupt.h"
#include "MachOFormat.h"
#include "Plist.h"
#include "Staging.h"
#include "TreeCopy.h"
#include "VtError.h"
#include "codesign/MachOSigner.h"
#include "codesign/SealWriter.h"

namespace Signer {

namespace {

const char* const sealFolder = "/Contents/_CodeSignature";
const char* const sealFile = "/Contents/_CodeSignature/CodeResources";
// Where a bundle keeps the Mach-O files signed before the launcher.
const char* const codeFolders[] = {"/Contents/runtime", "/Contents/app", "/Contents/Frameworks"};

bool isMachO(const std::string& bytes) {
    if (bytes.size() < 8) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t magic = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                std::uint32_t(p[2]) << 8 | p[3];
    const std::uint32_t count = std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 |
                                std::uint32_t(p[6]) << 8 | p[7];
    // A Java class file begins with the universal magic too.
    return magic == macho::magic::thin64Swapped ||
           (magic == macho::magic::universal && count > 0 && count <= macho::universal::maxSlices);
}

// Whether the file's first bytes are a Mach-O file's, read without reading
// the rest: most of a runtime is not code.
bool startsLikeMachO(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;   // read whole, which says why it cannot be
    }
    char head[8];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return n == ssize_t(sizeof head) && isMachO(std::string(head, sizeof head));
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::uint32_t fileType(const std::string& bytes) {
    // Of the first slice, for a universal file.
    std::uint64_t at = 0;
    if (bytes[0] == char(0xca)) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
        at = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    if (at + macho::header::fileTypeOffset + 4 > bytes.size()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at +
                    macho::header::fileTypeOffset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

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

std::string readOrThrow(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path);
    if (!bytes) {
        VT_THROW(tstrings::any() << path << ": " << bytes.problem());
    }
    return std::move(*bytes);
}

// What signing `identifier` starts from: ad-hoc, or the identity's.
signing::SignOptions optionsFor(const std::string& identifier, const Settings& settings) {
    signing::SignOptions o;
    o.identifier = identifier;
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

void signBytes(const std::string& path, const std::string& bytes,
               const signing::SignOptions& options, const Settings& settings) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        VT_THROW(tstrings::any() << path << ": cannot be read: " << std::strerror(errno));
    }
    const Outcome<std::string> signedBytes = signing::sign(bytes, options);
    if (!signedBytes) {
        VT_THROW(tstrings::any() << path << ": " << signedBytes.problem());
    }
    replaceFile(path, *signedBytes, st.st_mode);
    if (settings.signedFile) settings.signedFile(path);
}

// Signs the bundle at `root` inside out, in place.
void signContents(const std::string& root, const std::string& identifier,
                  const std::string& executable, const std::string& infoBytes,
                  const std::string& entitlements, const Settings& settings) {
    for (const char* folder : codeFolders) {
        struct stat st;
        if (lstat((root + folder).c_str(), &st) != 0) continue;
        const Outcome<std::vector<signing::seal::TreeEntry>> entries =
            signing::seal::listTree(root + folder);
        if (!entries) {
            VT_THROW(entries.problem());
        }
        for (const signing::seal::TreeEntry& entry : *entries) {
            Interrupt::check();
            if (entry.symlink || entry.directory || !startsLikeMachO(entry.full)) continue;
            const std::string bytes = readOrThrow(entry.full);
            if (!isMachO(bytes)) continue;
            signing::SignOptions options = optionsFor(withoutExtension(baseName(entry.full)), settings);
            options.hardened = true;
            if (fileType(bytes) == macho::fileType::execute) {
                options.entitlements = entitlements;
            }
            signBytes(entry.full, bytes, options, settings);
        }
    }

    TreeCopy::removeTree(root + sealFolder);
    const Outcome<std::string> seal = signing::seal::seal(
        root, "MacOS/" + executable,
        [](const std::string&) { return std::optional<signing::seal::Nested>(); });
    if (!seal) {
        VT_THROW(seal.problem());
    }
    TreeCopy::makeDir(root + sealFolder);
    TreeCopy::writeFile(root + sealFile, *seal);

    const std::string launcher = root + "/Contents/MacOS/" + executable;
    const std::string bytes = readOrThrow(launcher);
    if (!isMachO(bytes)) {
        VT_THROW(tstrings::any() << launcher << ": is not a Mach-O file");
    }
    signing::SignOptions options = optionsFor(identifier, settings);
    options.hardened = true;
    options.entitlements = entitlements;
    options.infoPlist = infoBytes;
    options.resources = *seal;
    signBytes(launcher, bytes, options, settings);
}

} // namespace

Outcome<std::string> timestampPlaceholder(const std::string& url, std::string_view,
                                          std::chrono::milliseconds) {
    return Outcome<std::string>::failure("no secure timestamp from " + url +
                                         ": this build has no timestamp client; give --no-timestamp");
}

signing::Timestamper timestamper(const std::string& url) {
    return [url](std::string_view signatureValue) {
        return timestampPlaceholder(url, signatureValue, timestampTimeout);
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
    const std::string bytes = readOrThrow(path);
    if (!isMachO(bytes)) {
        VT_THROW(tstrings::any() << path << ": is not a Mach-O file");
    }
    signing::SignOptions options =
        optionsFor(settings.identifier ? *settings.identifier : withoutExtension(baseName(path)), settings);
    options.hardened = settings.hardened;
    options.entitlements = settings.entitlements;
    signBytes(path, bytes, options, settings);
}

void signBundleIn(const std::string& root, const std::string& shownAs, const Settings& settings) {
    const std::string infoPath = root + "/Contents/Info.plist";
    const std::string infoBytes = readOrThrow(infoPath);
    const Outcome<Plist::Value> info = Plist::parse(infoBytes);
    if (!info) {
        VT_THROW(tstrings::any() << shownAs << "/Contents/Info.plist: " << info.problem());
    }
    const std::string* identifier = info->findString("CFBundleIdentifier");
    const std::string* executable = info->findString("CFBundleExecutable");
    if (!identifier || !executable || executable->empty() ||
        executable->find('/') != std::string::npos) {
        VT_THROW(tstrings::any() << shownAs
                                 << "/Contents/Info.plist: has no CFBundleIdentifier or no CFBundleExecutable");
    }
    const std::string entitlements =
        settings.entitlements ? *settings.entitlements : defaultEntitlements();
    // Faults and reports name the bundle's own paths, not the staging copy's.
    const auto shown = [&](const std::string& text) {
        return text.rfind(root, 0) == 0 ? shownAs + text.substr(root.size()) : text;
    };
    Settings inner = settings;
    inner.signedFile = [&](const std::string& path) {
        if (settings.signedFile) settings.signedFile(shown(path));
    };
    try {
        signContents(root, *identifier, *executable, infoBytes, entitlements, inner);
    } catch (const VtErrorBase& e) {
        VT_THROW(shown(e.rawMessage()));
    }
}

void signBundle(const std::string& bundle, const Settings& settings) {
    // Read before the copy, so that a bundle that is none is said as such.
    readOrThrow(bundle + "/Contents/Info.plist");
    Staging staging(bundle);
    TreeCopy::copyInto("PATH", bundle, staging.path());
    signBundleIn(staging.path(), bundle, settings);
    Interrupt::check();
    staging.commit(true);
}

} // namespace Signer
