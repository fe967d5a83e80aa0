#include "CheckReport.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Utf8.h"
#include "VisibleText.h"

namespace {

using VisibleText::quoted;
// In the order the members are set in.
using Json = nlohmann::ordered_json;

// Every label of the text report: the values line up one column past the
// longest of them.  A label missing here is not cut, but its value may
// stand out of line.
constexpr std::string_view labels[] = {
    "bundle root",      "application dir",   "config candidate",  "config file",
    "runtime dir",      "runtime library",   "environment",       "JVM argument",
    "info plist",       "bundle identifier", "bundle executable", "minimum system",
    "document type",    "URL type",          "exported type",     "imported type",
    "launcher binary",  "runtime binary",    "jvm binary",        "signed code",
    "seal",             "notarization",      "ticket",            "startup cache",
    "cache file",       "jar native",        "jar natives",
};

constexpr std::size_t longestLabel() {
    std::size_t longest = 0;
    for (const std::string_view label : labels) {
        longest = label.size() > longest ? label.size() : longest;
    }
    return longest;
}

constexpr std::size_t valueColumn = longestLabel() + 1;

void addLine(std::string& out, const char* label, const std::string& value) {
    std::string line = label;
    line.resize(std::max(valueColumn, line.size() + 1), ' ');
    out += line + value + "\n";
}

void addFact(std::string& out, const char* label, const std::optional<std::string>& value) {
    if (value) {
        addLine(out, label, quoted(*value));
    }
}

// A JSON string of `value`: JSON text must be Unicode, whatever bytes the
// bundle's files brought (the writer refuses anything else).
Json jsonText(const std::string& value) { return Utf8::valid(value); }

Json jsonOrNull(const std::optional<std::string>& value) {
    return value ? jsonText(*value) : Json();
}

// `items` as a JSON array, each made by `item`.
template <class Items, class Item>
Json jsonArray(const Items& items, Item item) {
    Json out = Json::array();
    for (const auto& element : items) {
        out.push_back(item(element));
    }
    return out;
}

const char* formatName(macho::facts::Format format) {
    switch (format) {
    case macho::facts::Format::Thin: return "thin";
    case macho::facts::Format::Universal: return "universal";
    case macho::facts::Format::Elf: return "elf";
    case macho::facts::Format::Other: break;
    }
    return "other";
}

// "ad-hoc", "linker-signed", "identity, Team ID X, \"Developer ID ...\"".
std::string kindText(const signing::SliceSignature& slice) {
    std::string out = signing::kindName(slice.kind);
    if (slice.teamId) {
        out += ", Team ID " + *slice.teamId;
    }
    if (const signing::cms::Certificate* leaf = slice.leaf()) {
        out += ", " + quoted(leaf->commonName);
    }
    return out;
}

const signing::FileSignature* signingOf(const std::optional<SignatureCheck::Facts>& signatures,
                                        const std::string& path) {
    if (signatures) {
        for (const SignatureCheck::CodeFile& file : signatures->files) {
            if (file.path == path) {
                return &file.signature;
            }
        }
    }
    return nullptr;
}

// "<path>" ELF, or "<path>" universal: arm64 executable, macOS 11.0,
// ad-hoc, hardened runtime; x86_64 ...; with `sdk`, each slice's SDK
// after its minimum macOS.
std::string machoText(const std::string& path, const macho::facts::File& file,
                      const signing::FileSignature* signature, bool sdk) {
    std::string out = quoted(path) + " ";
    if (file.format == macho::facts::Format::Elf) {
        return out + "ELF";
    }
    if (file.format == macho::facts::Format::Other) {
        return out + (file.problem.empty() ? "not a Mach-O file" : file.problem);
    }
    out += std::string(formatName(file.format)) + ":";
    const char* separator = " ";
    for (std::size_t i = 0; i < file.slices.size(); ++i) {
        const macho::facts::Slice& slice = file.slices[i];
        const signing::SliceSignature* signing =
            signature && i < signature->slices.size() ? &signature->slices[i] : nullptr;
        out += separator + slice.arch() + " " + macho::facts::fileTypeName(slice.fileType) + ", " +
               (slice.minMacos ? "macOS " + slice.minMacos->text() : "no minimum macOS") +
               (sdk ? signing && signing->sdk ? ", SDK " + signing->sdk->text() : ", no SDK version"
                    : "") +
               (signing ? ", " + kindText(*signing)
                        : slice.hasCodeSignature ? ", signed" : ", not signed") +
               (slice.hardenedRuntime() ? ", hardened runtime" : "");
        separator = "; ";
    }
    return out;
}

std::string binaryText(const MacosCheck::Binary& binary,
                       const std::optional<SignatureCheck::Facts>& signatures) {
    return machoText(binary.path, binary.file, signingOf(signatures, binary.path), false);
}

void addBinary(std::string& out, const char* label,
               const std::optional<MacosCheck::Binary>& binary,
               const std::optional<SignatureCheck::Facts>& signatures) {
    if (binary) {
        addLine(out, label, binaryText(*binary, signatures));
    }
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : separator) + item;
    }
    return out;
}

// "flags 0x10002 (adhoc, runtime)", "no flags".
std::string flagsText(std::uint32_t flags) {
    if (flags == 0) {
        return "no flags";
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", unsigned(flags));
    return std::string("flags ") + hex + " (" + joined(signing::flagNames(flags), ", ") + ")";
}

// "<path>" sealed: arm64 ad-hoc, identifier "x", SHA-256, flags 0x10002
// (adhoc, runtime); x86_64 ...
std::string codeText(const SignatureCheck::CodeFile& file) {
    std::string out = quoted(file.path) + (file.sealed ? " sealed:" : " not sealed:");
    if (!file.signature.problem.empty()) {
        return out + " " + file.signature.problem;
    }
    const char* separator = " ";
    for (const signing::SliceSignature& slice : file.signature.slices) {
        out += separator + slice.arch + " " + kindText(slice);
        if (slice.kind != signing::Kind::None) {
            out += ", identifier " + quoted(slice.identifier) + ", " + joined(slice.hashTypeNames(), " ") +
                   ", " + flagsText(slice.flags);
        }
        separator = "; ";
    }
    return out;
}

std::string sealText(const SignatureCheck::Facts& facts) {
    if (!facts.sealed) {
        return "not sealed";
    }
    if (!facts.seal) {
        return "unreadable";
    }
    const signing::seal::Comparison& c = *facts.seal;
    if (c.intact()) {
        return "intact (" + std::to_string(c.sealed) + " files)";
    }
    std::string out = "broken: " + std::to_string(c.changed.size()) + " changed, " +
                      std::to_string(c.missing.size()) + " missing, " +
                      std::to_string(c.added.size()) + " added";
    const std::size_t unchecked = c.behindLinks.size() + c.notUnderstood;
    return unchecked == 0 ? out : out + ", " + std::to_string(unchecked) + " not checked";
}

const char* nativeKindName(jar::Kind kind) {
    return kind == jar::Kind::Elf ? "ELF" : kind == jar::Kind::Pe ? "PE/COFF" : "Mach-O";
}

// One line per native, then how many of which kind in how many archives.
void addJarNatives(std::string& out, const std::optional<JarNativesCheck::Facts>& facts) {
    if (!facts || facts->archives == 0) {
        return;
    }
    std::size_t macho = 0;
    for (const JarNativesCheck::Native& native : facts->natives) {
        if (native.kind == jar::Kind::MachO) {
            addLine(out, "jar native", machoText(native.path, native.file, &native.signature, true));
            ++macho;
        } else {
            addLine(out, "jar native", quoted(native.path) + " " + nativeKindName(native.kind));
        }
    }
    addLine(out, "jar natives",
            std::to_string(macho) + " Mach-O, " + std::to_string(facts->natives.size() - macho) +
                " for other systems, in " + std::to_string(facts->archives) +
                (facts->archives == 1 ? " archive" : " archives"));
}

void addSignatures(std::string& out, const std::optional<SignatureCheck::Facts>& facts) {
    if (!facts) {
        return;
    }
    for (const SignatureCheck::CodeFile& file : facts->files) {
        addLine(out, "signed code", codeText(file));
    }
    addLine(out, "seal", sealText(*facts));
    addLine(out, "notarization", facts->notReadyReasons.empty()
                                     ? std::string("ready")
                                     : "not ready: " + joined(facts->notReadyReasons, "; "));
    addLine(out, "ticket", facts->stapled ? "stapled (Contents/CodeResources, not read)" : "none stapled");
}

Json stringsJson(const std::vector<std::string>& items) { return jsonArray(items, jsonText); }

Json sliceSignatureJson(const signing::SliceSignature& s) {
    const signing::cms::Certificate* leaf = s.leaf();
    return {{"arch", jsonText(s.arch)},
            {"kind", jsonText(signing::kindName(s.kind))},
            {"identifier", s.kind == signing::Kind::None ? Json() : jsonText(s.identifier)},
            {"teamId", jsonOrNull(s.teamId)},
            {"leaf", leaf ? jsonText(leaf->commonName) : Json()},
            {"flags", s.flags},
            {"flagNames", stringsJson(signing::flagNames(s.flags))},
            {"hashTypes", stringsJson(s.hashTypeNames())},
            {"hardenedRuntime", s.hardenedRuntime()},
            {"problems", stringsJson(s.problems)}};
}

Json signaturesJson(const std::optional<SignatureCheck::Facts>& facts) {
    if (!facts) {
        return Json();
    }
    Json out;
    out["files"] = jsonArray(facts->files, [](const SignatureCheck::CodeFile& file) {
        return Json{{"path", jsonText(file.path)},
                    {"sealed", file.sealed},
                    {"problem", file.signature.problem.empty() ? Json()
                                                               : jsonText(file.signature.problem)},
                    {"slices", jsonArray(file.signature.slices, sliceSignatureJson)}};
    });
    out["sealed"] = facts->sealed;
    out["seal"] = nullptr;
    if (facts->seal) {
        const signing::seal::Comparison& c = *facts->seal;
        out["seal"] = {{"intact", c.intact()},
                       {"files", c.sealed},
                       {"changed", stringsJson(c.changed)},
                       {"missing", stringsJson(c.missing)},
                       {"added", stringsJson(c.added)}};
    }
    out["notarization"] = {{"ready", facts->notReadyReasons.empty()},
                           {"reasons", stringsJson(facts->notReadyReasons)}};
    out["ticket"] = {{"stapled", facts->stapled}};
    return out;
}

Json slicesJson(const macho::facts::File& file) {
    return jsonArray(file.slices, [](const macho::facts::Slice& slice) {
        return Json{{"arch", jsonText(slice.arch())},
                    {"fileType", jsonText(macho::facts::fileTypeName(slice.fileType))},
                    {"minimumMacos", slice.minMacos ? jsonText(slice.minMacos->text()) : Json()},
                    {"signed", slice.hasCodeSignature},
                    {"hardenedRuntime", slice.hardenedRuntime()}};
    });
}

Json jarNativesJson(const std::optional<JarNativesCheck::Facts>& facts) {
    if (!facts) {
        return Json();
    }
    return {{"archives", facts->archives},
            {"natives", jsonArray(facts->natives, [](const JarNativesCheck::Native& native) {
                 const bool macho = native.kind == jar::Kind::MachO;
                 Json slices = macho ? slicesJson(native.file) : Json::array();
                 for (std::size_t i = 0; i < slices.size(); ++i) {
                     const signing::SliceSignature* s =
                         i < native.signature.slices.size() ? &native.signature.slices[i] : nullptr;
                     slices[i]["sdk"] = s && s->sdk ? jsonText(s->sdk->text()) : Json();
                     slices[i]["signature"] = s ? sliceSignatureJson(*s) : Json();
                 }
                 return Json{{"path", jsonText(native.path)},
                             {"format", macho ? formatName(native.file.format)
                                              : native.kind == jar::Kind::Elf ? "elf" : "pe"},
                             {"slices", slices},
                             {"rejected", stringsJson(native.rejected)}};
             })}};
}

Json binaryJson(const std::optional<MacosCheck::Binary>& binary) {
    if (!binary) {
        return Json();
    }
    return {{"path", jsonText(binary->path)},
            {"format", formatName(binary->file.format)},
            {"slices", slicesJson(binary->file)}};
}

// A property-list value as JSON: a dictionary as an object in the reader's
// key order (of keys that read the same as Unicode, the first), data and
// strings as strings, a date as seconds since 2001, a number that is not
// finite as null.
Json plistJson(const Plist::Value& value) {
    switch (value.kind) {
    case Plist::Kind::String:
    case Plist::Kind::Data: return jsonText(value.bytes);
    case Plist::Kind::Integer: return value.integer;
    case Plist::Kind::Real:
    case Plist::Kind::Date: return value.real;
    case Plist::Kind::Boolean: return value.boolean;
    case Plist::Kind::Array: return jsonArray(value.items, plistJson);
    case Plist::Kind::Dict: {
        Json out = Json::object();
        for (const auto& entry : value.entries) {
            out.emplace(Utf8::valid(entry.first), plistJson(entry.second));
        }
        return out;
    }
    }
    return Json();
}

Json plistJsonOrNull(const std::optional<Plist::Value>& value) {
    return value ? plistJson(*value) : Json();
}

// The strings of array `key` of `dict` (or the one string it holds), each
// quoted, after `label`; empty when there are none.
std::string stringsText(const Plist::Value& dict, const char* key, const char* label) {
    const Plist::Value* items = dict.find(key);
    std::string out;
    if (items && items->kind == Plist::Kind::String) {
        out = " " + quoted(items->bytes);
    } else if (items && items->kind == Plist::Kind::Array) {
        for (const Plist::Value& item : items->items) {
            if (item.kind == Plist::Kind::String) {
                out += " " + quoted(item.bytes);
            }
        }
    }
    return out.empty() ? out : std::string(", ") + label + out;
}

std::string nameText(const Plist::Value& dict, const char* key) {
    const std::string* name = dict.findString(key);
    return name ? quoted(*name) : std::string("no name");
}

// "<name>" <role>, extensions "txt", MIME types "text/plain", content types
// "public.plain-text"
std::string documentTypeText(const Plist::Value& type) {
    const std::string* role = type.findString("CFBundleTypeRole");
    return nameText(type, "CFBundleTypeName") + (role ? " " + quoted(*role) : "") +
           stringsText(type, "CFBundleTypeExtensions", "extensions") +
           stringsText(type, "CFBundleTypeMIMETypes", "MIME types") +
           stringsText(type, "LSItemContentTypes", "content types");
}

// "<identifier>" "<description>", extensions "txt", MIME types "text/plain"
std::string typeDeclarationText(const Plist::Value& type) {
    const std::string* description = type.findString("UTTypeDescription");
    const Plist::Value* tags = type.find("UTTypeTagSpecification");
    const Plist::Value none = Plist::Value::dict();
    return nameText(type, "UTTypeIdentifier") + (description ? " " + quoted(*description) : "") +
           stringsText(tags ? *tags : none, "public.filename-extension", "extensions") +
           stringsText(tags ? *tags : none, "public.mime-type", "MIME types");
}

// "<name>", schemes "myapp"
std::string urlTypeText(const Plist::Value& type) {
    return nameText(type, "CFBundleURLName") + stringsText(type, "CFBundleURLSchemes", "schemes");
}

void addPlistItems(std::string& out, const char* label, const std::optional<Plist::Value>& array,
                   std::string (*text)(const Plist::Value&)) {
    if (!array || array->kind != Plist::Kind::Array) {
        return;
    }
    for (const Plist::Value& item : array->items) {
        addLine(out, label, item.kind == Plist::Kind::Dict ? text(item) : "not a dictionary");
    }
}

} // namespace

namespace CheckReport {

std::string text(const BundleFacts& facts) {
    std::string out;
    addFact(out, "bundle root", facts.rootDir);
    addFact(out, "application dir", facts.appDir);
    for (const CfgCandidate& candidate : facts.cfgCandidates) {
        addLine(out, "config candidate",
                quoted(candidate.path) + (candidate.found ? " found" : " absent"));
    }
    addFact(out, "config file", facts.cfgFile);
    addFact(out, "runtime dir", facts.runtimeDir);
    addFact(out, "runtime library", facts.runtimeLibrary);
    for (const auto& variable : facts.environment) {
        addLine(out, "environment", VisibleText::inLine(variable.first) + "=" + quoted(variable.second));
    }
    if (facts.jvmArgs) {
        for (const std::string& arg : *facts.jvmArgs) {
            addLine(out, "JVM argument", quoted(arg));
        }
    }
    if (const std::optional<StartupCache::Report>& cache = facts.startupCache) {
        addLine(out, "startup cache", std::string(StartupCache::mechanismName(cache->mechanism)) +
                                          ", " + StartupCache::stateName(cache->state) + ": " +
                                          VisibleText::inLine(cache->why));
        if (!cache->cacheFile.empty()) {
            addLine(out, "cache file", quoted(cache->cacheFile));
        }
    }
    if (facts.macos) {
        const MacosCheck::Facts& macos = *facts.macos;
        addFact(out, "info plist", macos.infoPlist);
        addFact(out, "bundle identifier", macos.bundleIdentifier);
        addFact(out, "bundle executable", macos.bundleExecutable);
        addFact(out, "minimum system", macos.minimumSystemVersion);
        addPlistItems(out, "document type", macos.documentTypes, documentTypeText);
        addPlistItems(out, "URL type", macos.urlTypes, urlTypeText);
        addPlistItems(out, "exported type", macos.exportedTypes, typeDeclarationText);
        addPlistItems(out, "imported type", macos.importedTypes, typeDeclarationText);
        addBinary(out, "launcher binary", macos.launcher, macos.signatures);
        addBinary(out, "runtime binary", macos.runtimeLibrary, macos.signatures);
        addBinary(out, "jvm binary", macos.jvmLibrary, macos.signatures);
        addJarNatives(out, macos.jarNatives);
        addSignatures(out, macos.signatures);
    }
    for (const Warning& warning : facts.warnings) {
        out += VisibleText::inLine(warning.file) +
               (warning.line ? ":" + std::to_string(warning.line) : "") +
               ": warning: " + VisibleText::inLine(warning.message) + "\n";
    }
    return out;
}

std::string json(const BundleFacts& facts) { return json(facts, exitStatus(facts)); }

std::string json(const BundleFacts& facts, int status) {
    Json out;
    out["bundleRoot"] = jsonOrNull(facts.rootDir);
    out["appDir"] = jsonOrNull(facts.appDir);
    out["cfgCandidates"] = jsonArray(facts.cfgCandidates, [](const CfgCandidate& c) {
        return Json{{"path", jsonText(c.path)}, {"found", c.found}};
    });
    out["cfgFile"] = jsonOrNull(facts.cfgFile);
    out["runtimeDir"] = jsonOrNull(facts.runtimeDir);
    out["runtimeLibrary"] = jsonOrNull(facts.runtimeLibrary);
    out["environment"] =
        jsonArray(facts.environment, [](const std::pair<std::string, std::string>& v) {
            return Json{{"name", jsonText(v.first)}, {"value", jsonText(v.second)}};
        });
    out["jvmArgs"] = facts.jvmArgs ? stringsJson(*facts.jvmArgs) : Json();
    if (const std::optional<StartupCache::Report>& cache = facts.startupCache) {
        const auto orNull = [](const std::string& text) {
            return text.empty() ? Json() : jsonText(text);
        };
        out["startupCache"] = {{"mechanism", jsonText(StartupCache::mechanismName(cache->mechanism))},
                               {"state", jsonText(StartupCache::stateName(cache->state))},
                               {"reason", jsonText(cache->why)},
                               {"folder", orNull(cache->folder)},
                               {"file", orNull(cache->cacheFile)}};
    }
    const std::optional<MacosCheck::Facts>& macos = facts.macos;
    out["infoPlist"] = jsonOrNull(macos ? std::optional(macos->infoPlist) : std::nullopt);
    out["bundleIdentifier"] = jsonOrNull(macos ? macos->bundleIdentifier : std::nullopt);
    out["bundleExecutable"] = jsonOrNull(macos ? macos->bundleExecutable : std::nullopt);
    out["minimumSystemVersion"] = jsonOrNull(macos ? macos->minimumSystemVersion : std::nullopt);
    out["documentTypes"] = plistJsonOrNull(macos ? macos->documentTypes : std::nullopt);
    out["urlTypes"] = plistJsonOrNull(macos ? macos->urlTypes : std::nullopt);
    out["exportedTypes"] = plistJsonOrNull(macos ? macos->exportedTypes : std::nullopt);
    out["importedTypes"] = plistJsonOrNull(macos ? macos->importedTypes : std::nullopt);
    out["launcherBinary"] = binaryJson(macos ? std::optional(macos->launcher) : std::nullopt);
    out["runtimeBinary"] = binaryJson(macos ? macos->runtimeLibrary : std::nullopt);
    out["jvmBinary"] = binaryJson(macos ? macos->jvmLibrary : std::nullopt);
    out["signatures"] = signaturesJson(macos ? macos->signatures : std::nullopt);
    out["jarNatives"] = jarNativesJson(macos ? macos->jarNatives : std::nullopt);
    out["warnings"] = jsonArray(facts.warnings, [](const Warning& w) {
        return Json{{"file", jsonText(w.file)},
                    {"line", w.line ? Json(w.line) : Json()},
                    {"kind", jsonText(w.kind)},
                    {"message", jsonText(w.message)}};
    });
    out["error"] = jsonOrNull(facts.error);
    out["status"] = status;
    return out.dump() + "\n";
}

} // namespace CheckReport
