/*
 * Puts taps on the main run loop and takes them off. Installing writes the caller's two handles
 * only once both objects exist, so a failure leaves them as they were; removal empties both.
 */
#include "core/event_tap.h"

namespace helper {

// Call it with empty handles: a tap still held would be overwritten without being disabled or
// invalidated.
bool installEventTap(platform::EventTapOptions options, platform::EventMask mask,
                     platform::EventTapCallback callback, void* userInfo,
                     platform::EventTapRef& tap, platform::RunLoopSourceRef& source) {
    platform::EventTapRef created = platform::eventTapCreate(
        platform::EventTapLocation::HID, platform::EventTapPlacement::HeadInsert, options, mask,
        callback, userInfo);
    if (!created) return false;
    platform::RunLoopSourceRef createdSource = platform::eventTapCreateRunLoopSource(created);
    if (!createdSource) {
        platform::eventTapInvalidate(*created);
        return false;
    }
    tap = created;
    source = createdSource;
    platform::runLoopAddSource(platform::mainRunLoop(), source, platform::RunLoopMode::Common);
    // Enabled last, when its source is already on the loop to carry events to the callback.
    platform::eventTapEnable(*tap, true);
    return true;
}

void removeEventTap(platform::EventTapRef& tap, platform::RunLoopSourceRef& source) {
    if (tap) {
        platform::eventTapEnable(*tap, false);
        platform::eventTapInvalidate(*tap);
    }
    // Checked apart from the tap, so a second removal finds both empty and does nothing.
    if (source) {
        platform::runLoopRemoveSource(platform::mainRunLoop(), source,
                                      platform::RunLoopMode::Common);
    }
    tap.reset();
    source.reset();
}

bool isTapDisabledNotice(platform::EventType type) {
    return type == platform::kEventTapDisabledByTimeout ||
           type == platform::kEventTapDisabledByUserInput;
}

}  // namespace helper
