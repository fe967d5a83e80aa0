#include "BundleOptions.h"

#include <algorithm>
#include <set>

#include "BundleChecks.h"
#include "FileUtils.h"
#include "PlistText.h"
#include "StartupCache.h"
#include "VtError.h"
#include "bundlesign/IdentityFiles.h"

namespace {

using CommandLine::Takes;

const CommandLine::Grammar grammar = {
    SigningOptions::with({
        {"--name", Takes::OneValue},           {"--main-jar", Takes::OneValue},
        {"--main-class", Takes::OneValue},     {"--main-module", Takes::OneValue},
        {"--class-path", Takes::Values},       {"--module-path", Takes::Values},
        {"--input", Takes::OneValue},          {"--java-option", Takes::Values},
        {"--argument", Takes::Values},         {"--splash", Takes::OneValue},
        {"--package", Takes::OneValue},        {"--identifier", Takes::OneValue},
        {"--app-version", Takes::OneValue},    {"--build-version", Takes::OneValue},
        {"--icon", Takes::OneValue},           {"--display-name", Takes::OneValue},
        {"--copyright", Takes::OneValue},      {"--category", Takes::OneValue},
        {"--file-association", Takes::Values}, {"--url-scheme", Takes::Values},
        {"--environment", Takes::Values},      {"--info-plist", Takes::OneValue},
        {"--runtime", Takes::OneValue},        {"--no-runtime", Takes::Nothing},
        {"--runtime-path", Takes::OneValue},   {"--launcher", Takes::OneValue},
        {"--dest", Takes::OneValue},           {"--force", Takes::Nothing},
        {"--copy-links", Takes::Nothing},      {"--startup-cache", Takes::OneValue},
        {"--help", Takes::Nothing},
        {"--version", Takes::Nothing, "; the bundle's version is --app-version"},
    }),
    {{"-h", "--help"}},
    false,
};

using Given = CommandLine::Given;
using namespace BundleChecks;

void setMain(BundleRequest& request, const Given& given) {
    static const struct {
        const char* option;
        BundleRequest::MainKind kind;
    } mains[] = {{"--main-jar", BundleRequest::MainJar},
                 {"--main-class", BundleRequest::MainClass},
                 {"--main-module", BundleRequest::MainModule}};
    int count = 0;
    for (const auto& m : mains) {
        if (const std::optional<std::string> value = given.single(m.option)) {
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
        text.field = given.single(text.option);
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
    for (const std::string& value : given.all("--file-association")) {
        request.fileAssociations.push_back(InfoEntries::fileAssociation(value));
    }
    InfoEntries::checkDistinct(request.fileAssociations);
    request.urlSchemes = given.all("--url-scheme");
    std::set<std::string> schemes;
    for (const std::string& scheme : request.urlSchemes) {
        InfoEntries::checkUrlScheme(scheme);
        if (!schemes.insert(tstrings::toLower(scheme)).second) {
            VT_THROW(tstrings::any() << "--url-scheme \"" << scheme << "\" is given twice");
        }
    }
    for (const std::string& value : given.all("--environment")) {
        InfoEntries::addEnvironment(value, request.environment);
    }
    request.infoPlist = given.single("--info-plist");
}

void setRuntime(BundleRequest& request, const Given& given) {
    request.runtime = given.single("--runtime");
    request.runtimePath = given.single("--runtime-path");
    const bool noRuntime = given.has("--no-runtime");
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

BundleRequest parse(const tstring_array& args) { return parseWords(CommandLine::words(args)); }

BundleRequest parseWords(const std::vector<CommandLine::Word>& words) {
    BundleRequest request;
    if (words.empty()) {
        request.action = BundleRequest::UsageError;
        return request;
    }
    const Outcome<Given> read = CommandLine::read(words, grammar);
    if (!read) {
        VT_THROW(read.problem());
    }
    const Given& given = *read;
    if (given.has("--help")) {
        request.action = BundleRequest::ShowHelp;
        return request;
    }
    if (given.has("--version")) {
        request.action = BundleRequest::ShowVersion;
        return request;
    }

    const std::optional<std::string> name = given.single("--name");
    if (!name) {
        VT_THROW("--name is required");
    }
    checkName(*name);
    request.name = *name;

    setMain(request, given);
    request.classPath = given.all("--class-path");
    request.modulePath = given.all("--module-path");
    checkCarriable("--class-path", request.classPath);
    checkCarriable("--module-path", request.modulePath);
    checkPathEntries("--class-path", request.classPath);
    checkPathEntries("--module-path", request.modulePath);
    if (request.mainKind == BundleRequest::MainJar && !request.classPath.empty()) {
        VT_THROW("--class-path goes with --main-class or --main-module: the JVM ignores the "
                 "class path of a --main-jar application");
    }

    request.input = given.single("--input");
    setMainJar(request);
    request.splash = given.single("--splash");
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

    request.javaOptions = given.all("--java-option");
    request.arguments = given.all("--argument");
    checkCarriable("--java-option", request.javaOptions);
    checkCarriable("--argument", request.arguments);

    request.startupCache = given.single("--startup-cache");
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

    request.packageName = given.single("--package");
    if (request.packageName) {
        checkCarriable("--package", *request.packageName);
        if (request.packageName->empty()) {
            VT_THROW("--package must not be empty");
        }
    }

    const std::optional<std::string> identifier = given.single("--identifier");
    if (!identifier) {
        VT_THROW("--identifier is required, a reverse-DNS name such as com.example.app");
    }
    checkIdentifier(*identifier);
    request.identifier = *identifier;
    if (const std::optional<std::string> version = given.single("--app-version")) {
        checkVersion(*version);
        request.version = *version;
    }
    request.buildVersion = request.version;
    if (const std::optional<std::string> build = given.single("--build-version")) {
        PlistText::check("--build-version", *build);
        if (build->empty()) {
            VT_THROW("--build-version must not be empty");
        }
        request.buildVersion = *build;
    }
    request.icon = given.single("--icon");
    if (request.icon) {
        // Its file name goes into Info.plist.
        PlistText::check("--icon", FileUtils::basename(*request.icon));
    }
    setInfoEntries(request, given);

    setRuntime(request, given);
    request.launcher = given.single("--launcher");
    if (const std::optional<std::string> dest = given.single("--dest")) {
        request.dest = *dest;
    }
    request.force = given.has("--force");
    request.copyLinks = given.has("--copy-links");
    Outcome<SigningOptions::Request> signing = SigningOptions::read(given);
    if (!signing) {
        VT_THROW(signing.problem());
    }
    request.signing = std::move(*signing);
    // A keychain identity signs through the system's codesign, which
    // applauncher-sign runs on a Mac; a bundle in the making is signed here
    // by the project's signer only.
    if (request.signing.keychain()) {
        VT_THROW(tstrings::any() << "--sign " << *request.signing.sign
                                 << ": the bundle maker signs ad-hoc (--sign -) or with identity "
                                    "files (--key FILE --cert FILE, or --p12 FILE); sign with a "
                                    "keychain identity afterwards, on a Mac: applauncher-sign "
                                    "--sign IDENTITY");
    }
    // What only a signature uses is refused without one, not ignored.
    for (const char* name : {"--entitlements", "--no-hardened", "--page-size"}) {
        if (given.has(name) && !request.signing.given()) {
            VT_THROW(tstrings::any() << name << " needs --sign or an identity");
        }
    }
    for (const char* jarOption : {"--strip-foreign-natives", "--drop-jar-signatures"}) {
        if (given.has(jarOption) && !request.signing.given()) {
            VT_THROW(tstrings::any() << jarOption << " needs --sign or an identity");
        }
    }
    return request;
}

} // namespace BundleOptions
