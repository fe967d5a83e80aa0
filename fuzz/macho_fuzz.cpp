// Arbitrary bytes as a Mach-O file, the entitlements found in it as a
// property list, and its code signature verified, as the bundle check
// reads them; and as a version such as LSMinimumSystemVersion, which must
// print back as it parsed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "MachOFacts.h"
#include "Plist.h"
#include "codesign/SliceSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    macho::facts::Version version;
    if (macho::facts::Version::parse(bytes, version)) {
        macho::facts::Version back;
        if (!macho::facts::Version::parse(version.text(), back) || !(back == version)) {
            std::fprintf(stderr, "macho_fuzz: version %s does not read back\n",
                         version.text().c_str());
            std::abort();
        }
    }
    const macho::facts::File file = macho::facts::read(bytes);
    for (const macho::facts::Slice& slice : file.slices) {
        slice.arch();
        if (slice.signature && slice.signature->entitlements) {
            Plist::parse(*slice.signature->entitlements);
        }
    }
    signing::read(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
