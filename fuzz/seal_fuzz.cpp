// Arbitrary bytes as a bundle's resource seal (CodeResources): the model
// read, every rule it holds asked about the paths its entries name, and
// the seal walked and compared with a small bundle of this process's own
// (a file, a link, a nested folder), as the check compares a bundle.  The
// comparison names nothing outside the bundle.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "codesign/Seal.h"
#include "codesign/SealCheck.h"

namespace {

std::string scratch;
std::string contents;

void require(bool inside, const std::string& path) {
    if (!inside) {
        std::fprintf(stderr, "seal_fuzz: the comparison names %s, outside the bundle\n", path.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzz::makeScratch("seal_fuzz");
    contents = scratch + "/X.app/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::filesystem::create_directories(contents + "/Resources/en.lproj");
    std::filesystem::create_directories(contents + "/PlugIns/P.bundle/Contents");
    std::ofstream(contents + "/MacOS/X") << "x";
    std::ofstream(contents + "/Resources/a.txt") << "a";
    std::ofstream(contents + "/Resources/en.lproj/b.strings") << "b";
    std::filesystem::create_symlink("a.txt", contents + "/Resources/link");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto resources =
        signing::seal::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!resources) {
        return 0;
    }
    for (const signing::seal::Entry& entry : resources->files2) {
        resources->rules2.find(entry.path);
        resources->rules2.find(entry.path + "/");
    }
    const signing::seal::Comparison c = signing::seal::compare(contents, *resources, "MacOS/X");
    for (const auto* list : {&c.changed, &c.missing, &c.added}) {
        for (const std::string& path : *list) {
            require(path.empty() || (path[0] != '/' && path != ".." && path.rfind("../", 0) != 0 &&
                                     path.find("/../") == std::string::npos),
                    path);
        }
    }
    return 0;
}
