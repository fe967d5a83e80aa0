#include "BundleChecks.h"

#include <algorithm>

#include "Fault.h"
#include "FileUtils.h"
#include "PlistText.h"
#include "tstrings.h"

namespace BundleChecks {

namespace {

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

Outcome<void> checkCarriable(const char* option, const std::string& value) {
    static const struct {
        char byte;
        const char* name;
    } bytes[] = {{'\n', "a line feed"}, {'\r', "a carriage return"}, {'\0', "a NUL byte"}};
    for (const auto& b : bytes) {
        if (value.find(b.byte) != std::string::npos) {
            return fault(tstrings::any() << option << " holds " << b.name
                                         << ", which the launcher's configuration file "
                                            "cannot carry");
        }
    }
    return {};
}

Outcome<void> checkCarriable(const char* option, const tstring_array& values) {
    for (const std::string& value : values) {
        if (Outcome<void> done = checkCarriable(option, value); !done) {
            return done;
        }
    }
    return {};
}

Outcome<void> checkInside(const char* option, const std::string& path) {
    tstring_array parts;
    tstrings::split(parts, path, "/", tstrings::KeepEmpty);
    const bool climbs = std::find(parts.begin(), parts.end(), "..") != parts.end();
    if (path.empty() || path[0] == '/' || climbs) {
        return fault(tstrings::any() << option << " \"" << path
                                     << "\" must be a relative path inside --input");
    }
    return {};
}

Outcome<void> checkPathEntries(const char* option, const tstring_array& entries) {
    for (const std::string& entry : entries) {
        if (Outcome<void> done = checkInside(option, entry); !done) {
            return done;
        }
        if (entry.find(':') != std::string::npos) {
            return fault(tstrings::any() << option << " \"" << entry
                                         << "\" holds a colon, which separates entries: give "
                                            "each entry its own "
                                         << option);
        }
    }
    return {};
}

Outcome<void> checkName(const std::string& name) {
    if (Outcome<void> done = checkCarriable("--name", name); !done) {
        return done;
    }
    if (Outcome<void> done = PlistText::check("--name", name); !done) {
        return done;
    }
    if (name.empty() || name == "." || name == "..") {
        return fault(tstrings::any() << "--name \"" << name << "\" cannot name a bundle");
    }
    if (name.find('/') != std::string::npos) {
        return fault(tstrings::any() << "--name \"" << name
                                     << "\" holds a slash: it names one folder and one file");
    }
    // The bundle's folder is in the main JAR's path, which the runtime
    // splits at its path separator (-jar, and the class path it makes).
    if (name.find(FileUtils::pathSeparator) != std::string::npos) {
        return fault(tstrings::any() << "--name \"" << name
                                     << "\" holds a colon, which the Java runtime takes for a "
                                        "path separator in the main JAR's path: the application "
                                        "would not start");
    }
    // The launcher takes a backslash in its own path for a separator.
    if (name.find('\\') != std::string::npos) {
        return fault(tstrings::any() << "--name \"" << name
                                     << "\" holds a backslash, which the launcher takes for a "
                                        "folder separator");
    }
    return {};
}

Outcome<void> checkIdentifier(const std::string& identifier) {
    tstring_array parts;
    tstrings::split(parts, identifier, ".", tstrings::KeepEmpty);
    bool valid = parts.size() >= 2;
    for (const std::string& part : parts) {
        valid = valid && !part.empty() &&
                std::all_of(part.begin(), part.end(),
                            [](char c) { return isAlnum(c) || c == '-'; });
    }
    if (!valid) {
        return fault(tstrings::any() << "--identifier \"" << identifier
                                     << "\" is not a reverse-DNS name of letters, digits and "
                                        "hyphens, such as com.example.app");
    }
    return {};
}

Outcome<void> checkVersion(const std::string& version) {
    tstring_array parts;
    tstrings::split(parts, version, ".", tstrings::KeepEmpty);
    bool valid = !parts.empty() && parts.size() <= 3;
    for (const std::string& part : parts) {
        valid = valid && !part.empty() && part.size() <= 9 &&
                std::all_of(part.begin(), part.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
    }
    if (!valid) {
        return fault(tstrings::any() << "--app-version \"" << version
                                     << "\" must be one to three numbers separated by periods, "
                                        "such as 1.2.3, as macOS requires: give anything else "
                                        "as --build-version");
    }
    return {};
}

} // namespace BundleChecks
