#include "JarNatives.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "FolderNames.h"
#include "MachOFacts.h"
#include "MachOStructure.h"
#include "Zip.h"
#include "ZipEdit.h"
#include "ZipFormat.h"

namespace jar {

namespace {

const std::string_view elfMagic = "\x7f" "ELF";
const std::string_view peMagic = "MZ";
// Where an MS-DOS header keeps the offset of the PE signature.
const std::size_t peOffsetField = 0x3c;
const std::string_view peSignature = std::string_view("PE\0\0", 4);
// The farthest PE signature looked for: real files put it within the first
// few hundred bytes.
const std::size_t maxPeOffset = 4096;
const std::string_view zipMagic = "PK\x03\x04";
const std::string_view entrySeparator = "!/";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWithCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return std::toupper(a) == std::toupper(b); });
}

// The files of a jarsigner signature: META-INF/*.SF and its block file.
bool isJarSignatureFile(std::string_view name) {
    if (!startsWith(name, "META-INF/") ||
        name.find('/', std::string_view("META-INF/").size()) != std::string_view::npos) {
        return false;
    }
    for (std::string_view suffix : {".SF", ".RSA", ".DSA", ".EC"}) {
        if (endsWithCase(name, suffix)) {
            return true;
        }
    }
    return false;
}

bool isJarSigned(const Zip::Archive& archive) {
    bool sf = false;
    bool block = false;
    for (const Zip::Entry& entry : archive.entries()) {
        if (isJarSignatureFile(entry.name)) {
            (endsWithCase(entry.name, ".SF") ? sf : block) = true;
        }
    }
    return sf && block;
}

// What one walk over an archive and its nested archives shares: the scan
// it fills (scan mode, which goes on past problems) or the pass it runs
// (rewrite mode, which stops at the first), and the inflation budget.
struct Walk {
    Scan* scan = nullptr;
    Pass* pass = nullptr;
    std::uint64_t inflated = 0;
};

// The kind of `entry`, from as few of its bytes as tell it.
Outcome<Kind> entryKind(const Zip::Archive& archive, const Zip::Entry& entry) {
    Outcome<std::string> head = archive.head(entry, headSize);
    if (!head) {
        return Outcome<Kind>::failure(head.problem());
    }
    if (startsWith(*head, peMagic) && head->size() >= peOffsetField + 4) {
        const std::size_t at = Zip::format::u32(*head, peOffsetField);
        if (at <= maxPeOffset && at + peSignature.size() > head->size()) {
            head = archive.head(entry, at + peSignature.size());
            if (!head) {
                return Outcome<Kind>::failure(head.problem());
            }
        }
    }
    return kindOf(*head);
}

// The whole content of `entry`, within the entry and scan bounds.
Outcome<std::string> wholeEntry(const Zip::Archive& archive, const Zip::Entry& entry, Walk& walk) {
    const std::uint64_t left = maxScanBytes - walk.inflated;
    if (entry.size > left) {
        return Outcome<std::string>::failure("the archive inflates past " +
                                             std::to_string(maxScanBytes) +
                                             " bytes of natives and nested archives");
    }
    Outcome<std::string> content = archive.extract(
        entry, static_cast<std::size_t>(std::min<std::uint64_t>(maxEntryBytes, left)));
    if (content) {
        walk.inflated += content->size();
    }
    return content;
}

// Walks the archive `bytes` named `name`, `depth` archives deep; in
// rewrite mode returns the archive written again (its own bytes when
// nothing changed).
Outcome<std::string> walkArchive(std::string_view bytes, const std::string& name,
                                 unsigned depth, Walk& walk) {
    using Failure = Outcome<std::string>;
    const Outcome<Zip::Archive> archive = Zip::Archive::read(bytes);
    if (!archive) {
        return Failure::failure(name + ": " + archive.problem());
    }
    // In scan mode a problem is noted and the walk goes on; in rewrite mode
    // it ends the walk.
    auto problem = [&](const std::string& line) {
        if (walk.scan) {
            walk.scan->problems.push_back(line);
        }
        return !walk.scan;
    };
    Zip::Changes changes;
    std::string firstChanged;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const Zip::Entry& entry = archive->entries()[i];
        const std::string path = name + std::string(entrySeparator) + entry.name;
        const Outcome<Kind> kind = entryKind(*archive, entry);
        if (!kind) {
            if (problem(path + ": " + kind.problem())) {
                return Failure::failure(path + ": " + kind.problem());
            }
            continue;
        }
        if (*kind == Kind::Other) {
            continue;
        }
        if (*kind == Kind::Archive && depth + 1 >= maxNesting) {
            const std::string line =
                path + ": nested more than " + std::to_string(maxNesting) + " archives deep";
            if (problem(line)) {
                return Failure::failure(line);
            }
            continue;
        }
        const bool wanted = *kind == Kind::MachO || *kind == Kind::Archive;
        if (!wanted) {
            if (walk.scan) {
                walk.scan->natives.push_back({path, *kind, {}});
            } else if (walk.pass->stripForeign) {
                changes[i] = std::nullopt;
                walk.pass->removed.push_back(path);
                walk.pass->removedBytes += entry.size;
            }
            continue;
        }
        const Outcome<std::string> content = wholeEntry(*archive, entry, walk);
        if (!content) {
            if (problem(path + ": " + content.problem())) {
                return Failure::failure(path + ": " + content.problem());
            }
            continue;
        }
        if (*kind == Kind::Archive) {
            const Outcome<std::string> nested = walkArchive(*content, path, depth + 1, walk);
            if (!nested) {
                if (problem(nested.problem())) {
                    return nested;
                }
            } else if (!walk.scan && *nested != *content) {
                changes[i] = *nested;
            }
            continue;
        }
        Native native{path, Kind::MachO, *content};
        if (walk.scan) {
            walk.scan->natives.push_back(std::move(native));
            continue;
        }
        if (native.foreign()) {
            if (walk.pass->stripForeign) {
                changes[i] = std::nullopt;
                walk.pass->removed.push_back(path);
                walk.pass->removedBytes += entry.size;
            }
            continue;
        }
        Outcome<std::string> signedCode = walk.pass->sign(path, native.content);
        if (!signedCode) {
            return Failure::failure(path + ": " + signedCode.problem());
        }
        changes[i] = std::move(*signedCode);
        ++walk.pass->signedNatives;
        if (firstChanged.empty()) {
            firstChanged = path;
        }
    }
    if (walk.scan) {
        return std::string();
    }
    if (changes.empty()) {
        return std::string(bytes);
    }
    if (isJarSigned(*archive)) {
        if (firstChanged.empty()) {
            firstChanged = name + std::string(entrySeparator) +
                           archive->entries()[changes.begin()->first].name;
        }
        if (!walk.pass->dropJarSignature) {
            return Failure::failure(name + " is signed with jarsigner, and changing " +
                                    firstChanged +
                                    " would break that signature (--drop-jar-signatures "
                                    "removes it)");
        }
        for (std::size_t i = 0; i < archive->entries().size(); ++i) {
            if (isJarSignatureFile(archive->entries()[i].name)) {
                changes[i] = std::nullopt;
            }
        }
        walk.pass->notes.push_back(name + ": its jarsigner signature removed");
    }
    const Outcome<std::string> written = Zip::rewrite(*archive, changes);
    if (!written) {
        return Failure::failure(name + ": " + written.problem());
    }
    return written;
}

bool isArchiveName(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* suffix : {".jar", ".zip", ".war"}) {
        const std::size_t n = std::char_traits<char>::length(suffix);
        if (lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0) {
            return true;
        }
    }
    return false;
}

// The archives below `dir`, depth first by name; regular files only.
void collect(const std::string& dir, std::vector<std::string>& found) {
    const FolderNames folder = folderNames(dir);
    for (const std::string& name : folder.names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            collect(path, found);
        } else if (S_ISREG(st.st_mode) && isArchiveName(name)) {
            found.push_back(path);
        }
    }
}

} // namespace

Kind kindOf(std::string_view head) {
    if (macho::structure::beginsAsMachO(macho::structure::Bytes(head))) {
        return Kind::MachO;
    }
    if (startsWith(head, elfMagic)) {
        return Kind::Elf;
    }
    if (startsWith(head, zipMagic)) {
        return Kind::Archive;
    }
    if (startsWith(head, peMagic) && head.size() >= peOffsetField + 4) {
        const std::size_t at = Zip::format::u32(head, peOffsetField);
        if (at <= head.size() && head.size() - at >= peSignature.size() &&
            head.substr(at, peSignature.size()) == peSignature) {
            return Kind::Pe;
        }
    }
    return Kind::Other;
}

bool Native::foreign() const {
    if (kind != Kind::MachO) {
        return kind == Kind::Elf || kind == Kind::Pe;
    }
    const macho::facts::File file = macho::facts::read(content);
    if (file.slices.empty()) {
        return false;
    }
    return std::all_of(file.slices.begin(), file.slices.end(), [](const macho::facts::Slice& s) {
        return s.cpuType == macho::cpu::x86 || s.cpuType == macho::cpu::powerPC ||
               s.cpuType == macho::cpu::powerPC64;
    });
}

Scan scan(std::string_view bytes, const std::string& name) {
    Scan result;
    Walk walk;
    walk.scan = &result;
    const Outcome<std::string> walked = walkArchive(bytes, name, 0, walk);
    if (!walked) {
        result.problems.push_back(walked.problem());
    }
    return result;
}

Outcome<std::string> rewrite(std::string_view bytes, const std::string& name, Pass& pass) {
    Walk walk;
    walk.pass = &pass;
    return walkArchive(bytes, name, 0, walk);
}

std::vector<std::string> archivesUnder(const std::string& dir) {
    std::vector<std::string> found;
    collect(dir, found);
    return found;
}

} // namespace jar
