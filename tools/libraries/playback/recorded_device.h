#pragma once

// A recorded device on the simulated HID bus: what both the replay and pen-desk plug in from a
// recording's description of it.

#include <cstdint>

#include "recording/recording.h"
#include "sim/hid_bus.h"

namespace playback {

// The transport the HID manager names for a Linux bus number (bus 3 is USB).
const char* transportOf(std::uint32_t bus);

// A recorded device as the HID bus has it: its descriptor, vendor, product and name, and the
// transport its bus number stands for (bus 3 is USB; others are not).
sim::DeviceSpec recordedDeviceSpec(const rec::Device& device);

}  // namespace playback
