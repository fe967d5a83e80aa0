// Arbitrary bytes as the CMS signature of an identity-signed slice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codesign/Cms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    signing::cms::read(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
