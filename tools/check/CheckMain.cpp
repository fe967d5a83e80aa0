// applauncher-check: what the launcher of a bundle would do, and what in
// the bundle is accepted silently and usually a mistake.
//
//   applauncher-check [--json] [--for-notarization] [--] BUNDLE.app [ARG...]
//   applauncher-check --help | --version
//
// Prints the facts and warnings of BundleCheck as text, or as JSON with
// --json, on standard output.  When the launcher would fail, its own error
// line goes to standard error as the launcher prints it; with --json, a
// bundle without a launcher and a bad command line are one JSON document
// too, with its "error".  The exit status is that of `exitStatus`: 0 clean,
// 2 warnings, 1 failure (a bundle without a launcher, too), and 64 for a
// bad command line; with --for-notarization, a bundle not ready for
// notarizing is 2 too, each reason a line on standard error.  Options come before the bundle; everything after it
// goes to the launcher as its arguments.
#include <cstdio>
#include <string>

#include "BundleCheck.h"
#include "CheckReport.h"
#include "ToolOutput.h"
#include "VisibleText.h"

namespace {

const char usage[] =
    "usage: applauncher-check [--json] [--for-notarization] [--] BUNDLE.app [ARG...]\n";

// The exit status of a bad command line (EX_USAGE of the BSDs).
const int usageStatus = 64;

// What follows the usage line in the help.
const char help[] =
    "       applauncher-check --help | --version\n"
    "\n"
    "Shows what the launcher of BUNDLE.app would do if started with ARG...,\n"
    "without starting the Java runtime: the configuration file it reads, the\n"
    "runtime it loads, the JVM command line, the bundle's Info.plist and the\n"
    "architectures and code signatures of the launcher and the runtime, with a\n"
    "warning for what is accepted silently and usually a mistake.\n"
    "\n"
    "  --json              print the facts as one JSON object on one line\n"
    "  --for-notarization  a bundle not ready for notarizing is a finding: its\n"
    "                      reasons on standard error and exit status 2\n"
    "  --help, -h          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 nothing found, 2 warnings (or not ready, with\n"
    "--for-notarization), 1 the launcher would fail, 64 the command line is wrong.\n";

} // namespace

using ToolOutput::write;

int main(int argc, char* argv[]) {
    // Known before the options are read, so that a usage error is JSON too.
    bool json = false;
    for (int i = 1; i < argc && argv[i][0] == '-' && argv[i][1] != '\0' &&
                    std::string(argv[i]) != "--";
         ++i) {
        json = json || std::string(argv[i]) == "--json";
    }
    // The message on standard error, and as JSON on standard output.
    auto fail = [json](const std::string& message, const std::string& line, int status) {
        if (json) {
            BundleFacts facts;
            facts.error = message;
            write(stdout, CheckReport::json(facts, status));
        }
        write(stderr, line);
        return status;
    };
    bool forNotarization = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--help" || option == "-h") {
            write(stdout, std::string(usage) + help);
            return 0;
        } else if (option == "--version") {
            write(stdout, "applauncher-check " VANTREL_VERSION "\n");
            return 0;
        } else if (option == "--for-notarization") {
            forNotarization = true;
        } else if (option != "--json") {
            const std::string message = "unknown option \"" + option +
                                        "\" (applauncher-check --help shows the options)";
            return fail(message, "applauncher-check: " + message + "\n", usageStatus);
        }
    }
    if (first >= argc) {
        return fail(std::string(usage, sizeof usage - 2), usage, usageStatus);
    }
    const Outcome<std::string> launcher = findLauncher(argv[first]);
    if (!launcher) {
        // The path as given, which may hold anything.
        const std::string message = VisibleText::inLine(launcher.problem());
        return fail(message, "applauncher-check: " + message + "\n", 1);
    }
    const BundleFacts facts =
        checkBundle(*launcher, tstring_array(argv + first + 1, argv + argc));
    write(stdout, json ? CheckReport::json(facts) : CheckReport::text(facts));
    if (facts.error) {
        write(stderr, *facts.error + "\n");
    }
    int status = exitStatus(facts);
    if (forNotarization) {
        const auto& signatures = facts.macos ? facts.macos->signatures : std::nullopt;
        std::vector<std::string> reasons =
            signatures ? signatures->notReadyReasons
                       : std::vector<std::string>{"the launcher is not a Mach-O file"};
        for (const std::string& reason : reasons) {
            write(stderr, "applauncher-check: not ready for notarizing: " +
                              VisibleText::inLine(reason) + "\n");
        }
        // A launcher that would fail keeps its own status.
        status = reasons.empty() || status == 1 ? status : 2;
    }
    return status;
}
