#include "Signer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "FileBytes.h"
#include "Interrupt.h"
#include "MachOFormat.h"
#include "Plist.h"
#include "Staging.h"
#include "TreeCopy.h"
#include "VtError.h"
#include "codesign/BundleLayout.h"
#include "codesign/MachOSigner.h"
#include "codesign/SealWriter.h"

namespace Signer {

namespace {

const std::string signatureFolder = "_CodeSignature";
const char* const sealName = "CodeResources";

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

// How the enclosing seal names the code just signed at `path`.
signing::seal::Nested nestedEntry(const std::string& path, const std::string& signedBytes,
                                  const signing::SignOptions& options) {
    const std::optional<std::string> teamId = options.requirements ? options.teamId : std::nullopt;
    const Outcome<signing::seal::Nested> entry =
        signing::seal::nestedEntry(signedBytes, options.identifier, teamId);
    if (!entry) {
        VT_THROW(tstrings::any() << path << ": " << entry.problem());
    }
    return *entry;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What every piece of a bundle's code is signed with, nested code as the
// launcher: the identity and the hardened runtime.
signing::SignOptions codeOptions(const std::string& identifier) {
    signing::SignOptions options;
    options.identifier = identifier;
    options.hardened = true;
    return options;
}

// What signing a bundle and the bundles in it share.
struct Walk {
    const Settings& settings;
    std::string entitlements;     // the launcher's, and the JVM's executables'
    // The code signed so far that a seal names as nested, by its path.
    std::map<std::string, signing::seal::Nested> nested;
};

// Signs the bundle `bundle`, laid out as `layout`, inside out, in place:
// the bundles nested in it first (each the same way), every Mach-O file
// where the seal takes nested code and under runtime/ and app/, the seal,
// then its main executable.  The entitlements go to the main executable
// of the bundle being signed and of a nested one that carries a JVM of
// its own (Contents/runtime: a bundle this project made), and to the
// executables of such a runtime or app; other nested code has none.
void signBundleAt(const std::string& bundle, const signing::bundle::Layout& layout, bool outermost,
                  Walk& walk) {
    namespace seal = signing::seal;
    if (!layout.identifier) {
        VT_THROW(tstrings::any() << layout.infoPlist << ": has no CFBundleIdentifier");
    }
    const bool carriesJvm = outermost || isFolder(layout.contents + "/runtime");
    const Outcome<std::vector<seal::TreeEntry>> entries = seal::listTree(layout.contents);
    if (!entries) {
        VT_THROW(entries.problem());
    }
    std::vector<std::string> nestedBundles;
    for (const seal::TreeEntry& entry : *entries) {
        Interrupt::check();
        const bool inside = std::any_of(nestedBundles.begin(), nestedBundles.end(), [&](const std::string& b) {
            return entry.path.rfind(b + "/", 0) == 0;
        });
        if (inside || entry.path == layout.executable || entry.path == signatureFolder ||
            entry.path.rfind(signatureFolder + "/", 0) == 0) {
            continue;
        }
        const seal::Place place = seal::placeOf(entry);
        if (place == seal::Place::NestedBundle) {
            const Outcome<signing::bundle::Layout> inner = signing::bundle::ofBundle(entry.full);
            if (!inner) {
                VT_THROW(inner.problem());
            }
            signBundleAt(entry.full, *inner, false, walk);
            nestedBundles.push_back(entry.path);
            continue;
        }
        const bool jvmCode = entry.path.rfind("runtime/", 0) == 0 || entry.path.rfind("app/", 0) == 0;
        if (entry.symlink || entry.directory || (place != seal::Place::NestedFile && !jvmCode) ||
            !startsLikeMachO(entry.full)) {
            continue;
        }
        const std::string bytes = readOrThrow(entry.full);
        if (!isMachO(bytes)) continue;
        signing::SignOptions options = codeOptions(withoutExtension(baseName(entry.full)));
        if (jvmCode && carriesJvm && fileType(bytes) == macho::fileType::execute) {
            options.entitlements = walk.entitlements;
        }
        const std::string signedBytes = signBytes(entry.full, bytes, options, walk.settings);
        if (place == seal::Place::NestedFile) {
            walk.nested[entry.full] = nestedEntry(entry.full, signedBytes, options);
        }
    }

    const std::string sealDir = layout.contents + "/" + signatureFolder;
    TreeCopy::removeTree(sealDir);
    const Outcome<std::string> sealBytes =
        seal::sealContents(layout.contents, layout.executable, [&](const std::string& path) {
            const auto found = walk.nested.find(path);
            return found == walk.nested.end() ? std::optional<seal::Nested>() : found->second;
        });
    if (!sealBytes) {
        VT_THROW(sealBytes.problem());
    }
    TreeCopy::makeDir(sealDir);
    TreeCopy::writeFile(sealDir + "/" + sealName, *sealBytes);

    const std::string executable = layout.contents + "/" + layout.executable;
    struct stat st;
    if (lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VT_THROW(tstrings::any() << bundle << ": has no executable " << layout.executable
                                 << " (its CFBundleExecutable)");
    }
    const std::string bytes = readOrThrow(executable);
    if (!isMachO(bytes)) {
        VT_THROW(tstrings::any() << executable << ": is not a Mach-O file");
    }
    signing::SignOptions options = codeOptions(*layout.identifier);
    if (carriesJvm) {
        options.entitlements = walk.entitlements;
    }
    options.infoPlist = layout.infoBytes;
    options.resources = *sealBytes;
    const std::string signedBytes = signBytes(executable, bytes, options, walk.settings);
    if (!outermost) {
        walk.nested[bundle] = nestedEntry(executable, signedBytes, options);
    }
}

// Whether no one may write in the folder at `path`: no write bit, which
// even the superuser's signing would go against, or none for this process.
bool readOnly(const std::string& path, const struct stat& st) {
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

// A folder of the tree at `dir` (itself first) that is read-only, or "".
std::string readOnlyFolder(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "";
    }
    if (readOnly(dir, st)) {
        return dir;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return "";   // the copy says why it cannot be read
    }
    std::string found;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (found.empty() && name != "." && name != "..") found = readOnlyFolder(dir + "/" + name);
    }
    closedir(d);
    return found;
}

// A read-only bundle, or one in a read-only folder, is refused before
// anything is made: signing writes into the bundle's folders and makes the
// signed copy beside it.
void refuseReadOnly(const std::string& bundle) {
    std::string parent = bundle;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && readOnly(parent, st)) {
        VT_THROW(tstrings::any() << parent << ": is a read-only folder, where the signed copy of "
                                 << bundle << " would be made");
    }
    const std::string folder = readOnlyFolder(bundle);
    if (!folder.empty()) {
        VT_THROW(tstrings::any() << folder << ": is a read-only folder: make the bundle writable "
                                              "to sign it");
    }
}

} // namespace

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
    signing::SignOptions options;
    options.identifier = settings.identifier ? *settings.identifier : withoutExtension(baseName(path));
    options.hardened = settings.hardened;
    options.entitlements = settings.entitlements;
    signBytes(path, bytes, options, settings);
}

void signBundleIn(const std::string& root, const std::string& shownAs, const Settings& settings) {
    // Faults and reports name the bundle's own paths, not the staging copy's.
    const auto shown = [&](const std::string& text) {
        std::string out = text;
        for (std::size_t at = out.find(root); at != std::string::npos; at = out.find(root, at)) {
            out.replace(at, root.size(), shownAs);
            at += shownAs.size();
        }
        return out;
    };
    Settings inner = settings;
    inner.signedFile = [&](const std::string& path) {
        if (settings.signedFile) settings.signedFile(shown(path));
    };
    Walk walk{inner, settings.entitlements ? *settings.entitlements : defaultEntitlements(), {}};
    try {
        const Outcome<signing::bundle::Layout> layout = signing::bundle::ofContents(root + "/Contents");
        if (!layout) {
            VT_THROW(layout.problem());
        }
        signBundleAt(root, *layout, true, walk);
    } catch (const VtErrorBase& e) {
        VT_THROW(shown(e.rawMessage()));
    }
}

void signBundle(const std::string& bundle, const Settings& settings) {
    // Read before the copy, so that a bundle that is none is said as such.
    readOrThrow(bundle + "/Contents/Info.plist");
    refuseReadOnly(bundle);
    Staging staging(bundle);
    TreeCopy::copyInto("PATH", bundle, staging.path());
    signBundleIn(staging.path(), bundle, settings);
    Interrupt::check();
    staging.commit(true);
}

} // namespace Signer
