// The device the connection has taken up, as the rest of the helper sees it. Only the device
// connection writes it; the pen, the filter, mouse assist, the diagnostics and the shell read
// it through the functions below.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "platform/hid.h"

namespace helper {

struct ActiveDevice {
    platform::HIDDeviceRef activeDevice;
    // The product of the device taken up last; it stays when the device goes.
    int64_t activePID = kProductWithMouse;
    // Its pressure maximum; 0 while no device is active.
    int64_t activeMax = 0;
};

inline bool hasActiveDevice(const ActiveDevice& device) {
    return static_cast<bool>(device.activeDevice);
}

inline int64_t activePID(const ActiveDevice& device) {
    return device.activePID;
}

inline int64_t activeMax(const ActiveDevice& device) {
    return device.activeMax;
}

}  // namespace helper
