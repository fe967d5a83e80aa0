// applauncher-check: what the launcher of a bundle would do, and what in
// the bundle is accepted silently and usually a mistake.
//
//   applauncher-check [--json] [--] BUNDLE.app [ARG...]
//   applauncher-check --help | --version
//
// Prints the facts and warnings of BundleCheck as text, or as JSON with
// --json, on standard output.  When the launcher would fail, its own error
// line goes to standard error as the launcher prints it.  The exit status
// is that of `exitStatus`: 0 clean, 2 warnings, 1 failure (a bad command
// line or a bundle without a launcher, too).  Options come before the
// bundle; everything after it goes to the launcher as its arguments.
#include <cstdio>
#include <string>

#include "BundleCheck.h"
#include "CheckReport.h"
#include "VtError.h"

namespace {

const char usage[] = "usage: applauncher-check [--json] [--] BUNDLE.app [ARG...]\n";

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
    "  --json      print the facts as one JSON object on one line\n"
    "  --help, -h  print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Exit status: 0 nothing found, 2 warnings, 1 the launcher would fail or the\n"
    "command line is wrong.\n";

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    bool json = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--json") {
            json = true;
        } else if (option == "--help" || option == "-h") {
            write(stdout, std::string(usage) + help);
            return 0;
        } else if (option == "--version") {
            write(stdout, "applauncher-check " VANTREL_VERSION "\n");
            return 0;
        } else {
            write(stderr, "applauncher-check: unknown option \"" + option +
                              "\" (applauncher-check --help shows the options)\n");
            return 1;
        }
    }
    if (first >= argc) {
        write(stderr, usage);
        return 1;
    }
    std::string launcher;
    try {
        launcher = findLauncher(argv[first]);
    } catch (const VtErrorBase& e) {
        write(stderr, std::string("applauncher-check: ") + e.rawMessage() + "\n");
        return 1;
    }
    const BundleFacts facts =
        checkBundle(launcher, tstring_array(argv + first + 1, argv + argc));
    write(stdout, json ? CheckReport::json(facts) : CheckReport::text(facts));
    if (facts.error) {
        write(stderr, *facts.error + "\n");
    }
    return exitStatus(facts);
}
