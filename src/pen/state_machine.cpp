#include "pen/state_machine.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/display.h"
#include "core/state.h"
#include "core/trace.h"
#include "pen/decode.h"
#include "pen/events.h"
#include "platform/events.h"
#include "platform/run_loop.h"

namespace helper {

namespace {

using platform::Point;

// Below this normalised pressure a touch counts as light (diagnostics only).
constexpr double kLowPressure = 0.05;
// A pen in range reports every few milliseconds; a longer silence with the tip held is a gap
// worth counting.
constexpr double kGapSeconds = 0.05;
// A release farther than this from the last drawn point is a jump, not the end of the line.
constexpr double kFinalDragReach = 64.0;  // points
// The light-pressure floor is held to at most this, whatever the setting says.
constexpr double kHighestFloor = 0.2;

struct Switches {
    bool tip = false;
    bool inRange = false;  // the tip alone counts as in range
    bool barrel = false;
};

// What the steps after decoding need to know about one accepted report.
struct Report {
    PenSample sample;
    Switches switches;
    Point at;               // where this report's events go
    double normalized = 0;  // raw pressure as a fraction of the device's maximum
    double pressure = 0;    // what applications see
};

Switches switchesOf(const PenSample& sample) {
    return {(sample.buttons & kTipSwitch) != 0,
            (sample.buttons & (kTipSwitch | kInRangeSwitch)) != 0,
            (sample.buttons & kBarrelSwitch) != 0};
}

// lo if below lo (or not a number), hi if at or above hi, else the value.
double clampedTo(double value, double lo, double hi) {
    if (value >= hi) return hi;
    if (value >= lo) return value;
    return lo;
}

void writeReportLine(const TraceFields& f, TraceLine& line) {
    line.text("IN tip=").flag(f.flags[0]).text(" range=").flag(f.flags[1]);
    line.text(" p=").integer(f.integers[0]).text(" x=").integer(f.integers[1]);
    line.text(" y=").integer(f.integers[2]);
}

void traceReport(const PenSample& sample, const Switches& switches) {
    TraceFields fields;
    fields.flags = {switches.tip, switches.inRange};
    fields.integers[0] = sample.pressure;
    fields.integers[1] = sample.x;
    fields.integers[2] = sample.y;
    tracePen(writeReportLine, fields);
}

// A pen lifted out of range mid-stroke reports wherever the sensor last guessed; the stroke
// ends where it was last drawn instead.
Point reportPoint(const PenSample& sample, const Switches& switches) {
    Point screen = screenPoint(sample.x, sample.y);
    if (switches.inRange || !state.tipDown) return screen;
    if (screen != state.lastPt) ++state.centerReleaseCount;
    return state.lastPt;
}

void countTiming(const Report& r) {
    double now = platform::systemUptime();
    if (r.switches.tip) {
        state.lastTipReportTime = now;
        if (r.normalized < kLowPressure) ++state.lowPressureCount;
        if (!state.tipDown) {
            ++state.penDownCount;
        } else if (state.lastPenTime > 0 && now - state.lastPenTime > kGapSeconds) {
            ++state.penGapCount;
        }
    } else if (state.tipDown) {
        ++state.penUpCount;
    }
    state.lastPenTime = now;
}

void enterProximity(const Report& r) {
    if (!r.switches.inRange || state.inProx) return;
    proximity(true);
    state.inProx = true;
}

// Carries the stroke to a nearby release point with the pressure and tilt of its last drawn
// sample, so the line does not stop short of where the pen came up.
void finalDrag(const Report& r) {
    if (!r.switches.inRange || r.at == state.lastPt) return;
    double distance = std::hypot(r.at.x - state.lastPt.x, r.at.y - state.lastPt.y);
    if (!(distance <= kFinalDragReach)) return;
    mouse(platform::kEventLeftMouseDragged, r.at, platform::kMouseButtonLeft, state.lastPenPressure,
          state.lastPenTiltX, state.lastPenTiltY);
    ++state.finalDragCount;
}

// True when the tip changed with this report.
bool followTip(const Report& r) {
    if (r.switches.tip == state.tipDown) return false;
    if (r.switches.tip) {
        mouse(platform::kEventLeftMouseDown, r.at, platform::kMouseButtonLeft, r.pressure,
              r.sample.tiltX, r.sample.tiltY);
    } else {
        finalDrag(r);
        mouse(platform::kEventLeftMouseUp, r.at, platform::kMouseButtonLeft, 0.0, r.sample.tiltX,
              r.sample.tiltY);
    }
    state.tipDown = r.switches.tip;
    return true;
}

// A barrel edge takes the report on its own: no drag or move goes with it.
void followBarrelOrMotion(const Report& r, bool tipChanged) {
    const double tx = r.sample.tiltX;
    const double ty = r.sample.tiltY;
    if (r.switches.barrel != state.barrelDown) {
        platform::EventType type =
            r.switches.barrel ? platform::kEventRightMouseDown : platform::kEventRightMouseUp;
        mouse(type, r.at, platform::kMouseButtonRight, 0.0, tx, ty);
        state.barrelDown = r.switches.barrel;
        return;
    }
    if (tipChanged) return;
    if (r.switches.tip) {
        // Every report of a held tip drags, even in place, so applications see each pressure.
        mouse(platform::kEventLeftMouseDragged, r.at, platform::kMouseButtonLeft, r.pressure, tx,
              ty);
        return;
    }
    if (!r.switches.inRange || r.at == state.lastPt) return;
    if (state.barrelDown) {
        mouse(platform::kEventRightMouseDragged, r.at, platform::kMouseButtonRight, 0.0, tx, ty);
    } else {
        mouse(platform::kEventMouseMoved, r.at, platform::kMouseButtonLeft, 0.0, tx, ty);
    }
}

void rememberPen(const Report& r) {
    if (r.switches.tip) {
        state.lastPenPressure = r.pressure;
        state.lastPenTiltX = r.sample.tiltX;
        state.lastPenTiltY = r.sample.tiltY;
    }
    state.lastPt = r.at;
}

// Leaving range lets go of the barrel too, so no right button stays down while the pen is away.
void leaveProximity(const Report& r) {
    if (r.switches.inRange || !state.inProx) return;
    if (state.barrelDown) {
        mouse(platform::kEventRightMouseUp, r.at, platform::kMouseButtonRight, 0.0, 0.0, 0.0);
        state.barrelDown = false;
    }
    proximity(false);
    state.inProx = false;
}

}  // namespace

double mappedPressure(double pressure, bool down, double floor) {
    if (!down) return 0.0;
    double f = clampedTo(floor, 0.0, kHighestFloor);
    double q = clampedTo(pressure, 0.0, 1.0);
    return (1 - f) * q + f;
}

bool handle(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    // Without a pressure range the pressure means nothing; such reports are refused outright.
    std::optional<PenSample> sample;
    if (state.activeMax >= 1) sample = decodePen(bytes, length, reportID);
    if (!sample) {
        ++state.rejectedReports;
        return false;
    }
    ++state.reports;

    Report r;
    r.sample = *sample;
    r.switches = switchesOf(r.sample);
    traceReport(r.sample, r.switches);
    r.at = reportPoint(r.sample, r.switches);
    r.normalized = r.sample.normalized(state.activeMax);
    r.pressure = mappedPressure(r.normalized, r.switches.tip, state.lightPressureFloor);
    countTiming(r);

    enterProximity(r);
    bool tipChanged = followTip(r);
    followBarrelOrMotion(r, tipChanged);
    rememberPen(r);
    leaveProximity(r);
    return true;
}

void postMissedPresses(const std::vector<TrustedDrop>& missed) {
    for (const TrustedDrop& press : missed) {
        const bool tip = press.button == platform::kMouseButtonLeft;
        state.lastPt = press.at;
        if (!state.inProx) {
            proximity(true);
            state.inProx = true;
        }
        bool& held = tip ? state.tipDown : state.barrelDown;
        const platform::MouseButton button =
            tip ? platform::kMouseButtonLeft : platform::kMouseButtonRight;
        // Two taps of one button missed: the first is let go before the second comes down.
        if (held) {
            mouse(tip ? platform::kEventLeftMouseUp : platform::kEventRightMouseUp, press.at,
                  button, 0.0, press.tiltX, press.tiltY);
        }
        mouse(tip ? platform::kEventLeftMouseDown : platform::kEventRightMouseDown, press.at,
              button, tip ? press.pressure : 0.0, press.tiltX, press.tiltY);
        held = true;
    }
}

void resetPen() {
    // The ups are built while the flags still hold, so each carries the other button's state.
    if (state.tipDown) {
        mouse(platform::kEventLeftMouseUp, state.lastPt, platform::kMouseButtonLeft, 0.0, 0.0, 0.0);
    }
    if (state.barrelDown) {
        mouse(platform::kEventRightMouseUp, state.lastPt, platform::kMouseButtonRight, 0.0, 0.0,
              0.0);
    }
    if (state.inProx) proximity(false);

    state.tipDown = false;
    state.barrelDown = false;
    state.inProx = false;
    state.lastPt = Point{0, 0};
    state.lastPenTime = 0;
    state.lastPenPressure = 0;
    state.lastTipReportTime = kNoTipReportTime;
    state.leftPenNumber = 0;
    state.rightPenNumber = 0;
}

}  // namespace helper
