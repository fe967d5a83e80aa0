#include "BundleOptions.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "FileUtils.h"
#include "PlistText.h"
#include "StartupCache.h"
#include "VtError.h"
#include "bundlesign/IdentityFiles.h"

namespace {

enum ValueKind { Flag, Single, Repeatable };

struct KnownOption {
    const char* name;
    ValueKind kind;
};

const KnownOption knownOptions[] = {
    {"--name", Single},           {"--main-jar", Single},
    {"--main-class", Single},     {"--main-module", Single},
    {"--class-path", Repeatable}, {"--module-path", Repeatable},
    {"--input", Single},          {"--java-option", Repeatable},
    {"--argument", Repeatable},   {"--splash", Single},
    {"--package", Single},        {"--identifier", Single},
    {"--app-version", Single},    {"--build-version", Single},
    {"--icon", Single},           {"--display-name", Single},
    {"--copyright", Single},      {"--category", Single},
    {"--file-association", Repeatable}, {"--url-scheme", Repeatable},
    {"--environment", Repeatable}, {"--info-plist", Single},
    {"--runtime", Single},        {"--no-runtime", Flag},
    {"--runtime-path", Single},   {"--launcher", Single},
    {"--dest", Single},           {"--force", Flag},
    {"--copy-links", Flag},       {"--startup-cache", Single},
    {"--sign", Single},           {"--entitlements", Single},
    {"--key", Single},            {"--cert", Single},
    {"--chain", Single},          {"--p12", Single},
    {"--password-file", Single},  {"--password-env", Single},
    {"--timestamp-url", Single},  {"--no-timestamp", Flag},
    {"--timestamp-timeout", Single},
    {"--help", Flag},
    {"--version", Flag},
};

// The short spelling of an option.
const struct {
    const char* name;
    const char* option;
} aliases[] = {{"-h", "--help"}};

const KnownOption* findOption(const std::string& name) {
    for (const KnownOption& known : knownOptions) {
        if (name == known.name) {
            return &known;
        }
    }
    return nullptr;
}

// The option that `arg` gives, by its long name, or empty.
std::string optionOf(const std::string& arg) {
    for (const auto& alias : aliases) {
        if (arg == alias.name) {
            return alias.option;
        }
    }
    const std::string name = arg.substr(0, arg.find('='));
    return tstrings::startsWith(arg, "--") && findOption(name) ? name : std::string();
}

// The values given for each option, in order; a flag has one empty value.
typedef std::map<std::string, tstring_array> Given;

Given collect(const tstring_array& args) {
    Given given;
    for (tstring_array::size_type i = 0; i != args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name = optionOf(arg);
        if (name.empty()) {
            if (!tstrings::startsWith(arg, "-")) {
                // The bundle's version used to be --version's value.
                const bool afterVersion = i > 0 && args[i - 1] == "--version";
                VT_THROW(tstrings::any()
                         << "unexpected argument \"" << arg << "\": "
                         << (afterVersion ? "--version takes no value; the bundle's version "
                                            "is --app-version"
                                          : "every value follows its option (see --help)"));
            }
            VT_THROW(tstrings::any() << "unknown option " << arg.substr(0, arg.find('='))
                                     << " (see --help)");
        }
        const KnownOption* known = findOption(name);
        const std::string::size_type equals = arg.find('=');
        std::string value;
        if (known->kind == Flag) {
            if (equals != std::string::npos) {
                VT_THROW(tstrings::any() << name << " takes no value"
                                         << (name == "--version"
                                                 ? "; the bundle's version is --app-version"
                                                 : ""));
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && optionOf(args[i + 1]).empty()) {
            value = args[++i];
        } else {
            VT_THROW(tstrings::any() << name << " needs a value");
        }
        tstring_array& values = given[name];
        if (!values.empty() && known->kind != Repeatable) {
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
    // The launcher takes a backslash in its own path for a separator.
    if (name.find('\\') != std::string::npos) {
        VT_THROW(tstrings::any() << "--name \"" << name
                                 << "\" holds a backslash, which the launcher takes for a "
                                    "folder separator");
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

// What macOS takes for a bundle's version: one to three numbers.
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
}

// A main JAR in --input is named relative to it; one elsewhere by an
// absolute path, or relative to the current folder when there is no
// --input, and is copied into Contents/app under its own name.
void setMainJar(BundleRequest& request) {
    if (request.mainKind != BundleRequest::MainJar) {
        return;
    }
    if (request.input && request.main[0] != '/') {
        tstring_array parts;
        tstrings::split(parts, request.main, "/", tstrings::KeepEmpty);
        if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
            VT_THROW(tstrings::any() << "--main-jar \"" << request.main
                                     << "\" must be a relative path inside --input, or an "
                                        "absolute path");
        }
        return;
    }
    request.mainJarFile = request.main;
    request.main = FileUtils::basename(request.main);
    if (request.main.empty() || request.main == "." || request.main == "..") {
        VT_THROW(tstrings::any() << "--main-jar \"" << *request.mainJarFile
                                 << "\" names no file");
    }
    if (request.main == request.name + ".cfg") {
        VT_THROW(tstrings::any() << "--main-jar \"" << *request.mainJarFile
                                 << "\" has the name of the bundle's configuration file");
    }
}

void setInfoEntries(BundleRequest& request, const Given& given) {
    const struct {
        const char* option;
        std::optional<std::string>& field;
    } texts[] = {{"--display-name", request.displayName},
                 {"--copyright", request.copyright},
                 {"--category", request.category}};
    for (const auto& text : texts) {
        text.field = single(given, text.option);
        if (text.field) {
            PlistText::check(text.option, *text.field);
            if (text.field->empty()) {
                VT_THROW(tstrings::any() << text.option << " must not be empty");
            }
        }
    }
    if (request.category) {
        InfoEntries::checkCategory(*request.category);
    }
    for (const std::string& value : all(given, "--file-association")) {
        request.fileAssociations.push_back(InfoEntries::fileAssociation(value));
    }
    InfoEntries::checkDistinct(request.fileAssociations);
    request.urlSchemes = all(given, "--url-scheme");
    std::set<std::string> schemes;
    for (const std::string& scheme : request.urlSchemes) {
        InfoEntries::checkUrlScheme(scheme);
        if (!schemes.insert(tstrings::toLower(scheme)).second) {
            VT_THROW(tstrings::any() << "--url-scheme \"" << scheme << "\" is given twice");
        }
    }
    for (const std::string& value : all(given, "--environment")) {
        InfoEntries::addEnvironment(value, request.environment);
    }
    request.infoPlist = single(given, "--info-plist");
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
    if (args.empty()) {
        request.action = BundleRequest::UsageError;
        return request;
    }
    const Given given = collect(args);
    if (given.count("--help")) {
        request.action = BundleRequest::ShowHelp;
        return request;
    }
    if (given.count("--version")) {
        request.action = BundleRequest::ShowVersion;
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
    setMainJar(request);
    request.splash = single(given, "--splash");
    if (request.splash) {
        checkCarriable("--splash", *request.splash);
        checkInside("--splash", *request.splash);
    }
    if (!request.input) {
        const char* needsInput = !request.classPath.empty()              ? "--class-path"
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

    request.startupCache = single(given, "--startup-cache");
    if (request.startupCache) {
        const std::string& v = *request.startupCache;
        if (v != StartupCache::settingOn && v != StartupCache::settingOff &&
            v != StartupCache::settingClassDataArchive) {
            VT_THROW(tstrings::any() << "--startup-cache is \"" << v << "\": give "
                                     << StartupCache::settingOn << ", "
                                     << StartupCache::settingClassDataArchive << " or "
                                     << StartupCache::settingOff);
        }
    }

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
    if (const std::optional<std::string> version = single(given, "--app-version")) {
        checkVersion(*version);
        request.version = *version;
    }
    request.buildVersion = request.version;
    if (const std::optional<std::string> build = single(given, "--build-version")) {
        PlistText::check("--build-version", *build);
        if (build->empty()) {
            VT_THROW("--build-version must not be empty");
        }
        request.buildVersion = *build;
    }
    request.icon = single(given, "--icon");
    if (request.icon) {
        // Its file name goes into Info.plist.
        PlistText::check("--icon", FileUtils::basename(*request.icon));
    }
    setInfoEntries(request, given);

    setRuntime(request, given);
    request.launcher = single(given, "--launcher");
    if (const std::optional<std::string> dest = single(given, "--dest")) {
        request.dest = *dest;
    }
    request.force = given.count("--force") != 0;
    request.copyLinks = given.count("--copy-links") != 0;
    IdentityFiles& identity = request.identity;
    identity.key = single(given, "--key");
    identity.cert = single(given, "--cert");
    identity.chain = single(given, "--chain");
    identity.p12 = single(given, "--p12");
    identity.passwordFile = single(given, "--password-file");
    identity.passwordEnv = single(given, "--password-env");
    if (const std::optional<std::string> sign = single(given, "--sign")) {
        IdentityFilesIo::checkSign(*sign, identity);
        // A keychain identity signs through the system's codesign, which
        // applauncher-sign runs on a Mac; a bundle in the making is signed
        // here by the project's signer only.
        if (*sign != "-") {
            VT_THROW(tstrings::any() << "--sign " << *sign
                                     << ": the bundle maker signs ad-hoc (--sign -) or with identity "
                                        "files (--key FILE --cert FILE, or --p12 FILE); sign with a "
                                        "keychain identity afterwards, on a Mac: applauncher-sign "
                                        "--sign IDENTITY");
        }
        request.sign = true;
    }
    IdentityFilesIo::check(identity);
    request.sign = request.sign || identity.given();
    if (const std::optional<std::string> url = single(given, "--timestamp-url")) {
        request.timestampUrl = *url;
    }
    request.timestamp = given.count("--no-timestamp") == 0;
    if (const std::optional<std::string> wait = single(given, "--timestamp-timeout")) {
        request.timestampTimeout = Signer::timestampTimeoutOf(*wait);
    }
    request.entitlements = single(given, "--entitlements");
    if (request.entitlements && !request.sign) {
        VT_THROW("--entitlements needs --sign or an identity");
    }
    return request;
}

std::string usage() {
    return "usage: applauncher-bundle --name NAME --identifier ID\n"
           "         (--main-jar JAR | --main-class CLASS | --main-module MODULE[/CLASS])\n"
           "         (--runtime DIR | --no-runtime --runtime-path PATH) [OPTION...]\n"
           "       applauncher-bundle @FILE ...\n"
           "\n"
           "Makes NAME.app, a macOS application bundle that starts a Java application\n"
           "with the launcher.  Options take their value as --option VALUE or\n"
           "--option=VALUE (the second form for a value that is an option's name).\n"
           "@FILE reads arguments from FILE: separated by blanks and line ends, quoted\n"
           "with \" or ' when they hold blanks, # starting a comment.\n"
           "\n"
           "The application:\n"
           "  --name NAME            bundle and executable name (no slash nor backslash)\n"
           "  --input DIR            folder copied into Contents/app; the paths below\n"
           "                         marked (in DIR) are relative to it\n"
           "  --main-jar JAR         the application's main JAR (in DIR, or an absolute\n"
           "                         path or one without --input: copied into Contents/app)\n"
           "  --main-class CLASS     the main class, with --class-path entries\n"
           "  --main-module MODULE   the main module, as MODULE or MODULE/CLASS\n"
           "  --class-path ENTRY     a class-path entry (in DIR), such as lib/*; repeatable\n"
           "  --module-path ENTRY    a module-path entry (in DIR); repeatable\n"
           "  --java-option OPTION   a JVM option; repeatable\n"
           "  --argument ARG         a default application argument; repeatable\n"
           "  --splash FILE          splash image (in DIR)\n"
           "  --package PKG          package name: the launcher then reads a per-user\n"
           "                         configuration from ~/Library/Application Support/PKG\n"
           "  --copy-links           copy the target of a symbolic link that leaves DIR or\n"
           "                         the runtime instead of refusing it\n"
           "  --startup-cache MODE   on: the launcher keeps a start-up cache of the\n"
           "                         application's classes per user (the AOT cache on\n"
           "                         Java 25+, the class-data archive on 17-24);\n"
           "                         class-data-archive: that one on every runtime; off\n"
           "\n"
           "The bundle's Info.plist:\n"
           "  --identifier ID        reverse-DNS bundle identifier, such as com.example.app\n"
           "  --app-version VERSION  the version, one to three numbers (1.0)\n"
           "  --build-version BUILD  the build (CFBundleVersion), any text (the version)\n"
           "  --icon FILE.icns       the bundle's icon\n"
           "  --display-name NAME    the name the Finder shows (CFBundleDisplayName)\n"
           "  --copyright TEXT       NSHumanReadableCopyright\n"
           "  --category CATEGORY    public.app-category.*, such as\n"
           "                         public.app-category.developer-tools\n"
           "  --file-association KEY=VALUE,...\n"
           "                         documents the application opens; keys ext=EXT and\n"
           "                         mime=TYPE/SUB (each repeatable), type=UTI,\n"
           "                         description=TEXT, role=Editor|Viewer, icon=FILE.icns;\n"
           "                         \\, is a comma in a value; repeatable\n"
           "  --url-scheme SCHEME    a URL scheme the application opens; repeatable\n"
           "  --environment NAME=VALUE\n"
           "                         a variable for the launch (LSEnvironment); repeatable\n"
           "  --info-plist FILE      a property list whose keys are merged in and win\n"
           "\n"
           "The runtime:\n"
           "  --runtime DIR          a Java runtime home (with lib/libjli.dylib or\n"
           "                         lib/jli/libjli.dylib) or a runtime bundle X.jdk,\n"
           "                         copied into Contents/runtime\n"
           "  --no-runtime           copy no runtime ...\n"
           "  --runtime-path PATH    ... and start with the runtime at PATH (app.runtime)\n"
           "\n"
           "The output:\n"
           "  --launcher FILE        the launcher executable (the tool's own)\n"
           "  --dest DIR             the existing folder NAME.app goes into (.)\n"
           "  --force                replace an existing NAME.app once the new one is made\n"
           "  --sign -               sign the bundle ad-hoc as the last step (applauncher-sign)\n"
           "  --key FILE --cert FILE [--chain FILE]\n"
           "                         ... or with the identity in these PEM files\n"
           "  --p12 FILE             ... or in this PKCS#12 file, with\n"
           "  --password-file FILE | --password-env NAME\n"
           "  --timestamp-url URL    secure timestamp service (default Apple's)\n"
           "  --no-timestamp         no secure timestamp\n"
           "  --timestamp-timeout SECONDS\n"
           "                         how long the service may take (default 30)\n"
           "  --entitlements FILE    with --sign: the launcher's entitlements\n"
           "\n"
           "  -h, --help             this text\n"
           "  --version              the tool's version\n";
}

} // namespace BundleOptions
