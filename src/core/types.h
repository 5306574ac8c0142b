// Plain value records and the device's identity, shared across the helper.
#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace helper {

using Point = platform::Point;

// USB vendor ID of the drawing device.
inline constexpr int64_t VID = 11914;  // 0x2E8A

// The product that also works as a mouse, and the pen-only one.
inline constexpr int64_t kProductWithMouse = 62998;  // 0xF616
inline constexpr int64_t kProductPenOnly = 61456;    // 0xF010

// One native mouse button edge, as the native mouse observer saw it.
struct MouseEdge {
    int64_t button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    double time = 0;  // system uptime when the system made the event (its timestamp)
};

// A stretch of uptime, both ends included.
struct TimeSpan {
    double from = 0;
    double to = 0;
    bool contains(double time) const { return time >= from && time <= to; }
};

// A press of the system's that the native tablet filter dropped for a report of the device the
// helper had not had yet, trusting that it would: where and how it was made, in case the
// helper never gets that report.
struct TrustedDrop {
    double made = 0;     // the event's timestamp: when the system received the report
    int64_t button = 0;  // 0 the tip, 1 the barrel
    Point at{0, 0};
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
};

}  // namespace helper
