#include "BundleCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "Interrupt.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "Plist.h"
#include "VtError.h"
#include "codesign/SealWriter.h"

namespace BundleCode {

namespace {

// Where a bundle keeps the Mach-O files signed before the launcher.
const char* const codeFolders[] = {"/Contents/runtime", "/Contents/app", "/Contents/Frameworks"};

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
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at +
                    macho::header::fileTypeOffset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

void forEachInner(const std::string& root, const std::function<void(const Inner&)>& visit) {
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
            const std::string bytes = read(entry.full);
            if (!isMachO(bytes)) continue;
            visit(Inner{entry.full, bytes, true, fileType(bytes) == macho::fileType::execute});
        }
    }
}

Main readMain(const std::string& root, const std::string& shownAs) {
    Main main;
    main.info = read(root + "/Contents/Info.plist");
    const Outcome<Plist::Value> info = Plist::parse(main.info);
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
    main.identifier = *identifier;
    main.executable = *executable;
    return main;
}

std::string launcherPath(const std::string& root, const Main& main) {
    return root + "/Contents/MacOS/" + main.executable;
}

std::string read(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path);
    if (!bytes) {
        VT_THROW(tstrings::any() << path << ": " << bytes.problem());
    }
    return std::move(*bytes);
}

std::string readMachO(const std::string& path) {
    std::string bytes = read(path);
    if (!isMachO(bytes)) {
        VT_THROW(tstrings::any() << path << ": is not a Mach-O file");
    }
    return bytes;
}

std::string defaultIdentifier(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace BundleCode
