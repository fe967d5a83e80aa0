#include "SignOptions.h"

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
           "  --strip-foreign-natives  remove from the JARs the natives no Mac loads\n"
           "  --drop-jar-signatures    remove the jarsigner signature of a JAR whose\n"
           "                           natives are signed (else it is refused)\n"
           "  --verbose                one line per signed file and native\n"
           "  --help, --version\n"
           "@FILE reads arguments from FILE, as applauncher-bundle does; an option of one\n"
           "value given there and on the command line takes the command line's.\n";
}

namespace {

using CommandLine::Takes;

const CommandLine::Grammar grammar = {
    SigningOptions::with({
        {"--help", Takes::Nothing},
        {"--version", Takes::Nothing},
        {"--identifier", Takes::OneValue},
        {"--hardened", Takes::Nothing},
        {"--verbose", Takes::Nothing},
        {"--password", Takes::Refused,
         "--password is not taken: give --password-file FILE or --password-env NAME"},
    }),
    {{"-h", "--help"}},
    true,
};

} // namespace

Outcome<Request> parse(const std::vector<CommandLine::Word>& words) {
    const Outcome<CommandLine::Given> read = CommandLine::read(words, grammar);
    if (!read) return Outcome<Request>::failure(read.problem());
    const CommandLine::Given& given = *read;
    Request r;
    if (given.has("--help")) {
        r.action = Request::ShowHelp;
        return r;
    }
    if (given.has("--version")) {
        r.action = Request::ShowVersion;
        return r;
    }
    if (!given.has("--sign") && !given.has("--key") && !given.has("--cert") && !given.has("--p12")) {
        return Outcome<Request>::failure("nothing to sign with: give --sign - (ad-hoc) or an identity");
    }
    Outcome<SigningOptions::Request> signing = SigningOptions::read(given);
    if (!signing) return Outcome<Request>::failure(signing.problem());
    r.signing = std::move(*signing);
    r.identifier = given.single("--identifier");
    r.hardened = given.has("--hardened");
    if (r.hardened && !r.signing.hardenedBundle) {
        return Outcome<Request>::failure("--hardened and --no-hardened cannot both be given");
    }
    r.verbose = given.has("--verbose");
    r.paths = given.operands;
    if (r.paths.empty()) return Outcome<Request>::failure("no PATH to sign");
    return r;
}

} // namespace SignOptions
