#include "replay.h"

#include <utility>

#include "replay/replay.h"

namespace desk {

namespace {

// Reports are handed over this far ahead of their time, so that the bus, not our loop's
// wake-ups, decides when each one arrives.
constexpr double kLookAhead = 0.1;

}  // namespace

Replayer::Replayer(sim::HIDBus& bus, rec::Recording recording)
    : bus_(bus), recording_(std::move(recording)) {
    for (const rec::Device& device : recording_.devices)
        devices_.push_back(bus_.attach(replay::recordedDeviceSpec(device)));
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
