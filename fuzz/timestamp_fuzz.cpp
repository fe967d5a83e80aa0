// Arbitrary bytes as a time-stamping authority's reply to one fixed
// request: a token or one line, whatever the bytes.  The seeds are
// `openssl ts -reply` answers (granted, and refused as badAlg) to
// `openssl ts -query -data <"fuzz signature value"> -sha256 -cert`, whose
// nonce is the one below, so that mutations of the granted seed reach
// every check up to the token.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MachOFormat.h"
#include "codesign/Digest.h"
#include "codesign/Timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const signing::timestamp::Request asked = [] {
        signing::timestamp::Request r;
        r.imprint = signing::digest::of(macho::codeDirectory::hashSha256, "fuzz signature value");
        r.nonce = "\x7e\x9d\x67\xe3\x7b\xd7\xe2\x29";
        return r;
    }();
    signing::timestamp::tokenOf(std::string_view(reinterpret_cast<const char*>(data), size),
                                asked);
    return 0;
}
