// The built-in pen: a Quillon device on the simulated HID bus whose pen follows the terminal's
// mouse. It sends the device's own 10-byte pen reports (report ID, switches, x, y, pressure,
// tilt x, tilt y), so the helper sees nothing it would not see from the real device.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/display.h"
#include "sim/hid_bus.h"

namespace desk {

// Device units of x and y across the surface.
inline constexpr auto kSurfaceMax = static_cast<uint16_t>(helper::kDeviceFullScale);
// How often the built-in pen reports while it is in range: 8 ms, well within the real
// device's pace.
inline constexpr double kReportInterval = 0.008;  // s

class BuiltinPen {
  public:
    // Hears every report the device sends, with the time it sent it.
    using ReportSink = std::function<void(double time, const std::vector<uint8_t>& bytes)>;

    // Attaches the device to the bus.
    BuiltinPen(sim::HIDBus& bus, int64_t product, int64_t pressureMax);

    // The device unplugged from the bus sends nothing; plugged in again it is a new arrival.
    void unplug();
    void plugIn();
    bool pluggedIn() const { return device_ != 0; }
    void onReport(ReportSink sink) { sink_ = std::move(sink); }
    const sim::DeviceSpec& spec() const { return spec_; }

    // The pen over the surface (in range) at these device units, or away from it.
    void moveTo(uint16_t x, uint16_t y, double now);
    void leave(double now);
    void setTip(bool down, double now);
    void setBarrelButton(bool down, double now);  // held with the right mouse button
    void toggleBarrelLatch(double now);           // the barrel key: terminals have no key-up
    // The pressure a held tip rises to, 0..1.
    void changeLevel(double delta, double now);
    void tilt(int dxDegrees, int dyDegrees, double now);
    void centreTilt(double now);

    // Streams reports while the pen is in range, as the device does.
    void tick(double now);
    // When the next report is due; none while the pen is away.
    bool streaming() const { return inRange_; }
    double nextReportTime() const { return lastReport_ + kReportInterval; }

    bool inRange() const { return inRange_; }
    bool tip() const { return tip_; }
    bool barrel() const { return barrelButton_ || barrelLatch_; }
    double level() const { return level_; }
    double pressure(double now) const;
    uint16_t x() const { return x_; }
    uint16_t y() const { return y_; }
    int tiltX() const { return tiltX_; }
    int tiltY() const { return tiltY_; }
    int64_t product() const { return product_; }
    int64_t pressureMax() const { return pressureMax_; }
    sim::DeviceID device() const { return device_; }

  private:
    void send(double now);
    uint8_t switches() const;

    sim::HIDBus& bus_;
    int64_t product_;
    int64_t pressureMax_;
    uint8_t reportID_;
    sim::DeviceSpec spec_;
    sim::DeviceID device_ = 0;  // 0 while unplugged
    ReportSink sink_;

    bool inRange_ = false;
    bool tip_ = false;
    bool barrelButton_ = false;
    bool barrelLatch_ = false;
    uint16_t x_ = 0;
    uint16_t y_ = 0;
    double level_ = 0.6;
    double tipSince_ = 0;
    int tiltX_ = 0;
    int tiltY_ = 0;
    double lastReport_ = 0;
};

}  // namespace desk
