// The native tablet filter: an active event tap that drops the system's own tablet events while
// a pen stroke is in progress and shortly after it, so a stroke reaches applications only once,
// through the helper's synthetic events.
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

// Whether the filter drops this event: only while `active`, never the helper's own events, and
// then every tablet event and every tablet-subtype mouse event, from whatever tablet.
bool shouldBlockNativeTablet(platform::EventType type, const platform::Event& event, bool active);

// The tap's callback: the event to pass it on, or null to drop it.
platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* userInfo);

}  // namespace helper
