// Every event the pen puts into the system's event stream is built here and leaves through the
// event outlet.
#pragma once

#include <cstdint>

#include "core/event_outlet.h"
#include "pen/pen.h"
#include "platform/events.h"

namespace helper {

// The tablet device ID of the helper's tablet.
inline constexpr int64_t deviceID = 1095975473;  // 0x41534231

// A pen mouse event of the given type at the point, with pressure and tilt.
void mouse(Pen& pen, platform::EventType type, platform::Point point, platform::MouseButton button,
           double pressure, double tx, double ty);

// A tablet proximity event announcing (enter) or withdrawing the helper's tablet.
void proximity(Pen& pen, bool enter);

}  // namespace helper
