// applauncher-bundle: makes a macOS application bundle around the launcher
// from a Java application and a Java runtime.
//
//   applauncher-bundle --name NAME --identifier ID --main-jar JAR
//                      --input DIR --runtime DIR [OPTION...]
//
// Prints the bundle's path on standard output.  Bad input is one line on
// standard error and exit status 1, with nothing left behind; an interrupt
// removes what was made and ends the process by its signal.
#include <cstdio>
#include <string>

#include "BundleMaker.h"
#include "BundleOptions.h"
#include "FileUtils.h"
#include "Interrupt.h"
#include "SysInfo.h"
#include "VtError.h"

namespace {

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    Interrupt::install();
    try {
        const BundleRequest request =
            BundleOptions::parse(tstring_array(argv + 1, argv + argc));
        if (request.action == BundleRequest::ShowHelp) {
            write(stdout, BundleOptions::usage());
            return 0;
        }
        if (request.action == BundleRequest::ShowVersion) {
            write(stdout, "applauncher-bundle " VANTREL_VERSION "\n");
            return 0;
        }
        const std::string launcher = FileUtils::combinePath(
            FileUtils::dirname(SysInfo::getProcessModulePath()), "applauncher");
        const BundleMaker::Result result = BundleMaker::make(request, launcher);
        if (!result.warning.empty()) {
            write(stderr, "applauncher-bundle: warning: " + result.warning + "\n");
        }
        write(stdout, result.bundle + "\n");
        return 0;
    } catch (const VtErrorBase& e) {
        write(stderr, std::string("applauncher-bundle: ") + e.rawMessage() + "\n");
    }
    Interrupt::reraise();
    return 1;
}
