/*
 * Makes the shared event source on demand and sends marked events out.
 */
#include "core/event_outlet.h"

namespace helper {

const platform::EventSource* eventSource(EventOutlet& outlet) {
    // A refused source still fills the optional, with null, so creation is tried only once per
    // outlet.
    if (!outlet.src) {
        outlet.src = platform::eventSourceCreate(platform::EventSourceState::Private);
    }
    return outlet.src->get();
}

void post(EventOutlet& outlet, const platform::EventRef& event) {
    if (!event) return;
    platform::eventSetIntegerField(*event, platform::kEventSourceUserData, MAGIC);
    platform::eventPost(platform::EventTapLocation::HID, event);
    ++outlet.posted;
}

}  // namespace helper
