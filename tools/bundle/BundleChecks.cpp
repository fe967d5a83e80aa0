#include "BundleChecks.h"

#include <algorithm>

#include "FileUtils.h"
#include "PlistText.h"
#include "VtError.h"

namespace BundleChecks {

namespace {

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

void checkCarriable(const char* option, const std::string& value) {
    static const struct {
        char byte;
        const char* name;
    } bytes[] = {{'\n', "a line feed"}, {'\r', "a carriage return"}, {'\0', "a NUL byte"}};
    for (const auto& b : bytes) {
        if (value.find(b.byte) != std::string::npos) {
            VT_THROW(tstrings::any() << option << " holds " << b.name
                                     << ", which the launcher's configuration file "
                                        "cannot carry");
        }
    }
}

void checkCarriable(const char* option, const tstring_array& values) {
    for (const std::string& value : values) {
        checkCarriable(option, value);
    }
}

void checkInside(const char* option, const std::string& path) {
    tstring_array parts;
    tstrings::split(parts, path, "/", tstrings::KeepEmpty);
    const bool climbs = std::find(parts.begin(), parts.end(), "..") != parts.end();
    if (path.empty() || path[0] == '/' || climbs) {
        VT_THROW(tstrings::any() << option << " \"" << path
                                 << "\" must be a relative path inside --input");
    }
}

void checkPathEntries(const char* option, const tstring_array& entries) {
    for (const std::string& entry : entries) {
        checkInside(option, entry);
        if (entry.find(':') != std::string::npos) {
            VT_THROW(tstrings::any() << option << " \"" << entry
                                     << "\" holds a colon, which separates entries: give "
                                        "each entry its own "
                                     << option);
        }
    }
}

void checkName(const std::string& name) {
    checkCarriable("--name", name);
    PlistText::check("--name", name);
    if (name.empty() || name == "." || name == "..") {
        VT_THROW(tstrings::any() << "--name \"" << name << "\" cannot name a bundle");
    }
    if (name.find('/') != std::string::npos) {
        VT_THROW(tstrings::any() << "--name \"" << name
                                 << "\" holds a slash: it names one folder and one file");
    }
    // The bundle's folder is in the main JAR's path, which the runtime
    // splits at its path separator (-jar, and the class path it makes).
    if (name.find(FileUtils::pathSeparator) != std::string::npos) {
        VT_THROW(tstrings::any() << "--name \"" << name
                                 << "\" holds a colon, which the Java runtime takes for a "
                                    "path separator in the main JAR's path: the application "
                                    "would not start");
    }
    // The launcher takes a backslash in its own path for a separator.
    if (name.find('\\') != std::string::npos) {
        VT_THROW(tstrings::any() << "--name \"" << name
                                 << "\" holds a backslash, which the launcher takes for a "
                                    "folder separator");
    }
}

void checkIdentifier(const std::string& identifier) {
    tstring_array parts;
    tstrings::split(parts, identifier, ".", tstrings::KeepEmpty);
    bool valid = parts.size() >= 2;
    for (const std::string& part : parts) {
        valid = valid && !part.empty() &&
                std::all_of(part.begin(), part.end(),
                            [](char c) { return isAlnum(c) || c == '-'; });
    }
    if (!valid) {
        VT_THROW(tstrings::any() << "--identifier \"" << identifier
                                 << "\" is not a reverse-DNS name of letters, digits and "
                                    "hyphens, such as com.example.app");
    }
}

void checkVersion(const std::string& version) {
    tstring_array parts;
    tstrings::split(parts, version, ".", tstrings::KeepEmpty);
    bool valid = !parts.empty() && parts.size() <= 3;
    for (const std::string& part : parts) {
        valid = valid && !part.empty() && part.size() <= 9 &&
                std::all_of(part.begin(), part.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
    }
    if (!valid) {
        VT_THROW(tstrings::any() << "--app-version \"" << version
                                 << "\" must be one to three numbers separated by periods, "
                                    "such as 1.2.3, as macOS requires: give anything else "
                                    "as --build-version");
    }
}

} // namespace BundleChecks
