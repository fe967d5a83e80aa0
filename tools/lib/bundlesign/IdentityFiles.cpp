#include "bundlesign/IdentityFiles.h"

#include <cstdlib>

#include "FileBytes.h"
#include "VtError.h"

namespace IdentityFilesIo {

namespace {

// Keys, certificates and PKCS#12 files are a few kilobytes.
constexpr std::uint64_t maxIdentityFileMiB = 16;

// Overwrites the password's bytes in a way the compiler keeps.
void scrub(std::string& secret) {
    volatile char* p = &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

signing::InputFile input(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path, maxIdentityFileMiB);
    if (!bytes) {
        VT_THROW(tstrings::any() << path << ": " << bytes.problem());
    }
    return {path, std::move(*bytes)};
}

// The password, without the line end that `echo` and editors leave.
std::optional<std::string> password(const IdentityFiles& files) {
    std::string text;
    if (files.passwordFile) {
        text = input(*files.passwordFile).bytes;
        const std::size_t end = text.find_first_of("\r\n");
        if (end != std::string::npos) text.erase(end);
    } else if (files.passwordEnv) {
        const char* value = std::getenv(files.passwordEnv->c_str());
        if (!value) {
            VT_THROW(tstrings::any() << "--password-env " << *files.passwordEnv
                                     << ": no such environment variable is set");
        }
        text = value;
    } else {
        return std::nullopt;
    }
    return text;
}

} // namespace

void check(const IdentityFiles& f) {
    if (f.p12 && (f.key || f.cert || f.chain)) {
        VT_THROW("--p12 is an identity of its own: give it without --key, --cert or --chain");
    }
    if (!f.p12 && (f.key || f.cert || f.chain) && !(f.key && f.cert)) {
        VT_THROW("an identity from PEM files needs both --key FILE and --cert FILE");
    }
    if (f.passwordFile && f.passwordEnv) {
        VT_THROW("give the password by --password-file or by --password-env, not both");
    }
    if ((f.passwordFile || f.passwordEnv) && !f.given()) {
        VT_THROW("a password is for --p12 or an encrypted --key");
    }
}

void checkSign(const std::string& sign, const IdentityFiles& files) {
    if (!files.given()) {
        return;
    }
    if (sign == "-") {
        VT_THROW("--sign - is ad-hoc: give it or an identity, not both");
    }
    VT_THROW(tstrings::any() << "--sign " << sign
                             << " names a keychain identity: give it or identity files, not both");
}

signing::Identity load(const IdentityFiles& f) {
    check(f);
    std::optional<std::string> secret = password(f);
    Outcome<signing::Identity> identity =
        f.p12 ? signing::Identity::fromPkcs12(input(*f.p12), secret ? *secret : std::string())
              : signing::Identity::fromPem(input(*f.key), input(*f.cert),
                                           f.chain ? std::optional<signing::InputFile>(input(*f.chain))
                                                   : std::nullopt,
                                           secret);
    if (secret) scrub(*secret);
    if (!identity) {
        VT_THROW(identity.problem());
    }
    return std::move(*identity);
}

} // namespace IdentityFilesIo
