#include "SignOptions.h"

#include "VtError.h"

namespace SignOptions {


const char* usage() {
    return "usage: applauncher-sign [OPTION...] PATH...\n"
           "Signs each PATH, a macOS bundle (inside out, then sealed) or a Mach-O file.\n"
           "  --sign -                 ad-hoc signature\n"
           "  --sign IDENTITY          a keychain identity, through codesign (on a Mac)\n"
           "  --key FILE --cert FILE [--chain FILE]\n"
           "                           identity from PEM files\n"
           "  --p12 FILE               identity from a PKCS#12 file, with\n"
           "  --password-file FILE | --password-env NAME\n"
           "  --identifier ID          of a single Mach-O file (a bundle's is its own)\n"
           "  --hardened               the hardened runtime for a single file (a bundle's\n"
           "                           code has it unless --no-hardened)\n"
           "  --no-hardened            a bundle without the hardened runtime and the JVM's\n"
           "                           entitlements, as plain codesign signs it\n"
           "  --entitlements FILE      the launcher's entitlements, in place of the JVM's\n"
           "  --page-size 4096|16384   the pages hashed in every slice (default codesign's:\n"
           "                           16384 for arm64, 4096 for x86_64)\n"
           "  --timestamp-url URL      secure timestamp service (default Apple's)\n"
           "  --timestamp-timeout SECONDS\n"
           "                           how long the service may take (default 30)\n"
           "  --no-timestamp           no secure timestamp\n"
           "  --verbose                one line per signed file\n"
           "  --help, --version\n";
}

IdentityFiles Request::identity() const {
    return IdentityFiles{key, cert, chain, p12, passwordFile, passwordEnv};
}

Request parse(const std::vector<std::string>& args) {
    Request r;
    bool signGiven = false;
    std::size_t i = 0;
    const auto value = [&](const std::string& option) {
        if (i + 1 >= args.size()) {
            VT_THROW(tstrings::any() << option << " needs a value");
        }
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        if (a == "--help" || a == "-h") {
            r.action = Request::ShowHelp;
            return r;
        } else if (a == "--version") {
            r.action = Request::ShowVersion;
            return r;
        } else if (a == "--sign") {
            r.sign = value(a), signGiven = true;
            if (r.sign.empty()) {
                VT_THROW("--sign needs - (ad-hoc) or an identity's name");
            }
        } else if (a == "--key") {
            r.key = value(a);
        } else if (a == "--cert") {
            r.cert = value(a);
        } else if (a == "--chain") {
            r.chain = value(a);
        } else if (a == "--p12") {
            r.p12 = value(a);
        } else if (a == "--password-file") {
            r.passwordFile = value(a);
        } else if (a == "--password-env") {
            r.passwordEnv = value(a);
        } else if (a == "--identifier") {
            r.identifier = value(a);
        } else if (a == "--hardened") {
            r.hardened = true;
        } else if (a == "--no-hardened") {
            r.noHardened = true;
        } else if (a == "--page-size") {
            r.pageShift = Signer::pageShiftOf(value(a));
        } else if (a == "--entitlements") {
            r.entitlements = value(a);
        } else if (a == "--timestamp-url") {
            r.timestampUrl = value(a);
        } else if (a == "--timestamp-timeout") {
            r.timestampTimeout = Signer::timestampTimeoutOf(value(a));
        } else if (a == "--no-timestamp") {
            r.timestamp = false;
        } else if (a == "--verbose") {
            r.verbose = true;
        } else if (a == "--password") {
            VT_THROW("--password is not taken: give --password-file FILE or --password-env NAME");
        } else {
            VT_THROW(tstrings::any() << "unknown option " << a);
        }
    }
    r.paths.assign(args.begin() + std::ptrdiff_t(i), args.end());
    const bool identity = r.key || r.cert || r.p12;
    if (!signGiven && !identity) {
        VT_THROW("nothing to sign with: give --sign - (ad-hoc) or an identity");
    }
    if (r.hardened && r.noHardened) {
        VT_THROW("--hardened and --no-hardened cannot both be given");
    }
    if (signGiven) {
        IdentityFilesIo::checkSign(r.sign, r.identity());
    }
    IdentityFilesIo::check(r.identity());
    if (r.paths.empty()) {
        VT_THROW("no PATH to sign");
    }
    return r;
}

} // namespace SignOptions
