/*
 * Turns the words of a command line into a BundleRequest, checking values on the way and stopping
 * at the first fault. parseWords first settles the cases that build nothing (no words, help,
 * version), then fills one request step by step, partly through setMain, setMainJar,
 * setInfoEntries and setRuntime, which read from the same parsed options. The order of steps
 * matters: setMainJar relies on the name, main entry and input being stored already, and the check
 * for a missing input relies on the class path, module path and splash. Signing comes last,
 * because the final refusals ask whether a signature was requested.
 */
#include "BundleOptions.h"

#include <algorithm>
#include <set>

#include "BundleChecks.h"
#include "Fault.h"
#include "FileUtils.h"
#include "PlistText.h"
#include "StartupCache.h"
#include "bundlesign/IdentityFiles.h"

namespace {

using CommandLine::Takes;

// The kind in each row has to match how the option is fetched further down: Values through
// given.all, OneValue through given.single, Nothing through given.has. A new row has no effect on
// the request until a step below reads it. The signing options are not listed here;
// SigningOptions::with is handed this table, and SigningOptions::read later takes them from the
// same Given.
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

// Tries the three main options in turn and counts those present, so that none and several can be
// told apart after the loop. With a class and a module both given, the module overwrites the class
// in the request, but count is then 2 and the caller receives a fault instead of a request.
Outcome<void> setMain(BundleRequest& request, const Given& given) {
    static const struct {
        const char* option;
        BundleRequest::MainKind kind;
    } mains[] = {{"--main-jar", BundleRequest::MainJar},
                 {"--main-class", BundleRequest::MainClass},
                 {"--main-module", BundleRequest::MainModule}};
    int count = 0;
    for (const auto& m : mains) {
        if (const std::optional<std::string> value = given.single(m.option)) {
            if (Outcome<void> done = checkCarriable(m.option, *value); !done) {
                return fault(done);
            }
            // An option given with an empty value still counts as given, so emptiness needs its
            // own test. setMainJar depends on it when it reads the first character of main.
            if (value->empty()) {
                return fault(tstrings::any() << m.option << " must not be empty");
            }
            request.mainKind = m.kind;
            request.main = *value;
            ++count;
        }
    }
    if (count == 0) {
        return fault("one of --main-jar, --main-class and --main-module is required");
    }
    if (count > 1) {
        return fault("--main-jar, --main-class and --main-module exclude one another");
    }
    return {};
}

// A main JAR in --input is named relative to it; one elsewhere by an
// absolute path, or relative to the current folder when there is no
// --input, and is copied into Contents/app under its own name.
Outcome<void> setMainJar(BundleRequest& request) {
    // Class and module names are not paths and stay as setMain stored them. Everything below may
    // assume a JAR.
    if (request.mainKind != BundleRequest::MainJar) {
        return {};
    }
    // The first character exists because setMain refused an empty value. On this branch main stays
    // as given and mainJarFile stays unset, which tells the two cases apart later: there is no
    // separate JAR to copy.
    if (request.input && request.main[0] != '/') {
        tstring_array parts;
        tstrings::split(parts, request.main, "/", tstrings::KeepEmpty);
        // Whole path parts are compared, not substrings: "lib/../app.jar" splits into lib, .. and
        // app.jar and is refused, while "app..jar" is a single part and passes.
        if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
            return fault(tstrings::any() << "--main-jar \"" << request.main
                                         << "\" must be a relative path inside --input, or an "
                                            "absolute path");
        }
        return {};
    }
    // The full path must be saved before main is cut down to the file name, since the copy and
    // both messages below need it. For example "/build/out/app.jar" leaves that path in
    // mainJarFile and "app.jar" in main.
    request.mainJarFile = request.main;
    request.main = FileUtils::basename(request.main);
    if (request.main.empty() || request.main == "." || request.main == "..") {
        return fault(tstrings::any() << "--main-jar \"" << *request.mainJarFile
                                     << "\" names no file");
    }
    // The copied JAR would share its name with the configuration file: with the name Demo, a main
    // JAR "/build/Demo.cfg" is refused. This is why request.name has to be set before this
    // function runs.
    if (request.main == request.name + ".cfg") {
        return fault(tstrings::any() << "--main-jar \"" << *request.mainJarFile
                                     << "\" has the name of the bundle's configuration file");
    }
    return {};
}

// The table binds references to the request's own fields, so the loop stores each value straight
// into the request before checking it. An option that was not given leaves its field empty and
// skips the checks.
Outcome<void> setInfoEntries(BundleRequest& request, const Given& given) {
    const struct {
        const char* option;
        std::optional<std::string>& field;
    } texts[] = {{"--display-name", request.displayName},
                 {"--copyright", request.copyright},
                 {"--category", request.category}};
    for (const auto& text : texts) {
        text.field = given.single(text.option);
        if (text.field) {
            if (Outcome<void> done = PlistText::check(text.option, *text.field); !done) {
                return fault(done);
            }
            if (text.field->empty()) {
                return fault(tstrings::any() << text.option << " must not be empty");
            }
        }
    }
    // The general text checks have already passed here, so this only decides whether the text is a
    // known category.
    if (request.category) {
        if (Outcome<void> done = InfoEntries::checkCategory(*request.category); !done) {
            return fault(done);
        }
    }
    for (const std::string& value : given.all("--file-association")) {
        Outcome<FileAssociation> association = InfoEntries::fileAssociation(value);
        if (!association) {
            return fault(association);
        }
        request.fileAssociations.push_back(std::move(*association));
    }
    // Duplicates can sit in separate --file-association options, and InfoEntries::fileAssociation
    // sees one option at a time, so this waits until the whole list is built.
    if (Outcome<void> done = InfoEntries::checkDistinct(request.fileAssociations); !done) {
        return fault(done);
    }
    request.urlSchemes = given.all("--url-scheme");
    std::set<std::string> schemes;
    for (const std::string& scheme : request.urlSchemes) {
        if (Outcome<void> done = InfoEntries::checkUrlScheme(scheme); !done) {
            return fault(done);
        }
        // insert reports false when the lower-case form is already in the set, so "MyApp" and
        // "myapp" count as the same scheme. The request keeps the spelling that was given.
        if (!schemes.insert(tstrings::toLower(scheme)).second) {
            return fault(tstrings::any() << "--url-scheme \"" << scheme << "\" is given twice");
        }
    }
    for (const std::string& value : given.all("--environment")) {
        if (Outcome<void> done = InfoEntries::addEnvironment(value, request.environment); !done) {
            return fault(done);
        }
    }
    request.infoPlist = given.single("--info-plist");
    return {};
}

// The four tests together leave two combinations: --runtime alone, or --no-runtime with
// --runtime-path. Later steps can therefore take exactly one of runtime and runtimePath to be set.
Outcome<void> setRuntime(BundleRequest& request, const Given& given) {
    request.runtime = given.single("--runtime");
    request.runtimePath = given.single("--runtime-path");
    const bool noRuntime = given.has("--no-runtime");
    if (noRuntime && request.runtime) {
        return fault("--runtime and --no-runtime exclude one another");
    }
    if (noRuntime && !request.runtimePath) {
        return fault("--no-runtime needs --runtime-path, the runtime the bundle starts with");
    }
    if (!noRuntime && request.runtimePath) {
        return fault("--runtime-path goes with --no-runtime");
    }
    if (!noRuntime && !request.runtime) {
        return fault("--runtime DIR is required, or --no-runtime with --runtime-path");
    }
    if (request.runtimePath) {
        if (Outcome<void> done = checkCarriable("--runtime-path", *request.runtimePath); !done) {
            return fault(done);
        }
        if (request.runtimePath->empty()) {
            return fault("--runtime-path must not be empty");
        }
    }
    return {};
}

} // namespace

namespace BundleOptions {

Outcome<BundleRequest> parse(const tstring_array& args) {
    return parseWords(CommandLine::words(args));
}

Outcome<BundleRequest> parseWords(const std::vector<CommandLine::Word>& words) {
    BundleRequest request;
    // An empty command line is a successful result with its own action, not a fault, so the caller
    // decides how to answer it.
    if (words.empty()) {
        request.action = BundleRequest::UsageError;
        return request;
    }
    // `given` below is a reference into this result, so `read` has to live until parsing ends.
    // Words that the reader refuses are reported here, even when --help stands among them.
    const Outcome<Given> read = CommandLine::read(words, grammar);
    if (!read) {
        return fault(read);
    }
    const Given& given = *read;
    // Asked before any required option is looked for, so --help alone is enough. When --help and
    // --version are both given, help wins.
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
        return fault("--name is required");
    }
    if (Outcome<void> done = checkName(*name); !done) {
        return fault(done);
    }
    request.name = *name;

    if (Outcome<void> done = setMain(request, given); !done) {
        return fault(done);
    }
    request.classPath = given.all("--class-path");
    request.modulePath = given.all("--module-path");
    if (Outcome<void> done = checkCarriable("--class-path", request.classPath); !done) {
        return fault(done);
    }
    if (Outcome<void> done = checkCarriable("--module-path", request.modulePath); !done) {
        return fault(done);
    }
    if (Outcome<void> done = checkPathEntries("--class-path", request.classPath); !done) {
        return fault(done);
    }
    if (Outcome<void> done = checkPathEntries("--module-path", request.modulePath); !done) {
        return fault(done);
    }
    // Needs both the main kind and the class path, so it can't move above either. A module path
    // beside a main JAR is not refused.
    if (request.mainKind == BundleRequest::MainJar && !request.classPath.empty()) {
        return fault("--class-path goes with --main-class or --main-module: the JVM ignores the "
                 "class path of a --main-jar application");
    }

    // The input must be stored before setMainJar runs, because its presence decides whether a
    // relative JAR path means a file in the input or one to be copied from elsewhere.
    request.input = given.single("--input");
    if (Outcome<void> done = setMainJar(request); !done) {
        return fault(done);
    }
    request.splash = given.single("--splash");
    if (request.splash) {
        if (Outcome<void> done = checkCarriable("--splash", *request.splash); !done) {
            return fault(done);
        }
        if (Outcome<void> done = checkInside("--splash", *request.splash); !done) {
            return fault(done);
        }
    }
    if (!request.input) {
        // Picks the first option in this order for the message: with --class-path and --splash
        // both given and no --input, the fault names --class-path. The main JAR is not in the list
        // because setMainJar accepts one without an input.
        const char* needsInput = !request.classPath.empty()              ? "--class-path"
                                 : !request.modulePath.empty()             ? "--module-path"
                                 : request.splash                          ? "--splash"
                                                                           : nullptr;
        if (needsInput) {
            return fault(tstrings::any() << needsInput
                                         << " names a file in --input, which is not given");
        }
    }

    request.javaOptions = given.all("--java-option");
    request.arguments = given.all("--argument");
    if (Outcome<void> done = checkCarriable("--java-option", request.javaOptions); !done) {
        return fault(done);
    }
    if (Outcome<void> done = checkCarriable("--argument", request.arguments); !done) {
        return fault(done);
    }

    request.startupCache = given.single("--startup-cache");
    if (request.startupCache) {
        const std::string& v = *request.startupCache;
        // The comparison is exact, letter case included. Without the option the field stays empty,
        // which keeps "not given" distinct from the setting that turns the cache off.
        if (v != StartupCache::settingOn && v != StartupCache::settingOff &&
            v != StartupCache::settingClassDataArchive) {
            return fault(tstrings::any() << "--startup-cache is \"" << v << "\": give "
                                         << StartupCache::settingOn << ", "
                                         << StartupCache::settingClassDataArchive << " or "
                                         << StartupCache::settingOff);
        }
    }

    request.packageName = given.single("--package");
    if (request.packageName) {
        if (Outcome<void> done = checkCarriable("--package", *request.packageName); !done) {
            return fault(done);
        }
        if (request.packageName->empty()) {
            return fault("--package must not be empty");
        }
    }

    const std::optional<std::string> identifier = given.single("--identifier");
    if (!identifier) {
        return fault("--identifier is required, a reverse-DNS name such as com.example.app");
    }
    if (Outcome<void> done = checkIdentifier(*identifier); !done) {
        return fault(done);
    }
    request.identifier = *identifier;
    if (const std::optional<std::string> version = given.single("--app-version")) {
        if (Outcome<void> done = checkVersion(*version); !done) {
            return fault(done);
        }
        request.version = *version;
    }
    // The build version follows the version unless it is given itself, so this must come after
    // --app-version is read. With --app-version 2.1 alone both become 2.1; adding --build-version
    // 57 gives 2.1 and 57; with neither, both are 1.0.
    request.buildVersion = request.version;
    if (const std::optional<std::string> build = given.single("--build-version")) {
        if (Outcome<void> done = PlistText::check("--build-version", *build); !done) {
            return fault(done);
        }
        if (build->empty()) {
            return fault("--build-version must not be empty");
        }
        request.buildVersion = *build;
    }
    request.icon = given.single("--icon");
    if (request.icon) {
        // Its file name goes into Info.plist.
        if (Outcome<void> done = PlistText::check("--icon", FileUtils::basename(*request.icon));
            !done) {
            return fault(done);
        }
    }
    if (Outcome<void> done = setInfoEntries(request, given); !done) {
        return fault(done);
    }

    if (Outcome<void> done = setRuntime(request, given); !done) {
        return fault(done);
    }
    request.launcher = given.single("--launcher");
    // Assigned only when given, so that the default of the current folder, ".", survives.
    if (const std::optional<std::string> dest = given.single("--dest")) {
        request.dest = *dest;
    }
    request.force = given.has("--force");
    request.copyLinks = given.has("--copy-links");
    Outcome<SigningOptions::Request> signing = SigningOptions::read(given);
    if (!signing) {
        return fault(signing);
    }
    // Stored before the checks below, which ask request.signing whether an identity or --sign was
    // given.
    request.signing = std::move(*signing);
    // A keychain identity signs through the system's codesign, which
    // applauncher-sign runs on a Mac; a bundle in the making is signed here
    // by the project's signer only.
    if (request.signing.keychain()) {
        return fault(tstrings::any() << "--sign " << *request.signing.sign
                                     << ": the bundle maker signs ad-hoc (--sign -) or with "
                                        "identity files (--key FILE --cert FILE, or --p12 FILE); "
                                        "sign with a keychain identity afterwards, on a Mac: "
                                        "applauncher-sign --sign IDENTITY");
    }
    // What only a signature uses is refused without one, not ignored.
    for (const char* name : {"--entitlements", "--no-hardened", "--page-size"}) {
        if (given.has(name) && !request.signing.given()) {
            return fault(tstrings::any() << name << " needs --sign or an identity");
        }
    }
    // The same rule for the options about JAR contents: --drop-jar-signatures without --sign or an
    // identity is a fault.
    for (const char* jarOption : {"--strip-foreign-natives", "--drop-jar-signatures"}) {
        if (given.has(jarOption) && !request.signing.given()) {
            return fault(tstrings::any() << jarOption << " needs --sign or an identity");
        }
    }
    return request;
}

} // namespace BundleOptions
