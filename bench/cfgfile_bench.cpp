// Cost of loading and of expanding a configuration per property line, for
// files of 1 000 to 100 000 lines: the "per_line" counter is the time of one
// line (in seconds, so "85n" is 85 ns) and must stay flat as the file grows.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "CfgFile.h"

namespace {

// A file of `lines` property lines shaped like a large application's: class
// path and JVM options that use the macros, arguments, a few sections, and
// comments between the blocks.
std::string makeFile(int lines) {
    const int classpath = lines * 4 / 10;
    const int options = lines * 4 / 10;
    const int arguments = lines / 10;
    const int cds = lines - classpath - options - arguments - 2;
    std::ostringstream out;
    out << "; Generated launcher configuration\n[Application]\n"
        << "app.mainjar=$APPDIR/app.jar\n"
        << "app.mainclass=com.example.app.Main\n";
    for (int i = 0; i < classpath; ++i) {
        out << "app.classpath=$APPDIR/lib/library-" << i << "-1.2.3.jar\n";
    }
    out << "\n[JavaOptions]\n";
    for (int i = 0; i < options; ++i) {
        if (i % 100 == 0) {
            out << "; options block " << i / 100 << "\n";
        }
        out << "java-options=-Dapp.property." << i
            << "=$APPDIR/conf:$ROOTDIR/share/" << i << "\n";
    }
    out << "\n[ArgOptions]\n";
    for (int i = 0; i < arguments; ++i) {
        out << "arguments=--option-" << i << "=$BINDIR/tool\n";
    }
    out << "\n[AppCDSJavaOptions]\n";
    for (int i = 0; i < cds; ++i) {
        out << "java-options=-XX:SharedArchiveFile=$APPDIR/cds/" << i
            << ".jsa\n";
    }
    return out.str();
}

const CfgFile::Macros macros = {
    {"$APPDIR", "/Applications/Example App.app/Contents/app"},
    {"$BINDIR", "/Applications/Example App.app/Contents/MacOS"},
    {"$ROOTDIR", "/Applications/Example App.app"},
};

void setPerLine(benchmark::State& state) {
    state.counters["per_line"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate |
            benchmark::Counter::kInvert);
}

void BM_Load(benchmark::State& state) {
    const std::string text = makeFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::istringstream stream(text);
        CfgFile cfg = CfgFile::load(stream, "bench.cfg");
        benchmark::DoNotOptimize(cfg);
    }
    setPerLine(state);
}

void BM_Expand(benchmark::State& state) {
    std::istringstream stream(makeFile(static_cast<int>(state.range(0))));
    const CfgFile cfg = CfgFile::load(stream, "bench.cfg");
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(macros);
        benchmark::DoNotOptimize(expanded);
    }
    setPerLine(state);
}

void BM_LoadAndExpand(benchmark::State& state) {
    const std::string text = makeFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::istringstream stream(text);
        CfgFile cfg = CfgFile::load(stream, "bench.cfg").expandMacros(macros);
        benchmark::DoNotOptimize(cfg);
    }
    setPerLine(state);
}

BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Expand)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LoadAndExpand)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace
