// Arbitrary bytes as a JAR given to the signing pass, with a stand-in
// signer that appends a mark: every archive the reader accepts is either
// written again so that it reads back with the same entries in the same
// order (less those stripped), each Mach-O entry marked and every other
// entry's content unchanged, or refused with a reason.  (A reason holds
// entry names as they are; the tools escape what they print.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "JarNatives.h"
#include "Zip.h"

namespace {

const std::size_t fuzzLimit = 1 << 20;
const std::string mark = "|signed";

// Stops the run with the property that failed.
#define require(holds)                                                  \
    do {                                                                \
        if (!(holds)) {                                                 \
            std::fprintf(stderr, "property failed: %s\n", #holds);     \
            std::abort();                                               \
        }                                                               \
    } while (0)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Outcome<Zip::Archive> before = Zip::Archive::read(bytes);
    const jar::Scan scan = jar::scan(bytes, "a.jar");
    for (const std::string& problem : scan.problems) {
        require(!problem.empty());
    }
    if (!before) {
        return 0;
    }
    jar::Pass pass;
    pass.stripForeign = size > 0 && (data[0] & 1);
    pass.dropJarSignature = size > 0 && (data[0] & 2);
    pass.sign = [](const std::string&, const std::string& content) {
        return Outcome<std::string>(content + mark);
    };
    const Outcome<std::string> after = jar::rewrite(bytes, "a.jar", pass);
    if (!after) {
        require(!after.problem().empty());
        return 0;
    }
    const Outcome<Zip::Archive> now = Zip::Archive::read(*after);
    require(static_cast<bool>(now));
    // The entries that remain, in order: every entry of before that was not
    // removed (a removed one was stripped or a jarsigner file).
    std::size_t at = 0;
    for (const Zip::Entry& entry : before->entries()) {
        if (at < now->entries().size() && now->entries()[at].name == entry.name) {
            const Outcome<std::string> was = before->extract(entry, fuzzLimit);
            const Outcome<std::string> is = now->extract(now->entries()[at], fuzzLimit);
            if (was && is && *was != *is) {
                // Changed: a signed native (marked), or a nested archive.
                require(*is == *was + mark || jar::kindOf(*was) == jar::Kind::Archive);
            }
            ++at;
        }
    }
    require(at == now->entries().size());
    return 0;
}
