// The event taps of the helper (the native tablet filter and the native mouse observer): both sit
// at the head of the HID-level chain and run on the main run loop, and both are put in place and
// taken away the same way.
#pragma once

#include "platform/events.h"
#include "platform/run_loop.h"

namespace helper {

// Creates the tap and its run-loop source and runs it on the main run loop; true once `tap` and
// `source` hold them. The callback gets `userInfo` with every event. A tap without its source
// never hears of an event, so when the system refuses the source the tap is ended at once and,
// as when it refuses the tap, nothing is held.
bool installEventTap(platform::EventTapOptions options, platform::EventMask mask,
                     platform::EventTapCallback callback, void* userInfo,
                     platform::EventTapRef& tap, platform::RunLoopSourceRef& source);

// Ends the tap, takes its source off the main run loop and lets go of both. Safe when nothing is
// held.
void removeEventTap(platform::EventTapRef& tap, platform::RunLoopSourceRef& source);

// The system switched the tap off (it took too long, or the user's input did); the tap's
// callback turns it on again.
bool isTapDisabledNotice(platform::EventType type);

}  // namespace helper
