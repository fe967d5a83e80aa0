// Arbitrary bytes as a Mach-O file, and the entitlements found in it as a
// property list, as the bundle check reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MachO.h"
#include "Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MachO::File file =
        MachO::read(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const MachO::Slice& slice : file.slices) {
        slice.arch();
        if (slice.signature && slice.signature->entitlements) {
            Plist::parse(*slice.signature->entitlements);
        }
    }
    return 0;
}
