#include "pen/state_machine.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/settings.h"
#include "core/display.h"
#include "core/trace.h"
#include "hid/active_device.h"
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

void traceReport(Pen& pen, const PenSample& sample, const Switches& switches) {
    TraceFields fields;
    fields.flags = {switches.tip, switches.inRange};
    fields.integers[0] = sample.pressure;
    fields.integers[1] = sample.x;
    fields.integers[2] = sample.y;
    tracePen(pen.trace, writeReportLine, fields);
}

// A pen lifted out of range mid-stroke reports wherever the sensor last guessed; the stroke
// ends where it was last drawn instead.
Point reportPoint(Pen& pen, const PenSample& sample, const Switches& switches) {
    Point screen = screenPoint(sample.x, sample.y);
    if (switches.inRange || !pen.tipDown) return screen;
    if (screen != pen.lastPt) ++pen.centerReleaseCount;
    return pen.lastPt;
}

void countTiming(Pen& pen, const Report& r) {
    double now = platform::systemUptime();
    if (r.switches.tip) {
        pen.lastTipReportTime = now;
        if (r.normalized < kLowPressure) ++pen.lowPressureCount;
        if (!pen.tipDown) {
            ++pen.penDownCount;
        } else if (pen.lastPenTime > 0 && now - pen.lastPenTime > kGapSeconds) {
            ++pen.penGapCount;
        }
    } else if (pen.tipDown) {
        ++pen.penUpCount;
    }
    pen.lastPenTime = now;
}

void enterProximity(Pen& pen, const Report& r) {
    if (!r.switches.inRange || pen.inProx) return;
    proximity(pen, true);
    pen.inProx = true;
}

// Carries the stroke to a nearby release point with the pressure and tilt of its last drawn
// sample, so the line does not stop short of where the pen came up.
void finalDrag(Pen& pen, const Report& r) {
    if (!r.switches.inRange || r.at == pen.lastPt) return;
    double distance = std::hypot(r.at.x - pen.lastPt.x, r.at.y - pen.lastPt.y);
    if (!(distance <= kFinalDragReach)) return;
    mouse(pen, platform::kEventLeftMouseDragged, r.at, platform::kMouseButtonLeft,
          pen.lastPenPressure, pen.lastPenTiltX, pen.lastPenTiltY);
    ++pen.finalDragCount;
}

// True when the tip changed with this report.
bool followTip(Pen& pen, const Report& r) {
    if (r.switches.tip == pen.tipDown) return false;
    if (r.switches.tip) {
        mouse(pen, platform::kEventLeftMouseDown, r.at, platform::kMouseButtonLeft, r.pressure,
              r.sample.tiltX, r.sample.tiltY);
    } else {
        finalDrag(pen, r);
        mouse(pen, platform::kEventLeftMouseUp, r.at, platform::kMouseButtonLeft, 0.0,
              r.sample.tiltX, r.sample.tiltY);
    }
    pen.tipDown = r.switches.tip;
    return true;
}

// A barrel edge takes the report on its own: no drag or move goes with it.
void followBarrelOrMotion(Pen& pen, const Report& r, bool tipChanged) {
    const double tx = r.sample.tiltX;
    const double ty = r.sample.tiltY;
    if (r.switches.barrel != pen.barrelDown) {
        platform::EventType type =
            r.switches.barrel ? platform::kEventRightMouseDown : platform::kEventRightMouseUp;
        mouse(pen, type, r.at, platform::kMouseButtonRight, 0.0, tx, ty);
        pen.barrelDown = r.switches.barrel;
        return;
    }
    if (tipChanged) return;
    if (r.switches.tip) {
        // Every report of a held tip drags, even in place, so applications see each pressure.
        mouse(pen, platform::kEventLeftMouseDragged, r.at, platform::kMouseButtonLeft, r.pressure,
              tx, ty);
        return;
    }
    if (!r.switches.inRange || r.at == pen.lastPt) return;
    if (pen.barrelDown) {
        mouse(pen, platform::kEventRightMouseDragged, r.at, platform::kMouseButtonRight, 0.0, tx,
              ty);
    } else {
        mouse(pen, platform::kEventMouseMoved, r.at, platform::kMouseButtonLeft, 0.0, tx, ty);
    }
}

void rememberPen(Pen& pen, const Report& r) {
    if (r.switches.tip) {
        pen.lastPenPressure = r.pressure;
        pen.lastPenTiltX = r.sample.tiltX;
        pen.lastPenTiltY = r.sample.tiltY;
    }
    pen.lastPt = r.at;
}

// Leaving range lets go of the barrel too, so no right button stays down while the pen is away.
void leaveProximity(Pen& pen, const Report& r) {
    if (r.switches.inRange || !pen.inProx) return;
    if (pen.barrelDown) {
        mouse(pen, platform::kEventRightMouseUp, r.at, platform::kMouseButtonRight, 0.0, 0.0, 0.0);
        pen.barrelDown = false;
    }
    proximity(pen, false);
    pen.inProx = false;
}

}  // namespace

double mappedPressure(double pressure, bool down, double floor) {
    if (!down) return 0.0;
    double f = clampedTo(floor, 0.0, kHighestFloor);
    double q = clampedTo(pressure, 0.0, 1.0);
    return (1 - f) * q + f;
}

bool handle(Pen& pen, const uint8_t* bytes, int64_t length, uint8_t reportID) {
    // Without a pressure range the pressure means nothing; such reports are refused outright.
    const int64_t maximum = activeMax(pen.device);
    std::optional<PenSample> sample;
    if (maximum >= 1) sample = decodePen(bytes, length, reportID);
    if (!sample) return false;
    ++pen.reports;

    Report r;
    r.sample = *sample;
    r.switches = switchesOf(r.sample);
    traceReport(pen, r.sample, r.switches);
    r.at = reportPoint(pen, r.sample, r.switches);
    r.normalized = r.sample.normalized(maximum);
    r.pressure = mappedPressure(r.normalized, r.switches.tip, lightPressureFloor(pen.settings));
    countTiming(pen, r);

    enterProximity(pen, r);
    bool tipChanged = followTip(pen, r);
    followBarrelOrMotion(pen, r, tipChanged);
    rememberPen(pen, r);
    leaveProximity(pen, r);
    return true;
}

void postMissedPresses(Pen& pen, const std::vector<TrustedDrop>& missed) {
    for (const TrustedDrop& press : missed) {
        const bool tip = press.button == platform::kMouseButtonLeft;
        pen.lastPt = press.at;
        if (!pen.inProx) {
            proximity(pen, true);
            pen.inProx = true;
        }
        bool& held = tip ? pen.tipDown : pen.barrelDown;
        const platform::MouseButton button =
            tip ? platform::kMouseButtonLeft : platform::kMouseButtonRight;
        // Two taps of one button missed: the first is let go before the second comes down.
        if (held) {
            mouse(pen, tip ? platform::kEventLeftMouseUp : platform::kEventRightMouseUp, press.at,
                  button, 0.0, press.tiltX, press.tiltY);
        }
        mouse(pen, tip ? platform::kEventLeftMouseDown : platform::kEventRightMouseDown, press.at,
              button, tip ? press.pressure : 0.0, press.tiltX, press.tiltY);
        held = true;
    }
}

void resetPen(Pen& pen) {
    // The ups are built while the flags still hold, so each carries the other button's state.
    if (pen.tipDown) {
        mouse(pen, platform::kEventLeftMouseUp, pen.lastPt, platform::kMouseButtonLeft, 0.0, 0.0,
              0.0);
    }
    if (pen.barrelDown) {
        mouse(pen, platform::kEventRightMouseUp, pen.lastPt, platform::kMouseButtonRight, 0.0, 0.0,
              0.0);
    }
    if (pen.inProx) proximity(pen, false);

    pen.tipDown = false;
    pen.barrelDown = false;
    pen.inProx = false;
    pen.lastPt = Point{0, 0};
    pen.lastPenTime = 0;
    pen.lastPenPressure = 0;
    pen.lastTipReportTime = kNoTipReportTime;
    pen.leftPenNumber = 0;
    pen.rightPenNumber = 0;
}

}  // namespace helper
