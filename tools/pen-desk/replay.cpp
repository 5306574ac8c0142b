#include "replay.h"

#include <array>
#include <string>
#include <utility>

namespace desk {

namespace {

// hid-recorder's bus numbers, as the kernel has them, and the transport the HID manager names;
// the same table pen-replay uses.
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

// Reports are handed over this far ahead of their time, so that the bus, not our loop's
// wake-ups, decides when each one arrives.
constexpr double kLookAhead = 0.1;

std::string transport(std::uint32_t bus) {
    for (const Bus& known : kBuses) {
        if (known.number == bus) return known.transport;
    }
    return kUnknownTransport;
}

}  // namespace

Replayer::Replayer(sim::HIDBus& bus, rec::Recording recording)
    : bus_(bus), recording_(std::move(recording)) {
    for (const rec::Device& device : recording_.devices) {
        sim::DeviceSpec spec;
        spec.vendorID = device.vendor;
        spec.productID = device.product;
        spec.transport = transport(device.bus);
        spec.product = device.name;
        spec.descriptor = device.descriptor;
        devices_.push_back(bus_.attach(std::move(spec)));
    }
}

void Replayer::start(double now) {
    started_ = true;
    next_ = 0;
    double first = recording_.reports.empty() ? 0 : recording_.reports.front().time;
    origin_ = now - first;
}

void Replayer::tick(double now) {
    if (!started_) return;
    while (!finished()) {
        const rec::Report& report = recording_.reports[next_];
        double due = origin_ + report.time;
        if (due > now + kLookAhead) return;
        auto bytes = recording_.reportBytes(report);
        double delay = due > now ? due - now : 0;
        bus_.sendReport(devices_.at(static_cast<std::size_t>(report.device)),
                        std::vector<uint8_t>(bytes.begin(), bytes.end()), delay);
        ++next_;
    }
}

}  // namespace desk
