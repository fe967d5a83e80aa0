// Arbitrary bytes as a JAR: the central directory, every entry inflated
// within a small bound, and the manifest's main attributes; the bytes as a
// manifest whose Class-Path is looked at from JARs ever deeper in the
// bundle, which can only find fewer entries outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "JarLaunch.h"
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
    JarLaunch::noMainClass(bytes);
    std::size_t outside = JarLaunch::outsideBundle(bytes, 0).size();
    for (std::size_t depth = 1; depth <= 4; ++depth) {
        const std::size_t deeper = JarLaunch::outsideBundle(bytes, depth).size();
        if (deeper > outside) {
            std::fprintf(stderr, "jar_fuzz: %zu entries outside from depth %zu, %zu from one less\n",
                         deeper, depth, outside);
            std::abort();
        }
        outside = deeper;
    }
    return 0;
}
