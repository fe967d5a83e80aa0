// tstrings::replace over inputs of 1 KB, 100 KB and 10 MB that are full of
// matches.  Prints the input bytes per second and the time per input byte
// (per_byte), which stays flat when the work is linear in the input.
#include <benchmark/benchmark.h>

#include <string>

#include "tstrings.h"

namespace {

std::string repeatTo(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) {
        text += unit;
    }
    text.resize(size);
    return text;
}

void runReplace(benchmark::State& state, const std::string& unit,
                const std::string& search, const std::string& replacement) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string text = repeatTo(unit, size);
    for (auto _ : state) {
        std::string result = tstrings::replace(text, search, replacement);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(size));
    // Inverted rate of the input size: time per input byte.
    state.counters["per_byte"] = benchmark::Counter(
        static_cast<double>(size),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A class-path value as the configuration holds it: one macro every 14 bytes.
void BM_ReplaceMacro(benchmark::State& state) {
    runReplace(state, "$APPDIR/a.jar:", "$APPDIR", "/Applications/My App.app/Contents/app");
}

// The densest case: every byte matches and grows.
void BM_ReplaceEveryByte(benchmark::State& state) {
    runReplace(state, "a", "a", "bb");
}

// Longer search string, shorter replacement: the result shrinks.
void BM_ReplaceShrinking(benchmark::State& state) {
    runReplace(state, "0123456789abcdef", "456789ab", "-");
}

} // namespace

BENCHMARK(BM_ReplaceMacro)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);
BENCHMARK(BM_ReplaceEveryByte)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);
BENCHMARK(BM_ReplaceShrinking)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20);
