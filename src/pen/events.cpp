#include "pen/events.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "core/trace.h"
#include "hid/active_device.h"
#include "pen/decode.h"
#include "platform/event_kinds.h"

namespace helper {

namespace {

using platform::Event;
using platform::EventField;
using platform::EventType;

// The pen never double-clicks: every press is a click of one.
constexpr int64_t kPenClickState = 1;

// What the proximity event announces about our tablet.
constexpr int64_t kSystemTabletID = 1;
// Bits 0, 1, 2, 6, 8, 9, 10 and 11: the tablet reports position, buttons, pressure and tilt.
constexpr int64_t kCapabilityMask = 0x0F47;

void setInteger(Event& event, EventField field, int64_t value) {
    platform::eventSetIntegerField(event, field, value);
}

void setDouble(Event& event, EventField field, double value) {
    platform::eventSetDoubleField(event, field, value);
}

// Screen coordinates are finite and far inside the 64-bit range; saturate anyway, so that a
// strange display never turns into undefined behaviour here.
int64_t saturatedInteger(double value) {
    constexpr double kLimit = 9.2e18;
    if (std::isnan(value)) return 0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Halves go away from zero: 0.5 gives 1, -0.5 gives -1. What std::round gives, without the
// call it costs for every drag.
int64_t roundedDelta(double delta) {
    constexpr double kAllWhole = 4503599627370496.0;  // 2^52: every double from here on is whole
    if (!(std::fabs(delta) < kAllWhole)) return saturatedInteger(delta);  // also not a number
    auto whole = static_cast<int64_t>(delta);                             // toward zero
    const double rest = delta - static_cast<double>(whole);               // exact
    if (rest >= 0.5) ++whole;
    if (rest <= -0.5) --whole;
    return whole;
}

// The button of a pen event: the left one is the tip, the right one the barrel. None for moves,
// and for the "other" buttons, which the pen has not.
const platform::EventKind* penButtonKind(EventType type) {
    const platform::EventKind* kind = platform::eventKind(type);
    if (kind == nullptr || !kind->button || kind->otherButtons) return nullptr;
    return kind;
}

// The down, the drags and the up of one press share the number the down drew; left and right
// draw from one sequence. Moves carry no press.
void numberPress(Pen& pen, Event& event, const platform::EventKind* kind) {
    if (kind == nullptr) return;
    const bool left = *kind->button == platform::kMouseButtonLeft;
    int64_t& number = left ? pen.leftPenNumber : pen.rightPenNumber;
    if (kind->edge == platform::EventEdge::Press) number = ++pen.penEventSequence;
    setInteger(event, platform::kMouseEventNumber, number);
    setInteger(event, platform::kMouseEventClickState, kPenClickState);
    setInteger(event, platform::kMouseEventButtonNumber, *kind->button);
}

// The pen's switches as this event leaves them. The state machine flips a flag only after the
// event of its edge is built, so the flags still show the state before this event.
int64_t penButtonBits(const Pen& pen, const platform::EventKind* kind) {
    bool tip = pen.tipDown;
    bool barrel = pen.barrelDown;
    if (kind != nullptr) {
        bool& held = *kind->button == platform::kMouseButtonLeft ? tip : barrel;
        held = kind->edge != platform::EventEdge::Release;
    }
    return platform::tabletPointButtons(tip, barrel);
}

void writeOutLine(const TraceFields& f, TraceLine& line) {
    line.text("OUT type=").integer(f.integers[0]).text(" n=").integer(f.integers[1]);
    line.text(" p=").shortest(f.real);
}

void traceOut(Pen& pen, EventType type, int64_t number, double pressure) {
    TraceFields fields;
    fields.integers[0] = type;
    fields.integers[1] = number;
    fields.real = pressure;
    tracePen(pen.trace, writeOutLine, fields);
}

}  // namespace

void mouse(Pen& pen, EventType type, platform::Point point, platform::MouseButton button,
           double pressure, double tx, double ty) {
    platform::EventRef event =
        platform::eventCreateMouseEvent(eventSource(pen.outlet), type, point, button);
    if (!event) return;
    Event& e = *event;
    setInteger(e, platform::kMouseEventSubtype, platform::kEventMouseSubtypeTabletPoint);
    const platform::EventKind* kind = penButtonKind(type);
    numberPress(pen, e, kind);
    setInteger(e, platform::kTabletEventPointButtons, penButtonBits(pen, kind));
    if (kind != nullptr && kind->edge == platform::EventEdge::Drag) {
        setInteger(e, platform::kMouseEventDeltaX, roundedDelta(point.x - pen.lastPt.x));
        setInteger(e, platform::kMouseEventDeltaY, roundedDelta(point.y - pen.lastPt.y));
        ++pen.penDragCount;
    }
    traceOut(pen, type, platform::eventGetIntegerField(e, platform::kMouseEventNumber), pressure);
    setDouble(e, platform::kMouseEventPressure, pressure);
    setDouble(e, platform::kTabletEventPointPressure, pressure);
    setDouble(e, platform::kTabletEventTiltX, tx);
    setDouble(e, platform::kTabletEventTiltY, ty);
    setInteger(e, platform::kTabletEventDeviceID, deviceID);
    setInteger(e, platform::kTabletEventPointX, saturatedInteger(point.x));
    setInteger(e, platform::kTabletEventPointY, saturatedInteger(point.y));
    post(pen.outlet, event);
}

void proximity(Pen& pen, bool enter) {
    platform::EventRef event = platform::eventCreate(eventSource(pen.outlet));
    if (!event) return;
    Event& e = *event;
    platform::eventSetType(e, platform::kEventTabletProximity);
    setInteger(e, platform::kTabletProximityEventEnterProximity, enter ? 1 : 0);
    setInteger(e, platform::kTabletProximityEventDeviceID, deviceID);
    setInteger(e, platform::kTabletProximityEventPointerType, platform::kTabletPointerTypePen);
    setInteger(e, platform::kTabletProximityEventVendorID, VID);
    setInteger(e, platform::kTabletProximityEventTabletID, activePID(pen.device));
    setInteger(e, platform::kTabletProximityEventCapabilityMask, kCapabilityMask);
    setInteger(e, platform::kTabletProximityEventSystemTabletID, kSystemTabletID);
    post(pen.outlet, event);
}

}  // namespace helper
