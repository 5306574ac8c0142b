// The platform's event services on the Linux backend.
#include "platform/events.h"

#include "linux/event_stream.h"
#include "linux/services.h"
#include "linux/system.h"
#include "platform/hid.h"

namespace platform {

namespace {

lnx::EventStream& stream() {
    return lnx::System::current().events();
}

}  // namespace

EventSourceRef eventSourceCreate(EventSourceState state) {
    return stream().createSource(state);
}

EventRef eventCreateMouseEvent(const EventSource* /*source*/, EventType type, Point location,
                               MouseButton button) {
    return stream().createMouseEvent(type, location, button);
}

EventRef eventCreate(const EventSource* /*source*/) {
    return stream().createEvent();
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

int64_t eventGetIntegerField(const Event& event, EventField field) {
    return event.data.integer(field);
}

double eventGetDoubleField(const Event& event, EventField field) {
    return event.data.real(field);
}

void eventSetIntegerField(Event& event, EventField field, int64_t value) {
    event.data.setInteger(field, value);
}

void eventSetDoubleField(Event& event, EventField field, double value) {
    event.data.setDouble(field, value);
}

void eventPost(EventTapLocation /*location*/, const EventRef& event) {
    stream().post(event);
}

// Only the HID level exists here: the process's own stream, which its posts and the grabbed
// nodes enter.
EventTapRef eventTapCreate(EventTapLocation /*location*/, EventTapPlacement placement,
                           EventTapOptions options, EventMask mask, EventTapCallback callback,
                           void* userInfo) {
    // An active tap holds back the device's own input: it needs the right to grab its nodes;
    // a listen-only one reads it: input monitoring.
    lnx::Services& services = lnx::System::current().services();
    bool allowed = options == EventTapOptions::Default
                       ? services.accessibilityTrusted(false)
                       : services.inputMonitoring(false) == HIDAccessType::Granted;
    if (!allowed) return nullptr;
    return stream().createTap(placement, options, mask, callback, userInfo);
}

void eventTapEnable(EventTap& tap, bool enable) {
    if (tap.invalidated) return;
    tap.enabled = enable;
    stream().tapsChanged();
}

void eventTapInvalidate(EventTap& tap) {
    tap.invalidated = true;
    tap.enabled = false;
    stream().tapsChanged();
}

RunLoopSourceRef eventTapCreateRunLoopSource(const EventTapRef& tap) {
    return stream().createTapSource(tap);
}

DisplayID mainDisplayID() {
    return 1;
}

Rect displayBounds(DisplayID display) {
    if (display != mainDisplayID()) return Rect{};
    return lnx::System::current().mainDisplay();
}

}  // namespace platform
