// Mouse assist, the system side: a listen-only event tap that records the button edges the
// system produced itself, so a deferred edge decision can tell whether the system already
// delivered it. Also starts and stops mouse assist.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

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
// A system release of the button recorded before the helper's own fallback press of it came
// before that press, so it cannot be the press's release. Left in the list it would settle the
// release later (a short click whose press the system lost, another mouse's release just then):
// the helper would post no release and the button would stay down for applications for good.
// Called when a fallback press is decided, and again when it passes the observer (for releases
// still on their way through the stream at the decision).
void voidEarlierReleases(int64_t button);

// Whether the system's own press of the button reached applications (it passed the helper's
// taps) and its release has not yet: the system holds the button for them.
bool systemHolds(int64_t button);

void installMouseObserver();

// The tap's callback; hands back every event unchanged.
platform::Event* mouseObserverCallback(platform::EventType type, platform::Event* event,
                                       void* userInfo);

// Resets mouse assist, then ends the tap.
void stopMouseObserver();

// Releases every button the helper holds down, voids pending edge decisions and forgets the
// button state and the recorded native edges. The click history stays.
void resetMouseAssist();

// The active device went: mouse assist is reset, except that the presses the device made just
// before, whose decisions are still waiting, are decided when their wait ends, against the
// system's edges seen before and since, as they would have been; one the system did not
// deliver gets the helper's press and, the device's buttons having come up with it, its
// release. Without this a press in a report the system does not read (Linux reads one of the
// device's two mouse reports) would be lost whenever the device goes within the wait.
void mouseDeviceGone();

}  // namespace helper
