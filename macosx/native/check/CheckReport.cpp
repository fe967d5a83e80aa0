/*
 * Builds the two renderings of a BundleFacts as strings and leaves printing to the caller. The
 * text form goes through addFact and addBinary, which skip facts that are not set, while the JSON
 * form goes through jsonOrNull and binaryJson, which write null for them, so its keys are the same
 * for every bundle. Both follow a fixed order, and a new fact has to be added to each by hand.
 */
#include "CheckReport.h"

#include "VisibleText.h"

namespace {

using VisibleText::quoted;

// Pads the label to 18 columns: "jvm binary" gets eight spaces. A label must stay within 17
// characters, the length of "bundle identifier", as resize would cut a longer one and a label of
// 18 would touch the value. The value is written as given, so callers quote it.
void addLine(std::string& out, const char* label, const std::string& value) {
    std::string line = label;
    line.resize(18, ' ');
    out += line + value + "\n";
}

// Goes by presence, not content: a fact that is set to an empty string still gets its line.
void addFact(std::string& out, const char* label, const std::optional<std::string>& value) {
    if (value) {
        addLine(out, label, quoted(*value));
    }
}

// An empty string is not null here; only an unset value is.
std::string jsonOrNull(const std::optional<std::string>& value) {
    return value ? VisibleText::json(*value) : "null";
}

// `items` as a JSON array, each made by `item`.
template <class Items, class Item>
std::string jsonArray(const Items& items, Item item) {
    std::string out = "[";
    for (const auto& element : items) {
        // `out` holds just "[" before the first element, so a size above 1 means a comma is due:
        // "[", "[a", "[a,b", then "]". This needs `item` to return non-empty text. No items give
        // "[]".
        out += (out.size() > 1 ? "," : "") + item(element);
    }
    return out + "]";
}

// These words are part of the JSON output that scripts read, so changing one changes the format
// for them.
const char* formatName(MachO::Format format) {
    switch (format) {
    case MachO::Format::Thin: return "thin";
    case MachO::Format::Universal: return "universal";
    case MachO::Format::Elf: return "elf";
    case MachO::Format::Other: break;
    }
    return "other";
}

// "<path>" ELF, or "<path>" universal: arm64 executable, macOS 11.0,
// signed, hardened runtime; x86_64 ...
std::string binaryText(const MacosCheck::Binary& binary) {
    const MachO::File& file = binary.file;
    std::string out = quoted(binary.path) + " ";
    // ELF files and unrecognized ones return early, since the slice details below apply to Mach-O
    // only.
    if (file.format == MachO::Format::Elf) {
        return out + "ELF";
    }
    if (file.format == MachO::Format::Other) {
        // A problem noted while the file was read says more than the general phrase, so it takes
        // its place.
        return out + (file.problem.empty() ? "not a Mach-O file" : file.problem);
    }
    out += std::string(formatName(file.format)) + ":";
    const char* separator = " ";
    for (const MachO::Slice& slice : file.slices) {
        // A slice can be marked as signed while `signature` is unset, so the hardened runtime is
        // asked for only after testing that. Such a slice reads "signed" with nothing about the
        // runtime.
        out += separator + slice.arch() + " " + MachO::fileTypeName(slice.fileType) + ", " +
               (slice.minMacos ? "macOS " + slice.minMacos->text() : "no minimum macOS") +
               (slice.hasCodeSignature ? ", signed" : ", not signed") +
               (slice.signature && slice.signature->hardenedRuntime() ? ", hardened runtime"
                                                                      : "");
        // Only the first slice follows the colon directly; later ones are set off with "; ",
        // because commas already divide the details within a slice.
        separator = "; ";
    }
    return out;
}

void addBinary(std::string& out, const char* label,
               const std::optional<MacosCheck::Binary>& binary) {
    if (binary) {
        addLine(out, label, binaryText(*binary));
    }
}

// Unlike the text form, this does not carry the file's `problem`; an unreadable format shows only
// as "other". The format name goes in without escaping because formatName returns plain fixed
// words.
std::string binaryJson(const std::optional<MacosCheck::Binary>& binary) {
    using VisibleText::json;
    if (!binary) {
        return "null";
    }
    return "{\"path\":" + json(binary->path) + ",\"format\":\"" +
           formatName(binary->file.format) + "\",\"slices\":" +
           jsonArray(binary->file.slices, [](const MachO::Slice& slice) {
               // False also covers a slice whose signature details are not set, so false alone
               // does not tell "off" from "not known".
               const bool hardened = slice.signature && slice.signature->hardenedRuntime();
               return "{\"arch\":" + json(slice.arch()) +
                      ",\"fileType\":" + json(MachO::fileTypeName(slice.fileType)) +
                      ",\"minimumMacos\":" +
                      (slice.minMacos ? json(slice.minMacos->text()) : std::string("null")) +
                      ",\"signed\":" + (slice.hasCodeSignature ? "true" : "false") +
                      ",\"hardenedRuntime\":" + (hardened ? "true" : "false") + "}";
           }) +
           "}";
}

} // namespace

namespace CheckReport {

std::string text(const BundleFacts& facts) {
    std::string out;
    addFact(out, "bundle root", facts.rootDir);
    addFact(out, "application dir", facts.appDir);
    for (const CfgCandidate& candidate : facts.cfgCandidates) {
        // Candidates that were not chosen are listed as well, which shows where the launcher
        // looked before it settled on a file.
        addLine(out, "config candidate",
                quoted(candidate.path) + (candidate.found ? " found" : " absent"));
    }
    addFact(out, "config file", facts.cfgFile);
    addFact(out, "runtime dir", facts.runtimeDir);
    addFact(out, "runtime library", facts.runtimeLibrary);
    for (const auto& variable : facts.environment) {
        // Only the value is quoted, which keeps blanks at its ends visible.
        addLine(out, "environment", variable.first + "=" + quoted(variable.second));
    }
    // Unset when no JVM object was made, so a failed start-up prints no argument lines.
    if (facts.jvmArgs) {
        for (const std::string& arg : *facts.jvmArgs) {
            addLine(out, "JVM argument", quoted(arg));
        }
    }
    if (facts.macos) {
        const MacosCheck::Facts& macos = *facts.macos;
        addFact(out, "info plist", macos.infoPlist);
        addFact(out, "bundle identifier", macos.bundleIdentifier);
        addFact(out, "bundle executable", macos.bundleExecutable);
        addFact(out, "minimum system", macos.minimumSystemVersion);
        addBinary(out, "launcher binary", macos.launcher);
        addBinary(out, "runtime binary", macos.runtimeLibrary);
        addBinary(out, "jvm binary", macos.jvmLibrary);
    }
    for (const Warning& warning : facts.warnings) {
        out += warning.file + (warning.line ? ":" + std::to_string(warning.line) : "") +
               ": warning: " + warning.message + "\n";
    }
    // The error is not part of this text; main writes it to standard error.
    return out;
}

// The using declaration in the body makes json(...) mean VisibleText::json. Without it the name
// would find this very function, which takes a BundleFacts and not a string.
std::string json(const BundleFacts& facts) {
    using VisibleText::json;
    std::string out = "{\"bundleRoot\":" + jsonOrNull(facts.rootDir);
    out += ",\"appDir\":" + jsonOrNull(facts.appDir);
    out += ",\"cfgCandidates\":" + jsonArray(facts.cfgCandidates, [](const CfgCandidate& c) {
               return "{\"path\":" + json(c.path) +
                      ",\"found\":" + (c.found ? "true" : "false") + "}";
           });
    out += ",\"cfgFile\":" + jsonOrNull(facts.cfgFile);
    out += ",\"runtimeDir\":" + jsonOrNull(facts.runtimeDir);
    out += ",\"runtimeLibrary\":" + jsonOrNull(facts.runtimeLibrary);
    out += ",\"environment\":" +
           jsonArray(facts.environment, [](const std::pair<std::string, std::string>& v) {
               return "{\"name\":" + json(v.first) + ",\"value\":" + json(v.second) + "}";
           });
    // Null says that no JVM object was made, whereas an empty array says there was one without
    // arguments.
    out += ",\"jvmArgs\":" +
           (facts.jvmArgs ? jsonArray(*facts.jvmArgs,
                                      [](const std::string& arg) { return json(arg); })
                          : std::string("null"));
    const std::optional<MacosCheck::Facts>& macos = facts.macos;
    // The wrapping gives both arms of the choice an optional type; launcherBinary below does the
    // same.
    out += ",\"infoPlist\":" + jsonOrNull(macos ? std::optional(macos->infoPlist) : std::nullopt);
    out += ",\"bundleIdentifier\":" + jsonOrNull(macos ? macos->bundleIdentifier : std::nullopt);
    out += ",\"bundleExecutable\":" + jsonOrNull(macos ? macos->bundleExecutable : std::nullopt);
    out += ",\"minimumSystemVersion\":" +
           jsonOrNull(macos ? macos->minimumSystemVersion : std::nullopt);
    out += ",\"launcherBinary\":" + binaryJson(macos ? std::optional(macos->launcher) : std::nullopt);
    out += ",\"runtimeBinary\":" + binaryJson(macos ? macos->runtimeLibrary : std::nullopt);
    out += ",\"jvmBinary\":" + binaryJson(macos ? macos->jvmLibrary : std::nullopt);
    out += ",\"warnings\":" + jsonArray(facts.warnings, [](const Warning& w) {
               return "{\"file\":" + json(w.file) + ",\"line\":" +
                      (w.line ? std::to_string(w.line) : std::string("null")) +
                      ",\"kind\":" + json(w.kind) + ",\"message\":" + json(w.message) + "}";
           });
    out += ",\"error\":" + jsonOrNull(facts.error);
    // Taken from the same function as the process's exit status, so the two cannot disagree.
    out += ",\"status\":" + std::to_string(exitStatus(facts)) + "}\n";
    return out;
}

} // namespace CheckReport
