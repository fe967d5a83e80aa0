// What the check tool spends on one JAR: the central directory of a large
// JAR, finding the main class in it, and inflating its manifest.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "JarManifest.h"
#include "Zip.h"
#include "ZipWriter.h"

namespace {

std::string jarWithEntries(int count) {
    std::vector<testsupport::ZipItem> items = {
        {JarManifest::path, "Manifest-Version: 1.0\r\nMain-Class: p.C0\r\n\r\n"}};
    for (int i = 0; i < count; ++i) {
        items.push_back({"org/example/some/pkg/C" + std::to_string(i) + ".class", "", false});
    }
    return testsupport::zipOf(items);
}

void readDirectoryAndFindClass(benchmark::State& state) {
    const std::string jar = jarWithEntries(static_cast<int>(state.range(0)));
    const std::string last =
        "org/example/some/pkg/C" + std::to_string(state.range(0) - 1) + ".class";
    for (auto _ : state) {
        const Outcome<Zip::Archive> archive = Zip::Archive::read(jar);
        benchmark::DoNotOptimize(archive->find(last));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(readDirectoryAndFindClass)->Arg(100)->Arg(10000);

// A signed JAR's manifest lists every entry with its digest.
void inflateManifest(benchmark::State& state) {
    std::string manifest = "Manifest-Version: 1.0\r\nMain-Class: p.Main\r\n\r\n";
    while (manifest.size() < static_cast<std::size_t>(state.range(0))) {
        manifest +=
            "Name: org/example/C" + std::to_string(manifest.size()) +
            ".class\r\nSHA-256-Digest: 47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\r\n\r\n";
    }
    const std::string jar = testsupport::zipOf({{JarManifest::path, manifest}});
    const Outcome<Zip::Archive> archive = Zip::Archive::read(jar);
    for (auto _ : state) {
        const Outcome<std::string> content =
            archive->extract(archive->entries()[0], JarManifest::maxBytes);
        benchmark::DoNotOptimize(JarManifest::mainAttribute(*content, "Main-Class"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(manifest.size()));
}
BENCHMARK(inflateManifest)->Arg(1 << 10)->Arg(1 << 20);

} // namespace
