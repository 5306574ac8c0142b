// Where a device position lands on the main display, for the pen and the absolute mouse alike.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace helper {

// The device's full scale on both axes, in device units.
inline constexpr int64_t kDeviceFullScale = 32767;

// Device 0 lands on the main display's first point and kDeviceFullScale (or anything above) on
// its last one, not one past it. The display bounds are read anew for every call, so a
// rearranged display applies at once.
Point screenPoint(int64_t x, int64_t y);

}  // namespace helper
