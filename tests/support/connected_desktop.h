// What the filter, mouse-assist and native-input tests stand on: a desktop with the drawing device
// (product 62998, pen and mouse reports) plugged in, reports sent over the HID bus as the device
// sends them, and a compact way to say which events applications should receive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"
#include "hid/connection.h"
#include "pen/events.h"
#include "platform/events.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace taptest {

// The device's smallest pressure range: raw 1023 is full pressure.
inline constexpr int64_t kPressureMax = 1023;
// A display on which one device unit is (to rounding) one point.
inline constexpr platform::Rect kUnitDisplay{{0, 0}, 32768, 32768};

// Short names for the device's switch bytes and button bits.
inline constexpr uint8_t kPenAway = sim::kQuillonPenAway;
inline constexpr uint8_t kPenTip = sim::kQuillonPenTip;
inline constexpr uint8_t kPenHover = sim::kQuillonPenHover;
inline constexpr uint8_t kPenHoverBarrel = sim::kQuillonPenHoverBarrel;

inline constexpr uint8_t kNoButton = 0x00;
inline constexpr uint8_t kLeft = sim::kQuillonMouseLeft;
inline constexpr uint8_t kRight = sim::kQuillonMouseRight;
inline constexpr uint8_t kMiddle = sim::kQuillonMouseMiddle;

inline std::vector<uint8_t> relativeMouse(uint8_t buttons, int8_t dx = 0, int8_t dy = 0) {
    return sim::quillonRelativeMouseReport(buttons, dx, dy);
}

inline std::vector<uint8_t> absoluteMouse(uint8_t buttons, uint16_t x, uint16_t y) {
    return sim::quillonAbsoluteMouseReport(buttons, x, y);
}

inline std::vector<uint8_t> pen(uint8_t buttons, uint16_t x, uint16_t y, uint16_t pressure = 0) {
    return testsupport::penReport(buttons, x, y, pressure, 0, 0, sim::kQuillonPenReportID);
}

// One event as applications should receive it: its type, whose it is, and optionally where it
// happened, its click state and its button number.
struct Want {
    platform::EventType type = platform::kEventNull;
    bool native = false;
    std::optional<platform::Point> at;
    std::optional<int64_t> clicks;
    std::optional<int64_t> button;
};

inline Want helperEvent(platform::EventType type, std::optional<platform::Point> at = std::nullopt,
                        std::optional<int64_t> clicks = std::nullopt) {
    return {type, false, at, clicks, std::nullopt};
}

inline Want nativeEvent(platform::EventType type,
                        std::optional<platform::Point> at = std::nullopt) {
    return {type, true, at, std::nullopt, std::nullopt};
}

inline std::string describe(const sim::ReceivedEvent& r) {
    std::ostringstream out;
    out << (r.native ? "native" : "helper") << " type=" << r.event.type << " at ("
        << r.event.location.x << ", " << r.event.location.y << ")"
        << " clicks=" << r.event.integer(platform::kMouseEventClickState)
        << " subtype=" << r.event.integer(platform::kMouseEventSubtype);
    return out.str();
}

inline std::string describe(const std::vector<sim::ReceivedEvent>& events) {
    std::string out;
    for (const auto& r : events) out += "\n  " + describe(r);
    return out;
}

// Exactly these events, in this order. The helper's own carry its marker; the system's never do.
inline void expectReceived(const std::vector<sim::ReceivedEvent>& got,
                           const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size()) << "received:" << describe(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i) + ": " + describe(got[i]));
        const sim::EventData& e = got[i].event;
        EXPECT_EQ(e.type, want[i].type);
        EXPECT_EQ(got[i].native, want[i].native);
        if (want[i].native) {
            EXPECT_FALSE(e.has(platform::kEventSourceUserData));
        } else {
            EXPECT_EQ(e.integer(platform::kEventSourceUserData), helper::MAGIC);
        }
        if (want[i].at) {
            EXPECT_DOUBLE_EQ(e.location.x, want[i].at->x);
            EXPECT_DOUBLE_EQ(e.location.y, want[i].at->y);
        }
        // The helper writes these as integers; the kind is part of what applications receive.
        if (want[i].clicks) {
            EXPECT_EQ(e.integer(platform::kMouseEventClickState), *want[i].clicks);
            EXPECT_FALSE(e.isDouble[platform::kMouseEventClickState]);
        }
        if (want[i].button) {
            EXPECT_EQ(e.integer(platform::kMouseEventButtonNumber), *want[i].button);
            EXPECT_FALSE(e.isDouble[platform::kMouseEventButtonNumber]);
        }
    }
}

class ConnectedDesktop : public testsupport::DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        events().setMainDisplay(kUnitDisplay);
        plugIn();
    }

    // The user plugs the device in (again: a new attachment of the same device), or pulls it
    // out; the helper hears of it when the run loop runs.
    void plugIn() {
        device_ =
            bus().attach({sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
                          sim::quillonDescriptor(sim::kQuillonProductWithMouse, kPressureMax)});
    }
    void unplug() { bus().detach(device_); }

    // The helper's connection starts and takes up the device.
    void start() {
        ASSERT_EQ(helper::penStart(process().connection), std::nullopt);
        desk().runUntilIdle();
        ASSERT_TRUE(helper::hasActiveDevice(process().connection.device));
    }

    sim::HIDBus& bus() { return desk().hid(); }
    sim::NativeInput& native() { return desk().native(); }
    sim::DeviceID device() const { return device_; }
    const hidparse::ReportDescriptor& descriptor() { return *bus().device(device_)->descriptor; }

    // The device sends the report now; the run loop runs until nothing more is due.
    void send(std::vector<uint8_t> bytes) {
        bus().sendReport(device_, std::move(bytes));
        desk().runUntilIdle();
    }

    std::vector<std::string> stderrLines() { return desk().services().standardErrorLines(); }

    // The pen trace without the uptime in front.
    std::vector<std::string> traceTexts() {
        static const std::regex prefix(R"(^[0-9]+\.[0-9]{6} )");
        std::vector<std::string> out;
        const helper::PenTrace& trace = process().penTrace;
        for (std::size_t i = 0; i < trace.size(); ++i)
            out.push_back(std::regex_replace(trace.line(i), prefix, ""));
        return out;
    }

    // The trace lines that begin with `start`.
    std::vector<std::string> traceLines(const std::string& start) {
        std::vector<std::string> out;
        for (auto& line : traceTexts())
            if (line.rfind(start, 0) == 0) out.push_back(line);
        return out;
    }

  private:
    sim::DeviceID device_ = 0;
};

}  // namespace taptest
