// The helper's cost per report: through the whole path on the simulated desktop (the HID bus
// delivers the report, the helper handles it and posts its events, the system's own input
// handling makes its native events, and the event stream takes every event through the filter
// and the observer to applications), and the helper's handling alone. Also the filter's
// callback, which sits in the path of every pointer and tablet event of the system.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "filter/filter.h"
#include "launched_helper.h"
#include "pen/state_machine.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "support_counts.h"

namespace {

using namespace bench;

enum PenMotion : int64_t { kHovering = 0, kDrawing = 1 };

// Reports that each make the helper post: a hovering pen moving by one device unit, or a tip
// held down with its pressure changing.
std::vector<uint8_t> nextPenReport(bool drawing, int64_t i) {
    auto x = static_cast<uint16_t>(1000 + (i & 1) * 400);
    auto pressure = static_cast<uint16_t>(drawing ? 3000 + (i & 255) : 0);
    return penReport(drawing ? kTip : kHover, x, 1000, pressure);
}

// The pen hovering, or with its tip down, before the timed reports begin.
void penInPlace(LaunchedHelper& h, bool drawing) {
    h.sendAndStep(penReport(kHover, 1000, 1000, 0));
    if (drawing) h.sendAndStep(penReport(kTip, 1000, 1000, 3000));
    h.forgetReceived();
}

void BM_PenReportWholePath(benchmark::State& state) {
    const bool drawing = state.range(0) == kDrawing;
    LaunchedHelper h;
    if (!h.ready()) return state.SkipWithError("the device was not taken up");
    penInPlace(h, drawing);

    EventCounts counts;
    AllocationWindow window;
    int64_t i = 0;
    for (auto _ : state) {
        h.sendAndStep(nextPenReport(drawing, i++));
        counts.add(h.desk().events().received());
        h.desk().events().clearReceived();
    }
    reportAllocations(state, window);
    counts.report(state);
}
BENCHMARK(BM_PenReportWholePath)->ArgName("drawing")->Arg(kHovering)->Arg(kDrawing);

// The helper's own work for one report: decoding, the state machine, its trace lines, building
// and posting its events. The events are delivered outside the timed part.
void BM_PenHandle(benchmark::State& state) {
    const bool drawing = state.range(0) == kDrawing;
    LaunchedHelper h;
    if (!h.ready()) return state.SkipWithError("the device was not taken up");
    penInPlace(h, drawing);

    std::vector<std::vector<uint8_t>> reports = {nextPenReport(drawing, 0),
                                                 nextPenReport(drawing, 1)};
    const int64_t postedBefore = h.process().outlet.posted;
    AllocationWindow window;
    int64_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& r = reports[static_cast<std::size_t>(i & 1)];
        helper::handle(h.process().pen, r.data(), static_cast<int64_t>(r.size()),
                       sim::kQuillonPenReportID);
        if (++i % kDrainEvery == 0) {
            window.pause();
            state.PauseTiming();
            h.desk().advanceBy(kReportInterval);
            h.forgetReceived();
            state.ResumeTiming();
            window.resume();
        }
    }
    reportAllocations(state, window);
    const auto posted = static_cast<double>(h.process().outlet.posted - postedBefore);
    state.counters["posted/op"] = benchmark::Counter(posted, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PenHandle)->ArgName("drawing")->Arg(kHovering)->Arg(kDrawing);

enum MouseUse : int64_t { kMoving = 0, kClicking = 1 };

// Relative mouse reports through the whole path: the pointer moving, or a left click every
// 0.1 s (press and release 0.05 s apart), each edge decided 0.03 s later against the system's.
void BM_MouseReportWholePath(benchmark::State& state) {
    const bool clicking = state.range(0) == kClicking;
    constexpr double kClickStep = 0.05;  // seconds
    LaunchedHelper h;
    if (!h.ready()) return state.SkipWithError("the device was not taken up");
    EventCounts counts;
    AllocationWindow window;
    int64_t i = 0;
    for (auto _ : state) {
        const bool odd = (i++ & 1) != 0;
        const uint8_t buttons = clicking && !odd ? sim::kQuillonMouseLeft : 0;
        const int8_t dx = clicking ? 0 : (odd ? 3 : -3);
        h.desk().hid().sendReport(h.device(), sim::quillonRelativeMouseReport(buttons, dx, 0));
        h.desk().advanceBy(clicking ? kClickStep : kReportInterval);
        counts.add(h.desk().events().received());
        h.desk().events().clearReceived();
    }
    reportAllocations(state, window);
    counts.report(state);
    state.counters["fallbacks"] = static_cast<double>(h.process().assist.mouseFallbacks);
}
BENCHMARK(BM_MouseReportWholePath)->ArgName("clicking")->Arg(kMoving)->Arg(kClicking);

enum FilterCase : int64_t { kPassing = 0, kBlockedMotion = 1, kBlockedEdge = 2 };

// The filter's callback alone, during a stroke: an ordinary mouse move (passes, after the most
// reading a passing event costs), the system's tablet move (dropped) and the system's tablet
// press (dropped, counted as an edge and traced).
void BM_FilterCallback(benchmark::State& state) {
    const auto which = static_cast<FilterCase>(state.range(0));
    LaunchedHelper h;
    if (!h.ready()) return state.SkipWithError("the device was not taken up");
    // A stroke in progress: the tip came down with the last report, which the system made its
    // events of.
    h.sendAndStep(penReport(kHover, 16000, 16000, 0));
    const double made = h.desk().now();
    h.sendAndStep(penReport(kTip, 16000, 16000, 4000));

    platform::Event event;
    event.data.location = {500, 400};
    event.data.timestamp = made;
    if (which == kPassing) {
        event.data.type = platform::kEventMouseMoved;
        event.data.setInteger(platform::kMouseEventSubtype, platform::kEventMouseSubtypeDefault);
    } else {
        event.data.type =
            which == kBlockedEdge ? platform::kEventLeftMouseDown : platform::kEventMouseMoved;
        event.data.setInteger(platform::kMouseEventSubtype,
                              platform::kEventMouseSubtypeTabletPoint);
        event.data.setInteger(platform::kTabletEventDeviceID, sim::kNativeTabletDeviceID);
    }
    const bool wantPass = which == kPassing;
    AllocationWindow window;
    for (auto _ : state) {
        platform::Event* out =
            helper::filterTapCallback(event.data.type, &event, &h.process().filter);
        benchmark::DoNotOptimize(out);
        if ((out != nullptr) != wantPass)
            return state.SkipWithError("the filter decided otherwise");
    }
    reportAllocations(state, window);
}
BENCHMARK(BM_FilterCallback)
    ->ArgName("case")
    ->Arg(kPassing)
    ->Arg(kBlockedMotion)
    ->Arg(kBlockedEdge);

}  // namespace
