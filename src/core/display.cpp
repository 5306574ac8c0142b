/*
 * Scales each axis of a device position onto the main display's bounds, capping the device value
 * at full scale before it becomes a fraction.
 */
#include "core/display.h"

#include <algorithm>

#include "platform/events.h"

namespace helper {

namespace {

double displayAxis(int64_t device, double minimum, double extent) {
    double fraction = static_cast<double>(std::min(device, kDeviceFullScale)) / kDeviceFullScale;
    // For a 1920-point extent starting at 0, full scale gives 1919.
    return minimum + (extent - 1) * fraction;
}

}  // namespace

Point screenPoint(int64_t x, int64_t y) {
    platform::Rect bounds = platform::displayBounds(platform::mainDisplayID());
    return {displayAxis(x, platform::rectMinX(bounds), platform::rectWidth(bounds)),
            displayAxis(y, platform::rectMinY(bounds), platform::rectHeight(bounds))};
}

}  // namespace helper
