// The native tablet filter: an active event tap that drops the system's own copy of the pen,
// so the pen reaches applications once, through the helper's synthetic events. While the helper
// has a device the system's tablet presses and proximity enters are dropped, each with the
// events that belong to it; its tablet motion is dropped while a stroke is in progress and
// shortly after it.
#pragma once

#include "platform/events.h"

namespace helper {

// How long after the last report with the tip pressed the system's tablet events are still
// dropped: the system's own events for a stroke trail the report that ended it.
inline constexpr double kTipWindow = 0.15;  // seconds

// Every pointer and tablet event type the filter looks at.
inline constexpr platform::EventMask kFilterEventMask =
    platform::eventMaskBit(platform::kEventLeftMouseDown) |
    platform::eventMaskBit(platform::kEventLeftMouseUp) |
    platform::eventMaskBit(platform::kEventLeftMouseDragged) |
    platform::eventMaskBit(platform::kEventRightMouseDown) |
    platform::eventMaskBit(platform::kEventRightMouseUp) |
    platform::eventMaskBit(platform::kEventRightMouseDragged) |
    platform::eventMaskBit(platform::kEventOtherMouseDown) |
    platform::eventMaskBit(platform::kEventOtherMouseUp) |
    platform::eventMaskBit(platform::kEventOtherMouseDragged) |
    platform::eventMaskBit(platform::kEventMouseMoved) |
    platform::eventMaskBit(platform::kEventTabletPointer) |
    platform::eventMaskBit(platform::kEventTabletProximity);

// Creates the tap at the head of the HID-level chain and runs it on the main run loop. When the
// system refuses the tap or its run-loop source, the helper runs without a filter and says so.
void installFilter();

// Ends the tap; safe when there is none. Writes no log line.
void removeFilter();

// Whether the filter drops this event of the system's. Never the helper's own events, nor mouse
// events of the default subtype. While a device is `active`, the system's tablet presses and
// proximity enters, from whatever tablet; a drag or release goes the way of its button's last
// tablet press, a proximity exit the way of its tablet's enter, whether or not the device is
// still there. Tablet moves and tablet pointer events only while active and the stroke window
// is open at `now`. Follows the pairs as it decides, so each event is asked about once.
bool shouldBlockNativeTablet(platform::EventType type, const platform::Event& event, bool active,
                             double now);

// The tap's callback: the event to pass it on, or null to drop it.
platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* userInfo);

}  // namespace helper
