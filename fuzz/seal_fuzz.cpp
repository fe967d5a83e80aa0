// Arbitrary bytes as a bundle's resource seal (CodeResources): the model
// read, and every rule it holds asked about the paths its entries name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codesign/Seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto resources =
        signing::seal::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (resources) {
        for (const signing::seal::Entry& entry : resources->files2) {
            resources->rules2.find(entry.path);
            resources->rules2.find(entry.path + "/");
        }
    }
    return 0;
}
