// The simulated desktop's driver: virtual time, devices on the simulated bus, what
// applications received read from the desktop.
#include <map>

#include "driver.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/scheduler.h"

namespace platformtest {

namespace {

using namespace platform;

// Virtual time moves in steps this long while a test waits for something.
constexpr double kStep = 0.001;

// Pen input comes either as a tablet event type or as an ordinary mouse event with a tablet
// subtype, so both the type and the subtype are checked.
bool isTablet(const sim::EventData& e) {
    if (e.type == kEventTabletProximity || e.type == kEventTabletPointer) return true;
    int64_t subtype = e.integer(kMouseEventSubtype);
    return subtype == kEventMouseSubtypeTabletPoint || subtype == kEventMouseSubtypeTabletProximity;
}

class SimDriver final : public Driver {
  public:
    void run(double seconds) override { desktop_.advanceBy(seconds); }

    bool runUntil(const std::function<bool()>& done, double timeout) override {
        // The deadline is in virtual time, so a wait costs only the work simulated: a timeout of 5
        // s is at most about 5000 steps of kStep.
        double until = desktop_.now() + timeout;
        // Work already due runs before the first check, so `done` can hold without the clock
        // moving.
        desktop_.runUntilIdle();
        while (!done()) {
            // Checked after `done`, so a condition that comes true on the very last step still
            // counts as success.
            if (desktop_.now() >= until) return false;
            desktop_.advanceBy(kStep);
        }
        return true;
    }

    void trackMenu(bool open) override {
        desktop_.scheduler().setMode(open ? RunLoopMode::EventTracking : RunLoopMode::Default);
    }

    int attach(const DeviceSpec& spec) override {
        sim::DeviceSpec device;
        device.vendorID = spec.vendorID;
        device.productID = spec.productID;
        device.product = spec.name;
        device.descriptor = spec.descriptor;
        // Tests hold this driver's own numbers, starting at 1; ids_ translates them to the bus's
        // IDs, and at() throws for a number never given out.
        int number = next_++;
        ids_[number] = desktop_.hid().attach(device);
        return number;
    }

    void detach(int device) override { desktop_.hid().detach(ids_.at(device)); }

    void sendReport(int device, const std::vector<uint8_t>& bytes) override {
        desktop_.hid().sendReport(ids_.at(device), bytes);
    }

    // The simulated system reads every device's reports from the start.
    bool systemInputReady(int device) override { return ids_.count(device) != 0; }

    std::vector<Received> takeReceived() override {
        std::vector<Received> out;
        for (const sim::ReceivedEvent& r : desktop_.events().takeReceived()) {
            const sim::EventData& e = r.event;
            // The fields are copied whatever the event's type, so a reader must check `type`
            // before giving `button` or `enter` a meaning.
            Received got;
            got.type = e.type;
            got.tablet = isTablet(e);
            got.native = r.native;
            got.location = e.location;
            got.button = e.integer(kMouseEventButtonNumber);
            // Pressure is taken from the tablet-point field, not from kMouseEventPressure, so an
            // active tap's change to the tablet field is what shows here.
            got.pressure = e.real(kTabletEventPointPressure);
            got.tiltX = e.real(kTabletEventTiltX);
            got.tiltY = e.real(kTabletEventTiltY);
            got.enter = e.integer(kTabletProximityEventEnterProximity) != 0;
            out.push_back(got);
        }
        return out;
    }

    Rect display() override { return desktop_.events().mainDisplay(); }

  private:
    sim::Desktop desktop_;
    std::map<int, sim::DeviceID> ids_;
    int next_ = 1;
};

}  // namespace

std::unique_ptr<Driver> makeDriver() {
    return std::make_unique<SimDriver>();
}

}  // namespace platformtest
