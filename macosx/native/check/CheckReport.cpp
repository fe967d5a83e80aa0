#include "CheckReport.h"

#include "VisibleText.h"

namespace {

using VisibleText::quoted;

void addLine(std::string& out, const char* label, const std::string& value) {
    std::string line = label;
    line.resize(18, ' ');
    out += line + value + "\n";
}

void addFact(std::string& out, const char* label, const std::optional<std::string>& value) {
    if (value) {
        addLine(out, label, quoted(*value));
    }
}

std::string jsonOrNull(const std::optional<std::string>& value) {
    return value ? VisibleText::json(*value) : "null";
}

// `items` as a JSON array, each made by `item`.
template <class Items, class Item>
std::string jsonArray(const Items& items, Item item) {
    std::string out = "[";
    for (const auto& element : items) {
        out += (out.size() > 1 ? "," : "") + item(element);
    }
    return out + "]";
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
        addLine(out, "environment", variable.first + "=" + quoted(variable.second));
    }
    if (facts.jvmArgs) {
        for (const std::string& arg : *facts.jvmArgs) {
            addLine(out, "JVM argument", quoted(arg));
        }
    }
    for (const Warning& warning : facts.warnings) {
        out += warning.file + (warning.line ? ":" + std::to_string(warning.line) : "") +
               ": warning: " + warning.message + "\n";
    }
    return out;
}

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
    out += ",\"jvmArgs\":" +
           (facts.jvmArgs ? jsonArray(*facts.jvmArgs,
                                      [](const std::string& arg) { return json(arg); })
                          : std::string("null"));
    out += ",\"warnings\":" + jsonArray(facts.warnings, [](const Warning& w) {
               return "{\"file\":" + json(w.file) + ",\"line\":" +
                      (w.line ? std::to_string(w.line) : std::string("null")) +
                      ",\"kind\":" + json(w.kind) + ",\"message\":" + json(w.message) + "}";
           });
    out += ",\"error\":" + jsonOrNull(facts.error);
    out += ",\"status\":" + std::to_string(exitStatus(facts)) + "}\n";
    return out;
}

} // namespace CheckReport
