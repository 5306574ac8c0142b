// The pen trace once it is full (every line then drops the oldest thousand first, or reuses
// their storage), and saving the diagnostics file with a full trace.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/trace.h"
#include "diagnostics/diagnostics.h"
#include "launched_helper.h"

namespace {

using namespace bench;

// A line as the state machine writes it for a drawing report.
std::string inLine(int64_t i) {
    char text[96];
    std::snprintf(text, sizeof text, "IN tip=true range=true p=%" PRId64 " x=%" PRId64 " y=1000",
                  3000 + (i & 255), 10000 + (i & 1023));
    return text;
}

void fillTrace(helper::PenTrace& trace) {
    for (std::size_t i = 0; i < helper::PenTrace::kCapacity; ++i)
        helper::tracePen(trace, inLine(static_cast<int64_t>(i)));
}

void BM_TracePenFull(benchmark::State& state) {
    LaunchedHelper h;
    helper::PenTrace& trace = h.process().penTrace;
    fillTrace(trace);
    const std::string text = inLine(7);
    AllocationWindow window;
    for (auto _ : state) {
        helper::tracePen(trace, text);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, window);
    if (trace.size() > helper::PenTrace::kCapacity)
        state.SkipWithError("the trace grew past its capacity");
}
BENCHMARK(BM_TracePenFull);

void BM_SaveDiagnosticsFullTrace(benchmark::State& state) {
    LaunchedHelper h;
    fillTrace(h.process().penTrace);
    const std::filesystem::path file = h.home() / std::string(helper::kDiagnosticsFile);
    AllocationWindow window;
    for (auto _ : state) helper::saveDiagnostics(h.process());
    reportAllocations(state, window);
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    if (ec) return state.SkipWithError("no diagnostics file was written");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["fileBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveDiagnosticsFullTrace)->Unit(benchmark::kMillisecond);

}  // namespace
