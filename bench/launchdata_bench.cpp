// Packing the launch data: exportLauncher, the counting and filling passes
// of jvmLauncherCreateJvmlLauncherData, and the free of the block.  The
// per_arg counter is the time for one argument; it should stay flat from 10
// to 100 000 arguments.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "JvmLauncher.h"
#include "Logger.h"

namespace {

// As in a launch without debug output: the trace lines go nowhere.
class QuietLog {
public:
    QuietLog() : previous(Logger::defaultLogger().getAppender()) {
        Logger::defaultLogger().setAppender(&quiet);
    }
    ~QuietLog() { Logger::defaultLogger().setAppender(previous); }

private:
    NopLogAppender quiet;
    LogAppender* previous;
};

void BM_PackLaunchData(benchmark::State& state) {
    const QuietLog quietLog;
    const int64_t count = state.range(0);
    Jvm jvm;
    jvm.setPath("/Applications/My App.app/Contents/runtime/Contents/Home/lib/libjli.dylib");
    jvm.addEnvVariable("DYLD_LIBRARY_PATH", "/Applications/My App.app/Contents/app");
    for (int64_t i = 0; i < count; ++i) {
        jvm.addArgument("-Dapp.property." + std::to_string(i) + "=some value");
    }
    int size = 0;
    for (auto _ : state) {
        JvmlLauncherData* block = jvmLauncherCreateJvmlLauncherData(
            jvmLauncherGetAPI(), jvm.exportLauncher(), &size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.counters["per_arg"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["block_bytes"] = size;
}

BENCHMARK(BM_PackLaunchData)->Arg(10)->Arg(1000)->Arg(100000);

} // namespace
