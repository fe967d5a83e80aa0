// applauncher-bundle: makes a macOS application bundle around the launcher
// from a Java application and a Java runtime.
//
//   applauncher-bundle --name NAME --identifier ID --main-jar JAR
//                      --input DIR --runtime DIR [OPTION...]
//
// Prints the bundle's path on standard output.  Bad input is one line on
// standard error and exit status 1, with nothing left behind; an interrupt
// removes what was made and ends the process by its signal.  No argument
// prints the usage on standard error, with exit status 1.
//
// The launcher that goes into a bundle by default is found from the tool's
// real path: beside it, as in the build folder, or where an installation
// puts it (VANTREL_INSTALLED_LAUNCHER, relative to the tool's folder).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BundleMaker.h"
#include "BundleOptions.h"
#include "FileUtils.h"
#include "ToolOutput.h"
#include "ToolPath.h"
#include "VtError.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/SigningOptions.h"
#include "options/ArgFile.h"

using ToolOutput::write;

// Its argument files' words end up in the configuration file it writes.
static_assert(ArgFile::toolsBound <= FileUtils::maxTextFileSize,
              "an argument file may not hold more than a configuration file");

namespace {

std::vector<std::string> defaultLaunchers() {
    const std::string dir = ToolPath::toolDir();
    return {FileUtils::combinePath(dir, "applauncher"),
            FileUtils::combinePath(dir, VANTREL_INSTALLED_LAUNCHER)};
}

// Its one line, then the interrupt that caused it, if one did.
int failed(const std::string& reason) {
    ToolOutput::report(reason);
    Interrupt::reraise();
    return 1;
}

int run(const tstring_array& args) {
    const Outcome<std::vector<CommandLine::Word>> words =
        ArgFile::expand(args, ArgFile::toolsBound);
    if (!words) {
        return failed(words.problem());
    }
    const Outcome<BundleRequest> parsed = BundleOptions::parseWords(*words);
    if (!parsed) {
        return failed(parsed.problem());
    }
    const BundleRequest& request = *parsed;
    if (request.action == BundleRequest::UsageError) {
        write(stderr, BundleOptions::usage());
        return 1;
    }
    if (request.action == BundleRequest::ShowHelp) {
        write(stdout, BundleOptions::usage());
        return 0;
    }
    if (request.action == BundleRequest::ShowVersion) {
        write(stdout, ToolOutput::toolName() + " " VANTREL_VERSION "\n");
        return 0;
    }
    const Outcome<BundleMaker::Result> made = BundleMaker::make(request, defaultLaunchers());
    if (!made) {
        return failed(made.problem());
    }
    for (const std::string& warning : made->warnings) {
        ToolOutput::report("warning: " + warning);
    }
    write(stdout, made->bundle + "\n");
    if (made->jars) {
        for (const std::string& line : SigningOptions::jarLines(*made->jars, false)) {
            write(stdout, line + "\n");
        }
        if (made->jars->natives > 0) {
            write(stdout, "signed " + std::to_string(made->jars->natives) +
                              (made->jars->natives == 1 ? " native in " : " natives in ") +
                              std::to_string(made->jars->jars) +
                              (made->jars->jars == 1 ? " JAR\n" : " JARs\n"));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-bundle");
    Interrupt::install();
    // The launcher's own code, which the bundle maker runs to decide as a
    // launch would, raises; its callers turn that into their reason, and
    // what they do not foresee still ends in one line.
    try {
        return run(tstring_array(argv + 1, argv + argc));
    } catch (const VtErrorBase& e) {
        return failed(e.rawMessage());
    }
}
