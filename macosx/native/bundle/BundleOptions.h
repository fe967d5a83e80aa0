// The command line of applauncher-bundle, read into a BundleRequest.
//
// GNU style: `--name VALUE` or `--name=VALUE`, options in any order,
// `--java-option`, `--argument`, `--class-path` and `--module-path` may be
// repeated, every other option at most once.  `--help` and `--version`
// alone print the usage and the tool's version; `--version VALUE` among
// other options is the bundle's version.  `parse` checks every value that
// goes into the bundle's configuration file or Info.plist and raises a
// VtError whose raw message names the option: a line feed, carriage return
// or NUL byte (the configuration format has no way to carry them), a name
// with a slash, a name or icon file name that is not UTF-8 or holds a
// control character other than the tab (Info.plist cannot hold it), a path
// inside the bundle that is absolute or climbs out of the input folder, a
// missing or contradictory main entry.  Nothing here touches the file
// system.
#ifndef BUNDLEOPTIONS_H
#define BUNDLEOPTIONS_H

#include <optional>
#include <string>

#include "tstrings.h"

struct BundleRequest {
    enum Action { Make, ShowHelp, ShowVersion };
    enum MainKind { MainJar, MainClass, MainModule };

    Action action = Make;

    std::string name;                        // X of X.app and Contents/MacOS/X
    MainKind mainKind = MainJar;
    std::string main;                        // the JAR (in the input), class or module
    tstring_array classPath;                 // entries relative to the input
    tstring_array modulePath;                // entries relative to the input
    std::optional<std::string> input;        // copied into Contents/app
    tstring_array javaOptions;
    tstring_array arguments;
    std::optional<std::string> splash;       // relative to the input
    std::optional<std::string> packageName;  // Contents/app/.package

    std::string identifier;                  // CFBundleIdentifier
    std::string version = "1.0";             // CFBundleShortVersionString, CFBundleVersion
    std::optional<std::string> icon;         // an .icns file

    std::optional<std::string> runtime;      // copied into Contents/runtime
    std::optional<std::string> runtimePath;  // app.runtime, with --no-runtime
    std::optional<std::string> launcher;     // default: the one beside the tool
    std::string dest = ".";
    bool force = false;
};

namespace BundleOptions {

// `args` without the program name.
BundleRequest parse(const tstring_array& args);

// The text of --help.
std::string usage();

} // namespace BundleOptions

#endif
