// Plain value records shared across the helper.
#pragma once

#include <cstdint>

#include "platform/geometry.h"

namespace helper {

using Point = platform::Point;

// One native mouse button edge, as the native mouse observer saw it.
struct MouseEdge {
    int64_t button = 0;  // 0 left, 1 right, 2 middle
    bool down = false;
    double time = 0;  // system uptime when the system made the event (its timestamp)
};

}  // namespace helper
