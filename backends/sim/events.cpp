// The platform's event services, answered by the current simulated desktop.
#include "platform/events.h"

#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/inspect.h"

namespace platform {

namespace {
// Looked up anew on each call, so a function acts on the desktop that is current at that moment
// and not on one remembered from before.
sim::EventSystem& system() {
    return sim::Desktop::current().events();
}
}  // namespace

EventSourceRef eventSourceCreate(EventSourceState state) {
    return system().createSource(state);
}

EventRef eventCreateMouseEvent(const EventSource* source, EventType type, Point location,
                               MouseButton button) {
    return system().createMouseEvent(source, type, location, button);
}

EventRef eventCreate(const EventSource* source) {
    return system().createEvent(source);
}

double eventGetTimestamp(const Event& event) {
    return event.data.timestamp;
}
void eventSetType(Event& event, EventType type) {
    event.data.type = type;
}
Point eventGetLocation(const Event& event) {
    return event.data.location;
}

// The field may have been written as a double; it is then converted, while the stored value keeps
// its kind.
int64_t eventGetIntegerField(const Event& event, EventField field) {
    return event.data.integer(field);
}
double eventGetDoubleField(const Event& event, EventField field) {
    return event.data.real(field);
}
// The last write decides the field's kind: after a double 2.5, writing the integer 3 leaves an
// integer field holding 3. A field number at or beyond the limit is ignored.
void eventSetIntegerField(Event& event, EventField field, int64_t value) {
    event.data.setInteger(field, value);
}
void eventSetDoubleField(Event& event, EventField field, double value) {
    event.data.setDouble(field, value);
}

void eventPost(EventTapLocation location, const EventRef& event) {
    system().post(location, event);
}

EventTapRef eventTapCreate(EventTapLocation location, EventTapPlacement placement,
                           EventTapOptions options, EventMask mask, EventTapCallback callback,
                           void* userInfo) {
    return system().createTap(location, placement, options, mask, callback, userInfo);
}

void eventTapEnable(EventTap& tap, bool enable) {
    // Invalidation is final: a tap that has gone through eventTapInvalidate cannot be enabled
    // again here.
    if (tap.invalidated) return;
    tap.enabled = enable;
    // Told after the flag has changed, since the stream decides from the tap's new state whether
    // held events go on.
    system().tapsChanged();
}

void eventTapInvalidate(EventTap& tap) {
    // Both flags change before the stream is told: the first blocks later enabling, the second
    // stops the tap now.
    tap.invalidated = true;
    tap.enabled = false;
    system().tapsChanged();
}

RunLoopSourceRef eventTapCreateRunLoopSource(const EventTapRef& tap) {
    return system().createTapSource(tap);
}

DisplayID mainDisplayID() {
    return 1;
}

// An unknown display gets a value-initialised rectangle and no error, so callers must be ready for
// one without an area.
Rect displayBounds(DisplayID display) {
    // Only the main display exists on the simulated desktop.
    if (display != mainDisplayID()) return Rect{};
    return system().mainDisplay();
}

}  // namespace platform

namespace sim {

platform::EventType eventGetType(const platform::Event& event) {
    return event.data.type;
}

// Changes this event's data alone; the desktop's pointer position is not touched here.
void eventSetLocation(platform::Event& event, platform::Point location) {
    event.data.location = location;
}

double eventGetDoubleField(const platform::Event& event, platform::EventField field) {
    return event.data.real(field);
}

bool eventTapIsEnabled(const platform::EventTap& tap) {
    return tap.enabled && !tap.invalidated;
}

}  // namespace sim
