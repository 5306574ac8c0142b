// The pen's state: what the pen state machine and the pen's synthetic events keep between
// reports. Only the pen's own functions (pen/state_machine, pen/events) change it; the filter,
// mouse assist and the menu read it through the functions below.
#pragma once

#include <cstdint>

#include "core/event_outlet.h"
#include "core/trace.h"
#include "core/types.h"

namespace helper {

struct ActiveDevice;
struct Settings;

// The tip time of a pen that has not touched yet: far enough back that no tip counts as recent.
inline constexpr double kNoTipReportTime = -100.0;  // seconds of uptime

struct Pen {
    Pen(EventOutlet& outlet, PenTrace& trace, const ActiveDevice& device, const Settings& settings)
        : outlet(outlet), trace(trace), device(device), settings(settings) {}

    // Where its events go, where it traces, and what it reads: the active device's pressure
    // range and product, the light-pressure floor.
    EventOutlet& outlet;
    PenTrace& trace;
    const ActiveDevice& device;
    const Settings& settings;

    // The state machine (pen/state_machine).
    bool inProx = false;
    bool tipDown = false;
    bool barrelDown = false;
    Point lastPt{0, 0};
    double lastPenTime = 0;
    double lastPenPressure = 0;
    double lastPenTiltX = 0;
    double lastPenTiltY = 0;
    double lastTipReportTime = kNoTipReportTime;
    int64_t reports = 0;
    int64_t penDownCount = 0;
    int64_t penUpCount = 0;
    int64_t lowPressureCount = 0;
    int64_t penGapCount = 0;
    int64_t centerReleaseCount = 0;
    int64_t finalDragCount = 0;

    // Its synthetic events (pen/events): the press numbers, and the drags posted.
    int64_t penEventSequence = 1000;
    int64_t leftPenNumber = 0;
    int64_t rightPenNumber = 0;
    int64_t penDragCount = 0;
};

// The tip is down: a stroke is in progress.
inline bool tipDown(const Pen& pen) {
    return pen.tipDown;
}

// When the last report with the tip down came, in seconds of uptime; kNoTipReportTime before
// the first.
inline double lastTipReportTime(const Pen& pen) {
    return pen.lastTipReportTime;
}

}  // namespace helper
