// Replay against reading: a recording of one million pen reports, played through the whole helper
// in virtual time, and the same recording only read from its file and parsed. Both rates are in
// reports per second; docs/performance.md ("Replay") has the figures and the command.
//
// The recording is made here, once per run: examples::longRecording, product 62998 at its full
// rate of one report per millisecond (1000 s of pen use), strokes of 200 reports with rising
// pressure between short hovers, and the pen leaving range now and then.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alloc_counter.h"
#include "examples/examples.h"
#include "recording/stream.h"
#include "recording/writer.h"
#include "replay/json_lines.h"
#include "replay/replay.h"
#include "replay/svg.h"
#include "replay/text.h"

namespace {

constexpr std::size_t kReports = 1'000'000;

rec::Recording benchRecording(std::size_t reports) {
    return examples::longRecording(reports);
}

// The recording's file, written once and removed at exit.
const std::filesystem::path& recordingFile() {
    struct File {
        std::filesystem::path path;
        File() {
            path = std::filesystem::temp_directory_path() / "pen-bench-million.hid";
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << rec::writeRecording(benchRecording(kReports));
        }
        ~File() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    };
    static File file;
    return file.path;
}

// Takes the JSON Lines and throws them away, counting the bytes.
class CountingBuffer : public std::streambuf {
  public:
    std::uint64_t bytes = 0;

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++bytes;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* /*s*/, std::streamsize n) override {
        bytes += static_cast<std::uint64_t>(n);
        return n;
    }
};

std::unique_ptr<rec::RecordingStream> openRecording(benchmark::State& state) {
    auto opened = rec::RecordingStream::open(recordingFile().string());
    if (auto* error = std::get_if<rec::ReadError>(&opened)) {
        state.SkipWithError(rec::formatError(*error).c_str());
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<rec::RecordingStream>>(opened));
}

// What `pen-replay --check` does: the file read and validated as a replay reads it, report by
// report, without playing anything.
void BM_ReplayCheck(benchmark::State& state) {
    std::uint64_t reports = 0;
    for (auto _ : state) {
        std::unique_ptr<rec::RecordingStream> stream = openRecording(state);
        if (!stream) return;
        rec::ReportView report;
        reports = 0;
        while (stream->next(report)) {
            benchmark::DoNotOptimize(report.bytes.data());
            ++reports;
        }
        if (stream->error() != nullptr || reports != kReports) {
            state.SkipWithError("the recording does not read back");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reports));
}
BENCHMARK(BM_ReplayCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The views the replay writes, each into a stream that counts and discards what it is given.
enum class Views { JsonLines, Text, JsonLinesAndPicture };

// What `pen-replay` does (with --text, with --svg): the same file read as it is played through
// the whole helper in virtual time, its views written into streams that count and discard them.
void BM_Replay(benchmark::State& state, Views which) {
    std::uint64_t bytes = 0;
    std::size_t lines = 0;
    bench::AllocationWindow allocations;
    for (auto _ : state) {
        std::unique_ptr<rec::RecordingStream> stream = openRecording(state);
        if (!stream) return;
        CountingBuffer buffer;
        std::ostream out(&buffer);
        CountingBuffer pictureBuffer;
        std::ostream picture(&pictureBuffer);
        std::optional<replay::JsonLines> json;
        std::optional<replay::TextView> text;
        std::optional<replay::svg::SvgView> drawing;
        std::vector<replay::View*> views;
        if (which == Views::Text) {
            views.push_back(&text.emplace(out));
        } else {
            views.push_back(&json.emplace(out));
        }
        if (which == Views::JsonLinesAndPicture) {
            views.push_back(&drawing.emplace(picture, replay::RunFacts{"bench.hid", ""}));
        }
        replay::Outcome outcome = replay::replay(*stream, replay::Options{}, views);
        for (replay::View* view : views) view->finish();
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        bytes = buffer.bytes + pictureBuffer.bytes;
        lines = outcome.lines;
    }
    const auto reports = static_cast<double>(state.iterations() * kReports);
    state.SetItemsProcessed(static_cast<std::int64_t>(reports));
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["MB_out"] = static_cast<double>(bytes) / 1e6;
    state.counters["allocs_per_report"] = static_cast<double>(allocations.counted()) / reports;
}

void BM_ReplayFullJson(benchmark::State& state) {
    BM_Replay(state, Views::JsonLines);
}
BENCHMARK(BM_ReplayFullJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayText(benchmark::State& state) {
    BM_Replay(state, Views::Text);
}
BENCHMARK(BM_ReplayText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayJsonAndPicture(benchmark::State& state) {
    BM_Replay(state, Views::JsonLinesAndPicture);
}
BENCHMARK(BM_ReplayJsonAndPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// `pen_bench --write-recording N FILE` writes the first N reports of the benchmark's recording
// to FILE instead of running anything: the recordings docs/performance.md measures with
// callgrind and for memory.
int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--write-recording") {
        std::size_t reports = 0;
        if (argc != 4 || std::sscanf(argv[2], "%zu", &reports) != 1) {
            std::fputs("usage: pen_bench --write-recording REPORTS FILE\n", stderr);
            return 2;
        }
        std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
        file << rec::writeRecording(benchRecording(reports));
        return file.good() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
