// The signing identity that applauncher-sign and applauncher-bundle take
// from files: --key FILE --cert FILE [--chain FILE] (PEM), or --p12 FILE,
// with the password of an encrypted key or of the PKCS#12 file from
// --password-file FILE (its first line) or --password-env NAME.  A
// password is never a command-line value and never printed.
//
// `checked` refuses a combination that names no one identity, and a --sign
// value beside identity files: neither "-" (ad-hoc) nor a keychain
// identity's name can be given with them.  `load` reads the files and the
// password and loads the identity (Identity.h).  Neither raises
// (Outcome.h): a refusal is one line.
#ifndef IDENTITYFILES_H
#define IDENTITYFILES_H

#include <optional>
#include <string>

#include "Outcome.h"
#include "codesign/Identity.h"

struct IdentityFiles {
    std::optional<std::string> key, cert, chain, p12, passwordFile, passwordEnv;

    bool given() const { return key || cert || p12; }
};

namespace IdentityFilesIo {

Outcome<IdentityFiles> checked(const IdentityFiles& files,
                               const std::optional<std::string>& sign = std::nullopt);
Outcome<signing::Identity> load(const IdentityFiles& files);

} // namespace IdentityFilesIo

#endif
