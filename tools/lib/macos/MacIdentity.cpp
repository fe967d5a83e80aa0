// On a Mac the keychain's identities sign, through the system's codesign:
// key files are not used.
#include "codesign/Identity.h"

namespace signing {

struct Identity::Keys {};

namespace {
const char notOnAMac[] = "key files are not used on a Mac: sign with a keychain identity (--sign IDENTITY)";
} // namespace

Outcome<Identity> Identity::fromPem(const InputFile&, const InputFile&, const std::optional<InputFile>&,
                                    const std::optional<std::string>&) {
    return Outcome<Identity>::failure(notOnAMac);
}

Outcome<Identity> Identity::fromPkcs12(const InputFile&, const std::optional<std::string>&) {
    return Outcome<Identity>::failure(notOnAMac);
}

Outcome<std::string> Identity::sign(const std::vector<SignedDirectory>&, std::chrono::system_clock::time_point,
                                    const Timestamper&) const {
    return Outcome<std::string>::failure(notOnAMac);
}

} // namespace signing
