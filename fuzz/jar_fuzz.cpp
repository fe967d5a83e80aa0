// Arbitrary bytes as a JAR: the central directory, every entry inflated
// within a small bound, and the manifest's main attributes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JarManifest.h"
#include "Zip.h"

namespace {

// Small, so that an input that inflates without end costs little time.
const std::size_t fuzzLimit = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome<Zip::Archive> archive = Zip::Archive::read(bytes);
    for (const Zip::Entry& entry : archive ? archive->entries() : std::vector<Zip::Entry>()) {
        const Outcome<std::string> content = archive->extract(entry, fuzzLimit);
        if (content && entry.name == JarManifest::path) {
            JarManifest::mainAttribute(*content, "Main-Class");
        }
    }
    JarManifest::mainAttribute(bytes, "Main-Class");
    return 0;
}
