#include "bundlesign/BundleCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "FolderNames.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/TreeCopy.h"
#include "codesign/SealWriter.h"

namespace BundleCode {

namespace {

namespace seal = signing::seal;

using Result = Outcome<void>;

const std::string signatureFolder = "_CodeSignature";
// The folders of Contents/ in a bundle this project made that hold a JVM's
// code, signed first: the runtime (where the launcher looks for it) and an
// app's native libraries.
const std::string runtimeFolder = "runtime";
const std::string jvmFolders[] = {runtimeFolder + "/", "app/"};

bool isMachO(const std::string& bytes) {
    return macho::structure::beginsAsMachO(macho::structure::Bytes(bytes));
}

// Whether the file's first bytes are a Mach-O file's, read without reading
// the rest: most of a runtime is not code.
bool startsLikeMachO(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;   // read whole, which says why it cannot be
    }
    char head[macho::structure::machOHeadSize];
    const ssize_t n = ::read(fd, head, sizeof head);
    close(fd);
    return n == ssize_t(sizeof head) && isMachO(std::string(head, sizeof head));
}

std::uint32_t fileType(const std::string& bytes) {
    // Of the first slice, for a universal file.
    std::uint64_t at = 0;
    if (byteorder::be32(bytes, 0) == macho::magic::universal) {
        const std::uint64_t entry = macho::universal::headerSize + macho::universal::entryOffsetOffset;
        if (entry + 4 > bytes.size()) return 0;
        at = byteorder::be32(bytes, entry);
    }
    if (at + macho::header::fileTypeOffset + 4 > bytes.size()) return 0;
    return byteorder::le32(bytes, at + macho::header::fileTypeOffset);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool startsWith(const std::string& path, const std::string& prefix) {
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Where `path` (relative to a contents folder) comes in the walk.
int rank(const std::string& path) {
    for (int i = 0; i < int(std::size(jvmFolders)); ++i) {
        if (startsWith(path + "/", jvmFolders[i])) return i;
    }
    return int(std::size(jvmFolders));
}

Result walkBundle(const std::string& bundle, const signing::bundle::Layout& layout, bool outermost,
                  const Visit& visit) {
    if (!layout.identifier) {
        return Result::failure(layout.infoPlist + ": has no CFBundleIdentifier");
    }
    const bool carriesJvm = outermost || isFolder(layout.contents + "/" + runtimeFolder);
    Outcome<std::vector<seal::TreeEntry>> entries = seal::listTree(layout.contents);
    if (!entries) {
        return Result::failure(entries.problem());
    }
    // Stable: each folder's entries stay after it, in the walk's order.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const seal::TreeEntry& a, const seal::TreeEntry& b) { return rank(a.path) < rank(b.path); });
    std::vector<std::string> nestedBundles;
    for (const seal::TreeEntry& entry : *entries) {
        if (Result go = Interrupt::check(); !go) return go;
        const bool inside = std::any_of(nestedBundles.begin(), nestedBundles.end(),
                                        [&](const std::string& b) { return startsWith(entry.path, b + "/"); });
        if (inside || entry.path == layout.executable || entry.path == signatureFolder ||
            startsWith(entry.path, signatureFolder + "/")) {
            continue;
        }
        const seal::Place place = seal::placeOf(entry);
        if (place == seal::Place::NestedBundle) {
            const Outcome<signing::bundle::Layout> inner = signing::bundle::ofBundle(entry.full);
            if (!inner) {
                return Result::failure(inner.problem());
            }
            if (Result walked = walkBundle(entry.full, *inner, false, visit); !walked) {
                return walked;
            }
            nestedBundles.push_back(entry.path);
            continue;
        }
        const bool jvmCode = rank(entry.path) < int(std::size(jvmFolders));
        if (entry.symlink || entry.directory || (place != seal::Place::NestedFile && !jvmCode) ||
            !startsLikeMachO(entry.full)) {
            continue;
        }
        const Outcome<std::string> bytes = read(entry.full);
        if (!bytes) {
            return Result::failure(bytes.problem());
        }
        if (!isMachO(*bytes)) continue;
        const bool entitled = jvmCode && carriesJvm && fileType(*bytes) == macho::fileType::execute;
        const Result visited = visit(Step{nullptr, entry.full, entry.full, *bytes,
                                          defaultIdentifier(entry.full), true, entitled,
                                          place == seal::Place::NestedFile});
        if (!visited) {
            return visited;
        }
    }

    const std::string executable = layout.contents + "/" + layout.executable;
    struct stat st;
    if (lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Result::failure(bundle + ": has no executable " + layout.executable +
                               " (its CFBundleExecutable)");
    }
    const Outcome<std::string> bytes = readMachO(executable);
    if (!bytes) {
        return Result::failure(bytes.problem());
    }
    return visit(Step{&layout, bundle, executable, *bytes, *layout.identifier, true, carriesJvm, !outermost});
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
    // A folder that cannot be read: the copy says why.
    for (const std::string& name : folderNames(dir).names) {
        if (std::string found = readOnlyFolder(dir + "/" + name); !found.empty()) {
            return found;
        }
    }
    return "";
}

} // namespace

Outcome<void> forEachStep(const std::string& root, const Visit& visit) {
    const Outcome<signing::bundle::Layout> layout = signing::bundle::ofContents(root + "/Contents");
    if (!layout) {
        return Result::failure(layout.problem());
    }
    return walkBundle(root, *layout, true, visit);
}

Outcome<void> refuseReadOnly(const std::string& bundle) {
    std::string parent = bundle;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && readOnly(parent, st)) {
        return Result::failure(parent + ": is a read-only folder, where the signed copy of " + bundle +
                               " would be made");
    }
    const std::string folder = readOnlyFolder(bundle);
    if (!folder.empty()) {
        return Result::failure(folder + ": is a read-only folder: make the bundle writable to sign it");
    }
    return {};
}

Outcome<void> dropRuntimeSeal(const std::string& root) {
    const std::string seal = root + "/Contents/" + runtimeFolder + "/Contents/" + signatureFolder;
    if (isFolder(seal)) {
        return TreeCopy::removeTree(seal);
    }
    return {};
}

Outcome<std::string> read(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path);
    if (!bytes) {
        return Outcome<std::string>::failure(path + ": " + bytes.problem());
    }
    return bytes;
}

Outcome<std::string> readMachO(const std::string& path) {
    Outcome<std::string> bytes = read(path);
    if (bytes && !isMachO(*bytes)) {
        return Outcome<std::string>::failure(path + ": is not a Mach-O file");
    }
    return bytes;
}

std::string defaultIdentifier(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t dot = name.rfind('.');
    // A name that is all extension keeps it: codesign would leave nothing.
    if (dot != std::string::npos && dot != 0 && dot + 1 < name.size() && !digit(name[dot + 1])) {
        name.erase(dot);
    }
    if (name.empty() || digit(name[0]) || name[0] == '.') {
        return name;
    }
    // Back over the numbers and dots at the end, then keep the first number.
    std::size_t end = name.size();
    while (digit(name[end - 1]) || name[end - 1] == '.') --end;
    if (name[end] == '.') ++end;
    while (end < name.size() && digit(name[end])) ++end;
    return name.substr(0, end);
}

} // namespace BundleCode
