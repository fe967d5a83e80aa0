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

namespace {

std::vector<std::string> defaultLaunchers() {
    const std::string dir = ToolPath::toolDir();
    return {FileUtils::combinePath(dir, "applauncher"),
            FileUtils::combinePath(dir, VANTREL_INSTALLED_LAUNCHER)};
}

} // namespace

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-bundle");
    Interrupt::install();
    try {
        const Outcome<std::vector<CommandLine::Word>> words =
            ArgFile::expand(tstring_array(argv + 1, argv + argc), FileUtils::maxTextFileSize);
        if (!words) {
            VT_THROW(words.problem());
        }
        const BundleRequest request = BundleOptions::parseWords(*words);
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
        const BundleMaker::Result result = BundleMaker::make(request, defaultLaunchers());
        for (const std::string& warning : result.warnings) {
            ToolOutput::report("warning: " + warning);
        }
        write(stdout, result.bundle + "\n");
        if (result.jars) {
            for (const std::string& line : SigningOptions::jarLines(*result.jars, false)) {
                write(stdout, line + "\n");
            }
            if (result.jars->natives > 0) {
                write(stdout, "signed " + std::to_string(result.jars->natives) +
                                  (result.jars->natives == 1 ? " native in " : " natives in ") +
                                  std::to_string(result.jars->jars) +
                                  (result.jars->jars == 1 ? " JAR\n" : " JARs\n"));
            }
        }
        return 0;
    } catch (const VtErrorBase& e) {
        ToolOutput::report(e.rawMessage());
    }
    Interrupt::reraise();
    return 1;
}
