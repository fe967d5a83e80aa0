// Arbitrary bytes through the platform's property-list reader, and what it
// reads back out through the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value =
        Plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (value) {
        Plist::writeXml(*value);
    }
    return 0;
}
