// Arbitrary bytes as the signer's identity files: after a first byte that
// chooses the form (bit 0: a PKCS#12 file, else PEM; bit 1: with the
// password below, else none), the rest is the PKCS#12 file, or the PEM
// text given as the key, the certificate and (bit 2) the chain file at
// once, as a single PEM file holding all three is.  A refusal is one line
// without control bytes that never holds the password; an identity loaded
// binds a requirement that reads back to its text (the Developer ID one
// of its Team ID too), and signs a code
// directory into a CMS signature that reads back with the leaf as signer.
// The seeds are `openssl req -x509` identities with the codeSigning usage,
// valid for a hundred years: PEM plain and encrypted, a chain, PKCS#12.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "MachOFormat.h"
#include "codesign/Cms.h"
#include "codesign/Digest.h"
#include "codesign/Identity.h"
#include "codesign/Requirements.h"

namespace {

const std::string password = "fuzz-Passw0rd";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "identity_fuzz: %s\n", why.c_str());
    std::abort();
}

bool oneVisibleLine(const std::string& text) {
    if (text.empty()) return false;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t form = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::optional<std::string> given =
        form & 2 ? std::optional<std::string>(password) : std::nullopt;
    const Outcome<signing::Identity> identity =
        form & 1 ? signing::Identity::fromPkcs12({"id.p12", bytes}, given)
                 : signing::Identity::fromPem(
                       {"key.pem", bytes}, {"cert.pem", bytes},
                       form & 4 ? std::optional<signing::InputFile>({"chain.pem", bytes})
                                : std::nullopt,
                       given);
    if (!identity) {
        if (!oneVisibleLine(identity.problem())) {
            fail("a refusal that is not one visible line: " + identity.problem());
        }
        if (identity.problem().find(password) != std::string::npos) {
            fail("a refusal that shows the password");
        }
        return 0;
    }
    const Outcome<std::string> text =
        signing::designatedRequirementText(identity->designatedRequirement("fuzz"));
    if (!text || text->rfind("identifier fuzz and ", 0) != 0) {
        fail("the bound requirement does not read back: " +
             (text ? *text : text.problem()));
    }
    // Its Team ID in the Developer ID form, which the leaf need not have.
    if (const std::optional<std::string>& team = identity->facts().teamId) {
        const Outcome<std::string> developerId =
            signing::designatedRequirementText(signing::designatedRequirement("fuzz", *team));
        const std::string tail = "certificate leaf[subject.OU] = ";
        if (!developerId ||
            developerId->rfind("identifier fuzz and anchor apple generic and ", 0) != 0 ||
            developerId->find(tail) == std::string::npos) {
            fail("the Developer ID requirement does not read back: " +
                 (developerId ? *developerId : developerId.problem()));
        }
    }
    const std::string directory = "a code directory's bytes";
    const Outcome<std::string> der = identity->sign(
        {{macho::codeDirectory::hashSha256, directory}},
        std::chrono::system_clock::now(), signing::Timestamper());
    if (!der) {
        if (!oneVisibleLine(der.problem())) {
            fail("a signing refusal that is not one visible line: " + der.problem());
        }
        return 0;
    }
    const Outcome<signing::cms::Message> message = signing::cms::read(*der, directory);
    if (!message) {
        fail("its signature does not read back: " + message.problem());
    }
    if (!message->leaf || !message->messageDigest ||
        *message->messageDigest !=
            signing::digest::of(macho::codeDirectory::hashSha256, directory)) {
        fail("its signature does not name its signer and the code directory's digest");
    }
    return 0;
}
