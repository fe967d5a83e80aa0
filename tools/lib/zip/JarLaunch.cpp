#include "JarLaunch.h"

#include <cctype>
#include <cstdio>

#include "JarManifest.h"

namespace JarLaunch {

namespace {

int hexDigit(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isdigit(u) ? c - '0' : std::isxdigit(u) ? std::tolower(u) - 'a' + 10 : -1;
}

// `url` with its %HH escapes decoded, as the JVM reads the path of a URL.
std::string decoded(std::string_view url) {
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hexDigit(url[i + 1]) >= 0 &&
            hexDigit(url[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(url[i + 1]) * 16 + hexDigit(url[i + 2]));
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

// Whether `url` starts with a scheme ("file:", "http:"): a letter, then
// letters, digits, '+', '-' or '.' up to a colon.
bool hasScheme(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) ||
                              (i > 0 && (url[i] == '+' || url[i] == '-' || url[i] == '.')))) {
        ++i;
    }
    return i > 0 && i < url.size() && url[i] == ':' &&
           std::isalpha(static_cast<unsigned char>(url[0]));
}

// `entry` between double quotes, its control bytes as \xHH, so that a
// manifest cannot steer the terminal that shows it.
std::string shown(const std::string& entry) {
    std::string out = "\"";
    for (const char c : entry) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool leavesBundle(std::string_view entry, std::size_t depth) {
    if (hasScheme(entry)) {
        return true;
    }
    const std::string path = decoded(entry);
    if (!path.empty() && path[0] == '/') {
        return true;
    }
    // Each ".." climbs one folder; below the bundle's own is outside, even
    // on a way that comes back in.
    long long level = static_cast<long long>(depth);
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part == "..") {
            if (--level < 0) {
                return true;
            }
        } else if (!part.empty() && part != ".") {
            ++level;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

Outcome<std::string> manifest(const Zip::Archive& jar) {
    const Zip::Entry* entry = JarManifest::find(jar);
    if (!entry) {
        return std::string();
    }
    Outcome<std::string> content = jar.extract(*entry, JarManifest::maxBytes);
    if (!content) {
        return Outcome<std::string>::failure(std::string(JarManifest::path) +
                                             " cannot be read: " + content.problem());
    }
    return content;
}

std::optional<std::string> noMainClass(std::string_view manifest) {
    const std::optional<std::string> mainClass = JarManifest::mainAttribute(manifest, "Main-Class");
    if (mainClass && !mainClass->empty()) {
        return std::nullopt;
    }
    return std::string("has no Main-Class in its manifest");
}

std::vector<std::string> outsideBundle(std::string_view manifest, std::size_t depth) {
    std::vector<std::string> found;
    const std::optional<std::string> classPath = JarManifest::mainAttribute(manifest, "Class-Path");
    if (!classPath) {
        return found;
    }
    // The entries are separated by spaces.
    std::size_t start = 0;
    while (start < classPath->size()) {
        const std::size_t end = std::min(classPath->find(' ', start), classPath->size());
        const std::string entry = classPath->substr(start, end - start);
        if (!entry.empty() && leavesBundle(entry, depth)) {
            found.push_back("names " + shown(entry) + " in its manifest's Class-Path, outside the bundle");
        }
        start = end + 1;
    }
    return found;
}

} // namespace JarLaunch
