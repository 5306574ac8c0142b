// What only the system can do, for the platform's tests: one small driver per backend. The
// tests themselves use the platform headers alone.
//
// The simulated desktop's driver runs virtual time and reads what applications received from
// the desktop. The Linux driver makes devices with /dev/uhid, runs the real run loop in real
// time, and reads what applications received from the event nodes of the backend's uinput
// devices, as any reader of /dev/input does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/geometry.h"

namespace platformtest {

// A device as it is plugged in: its identity and its report descriptor.
struct DeviceSpec {
    int64_t vendorID = 0;
    int64_t productID = 0;
    std::string name;
    std::vector<uint8_t> descriptor;
};

// One event applications received, in the platform's words, however the backend learns it.
struct Received {
    platform::EventType type = platform::kEventNull;
    bool tablet = false;  // as a tablet pen's input, not a plain pointer's
    bool native = false;  // the system's own input that passed the taps, not a posted event
    platform::Point location{};
    int64_t button = 0;  // of a press or release
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
    bool enter = false;  // of a proximity event
};

class Driver {
  public:
    virtual ~Driver() = default;

    // The main run loop runs for that long, or until `done` says so (at most `timeout`).
    virtual void run(double seconds) = 0;
    virtual bool runUntil(const std::function<bool()>& done, double timeout) = 0;
    // A status menu is open (the run loop in its event-tracking mode), or closed again.
    virtual void trackMenu(bool open) = 0;

    // A device is plugged in; its number for the calls below.
    virtual int attach(const DeviceSpec& spec) = 0;
    virtual void detach(int device) = 0;
    // The device sends one input report now, its report ID byte first when it numbers them.
    virtual void sendReport(int device, const std::vector<uint8_t>& bytes) = 0;
    // The device's reports now become the system's own events as well (on Linux once its event
    // nodes are the backend's).
    virtual bool systemInputReady(int device) = 0;

    // What applications received since the last call, in order.
    virtual std::vector<Received> takeReceived() = 0;
    // The main display's rectangle.
    virtual platform::Rect display() = 0;
};

// The driver of this build's backend; the platform is usable while it lives.
std::unique_ptr<Driver> makeDriver();

}  // namespace platformtest
