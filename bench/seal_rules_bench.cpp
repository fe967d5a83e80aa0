// What matching a seal's rules costs on long paths, for the rules macOS
// writes and for rules that make a backtracking or DFA engine take minutes
// and gigabytes: the time per path grows with its length alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codesign/Seal.h"

namespace {

void match(benchmark::State& state, const std::vector<std::string>& patterns) {
    signing::seal::Rules rules;
    for (const std::string& p : patterns) {
        if (!rules.add(signing::seal::Rule{p}).empty()) {
            state.SkipWithError(("refused: " + p).c_str());
            return;
        }
    }
    const std::string path = std::string(std::size_t(state.range(0)), 'a') + "/b";
    for (auto _ : state) {
        benchmark::DoNotOptimize(rules.find(path));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(path.size()));
}

void codesignRules(benchmark::State& state) {
    match(state, {"^.*", "^[^/]+$", "^(.*/)?\\.DS_Store$", "^Resources/.*\\.lproj/",
                  "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|"
                  "Library/(Automator|Spotlight|LoginItems))/"});
}

void hostileRules(benchmark::State& state) {
    std::vector<std::string> patterns = {"(a|b|/)*a(a|b|/){100}c"};
    for (int i = 0; i < 20; ++i) {
        patterns.push_back("a*b|x" + std::to_string(i));
    }
    match(state, patterns);
}

} // namespace

BENCHMARK(codesignRules)->Arg(100)->Arg(3700)->Arg(37000);
BENCHMARK(hostileRules)->Arg(100)->Arg(3700)->Arg(37000);
