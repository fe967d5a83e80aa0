// The command line of applauncher-bundle, read into a BundleRequest.
//
// GNU style: `--name VALUE` or `--name=VALUE`, options in any order; the
// options marked repeatable in the usage may be given again, every other
// at most once.  A value never swallows an option: `--name --force` is
// refused, `--name=--force` is a name.  `--help` (or `-h`) and `--version`
// anywhere print the usage and the tool's version; no argument at all is a
// usage error.  Argument files (`@FILE`) are expanded before (ArgFile).
// `parse` checks every value that goes into the bundle's configuration
// file or Info.plist and raises a VtError whose raw message names the
// option: a line feed, carriage return or NUL byte (the configuration
// format has no way to carry them), a name with a slash, text that
// Info.plist cannot hold (PlistText), a path inside the bundle that is
// absolute or climbs out of the input folder, a missing or contradictory
// main entry, the values InfoEntries refuses, a start-up cache setting that
// the launcher does not know.  Nothing here touches the
// file system.
#ifndef BUNDLEOPTIONS_H
#define BUNDLEOPTIONS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "InfoEntries.h"
#include "bundlesign/IdentityFiles.h"
#include "bundlesign/Signer.h"
#include "tstrings.h"

struct BundleRequest {
    enum Action { Make, ShowHelp, ShowVersion, UsageError };
    enum MainKind { MainJar, MainClass, MainModule };

    Action action = Make;

    std::string name;                        // X of X.app and Contents/MacOS/X
    MainKind mainKind = MainJar;
    std::string main;                        // the JAR (in Contents/app), class or module
    std::optional<std::string> mainJarFile;  // a main JAR from outside the input, copied
    tstring_array classPath;                 // entries relative to the input
    tstring_array modulePath;                // entries relative to the input
    std::optional<std::string> input;        // copied into Contents/app
    tstring_array javaOptions;
    tstring_array arguments;
    std::optional<std::string> splash;       // relative to the input
    std::optional<std::string> packageName;  // Contents/app/.package
    std::optional<std::string> startupCache; // app.startupcache

    std::string identifier;                  // CFBundleIdentifier
    std::string version = "1.0";             // CFBundleShortVersionString
    std::string buildVersion = "1.0";        // CFBundleVersion, by default the version
    std::optional<std::string> icon;         // an .icns file
    std::optional<std::string> displayName;  // CFBundleDisplayName
    std::optional<std::string> copyright;    // NSHumanReadableCopyright
    std::optional<std::string> category;     // LSApplicationCategoryType
    std::vector<FileAssociation> fileAssociations;
    tstring_array urlSchemes;
    Environment environment;                 // LSEnvironment
    std::optional<std::string> infoPlist;    // a property list merged into Info.plist

    std::optional<std::string> runtime;      // copied into Contents/runtime
    std::optional<std::string> runtimePath;  // app.runtime, with --no-runtime
    std::optional<std::string> launcher;     // default: the one beside the tool
    std::string dest = ".";
    bool force = false;
    bool copyLinks = false;                  // a link leaving its folder: copy its target
    bool sign = false;                       // signed as the last step: --sign - or an identity
    IdentityFiles identity;                  // unset: ad-hoc
    std::string timestampUrl = Signer::defaultTimestampUrl;
    bool timestamp = true;                   // with an identity
    std::chrono::seconds timestampTimeout{
        std::chrono::duration_cast<std::chrono::seconds>(Signer::timestampTimeout)};
    std::optional<std::string> entitlements; // the launcher's, in place of the JVM's
};

namespace BundleOptions {

// `args` without the program name, argument files expanded.
BundleRequest parse(const tstring_array& args);

// The text of --help.
std::string usage();

} // namespace BundleOptions

#endif
