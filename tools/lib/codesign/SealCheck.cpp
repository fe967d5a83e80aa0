#include "codesign/SealCheck.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "MachOFormat.h"
#include "FileBytes.h"
#include "codesign/BundleLayout.h"
#include "codesign/Digest.h"
#include "codesign/SliceSignature.h"

namespace fs = std::filesystem;

namespace signing::seal {

namespace {

const char signatureFolder[] = "_CodeSignature";

bool hasExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

// The hash of the file at `path` of `type`, or unset when it cannot be read.
std::optional<std::string> fileHash(const std::string& path, std::uint8_t type) {
    const auto file = FileBytes::Mapping::open(path);
    if (!file) {
        return std::nullopt;
    }
    digest::Hasher hasher(type);
    const std::string_view bytes = file->bytes();
    // In pieces, so that what was hashed can be dropped from memory.
    const std::size_t piece = std::size_t(1) << 20;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        hasher.update(bytes.data() + at, n);
        file->drop(bytes.data() + at, n);
    }
    return hasher.finish();
}

void walkFolder(const fs::path& root, const std::string& prefix, const Rules& rules,
                const std::string& mainExecutable,
                const std::function<void(const std::string&, PathKind, const Rule&)>& each) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(root / prefix, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        if (rel == signatureFolder || rel == mainExecutable) {
            continue;
        }
        const fs::file_status status = entry.symlink_status(ec);
        if (fs::is_symlink(status)) {
            const Rule* rule = rules.find(rel);
            if (rule && !rule->omit && !rule->exclude) {
                each(rel, PathKind::Symlink, *rule);
            }
        } else if (fs::is_directory(status)) {
            const Rule* rule = rules.find(rel + "/");
            if (rule && (rule->omit || rule->exclude)) {
                continue;
            }
            if (rule && rule->nested && hasExtension(name)) {
                each(rel, PathKind::NestedBundle, *rule);
                continue;
            }
            walkFolder(root, rel, rules, mainExecutable, each);
        } else {
            const Rule* rule = rules.find(rel);
            if (rule && !rule->omit && !rule->exclude) {
                each(rel, PathKind::File, *rule);
            }
        }
    }
}

// The first folder of `path` (below `contents`) that is a symbolic link,
// or "": what lies behind a link may be anywhere on the machine.
std::string linkOnTheWay(const std::string& contents, const std::string& path) {
    std::error_code ec;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (fs::is_symlink(fs::symlink_status(fs::path(contents) / folder, ec))) {
            return folder;
        }
    }
    return "";
}

std::string bundleExecutable(const std::string& bundle) {
    const Outcome<bundle::Layout> layout = bundle::ofBundle(bundle);
    return layout ? layout->contents + "/" + layout->executable : std::string();
}

} // namespace

void walk(const std::string& contents, const Rules& rules, const std::string& mainExecutable,
          const std::function<void(const std::string&, PathKind, const Rule&)>& each) {
    walkFolder(fs::path(contents), "", rules, mainExecutable, each);
}

std::vector<std::string> cdhashesOf(const std::string& path) {
    std::error_code ec;
    const std::string code = fs::is_directory(path, ec) ? bundleExecutable(path) : path;
    std::vector<std::string> out;
    const auto file = FileBytes::Mapping::open(code);
    if (!file) {
        return out;
    }
    const auto drop = [&file](const char* begin, std::size_t size) { file->drop(begin, size); };
    for (const SliceSignature& slice : signing::read(file->bytes(), drop).slices) {
        for (const Directory& d : slice.directories) {
            out.push_back(d.cdhash);
        }
    }
    return out;
}

Comparison compare(const std::string& contents, const Resources& seal,
                   const std::string& mainExecutable) {
    Comparison out;
    out.sealed = seal.files2.size();
    out.notUnderstood = seal.problems.size();
    std::set<std::string> named;
    for (const Entry& entry : seal.files2) {
        named.insert(entry.path);
        const std::string path = (fs::path(contents) / entry.path).string();
        std::error_code ec;
        if (const std::string link = linkOnTheWay(contents, entry.path); !link.empty()) {
            out.behindLinks.push_back({entry.path, link});
            continue;
        }
        const fs::file_status status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            if (!entry.optional) {
                out.missing.push_back(entry.path);
            }
            continue;
        }
        bool same = false;
        if (entry.symlink) {
            same = fs::is_symlink(status) && fs::read_symlink(path, ec).string() == *entry.symlink;
        } else if (entry.nested) {
            const auto hashes = cdhashesOf(path);
            same = std::find(hashes.begin(), hashes.end(), entry.nested->cdhash) != hashes.end();
        } else if (!fs::is_regular_file(status)) {
            same = false;
        } else if (entry.hash2) {
            same = fileHash(path, macho::codeDirectory::hashSha256) == entry.hash2;
        } else {
            same = fileHash(path, macho::codeDirectory::hashSha1) == entry.hash;
        }
        if (!same) {
            out.changed.push_back(entry.path);
        }
    }
    walk(contents, seal.rules2, mainExecutable, [&](const std::string& path, PathKind, const Rule&) {
        if (!named.count(path)) {
            out.added.push_back(path);
        }
    });
    return out;
}

} // namespace signing::seal
