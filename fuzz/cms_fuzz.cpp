// Arbitrary bytes as the CMS signature of an identity-signed slice: read
// or refused in one line without control bytes, as the check prints it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codesign/Cms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Outcome<signing::cms::Message> message =
        signing::cms::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (message) {
        if (message->certificates.size() > signing::cms::maxCertificates ||
            (message->leaf && *message->leaf >= message->certificates.size())) {
            std::fprintf(stderr, "cms_fuzz: a message of more certificates than it may have\n");
            std::abort();
        }
        return 0;
    }
    const std::string& why = message.problem();
    bool visible = !why.empty();
    for (const unsigned char c : why) {
        visible = visible && c >= 0x20 && c != 0x7f;
    }
    if (!visible) {
        std::fprintf(stderr, "cms_fuzz: a refusal that is not one visible line: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
