#include "BundleOptions.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "FileUtils.h"
#include "Utf8.h"
#include "VtError.h"

namespace {

struct KnownOption {
    const char* name;
    bool takesValue;
    bool repeatable;
};

const KnownOption knownOptions[] = {
    {"--name", true, false},          {"--main-jar", true, false},
    {"--main-class", true, false},    {"--main-module", true, false},
    {"--class-path", true, true},     {"--module-path", true, true},
    {"--input", true, false},         {"--java-option", true, true},
    {"--argument", true, true},       {"--splash", true, false},
    {"--package", true, false},       {"--identifier", true, false},
    {"--version", true, false},       {"--icon", true, false},
    {"--runtime", true, false},       {"--no-runtime", false, false},
    {"--runtime-path", true, false},  {"--launcher", true, false},
    {"--dest", true, false},          {"--force", false, false},
    {"--help", false, false},
};

const KnownOption* findOption(const std::string& name) {
    for (const KnownOption& known : knownOptions) {
        if (name == known.name) {
            return &known;
        }
    }
    return nullptr;
}

// The values given for each option, in order; a flag has one empty value.
typedef std::map<std::string, tstring_array> Given;

Given collect(const tstring_array& args) {
    Given given;
    for (tstring_array::size_type i = 0; i != args.size(); ++i) {
        const std::string& arg = args[i];
        if (!tstrings::startsWith(arg, "--")) {
            VT_THROW(tstrings::any() << "unexpected argument \"" << arg
                                     << "\": every value follows its option (see --help)");
        }
        const std::string::size_type equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const KnownOption* known = findOption(name);
        if (!known) {
            VT_THROW(tstrings::any() << "unknown option " << name << " (see --help)");
        }
        std::string value;
        if (!known->takesValue) {
            if (equals != std::string::npos) {
                VT_THROW(tstrings::any() << name << " takes no value");
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            VT_THROW(tstrings::any() << name << " needs a value");
        }
        tstring_array& values = given[name];
        if (!values.empty() && !known->repeatable) {
            VT_THROW(tstrings::any() << name << " is given more than once");
        }
        values.push_back(value);
    }
    return given;
}

std::optional<std::string> single(const Given& given, const char* name) {
    const Given::const_iterator it = given.find(name);
    if (it == given.end()) {
        return std::nullopt;
    }
    return it->second.front();
}

tstring_array all(const Given& given, const char* name) {
    const Given::const_iterator it = given.find(name);
    return it == given.end() ? tstring_array() : it->second;
}

// The bytes that a line of the configuration file cannot hold.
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

// A path that names something in the input folder, and so in Contents/app.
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

// Info.plist holds Unicode text as XML, which has no place for control
// characters (a line feed or carriage return would be read back as
// something else), and a file macOS cannot read leaves the application
// unstartable.
void checkPlistText(const char* option, const std::string& value) {
    if (Utf8::valid(value) != value) {
        VT_THROW(tstrings::any() << option << " \"" << value
                                 << "\" is not UTF-8 text, which Info.plist must hold");
    }
    for (const unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            // The character itself stays out of the message: it may drive
            // the terminal.
            VT_THROW(tstrings::any()
                     << option << " holds the control character "
                     << tstrings::unsafe_format("U+%04X", static_cast<unsigned>(c))
                     << ", which Info.plist cannot hold");
        }
    }
}

void checkName(const std::string& name) {
    checkCarriable("--name", name);
    checkPlistText("--name", name);
    if (name.empty() || name == "." || name == "..") {
        VT_THROW(tstrings::any() << "--name \"" << name << "\" cannot name a bundle");
    }
    if (name.find('/') != std::string::npos) {
        VT_THROW(tstrings::any() << "--name \"" << name
                                 << "\" holds a slash: it names one folder and one file");
    }
}

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reverse-DNS: two or more non-empty parts of letters, digits and hyphens.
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

// What macOS takes for a bundle version: one to three numbers.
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
        VT_THROW(tstrings::any() << "--version \"" << version
                                 << "\" must be one to three numbers separated by periods, "
                                    "such as 1.2.3");
    }
}

void setMain(BundleRequest& request, const Given& given) {
    static const struct {
        const char* option;
        BundleRequest::MainKind kind;
    } mains[] = {{"--main-jar", BundleRequest::MainJar},
                 {"--main-class", BundleRequest::MainClass},
                 {"--main-module", BundleRequest::MainModule}};
    int count = 0;
    for (const auto& m : mains) {
        if (const std::optional<std::string> value = single(given, m.option)) {
            checkCarriable(m.option, *value);
            if (value->empty()) {
                VT_THROW(tstrings::any() << m.option << " must not be empty");
            }
            request.mainKind = m.kind;
            request.main = *value;
            ++count;
        }
    }
    if (count == 0) {
        VT_THROW("one of --main-jar, --main-class and --main-module is required");
    }
    if (count > 1) {
        VT_THROW("--main-jar, --main-class and --main-module exclude one another");
    }
    if (request.mainKind == BundleRequest::MainJar) {
        checkInside("--main-jar", request.main);
    }
}

void setRuntime(BundleRequest& request, const Given& given) {
    request.runtime = single(given, "--runtime");
    request.runtimePath = single(given, "--runtime-path");
    const bool noRuntime = given.count("--no-runtime") != 0;
    if (noRuntime && request.runtime) {
        VT_THROW("--runtime and --no-runtime exclude one another");
    }
    if (noRuntime && !request.runtimePath) {
        VT_THROW("--no-runtime needs --runtime-path, the runtime the bundle starts with");
    }
    if (!noRuntime && request.runtimePath) {
        VT_THROW("--runtime-path goes with --no-runtime");
    }
    if (!noRuntime && !request.runtime) {
        VT_THROW("--runtime DIR is required, or --no-runtime with --runtime-path");
    }
    if (request.runtimePath) {
        checkCarriable("--runtime-path", *request.runtimePath);
        if (request.runtimePath->empty()) {
            VT_THROW("--runtime-path must not be empty");
        }
    }
}

} // namespace

namespace BundleOptions {

BundleRequest parse(const tstring_array& args) {
    BundleRequest request;
    if (args.size() == 1 && args[0] == "--version") {
        request.action = BundleRequest::ShowVersion;
        return request;
    }
    const Given given = collect(args);
    if (given.count("--help")) {
        request.action = BundleRequest::ShowHelp;
        return request;
    }

    const std::optional<std::string> name = single(given, "--name");
    if (!name) {
        VT_THROW("--name is required");
    }
    checkName(*name);
    request.name = *name;

    setMain(request, given);
    request.classPath = all(given, "--class-path");
    request.modulePath = all(given, "--module-path");
    checkCarriable("--class-path", request.classPath);
    checkCarriable("--module-path", request.modulePath);
    checkPathEntries("--class-path", request.classPath);
    checkPathEntries("--module-path", request.modulePath);
    if (request.mainKind == BundleRequest::MainJar && !request.classPath.empty()) {
        VT_THROW("--class-path goes with --main-class or --main-module: the JVM ignores the "
                 "class path of a --main-jar application");
    }

    request.input = single(given, "--input");
    request.splash = single(given, "--splash");
    if (request.splash) {
        checkCarriable("--splash", *request.splash);
        checkInside("--splash", *request.splash);
    }
    if (!request.input) {
        const char* needsInput = request.mainKind == BundleRequest::MainJar ? "--main-jar"
                                 : !request.classPath.empty()              ? "--class-path"
                                 : !request.modulePath.empty()             ? "--module-path"
                                 : request.splash                          ? "--splash"
                                                                           : nullptr;
        if (needsInput) {
            VT_THROW(tstrings::any() << needsInput
                                     << " names a file in --input, which is not given");
        }
    }

    request.javaOptions = all(given, "--java-option");
    request.arguments = all(given, "--argument");
    checkCarriable("--java-option", request.javaOptions);
    checkCarriable("--argument", request.arguments);

    request.packageName = single(given, "--package");
    if (request.packageName) {
        checkCarriable("--package", *request.packageName);
        if (request.packageName->empty()) {
            VT_THROW("--package must not be empty");
        }
    }

    const std::optional<std::string> identifier = single(given, "--identifier");
    if (!identifier) {
        VT_THROW("--identifier is required, a reverse-DNS name such as com.example.app");
    }
    checkIdentifier(*identifier);
    request.identifier = *identifier;
    if (const std::optional<std::string> version = single(given, "--version")) {
        checkVersion(*version);
        request.version = *version;
    }
    request.icon = single(given, "--icon");
    if (request.icon) {
        // Its file name goes into Info.plist.
        checkPlistText("--icon", FileUtils::basename(*request.icon));
    }

    setRuntime(request, given);
    request.launcher = single(given, "--launcher");
    if (const std::optional<std::string> dest = single(given, "--dest")) {
        request.dest = *dest;
    }
    request.force = given.count("--force") != 0;
    return request;
}

std::string usage() {
    return "usage: applauncher-bundle --name NAME --identifier ID\n"
           "         (--main-jar JAR | --main-class CLASS | --main-module MODULE[/CLASS])\n"
           "         (--runtime DIR | --no-runtime --runtime-path PATH) [OPTION...]\n"
           "\n"
           "Makes NAME.app, a macOS application bundle that starts a Java application\n"
           "with the launcher.\n"
           "\n"
           "The application:\n"
           "  --name NAME            bundle and executable name (no slash)\n"
           "  --input DIR            folder copied into Contents/app; the paths below\n"
           "                         marked (in DIR) are relative to it\n"
           "  --main-jar JAR         the application's main JAR (in DIR)\n"
           "  --main-class CLASS     the main class, with --class-path entries\n"
           "  --main-module MODULE   the main module, as MODULE or MODULE/CLASS\n"
           "  --class-path ENTRY     a class-path entry (in DIR), such as lib/*; repeatable\n"
           "  --module-path ENTRY    a module-path entry (in DIR); repeatable\n"
           "  --java-option OPTION   a JVM option; repeatable\n"
           "  --argument ARG         a default application argument; repeatable\n"
           "  --splash FILE          splash image (in DIR)\n"
           "  --package PKG          package name: the launcher then reads a per-user\n"
           "                         configuration from ~/Library/Application Support/PKG\n"
           "\n"
           "The bundle's identity:\n"
           "  --identifier ID        reverse-DNS bundle identifier, such as com.example.app\n"
           "  --version VERSION      bundle version, one to three numbers (1.0)\n"
           "  --icon FILE.icns       the bundle's icon\n"
           "\n"
           "The runtime:\n"
           "  --runtime DIR          a Java runtime home (with lib/libjli.dylib or\n"
           "                         lib/jli/libjli.dylib) or a runtime bundle X.jdk,\n"
           "                         copied into Contents/runtime\n"
           "  --no-runtime           copy no runtime ...\n"
           "  --runtime-path PATH    ... and start with the runtime at PATH (app.runtime)\n"
           "\n"
           "The output:\n"
           "  --launcher FILE        the launcher executable (the one beside this tool)\n"
           "  --dest DIR             the existing folder NAME.app goes into (.)\n"
           "  --force                replace an existing NAME.app once the new one is made\n"
           "\n"
           "  --help                 this text\n"
           "  --version              (alone) the tool's version\n";
}

} // namespace BundleOptions
