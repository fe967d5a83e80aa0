// applauncher-sign: macOS code signatures written on any machine, ad-hoc
// or with an identity from files (IdentityFiles.h).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FileBytes.h"
#include "FileUtils.h"
#include "PlistBounds.h"
#include "SignOptions.h"
#include "SystemSigning.h"
#include "ToolOutput.h"
#include "VtError.h"
#include "bundlesign/Interrupt.h"
#include "bundlesign/Signer.h"
#include "bundlesign/SigningOptions.h"
#include "options/ArgFile.h"

using ToolOutput::write;

namespace {

// --sign with a keychain identity's name, and no identity files.
bool keychainIdentity(const SignOptions::Request& request) {
    return request.signing.keychain() && !request.signing.identity.given();
}

// A property list, so under the property lists' bound, applied before the
// read: a 2 GB file is refused, not held.
std::string readEntitlements(const std::string& path) {
    const Outcome<std::string> bytes = FileBytes::read(path, PlistBounds::maxFileBytes >> 20);
    if (!bytes) {
        VT_THROW(tstrings::any() << path << ": " << bytes.problem());
    }
    return *bytes;
}

// A keychain identity signs through the system's codesign (SystemSigning.h).
void signWithSystemTool(const SignOptions::Request& request) {
    // codesign does not reach inside JARs: an option about them would do nothing.
    const JarSigning::Options& jars = request.signing.jars;
    if (jars.stripForeign || jars.dropJarSignatures) {
        VT_THROW(tstrings::any() << (jars.stripForeign ? "--strip-foreign-natives" : "--drop-jar-signatures")
                                 << " is not for --sign IDENTITY, which signs through codesign: give the "
                                    "identity's files (--p12, or --key and --cert)");
    }
    SystemSigning::Options options;
    options.identity = *request.signing.sign;
    options.identifier = request.identifier;
    options.hardened = request.hardened;
    options.hardenedBundle = request.signing.hardenedBundle;
    options.pageShift = request.signing.pageShift;
    if (request.signing.entitlements) {
        options.entitlements = readEntitlements(*request.signing.entitlements);
    }
    options.timestamp = request.signing.timestamp;
    // Apple's service, the default, is codesign's own default too.
    if (request.signing.timestampUrl != SigningOptions::Request().timestampUrl) {
        options.timestampUrl = request.signing.timestampUrl;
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
        const Outcome<std::vector<CommandLine::Word>> words =
            ArgFile::expand(tstring_array(argv + 1, argv + argc), FileUtils::maxTextFileSize);
        if (!words) {
            VT_THROW(words.problem());
        }
        const SignOptions::Request request = SignOptions::parse(*words);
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
        const SigningOptions::Request& signing = request.signing;
        Outcome<Signer::Settings> loaded = SigningOptions::settings(signing);
        if (!loaded) {
            VT_THROW(loaded.problem());
        }
        Signer::Settings settings = std::move(*loaded);
        settings.identifier = request.identifier;
        settings.hardened = request.hardened;
        if (signing.entitlements) {
            settings.entitlements = readEntitlements(*signing.entitlements);
        }
        if (request.verbose) {
            settings.signedFile = [](const std::string& path) { write(stdout, "signed " + path + "\n"); };
        }
        settings.jarsDone = [&request](const JarSigning::Done& done) {
            for (const std::string& line : SigningOptions::jarLines(done, request.verbose)) {
                write(stdout, line + "\n");
            }
        };
        for (const std::string& path : request.paths) {
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (request.identifier) {
                    VT_THROW(tstrings::any() << path << ": --identifier is for a single Mach-O file; a "
                                                        "bundle's comes from its Info.plist");
                }
                if (const Outcome<void> done = Signer::signBundle(path, settings); !done) {
                    VT_THROW(done.problem());
                }
            } else if (const Outcome<void> done = Signer::signFile(path, settings); !done) {
                VT_THROW(done.problem());
            }
        }
        return 0;
    } catch (const VtErrorBase& e) {
        ToolOutput::report(e.rawMessage());
    }
    Interrupt::reraise();
    return 1;
}
