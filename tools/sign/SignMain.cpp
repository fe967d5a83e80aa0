// applauncher-sign: macOS code signatures written on any machine, ad-hoc
// or with an identity from files (IdentityFiles.h).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FileBytes.h"
#include "PlistBounds.h"
#include "SignOptions.h"
#include "SystemSigning.h"
#include "ToolOutput.h"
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
Outcome<std::string> readEntitlements(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path, PlistBounds::maxFileBytes >> 20);
    if (!bytes) return Outcome<std::string>::failure(path + ": " + bytes.problem());
    return bytes;
}

// A keychain identity signs through the system's codesign (SystemSigning.h).
Outcome<void> signWithSystemTool(const SignOptions::Request& request) {
    // codesign does not reach inside JARs: an option about them would do nothing.
    const JarSigning::Options& jars = request.signing.jars;
    if (jars.stripForeign || jars.dropJarSignatures) {
        return Outcome<void>::failure(
            std::string(jars.stripForeign ? "--strip-foreign-natives" : "--drop-jar-signatures") +
            " is not for --sign IDENTITY, which signs through codesign: give the "
            "identity's files (--p12, or --key and --cert)");
    }
    SystemSigning::Options options;
    options.identity = *request.signing.sign;
    options.identifier = request.identifier;
    options.hardened = request.hardened;
    options.hardenedBundle = request.signing.hardenedBundle;
    options.pageShift = request.signing.pageShift;
    if (request.signing.entitlements) {
        Outcome<std::string> entitlements = readEntitlements(*request.signing.entitlements);
        if (!entitlements) return Outcome<void>::failure(entitlements.problem());
        options.entitlements = std::move(*entitlements);
    }
    options.timestamp = request.signing.timestamp;
    // Apple's service, the default, is codesign's own default too.
    if (request.signing.timestampUrl != SigningOptions::Request().timestampUrl) {
        options.timestampUrl = request.signing.timestampUrl;
    }
    if (request.verbose) {
        options.signedFile = [](const std::string& path) { write(stdout, "signed " + path + "\n"); };
    }
    return SystemSigning::sign(request.paths, options);
}

// Everything but the last line of a failure, which main reports.
Outcome<void> run(const std::vector<std::string>& args) {
    const Outcome<std::vector<CommandLine::Word>> words = ArgFile::expand(args, ArgFile::toolsBound);
    if (!words) return Outcome<void>::failure(words.problem());
    const Outcome<SignOptions::Request> parsed = SignOptions::parse(*words);
    if (!parsed) return Outcome<void>::failure(parsed.problem());
    const SignOptions::Request& request = *parsed;
    if (request.action == SignOptions::Request::ShowHelp) {
        write(stdout, SignOptions::usage());
        return {};
    }
    if (request.action == SignOptions::Request::ShowVersion) {
        write(stdout, ToolOutput::toolName() + " " VANTREL_VERSION "\n");
        return {};
    }
    if (keychainIdentity(request)) return signWithSystemTool(request);
    const SigningOptions::Request& signing = request.signing;
    Outcome<Signer::Settings> loaded = SigningOptions::settings(signing);
    if (!loaded) return Outcome<void>::failure(loaded.problem());
    Signer::Settings settings = std::move(*loaded);
    settings.identifier = request.identifier;
    settings.hardened = request.hardened;
    if (signing.entitlements) {
        Outcome<std::string> entitlements = readEntitlements(*signing.entitlements);
        if (!entitlements) return Outcome<void>::failure(entitlements.problem());
        settings.entitlements = std::move(*entitlements);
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
                return Outcome<void>::failure(path + ": --identifier is for a single Mach-O file; a "
                                                     "bundle's comes from its Info.plist");
            }
            if (const Outcome<void> done = Signer::signBundle(path, settings); !done) return done;
        } else if (const Outcome<void> done = Signer::signFile(path, settings); !done) {
            return done;
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    ToolOutput::setToolName("applauncher-sign");
    Interrupt::install();
    const Outcome<void> done = run(std::vector<std::string>(argv + 1, argv + argc));
    if (done) return 0;
    ToolOutput::report(done.problem());
    Interrupt::reraise();
    return 1;
}
