// The command line of applauncher-bundle, read into a BundleRequest.
//
// Its options, and the signing options it shares with applauncher-sign
// (SigningOptions.h), are read by the tools' command-line reader
// (CommandLine.h: `--name VALUE` or `--name=VALUE`, in any order, the
// options marked repeatable in the usage given again, an argument file's
// option of one value replaced by the command line's), argument files
// (`@FILE`) expanded before (ArgFile.h).  `--help` (or `-h`) and
// `--version` anywhere print the usage (BundleUsage.cpp) and the tool's
// version; no argument at all is a usage error.
// `parse` checks every value that goes into the bundle's configuration
// file or Info.plist and refuses, in one line that names the option, a
// line feed, carriage return or NUL byte (the configuration format has no
// way to carry them), a name with a slash, text that
// Info.plist cannot hold (PlistText), a path inside the bundle that is
// absolute or climbs out of the input folder (BundleChecks.h), a missing
// or contradictory main entry, the values InfoEntries refuses, a start-up
// cache setting that the launcher does not know, a keychain identity
// (signed afterwards by applauncher-sign), --entitlements, --no-hardened or
// --page-size without a signature.  Nothing here touches the file system.
#ifndef BUNDLEOPTIONS_H
#define BUNDLEOPTIONS_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "InfoEntries.h"
#include "Outcome.h"
#include "bundlesign/SigningOptions.h"
#include "options/CommandLine.h"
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
    SigningOptions::Request signing;         // given: signed as the last step
};

namespace BundleOptions {

// `words` without the program name, argument files expanded (ArgFile.h).
Outcome<BundleRequest> parseWords(const std::vector<CommandLine::Word>& words);
// The same, every word from the command line.
Outcome<BundleRequest> parse(const tstring_array& args);

// The text of --help.
std::string usage();

} // namespace BundleOptions

#endif
