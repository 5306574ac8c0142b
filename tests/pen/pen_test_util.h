// What the pen tests share: a desktop with a pen device connected, reports fed to the pen state
// machine the way the device connection feeds them, and the events applications should see.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "core/event_outlet.h"
#include "core/trace.h"
#include "hid/active_device.h"
#include "pen/pen.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"

namespace pentest {

// Switch bytes of the pen report.
inline constexpr uint8_t kAway = sim::kQuillonPenAway;
inline constexpr uint8_t kTipOnly = sim::kQuillonSwitchTip;  // still counts as in range
inline constexpr uint8_t kHover = sim::kQuillonPenHover;
inline constexpr uint8_t kTip = sim::kQuillonPenTip;
inline constexpr uint8_t kBarrelAway = sim::kQuillonSwitchBarrel;
inline constexpr uint8_t kHoverBarrel = sim::kQuillonPenHoverBarrel;
inline constexpr uint8_t kTipBarrel = sim::kQuillonPenTipBarrel;

// The pen report ID of product 62998, which sends its reports with the ID byte in front.
inline constexpr uint8_t kPenReportID = sim::kQuillonPenReportID;
// A pressure maximum that keeps the expected pressures readable: raw 500 is half pressure.
inline constexpr int64_t kTestPressureMax = 1000;
// A display on which one device unit is one point: (32768 - 1) * x / 32767 = x.
inline constexpr platform::Rect kUnitDisplay{{0, 0}, 32768, 32768};
// A pen in use reports every few milliseconds, slower than the device's fastest
// (sim::kQuillonShortestReportInterval).
inline constexpr double kReportInterval = 0.005;  // seconds

// The first press after launch gets the number after this one.
inline constexpr int64_t kFirstPress = 1001;

struct Report {
    uint8_t buttons = kAway;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t pressure = 0;
    int8_t tiltX = 0;
    int8_t tiltY = 0;
};

// One event as applications should receive it. For proximity events only `type`, `enter` and
// `tabletID` matter; for mouse events everything but those two.
struct Expected {
    platform::EventType type = platform::kEventNull;
    platform::Point at{};
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
    int64_t buttons = 0;  // kTabletEventPointButtons
    int64_t number = 0;   // kMouseEventNumber
    int64_t dx = 0;       // drags only
    int64_t dy = 0;
    bool enter = false;
    int64_t tabletID = 62998;
};

inline Expected enterProximity() {
    return {.type = platform::kEventTabletProximity, .enter = true};
}
inline Expected exitProximity() {
    return {.type = platform::kEventTabletProximity, .enter = false};
}

// Checks every field the helper writes, and that the event is the helper's own.
void expectEvent(const sim::ReceivedEvent& got, const Expected& want, const std::string& where);
void expectEvents(const std::vector<sim::ReceivedEvent>& got, const std::vector<Expected>& want,
                  const std::string& where);

// The pen trace without the uptime prefix, oldest first; checks that each line has the prefix.
std::vector<std::string> traceTexts(const helper::PenTrace& trace);

// What the pen reads from the rest of the helper: the active device's pressure range and
// product, as the connection has them once it took a device up, and the light-pressure floor.
struct PenInputs {
    int64_t pressureMaximum = kTestPressureMax;
    int64_t product = 62998;
    double lightPressureFloor = helper::kDefaultLightPressureFloor;
};

// A pen of its own, with the pieces it works with: the test's own root value.
struct PenRig {
    explicit PenRig(const PenInputs& inputs)
        : device{nullptr, inputs.product, inputs.pressureMaximum},
          settings{inputs.lightPressureFloor, false} {}

    helper::ActiveDevice device;
    helper::Settings settings;
    helper::EventOutlet outlet;
    helper::PenTrace trace;
    helper::Pen pen{outlet, trace, device, settings};
};

class PenFixture : public testsupport::DesktopTest {
  protected:
    void SetUp() override;

    // A fresh pen that reads these inputs (every test starts with the defaults).
    void useInputs(const PenInputs& inputs);

    helper::Pen& pen() { return rig_->pen; }
    helper::EventOutlet& outlet() { return rig_->outlet; }
    const helper::PenTrace& trace() const { return rig_->trace; }
    std::vector<std::string> traceTexts() const { return pentest::traceTexts(rig_->trace); }
    // The reports the state machine refused, which the device connection would count.
    int64_t refused() const { return refused_; }

    // Waits one report interval (or `pause`), then hands the report to the state machine as the
    // device connection does, and runs the desktop until the events were delivered.
    std::vector<sim::ReceivedEvent> feed(const Report& report, double pause = kReportInterval);
    // The raw bytes, for reports the decoder refuses.
    std::vector<sim::ReceivedEvent> feedBytes(const std::vector<uint8_t>& bytes,
                                              double pause = kReportInterval);

  private:
    std::optional<PenRig> rig_;
    int64_t refused_ = 0;
};

}  // namespace pentest
