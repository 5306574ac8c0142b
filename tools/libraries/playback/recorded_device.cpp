/*
 * Turns a recording's description of a device into the spec that the simulated HID bus takes,
 * looking the bus number up in a small table for its transport name and carrying the other fields
 * over as they are.
 */
#include "playback/recorded_device.h"

#include <array>

#include "platform/hid.h"

namespace playback {

namespace {

// Linux bus numbers as hid-recorder writes them, and the transport the HID manager names.
struct Bus {
    std::uint32_t number;
    const char* transport;
};
constexpr std::array<Bus, 6> kBuses = {{
    {0x03, platform::kIOHIDTransportUSBValue},
    {0x05, "Bluetooth"},
    {0x06, "Virtual"},
    {0x18, "I2C"},
    {0x19, "Host"},
    {0x1C, "SPI"},
}};
constexpr const char* kUnknownTransport = "Unknown";

}  // namespace

const char* transportOf(std::uint32_t bus) {
    for (const Bus& known : kBuses) {
        if (known.number == bus) return known.transport;
    }
    // A bus number outside the table still gets a name, not a null pointer: 4, say, gives
    // "Unknown".
    return kUnknownTransport;
}

sim::DeviceSpec recordedDeviceSpec(const rec::Device& device) {
    sim::DeviceSpec spec;
    spec.vendorID = device.vendor;
    spec.productID = device.product;
    spec.transport = transportOf(device.bus);
    spec.product = device.name;
    spec.descriptor = device.descriptor;
    return spec;
}

}  // namespace playback
