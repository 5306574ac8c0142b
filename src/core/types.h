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

}  // namespace helper
