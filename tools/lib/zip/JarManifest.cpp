#include "JarManifest.h"

#include <algorithm>
#include <cctype>

namespace JarManifest {

const char path[] = "META-INF/MANIFEST.MF";

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The next line of `text` from `at`, without its end; `at` moves past it.
std::string_view nextLine(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    at = end;
    if (at < text.size() && text[at] == '\r') {
        ++at;
    }
    if (at < text.size() && text[at] == '\n' && (at == end || text[at - 1] == '\r')) {
        ++at;
    }
    return text.substr(start, end - start);
}

} // namespace

const Zip::Entry* find(const Zip::Archive& jar) {
    if (const Zip::Entry* exact = jar.find(path)) {
        return exact;
    }
    for (const Zip::Entry& entry : jar.entries()) {
        if (sameName(entry.name, path)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::string> mainAttribute(std::string_view manifest, std::string_view name) {
    // A name given twice takes its last value, as in the JVM.
    std::optional<std::string> found;
    bool inFound = false;
    for (std::size_t at = 0; at < manifest.size();) {
        const std::string_view line = nextLine(manifest, at);
        if (line.empty()) {
            break;
        }
        if (line[0] == ' ') {
            if (inFound) {
                *found += line.substr(1);
            }
            continue;
        }
        inFound = false;
        const std::size_t colon = line.find(": ");
        if (colon != std::string_view::npos && sameName(line.substr(0, colon), name)) {
            found = std::string(line.substr(colon + 2));
            inFound = true;
        }
    }
    return found;
}

} // namespace JarManifest
