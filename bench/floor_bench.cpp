// The floor: the least work any implementation must do per drawing report, whatever its design.
// One uptime read, one trace line formatted (with std::to_chars, the cheapest formatting the
// library offers) into storage that is already there, and one event
// created with the fields a pen drag carries, stamped and queued at the HID level. Nothing is
// decoded and nothing is decided; the queued events are delivered outside the timed part.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_counter.h"
#include "launched_helper.h"
#include "pen/events.h"
#include "platform/events.h"
#include "platform/run_loop.h"
#include "sim/desktop.h"

namespace {

using namespace bench;
using namespace platform;

constexpr std::size_t kTraceSlots = 8000;

// "%.6f IN tip=true range=true p=%d x=%d y=1000" by the cheapest means the library has.
std::size_t formatLine(char* out, std::size_t size, double now, int64_t pressure, int64_t x) {
    char* const end = out + size;
    char* at = std::to_chars(out, end, now, std::chars_format::fixed, 6).ptr;
    auto put = [&](std::string_view text) {
        std::size_t room = static_cast<std::size_t>(end - at);
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(at, text.data(), n);
        at += n;
    };
    put(" IN tip=true range=true p=");
    at = std::to_chars(at, end, pressure).ptr;
    put(" x=");
    at = std::to_chars(at, end, x).ptr;
    put(" y=1000");
    return static_cast<std::size_t>(at - out);
}

void BM_FloorDrawingReport(benchmark::State& state) {
    sim::Desktop desk;
    EventSourceRef source = eventSourceCreate(EventSourceState::Private);
    std::vector<std::string> trace(kTraceSlots, std::string(64, ' '));
    char line[128];
    AllocationWindow window;
    int64_t i = 0;
    for (auto _ : state) {
        const double now = systemUptime();
        const int64_t x = 10000 + (i & 1023);
        const int64_t pressure = 3000 + (i & 255);
        const std::size_t n = formatLine(line, sizeof line, now, pressure, x);
        trace[static_cast<std::size_t>(i) % kTraceSlots].assign(line, n);

        const Point at{static_cast<double>(x) * 0.04, 40.0};
        EventRef e =
            eventCreateMouseEvent(source.get(), kEventLeftMouseDragged, at, kMouseButtonLeft);
        eventSetIntegerField(*e, kMouseEventSubtype, kEventMouseSubtypeTabletPoint);
        eventSetIntegerField(*e, kMouseEventNumber, 1001);
        eventSetIntegerField(*e, kMouseEventClickState, 1);
        eventSetIntegerField(*e, kMouseEventButtonNumber, kMouseButtonLeft);
        eventSetIntegerField(*e, kTabletEventPointButtons, 1);
        eventSetIntegerField(*e, kMouseEventDeltaX, 1);
        eventSetIntegerField(*e, kMouseEventDeltaY, 0);
        const double p = static_cast<double>(pressure) / kPressureMax;
        eventSetDoubleField(*e, kMouseEventPressure, p);
        eventSetDoubleField(*e, kTabletEventPointPressure, p);
        eventSetDoubleField(*e, kTabletEventTiltX, 0.1);
        eventSetDoubleField(*e, kTabletEventTiltY, -0.1);
        eventSetIntegerField(*e, kTabletEventDeviceID, helper::deviceID);
        eventSetIntegerField(*e, kTabletEventPointX, static_cast<int64_t>(at.x));
        eventSetIntegerField(*e, kTabletEventPointY, static_cast<int64_t>(at.y));
        eventSetIntegerField(*e, kEventSourceUserData, helper::MAGIC);
        eventPost(EventTapLocation::HID, e);

        if (++i % kDrainEvery == 0) {
            window.pause();
            state.PauseTiming();
            desk.advanceBy(kReportInterval);
            desk.events().clearReceived();
            state.ResumeTiming();
            window.resume();
        }
    }
    reportAllocations(state, window);
}
BENCHMARK(BM_FloorDrawingReport);

}  // namespace
