/*
 * Turns the identity options into a loaded signing::Identity in two stages. A pure check of the
 * option combination comes first and touches no file; loading then reads the files, fetches the
 * password and hands both to the PKCS#12 or PEM loader. Loading runs the check again, because the
 * positions of the files it reads depend on the combinations the check lets through. A failure at
 * any stage comes back as the Outcome's problem text, and nothing later is tried.
 */
#include "bundlesign/IdentityFiles.h"

#include <cstdlib>
#include <vector>

#include "FileBytes.h"

namespace IdentityFilesIo {

namespace {

// Keys, certificates and PKCS#12 files are a few kilobytes.
constexpr std::uint64_t maxIdentityFileMiB = 16;

// Overwrites the password's bytes in a way the compiler keeps.
void scrub(std::string& secret) {
    // Volatile writes count as observable, so they stay even though the string is not read again
    // afterwards.
    volatile char* p = &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

Outcome<signing::InputFile> input(const std::string& path) {
    Outcome<std::string> bytes = FileBytes::read(path, maxIdentityFileMiB);
    if (!bytes) {
        return Outcome<signing::InputFile>::failure(path + ": " + bytes.problem());
    }
    return signing::InputFile{path, std::move(*bytes)};
}

// The password, without the line end that `echo` and editors leave; none
// without a password option.
Outcome<std::optional<std::string>> password(const IdentityFiles& files) {
    using Password = Outcome<std::optional<std::string>>;
    // The file wins if both sources are set, but checked has already refused that pair.
    if (files.passwordFile) {
        Outcome<signing::InputFile> file = input(*files.passwordFile);
        if (!file) {
            return Password::failure(file.problem());
        }
        std::string text = std::move(file->bytes);
        // Cuts at the first CR or LF, so "abc\r\nxyz" gives "abc". An empty file, or one that
        // starts with a line end, gives an empty password, which is not the same as no password.
        const std::size_t end = text.find_first_of("\r\n");
        if (end != std::string::npos) text.erase(end);
        return std::optional<std::string>(std::move(text));
    }
    if (files.passwordEnv) {
        const char* value = std::getenv(files.passwordEnv->c_str());
        // getenv gives null only for an unset variable; one set to nothing yields an empty
        // password.
        if (!value) {
            return Password::failure("--password-env " + *files.passwordEnv +
                                     ": no such environment variable is set");
        }
        return std::optional<std::string>(value);
    }
    return std::optional<std::string>();
}

} // namespace

Outcome<IdentityFiles> checked(const IdentityFiles& f, const std::optional<std::string>& sign) {
    using Checked = Outcome<IdentityFiles>;
    // Only this test involves the --sign value, so a caller that leaves it out, as load does,
    // skips it.
    if (sign && f.given()) {
        return Checked::failure(*sign == "-" ? "--sign - is ad-hoc: give it or an identity, not both"
                                             : "--sign " + *sign +
                                                   " names a keychain identity: give it or identity "
                                                   "files, not both");
    }
    if (f.p12 && (f.key || f.cert || f.chain)) {
        return Checked::failure("--p12 is an identity of its own: give it without --key, --cert or --chain");
    }
    // Catches a lone --key, a lone --cert, and a --chain without both. This must precede the
    // password test, since given() ignores the chain.
    if (!f.p12 && (f.key || f.cert || f.chain) && !(f.key && f.cert)) {
        return Checked::failure("an identity from PEM files needs both --key FILE and --cert FILE");
    }
    if (f.passwordFile && f.passwordEnv) {
        return Checked::failure("give the password by --password-file or by --password-env, not both");
    }
    if ((f.passwordFile || f.passwordEnv) && !f.given()) {
        return Checked::failure("a password is for --p12 or an encrypted --key");
    }
    return f;
}

Outcome<signing::Identity> load(const IdentityFiles& f) {
    using Loaded = Outcome<signing::Identity>;
    // Callers need given() to be true, as SigningOptions::settings ensures: the check also accepts
    // an empty set of options, while the indexes below need at least one file.
    const Outcome<IdentityFiles> files = checked(f);
    if (!files) {
        return Loaded::failure(files.problem());
    }
    // Every file read before the password, so that the password is held
    // only for the load itself.
    std::vector<signing::InputFile> read;
    // This order fixes the positions used below: with --p12 it is the sole element, 0; otherwise
    // key is 0, cert 1 and the chain, if given, 2.
    for (const std::optional<std::string>& path : {f.p12, f.key, f.cert, f.chain}) {
        if (!path) continue;
        Outcome<signing::InputFile> file = input(*path);
        if (!file) {
            return Loaded::failure(file.problem());
        }
        read.push_back(std::move(*file));
    }
    Outcome<std::optional<std::string>> secret = password(f);
    if (!secret) {
        return Loaded::failure(secret.problem());
    }
    Loaded identity =
        f.p12 ? signing::Identity::fromPkcs12(read[0], *secret)
              : signing::Identity::fromPem(read[0], read[1],
                                           f.chain ? std::optional<signing::InputFile>(read[2])
                                                   : std::nullopt,
                                           *secret);
    // Runs whether or not the identity loaded, so a wrong password is overwritten too.
    if (*secret) scrub(**secret);
    return identity;
}

} // namespace IdentityFilesIo
