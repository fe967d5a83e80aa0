#include "codesign/SealWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "FileBytes.h"
#include "FolderNames.h"
#include "MachOFormat.h"
#include "MachOStructure.h"
#include "Plist.h"
#include "VisibleText.h"
#include "codesign/Blobs.h"
#include "codesign/Digest.h"
#include "codesign/Requirements.h"

namespace signing::seal {

namespace {

namespace cd = macho::codeDirectory;

struct DefaultRule {
    const char* pattern;
    double weight;
    bool omit, optional, nested;
};

// codesign's rules for a bundle, in the order its property list sorts
// them; a weight of 0 is a plain `true` (weight 1).
const DefaultRule oldRules[] = {
    {"^Resources/", 0, false, false, false},
    {"^Resources/.*\\.lproj/", 1000, false, true, false},
    {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false},
    {"^Resources/Base\\.lproj/", 1010, false, false, false},
    {"^version.plist$", 0, false, false, false},
};
const DefaultRule rules2[] = {
    {".*\\.dSYM($|/)", 11, false, false, false},
    {"^(.*/)?\\.DS_Store$", 2000, true, false, false},
    {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
     "(Automator|Spotlight|LoginItems))/",
     10, false, false, true},
    {"^.*", 0, false, false, false},
    {"^Info\\.plist$", 20, true, false, false},
    {"^PkgInfo$", 20, true, false, false},
    {"^Resources/", 20, false, false, false},
    {"^Resources/.*\\.lproj/", 1000, false, true, false},
    {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false},
    {"^Resources/Base\\.lproj/", 1010, false, false, false},
    {"^[^/]+$", 10, false, false, true},
    {"^embedded\\.provisionprofile$", 20, false, false, false},
    {"^version\\.plist$", 20, false, false, false},
};

template <std::size_t N>
Plist::Value rulesValue(const DefaultRule (&table)[N]) {
    Plist::Value out = Plist::Value::dict();
    for (const DefaultRule& r : table) {
        if (r.weight == 0) {
            out.entries.emplace_back(r.pattern, Plist::Value::booleanValue(true));
            continue;
        }
        Plist::Value rule = Plist::Value::dict();
        if (r.nested) rule.entries.emplace_back("nested", Plist::Value::booleanValue(true));
        if (r.omit) rule.entries.emplace_back("omit", Plist::Value::booleanValue(true));
        if (r.optional) rule.entries.emplace_back("optional", Plist::Value::booleanValue(true));
        rule.entries.emplace_back("weight", Plist::Value::realValue(r.weight));
        out.entries.emplace_back(r.pattern, std::move(rule));
    }
    return out;
}

template <std::size_t N>
Rules compiled(const DefaultRule (&table)[N]) {
    Rules out;
    for (const DefaultRule& r : table) {
        Rule rule;
        rule.pattern = r.pattern;
        rule.weight = r.weight == 0 ? 1 : r.weight;
        rule.omit = r.omit, rule.optional = r.optional, rule.nested = r.nested;
        out.add(rule);
    }
    return out;
}

std::string linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = readlink(path.c_str(), &target[0], target.size());
    target.resize(n > 0 ? std::size_t(n) : 0);
    return target;
}

std::string walk(const std::string& dir, const std::string& relative, std::vector<TreeEntry>& out) {
    const FolderNames folder = folderNames(dir);
    if (!folder) {
        return dir + ": cannot be read: " + std::strerror(folder.error);
    }
    for (const std::string& name : folder.names) {
        const std::string full = dir + "/" + name;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (const std::string problem = textProblem(name); !problem.empty()) {
            return VisibleText::quoted(full) + ": the name " + problem +
                   ", which a seal (XML) cannot carry: rename it";
        }
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            return full + ": cannot be read: " + std::strerror(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (stat(full.c_str(), &target) != 0) {
                return full + ": is a symbolic link that leads nowhere";
            }
            if (const std::string problem = textProblem(linkTarget(full)); !problem.empty()) {
                return full + ": the symbolic link's target " + problem +
                       ", which a seal (XML) cannot carry: point it elsewhere";
            }
            out.push_back({rel, full, true, false});
        } else if (S_ISDIR(st.st_mode)) {
            out.push_back({rel, full, false, true});
            const std::string problem = walk(full, rel, out);
            if (!problem.empty()) return problem;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({rel, full, false, false});
        } else {
            return full + ": is not a regular file, folder or symbolic link";
        }
    }
    return "";
}

} // namespace

Outcome<std::vector<TreeEntry>> listTree(const std::string& dir) {
    std::vector<TreeEntry> found;
    const std::string problem = walk(dir, "", found);
    if (!problem.empty()) {
        return Outcome<std::vector<TreeEntry>>::failure(problem);
    }
    return found;
}

namespace {

const Rules& sealRules() {
    static const Rules rules = compiled(rules2);
    return rules;
}

} // namespace

Place placeOf(const TreeEntry& entry) {
    const Rule* rule = sealRules().find(entry.directory ? entry.path + "/" : entry.path);
    if (!rule || !rule->nested) {
        return Place::Other;
    }
    if (!entry.directory) {
        return Place::NestedFile;
    }
    const std::size_t slash = entry.path.rfind('/');
    const std::size_t dot = entry.path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const bool extension = dot != std::string::npos && dot > nameStart && dot + 1 < entry.path.size();
    return extension ? Place::NestedBundle : Place::Other;
}

Outcome<Nested> nestedEntry(std::string_view file) {
    namespace st = macho::structure;
    namespace sig = macho::signature;
    const Outcome<st::Image> image = st::Image::parse(st::Bytes(file));
    if (!image) {
        return Outcome<Nested>::failure(image.problem());
    }
    const st::Slice* slice = nullptr;
    for (const st::Slice& s : image->slices) {
        if (!slice || (s.cputype == macho::cpu::arm64 && slice->cputype != macho::cpu::arm64)) {
            slice = &s;
        }
    }
    const st::LoadCommand* command = slice ? slice->command(macho::loadCommand::codeSignature) : nullptr;
    if (!command) {
        return Outcome<Nested>::failure("is not signed");
    }
    if (!command->bytes.has(macho::linkeditData::dataOffsetOffset, 8)) {
        return Outcome<Nested>::failure("LC_CODE_SIGNATURE is too short");
    }
    const std::uint32_t at = command->bytes.u32le(macho::linkeditData::dataOffsetOffset);
    const std::uint32_t size = command->bytes.u32le(macho::linkeditData::dataSizeOffset);
    if (!slice->bytes.has(at, size)) {
        return Outcome<Nested>::failure(slice->bytes.overrun(at, size, "code signature"));
    }
    const Outcome<SuperBlob> blobs = readSuperBlob(slice->bytes.sub(at, size).view());
    if (!blobs) {
        return Outcome<Nested>::failure(blobs.problem());
    }
    std::optional<CodeDirectory> chosen;
    for (const Blob& blob : blobs->blobs) {
        const bool directory = blob.slot == sig::slotCodeDirectory ||
                               (blob.slot >= sig::slotAlternateFirst &&
                                blob.slot < sig::slotAlternateFirst + sig::alternateCount);
        const Outcome<CodeDirectory> d = directory ? readCodeDirectory(blob.bytes)
                                                   : Outcome<CodeDirectory>::failure("");
        if (d && (!chosen || d->hashType == cd::hashSha256)) {
            chosen = *d;
        }
    }
    if (!chosen) {
        return Outcome<Nested>::failure("has no code directory");
    }
    const std::string cdhash = chosen->cdhash();
    const Blob* requirements = blobs->find(sig::slotRequirements);
    const Outcome<std::string> bound =
        requirements ? designatedRequirementText(requirements->bytes) : Outcome<std::string>(std::string());
    if (!bound) {
        return Outcome<Nested>::failure(bound.problem());
    }
    return Nested{cdhash, bound->empty() ? adHocRequirementText(cdhash) : *bound};
}

Outcome<std::string> seal(const std::string& bundle, const std::string& mainExecutable,
                          const NestedLookup& nested) {
    return sealContents(bundle + "/Contents", mainExecutable, nested);
}

Outcome<std::string> sealContents(const std::string& contents, const std::string& mainExecutable,
                                  const NestedLookup& nested) {
    using O = Outcome<std::string>;
    const Outcome<std::vector<TreeEntry>> found = listTree(contents);
    if (!found) {
        return O::failure(found.problem());
    }
    const Rules v1 = compiled(oldRules);
    const Rules& v2 = sealRules();
    std::map<std::string, Plist::Value> files, files2;
    std::vector<std::string> nestedDirs;   // sealed whole: nothing inside is sealed again
    for (const TreeEntry& f : *found) {
        if (f.path == "_CodeSignature" || f.path.rfind("_CodeSignature/", 0) == 0 ||
            f.path == mainExecutable) {
            continue;
        }
        if (std::any_of(nestedDirs.begin(), nestedDirs.end(), [&](const std::string& d) {
                return f.path.rfind(d + "/", 0) == 0;
            })) {
            continue;
        }
        const Rule* rule = v2.find(f.path);
        if (f.directory) {
            if (placeOf(f) == Place::NestedBundle) {
                const std::optional<Nested> code = nested(f.full);
                if (!code) {
                    return O::failure(f.full + ": is nested code that is not signed");
                }
                nestedDirs.push_back(f.path);
                files2[f.path] = Plist::Value::dict(
                    {{"cdhash", Plist::Value::data(code->cdhash)},
                     {"requirement", Plist::Value::string(code->requirement)}});
            }
            continue;
        }
        // Mapped and hashed in pieces that are let go: a runtime's modules
        // file is a hundred megabytes.
        std::optional<FileBytes::Mapping> content;
        std::optional<std::string> sha1, sha256;
        if (!f.symlink) {
            Outcome<FileBytes::Mapping> mapped = FileBytes::Mapping::open(f.full);
            if (!mapped) {
                return O::failure(f.full + ": " + mapped.problem());
            }
            content.emplace(std::move(*mapped));
            digest::Hasher h1(cd::hashSha1), h2(cd::hashSha256);
            const std::string_view bytes = content->bytes();
            constexpr std::size_t piece = std::size_t(1) << 20;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const std::size_t n = std::min(piece, bytes.size() - at);
                h1.update(bytes.data() + at, n);
                h2.update(bytes.data() + at, n);
                content->drop(bytes.data() + at, n);
            }
            sha1 = h1.finish(), sha256 = h2.finish();
        }
        if (rule && !rule->omit && !rule->exclude) {
            Plist::Value entry = Plist::Value::dict();
            if (f.symlink) {
                entry.set("symlink", Plist::Value::string(linkTarget(f.full)));
            } else if (rule->nested && nested(f.full).has_value()) {
                const Nested code = *nested(f.full);
                entry.set("cdhash", Plist::Value::data(code.cdhash));
                entry.set("requirement", Plist::Value::string(code.requirement));
            } else {
                entry.set("hash2", Plist::Value::data(*sha256));
            }
            if (rule->optional) {
                entry.set("optional", Plist::Value::booleanValue(true));
            }
            files2[f.path] = std::move(entry);
        }
        const Rule* old = v1.find(f.path);
        if (content && old && !old->omit && !old->exclude) {
            Plist::Value hash = Plist::Value::data(*sha1);
            files[f.path] = old->optional ? Plist::Value::dict({{"hash", std::move(hash)},
                                                                {"optional", Plist::Value::booleanValue(true)}})
                                          : std::move(hash);
        }
    }
    const auto dict = [](std::map<std::string, Plist::Value>& m) {
        Plist::Value out = Plist::Value::dict();
        for (auto& [key, value] : m) out.entries.emplace_back(key, std::move(value));
        return out;
    };
    std::string xml = Plist::writeXml(Plist::Value::dict({{"files", dict(files)},
                                                          {"files2", dict(files2)},
                                                          {"rules", rulesValue(oldRules)},
                                                          {"rules2", rulesValue(rules2)}}));
    // What the check could not read, it is not given.
    if (const std::string bound = PlistBounds::check(xml, limits); !bound.empty()) {
        return O::failure(contents + "/_CodeSignature/CodeResources: the seal of its " +
                          std::to_string(files2.size()) + " entries would pass a bound of the check (" +
                          bound + ")");
    }
    return xml;
}

} // namespace signing::seal
