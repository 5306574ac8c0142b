// The system's event services: events and their fields, event sources, posting, event taps,
// the main display's bounds. Our own names for what the helper asks of the system.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/geometry.h"
#include "platform/run_loop.h"

namespace platform {

using EventType = uint32_t;
using EventField = uint32_t;

// Event types, by their numbers in the system's event stream.
inline constexpr EventType kEventNull = 0;
inline constexpr EventType kEventLeftMouseDown = 1;
inline constexpr EventType kEventLeftMouseUp = 2;
inline constexpr EventType kEventRightMouseDown = 3;
inline constexpr EventType kEventRightMouseUp = 4;
inline constexpr EventType kEventMouseMoved = 5;
inline constexpr EventType kEventLeftMouseDragged = 6;
inline constexpr EventType kEventRightMouseDragged = 7;
inline constexpr EventType kEventTabletPointer = 23;
inline constexpr EventType kEventTabletProximity = 24;
inline constexpr EventType kEventOtherMouseDown = 25;
inline constexpr EventType kEventOtherMouseUp = 26;
inline constexpr EventType kEventOtherMouseDragged = 27;
// Not real events: what a tap's callback is told when the system switched the tap off.
inline constexpr EventType kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr EventType kEventTapDisabledByUserInput = 0xFFFFFFFF;

// Event fields, by their numbers.
inline constexpr EventField kMouseEventNumber = 0;
inline constexpr EventField kMouseEventClickState = 1;
inline constexpr EventField kMouseEventPressure = 2;
inline constexpr EventField kMouseEventButtonNumber = 3;
inline constexpr EventField kMouseEventDeltaX = 4;
inline constexpr EventField kMouseEventDeltaY = 5;
inline constexpr EventField kMouseEventSubtype = 7;
inline constexpr EventField kTabletEventPointX = 15;
inline constexpr EventField kTabletEventPointY = 16;
inline constexpr EventField kTabletEventPointButtons = 18;
inline constexpr EventField kTabletEventPointPressure = 19;
inline constexpr EventField kTabletEventTiltX = 20;
inline constexpr EventField kTabletEventTiltY = 21;
inline constexpr EventField kTabletEventDeviceID = 24;
inline constexpr EventField kTabletProximityEventVendorID = 28;
inline constexpr EventField kTabletProximityEventTabletID = 29;
inline constexpr EventField kTabletProximityEventDeviceID = 31;
inline constexpr EventField kTabletProximityEventSystemTabletID = 32;
inline constexpr EventField kTabletProximityEventCapabilityMask = 36;
inline constexpr EventField kTabletProximityEventPointerType = 37;
inline constexpr EventField kTabletProximityEventEnterProximity = 38;
inline constexpr EventField kEventSourceUserData = 42;
// One past the highest field number the system defines; fields are numbered below it.
inline constexpr EventField kEventFieldLimit = 64;

// The pen's buttons as kTabletEventPointButtons carries them.
inline constexpr int64_t kTabletPointButtonTip = 1 << 0;
inline constexpr int64_t kTabletPointButtonBarrel = 1 << 1;
constexpr int64_t tabletPointButtons(bool tip, bool barrel) {
    return (tip ? kTabletPointButtonTip : 0) | (barrel ? kTabletPointButtonBarrel : 0);
}

// What kTabletProximityEventPointerType says of a pen.
inline constexpr int64_t kTabletPointerTypePen = 1;

// Mouse event subtypes (the kMouseEventSubtype field).
inline constexpr int64_t kEventMouseSubtypeDefault = 0;
inline constexpr int64_t kEventMouseSubtypeTabletPoint = 1;
inline constexpr int64_t kEventMouseSubtypeTabletProximity = 2;

// Mouse buttons; the index is also the button number handed to the system.
using MouseButton = uint32_t;
inline constexpr MouseButton kMouseButtonLeft = 0;
inline constexpr MouseButton kMouseButtonRight = 1;
inline constexpr MouseButton kMouseButtonCenter = 2;

// An event. Opaque: only the functions below look inside.
struct Event;
using EventRef = std::shared_ptr<Event>;

// An event source with its own state table.
struct EventSource;
using EventSourceRef = std::shared_ptr<EventSource>;

enum class EventSourceState : int32_t { Private = -1, CombinedSession = 0, HIDSystem = 1 };

// None when the system refuses.
EventSourceRef eventSourceCreate(EventSourceState state);

// A mouse event of the given type at the location, from the source (none: no source).
EventRef eventCreateMouseEvent(const EventSource* source, EventType type, Point location,
                               MouseButton button);
// An empty event; made without a source, its location is the current pointer location.
EventRef eventCreate(const EventSource* source);

// When the system made the event, in seconds of uptime (the clock of systemUptime); for an event
// made by the system's own input handling, when it handled the input, however long the event
// then took through the stream.
double eventGetTimestamp(const Event& event);
void eventSetType(Event& event, EventType type);
Point eventGetLocation(const Event& event);

// A value written reads back unchanged; a field never written reads 0. A field written as one
// kind reads as the other converted (a double towards zero).
int64_t eventGetIntegerField(const Event& event, EventField field);
double eventGetDoubleField(const Event& event, EventField field);
void eventSetIntegerField(Event& event, EventField field, int64_t value);
void eventSetDoubleField(Event& event, EventField field, double value);

// Where an event enters the stream, and where a tap sits.
enum class EventTapLocation : uint32_t { HID = 0, Session = 1, AnnotatedSession = 2 };

// Posting only queues the event: the taps at the location and then applications see it later,
// from the main run loop.
void eventPost(EventTapLocation location, const EventRef& event);

// --- Event taps ---

enum class EventTapPlacement : uint32_t { HeadInsert = 0, TailAppend = 1 };
enum class EventTapOptions : uint32_t { Default = 0, ListenOnly = 1 };
using EventMask = uint64_t;

inline constexpr EventMask eventMaskBit(EventType type) {
    return EventMask{1} << type;
}

// Returns the event to pass on (possibly the one given), or nullptr to drop it. A listen-only
// tap's return value is ignored. `event` is never null for real events; for the two
// tap-disabled notifications it carries nothing useful.
using EventTapCallback = Event* (*)(EventType type, Event* event, void* userInfo);

// An event tap: a port on the real system.
struct EventTap;
using EventTapRef = std::shared_ptr<EventTap>;

// None when the system refuses (for example without the accessibility permission).
EventTapRef eventTapCreate(EventTapLocation location, EventTapPlacement placement,
                           EventTapOptions options, EventMask mask, EventTapCallback callback,
                           void* userInfo);
void eventTapEnable(EventTap& tap, bool enable);
// Ends the tap for good (the port's invalidation).
void eventTapInvalidate(EventTap& tap);
// The tap's run-loop source; none when the system refuses.
RunLoopSourceRef eventTapCreateRunLoopSource(const EventTapRef& tap);

// --- Displays ---

using DisplayID = uint32_t;
DisplayID mainDisplayID();
// The display's rectangle in global display coordinates, in points.
Rect displayBounds(DisplayID display);

}  // namespace platform
