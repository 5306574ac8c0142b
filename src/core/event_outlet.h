// The one way out for the helper's events: its private event source, and the posting that marks
// each event as the helper's own. The pen's events and mouse assist's fallbacks both leave here.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/events.h"

namespace helper {

// Marks the helper's own events (in the event source user-data field) so its taps let them pass.
inline constexpr int64_t MAGIC = 0x5155494C4C4F4E;  // "QUILLON"

struct EventOutlet {
    // Empty until the first event is built; then the source, or null when the system refused
    // one (events then go without a source).
    std::optional<platform::EventSourceRef> src;
    int64_t posted = 0;
};

// The private event source of all synthetic events, created at the first call; null when the
// system refused it.
const platform::EventSource* eventSource(EventOutlet& outlet);

// Stamps MAGIC and posts at the HID level; a null event has no effect.
void post(EventOutlet& outlet, const platform::EventRef& event);

}  // namespace helper
