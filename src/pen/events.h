// Every event the helper puts into the system's event stream is built and posted here.
#pragma once

#include <cstdint>

#include "platform/events.h"

namespace helper {

// Marks the helper's own events (in the event source user-data field) so its taps let them pass.
inline constexpr int64_t MAGIC = 0x5155494C4C4F4E;  // "QUILLON"
// The tablet device ID of the helper's tablet.
inline constexpr int64_t deviceID = 1095975473;  // 0x41534231

// The private event source of all synthetic events, created at the first call; null when the
// system refused it.
const platform::EventSource* eventSource();

// Stamps MAGIC and posts at the HID level; a null event has no effect.
void post(const platform::EventRef& event);

// A pen mouse event of the given type at the point, with pressure and tilt.
void mouse(platform::EventType type, platform::Point point, platform::MouseButton button,
           double pressure, double tx, double ty);

// A tablet proximity event announcing (enter) or withdrawing the helper's tablet.
void proximity(bool enter);

}  // namespace helper
