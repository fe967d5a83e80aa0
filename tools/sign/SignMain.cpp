// applauncher-sign: macOS code signatures written on any machine, ad-hoc
// or with an identity from files (IdentityFiles.h).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FileBytes.h"
#include "SignOptions.h"
#include "SystemSigning.h"
#include "ToolOutput.h"
#include "VtError.h"
#include "bundlesign/BundleCode.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/Signer.h"

using ToolOutput::write;

namespace {

// --sign with a keychain identity's name, and no identity files.
bool keychainIdentity(const SignOptions::Request& request) {
    return !request.sign.empty() && request.sign != "-" && !request.key && !request.cert &&
           !request.p12;
}

// A keychain identity signs through the system's codesign (SystemSigning.h).
void signWithSystemTool(const SignOptions::Request& request) {
    SystemSigning::Options options;
    options.identity = request.sign;
    options.identifier = request.identifier;
    options.hardened = request.hardened;
    options.hardenedBundle = !request.noHardened;
    options.pageShift = request.pageShift;
    if (request.entitlements) {
        options.entitlements = BundleCode::read(*request.entitlements);
    }
    options.timestamp = request.timestamp;
    // Apple's service, the default, is codesign's own default too.
    if (request.timestampUrl != SignOptions::Request().timestampUrl) {
        options.timestampUrl = request.timestampUrl;
    }
    if (request.verbose) {
        options.signedFile = [](const std::string& path) { write(stdout, "signed " + path + "\n"); };
    }
    SystemSigning::sign(request.paths, options);
}

} // namespace

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-sign");
    Interrupt::install();
    try {
        const SignOptions::Request request =
            SignOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
        if (request.action == SignOptions::Request::ShowHelp) {
            write(stdout, SignOptions::usage());
            return 0;
        }
        if (request.action == SignOptions::Request::ShowVersion) {
            write(stdout, ToolOutput::toolName() + " " VANTREL_VERSION "\n");
            return 0;
        }
        if (keychainIdentity(request)) {
            signWithSystemTool(request);
            return 0;
        }
        Signer::Settings settings;
        if (request.identity().given()) {
            settings.identity = IdentityFilesIo::load(request.identity());
            if (request.timestamp) {
                settings.timestamper =
                    Signer::timestamper(request.timestampUrl, request.timestampTimeout);
            }
        }
        settings.identifier = request.identifier;
        settings.hardened = request.hardened;
        settings.hardenedBundle = !request.noHardened;
        settings.pageShift = request.pageShift;
        if (request.entitlements) {
            const Outcome<std::string> bytes = FileBytes::read(*request.entitlements);
            if (!bytes) {
                VT_THROW(tstrings::any() << *request.entitlements << ": " << bytes.problem());
            }
            settings.entitlements = *bytes;
        }
        if (request.verbose) {
            settings.signedFile = [](const std::string& path) { write(stdout, "signed " + path + "\n"); };
        }
        for (const std::string& path : request.paths) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (request.identifier) {
                    VT_THROW(tstrings::any() << path << ": --identifier is for a single Mach-O file; a "
                                                        "bundle's comes from its Info.plist");
                }
                Signer::signBundle(path, settings);
            } else {
                Signer::signFile(path, settings);
            }
        }
        return 0;
    } catch (const VtErrorBase& e) {
        ToolOutput::report(e.rawMessage());
    }
    Interrupt::reraise();
    return 1;
}
