// Mouse assist, the system side: a listen-only event tap that records the button edges the
// system produced itself, so a deferred edge decision can tell whether the system already
// delivered it. Also starts and stops mouse assist.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "mouse/assist.h"
#include "platform/events.h"

namespace helper {

// Recorded native edges older than this are dropped when the next one is recorded.
inline constexpr double kNativeEdgeLifetime = 0.15;  // seconds

// The button events the observer listens to.
inline constexpr platform::EventMask kObserverEventMask =
    platform::eventMaskBit(platform::kEventLeftMouseDown) |
    platform::eventMaskBit(platform::kEventLeftMouseUp) |
    platform::eventMaskBit(platform::kEventRightMouseDown) |
    platform::eventMaskBit(platform::kEventRightMouseUp) |
    platform::eventMaskBit(platform::kEventOtherMouseDown) |
    platform::eventMaskBit(platform::kEventOtherMouseUp);

// The button index and whether it is a press, for the button edges the device can make; none
// for other events and for "other" buttons beyond the middle one.
std::optional<std::pair<int64_t, bool>> nativeKind(platform::EventType type,
                                                   const platform::Event& event);

// Creates the listen-only tap on the main run loop. When the system refuses the tap or its
// run-loop source, mouse assist stays off and says so.
void installMouseObserver(MouseAssist& assist);

// The tap's callback, with the MouseAssist as its `userInfo`; hands back every event unchanged.
platform::Event* mouseObserverCallback(platform::EventType type, platform::Event* event,
                                       void* userInfo);

// Resets mouse assist, then ends the tap.
void stopMouseObserver(MouseAssist& assist);

}  // namespace helper
