// Replay against reading: a recording of one million pen reports, played through the whole helper
// in virtual time, and the same recording only read from its file and parsed. Both rates are in
// reports per second; docs/performance.md ("Replay") has the figures and the command.
//
// The recording is made here, once per run: product 62998 at its full rate of one report per
// millisecond (1000 s of pen use), strokes of 200 reports with rising pressure between short
// hovers, and the pen leaving range now and then.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alloc_counter.h"
#include "common/recording.h"
#include "common/replay.h"
#include "sim/quillon_device.h"

namespace {

constexpr std::size_t kReports = 1'000'000;
// The device at its fastest: one report per millisecond.
constexpr double kReportInterval = sim::kQuillonShortestReportInterval;
constexpr std::int64_t kPressureMax = 8191;

constexpr std::size_t kCycle = 250;       // reports per hover-stroke-hover cycle
constexpr std::size_t kHoverBefore = 25;  // hovering reports before the tip touches
constexpr std::size_t kStroke = 200;      // reports with the tip down
constexpr std::size_t kLeaveEvery = 20;   // cycles between two times out of range

std::vector<std::uint8_t> penReport(std::uint8_t switches, std::uint16_t x, std::uint16_t y,
                                    std::uint16_t pressure) {
    return sim::quillonPenReport(sim::kQuillonPenReportID, switches, x, y, pressure, 10, -10);
}

rec::Recording benchRecording(std::size_t reports) {
    rec::Recording recording;
    rec::Device device;
    device.name = "Quillon USB Pen";
    device.bus = 3;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = static_cast<std::uint32_t>(sim::kQuillonProductWithMouse);
    device.descriptor = sim::quillonDescriptor(sim::kQuillonProductWithMouse, kPressureMax);
    recording.devices.push_back(device);
    recording.reports.reserve(reports);
    for (std::size_t i = 0; i < reports; ++i) {
        std::size_t cycle = i / kCycle;
        std::size_t phase = i % kCycle;
        auto x = static_cast<std::uint32_t>(4000 + (phase * 97 + cycle * 31) % 24000);
        auto y = static_cast<std::uint32_t>(
            16000 + std::lround(6000 * std::sin(static_cast<double>(phase) / 40.0)));
        std::uint8_t switches = sim::kQuillonPenHover;
        std::uint32_t pressure = 0;
        if (phase >= kHoverBefore && phase < kHoverBefore + kStroke) {
            switches = sim::kQuillonPenTip;
            pressure = static_cast<std::uint32_t>(300 + (phase - kHoverBefore) * 35);
        }
        if (phase == kCycle - 1 && cycle % kLeaveEvery == 0) switches = sim::kQuillonPenAway;
        recording.addReport(
            static_cast<double>(i) * kReportInterval, 0,
            penReport(switches, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                      static_cast<std::uint16_t>(pressure)));
    }
    return recording;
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

// What `pen-replay` does: the same file read as it is played through the whole helper in virtual
// time, the full JSON Lines written (into a stream that counts and discards them).
void BM_ReplayFullJson(benchmark::State& state) {
    std::uint64_t bytes = 0;
    std::size_t lines = 0;
    bench::AllocationWindow allocations;
    for (auto _ : state) {
        std::unique_ptr<rec::RecordingStream> stream = openRecording(state);
        if (!stream) return;
        CountingBuffer buffer;
        std::ostream out(&buffer);
        replay::Outcome outcome = replay::replay(*stream, replay::Options{}, out);
        if (!outcome.ok) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        bytes = buffer.bytes;
        lines = outcome.lines;
    }
    const auto reports = static_cast<double>(state.iterations() * kReports);
    state.SetItemsProcessed(static_cast<std::int64_t>(reports));
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["MB_out"] = static_cast<double>(bytes) / 1e6;
    state.counters["allocs_per_report"] = static_cast<double>(allocations.counted()) / reports;
}
BENCHMARK(BM_ReplayFullJson)->Unit(benchmark::kMillisecond)->UseRealTime();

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
