/*
 * Keeps the state of a simulated pen and reports it to the HID bus as whole device reports.
 * Changes made in range go out at once through send(), which builds the bytes from the current
 * fields; tick() repeats them while the pen rests. Callers pass the time in, on one clock, since
 * pressure and the next report's due time are both worked out from it.
 */
#include "pen.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/quillon_device.h"

namespace desk {

namespace {

// A touch starts light and firms up while the tip is held, as a hand presses into a stroke.
constexpr double kTouchPressure = 0.15;
constexpr double kPressureRisePerSecond = 0.5;
constexpr double kMinLevel = 0.05;
constexpr double kMaxLevel = 1.0;
// Pens tilt about 60 degrees either way before the sensor loses them.
constexpr int kMaxTiltDegrees = 60;

constexpr const char* kDeviceName = "Quillon USB";

uint8_t penReportID(int64_t product) {
    return product == sim::kQuillonProductPenOnly ? sim::kQuillonPenOnlyReportID
                                                  : sim::kQuillonPenReportID;
}

}  // namespace

BuiltinPen::BuiltinPen(sim::HIDBus& bus, int64_t product, int64_t pressureMax)
    : bus_(bus), product_(product), pressureMax_(pressureMax), reportID_(penReportID(product)) {
    spec_.vendorID = sim::kQuillonVendorID;
    spec_.productID = product;
    spec_.product = kDeviceName;
    spec_.descriptor = sim::quillonDescriptor(product, pressureMax);
    plugIn();
}

// Pulled out, the device says nothing more: not even that the pen left.
void BuiltinPen::unplug() {
    if (!pluggedIn()) return;
    // Clearing these stops tick() as well: after plugging in again, the pen is away until the next
    // moveTo(). Level, tilt and barrel state are kept.
    inRange_ = false;
    tip_ = false;
    bus_.detach(device_);
    device_ = 0;
}

void BuiltinPen::plugIn() {
    if (pluggedIn()) return;
    device_ = bus_.attach(spec_);
}

void BuiltinPen::moveTo(uint16_t x, uint16_t y, double now) {
    x = std::min(x, kSurfaceMax);
    y = std::min(y, kSurfaceMax);
    // Coming into range counts as a change even at the old position; a move to the same spot
    // leaves the repeat to tick().
    bool changed = !inRange_ || x != x_ || y != y_;
    x_ = x;
    y_ = y;
    inRange_ = true;
    if (changed) send(now);
}

void BuiltinPen::leave(double now) {
    if (!inRange_) return;
    inRange_ = false;
    tip_ = false;
    send(now);  // the device's last word: nothing in range
}

void BuiltinPen::setTip(bool down, double now) {
    // The tip can't go down while the pen is away. A repeated press is dropped too, so it doesn't
    // restart the pressure's rise.
    if (down == tip_ || !inRange_) return;
    tip_ = down;
    tipSince_ = now;
    send(now);
}

void BuiltinPen::setBarrelButton(bool down, double now) {
    if (down == barrelButton_) return;
    // Remembered even out of range, so the first report on return carries it.
    barrelButton_ = down;
    if (inRange_) send(now);
}

void BuiltinPen::toggleBarrelLatch(double now) {
    barrelLatch_ = !barrelLatch_;
    if (inRange_) send(now);
}

void BuiltinPen::changeLevel(double delta, double now) {
    level_ = std::clamp(level_ + delta, kMinLevel, kMaxLevel);
    if (inRange_) send(now);
}

void BuiltinPen::tilt(int dxDegrees, int dyDegrees, double now) {
    tiltX_ = std::clamp(tiltX_ + dxDegrees, -kMaxTiltDegrees, kMaxTiltDegrees);
    tiltY_ = std::clamp(tiltY_ + dyDegrees, -kMaxTiltDegrees, kMaxTiltDegrees);
    if (inRange_) send(now);
}

void BuiltinPen::centreTilt(double now) {
    tiltX_ = 0;
    tiltY_ = 0;
    if (inRange_) send(now);
}

void BuiltinPen::tick(double now) {
    if (inRange_ && now >= nextReportTime()) send(now);
}

double BuiltinPen::pressure(double now) const {
    if (!tip_) return 0;
    // At level 0.6 a touch starts at 0.15 and reaches 0.6 after 0.9 s; at level 0.05 it starts at
    // 0.05 and stays there.
    double start = std::min(kTouchPressure, level_);
    return std::min(level_, start + kPressureRisePerSecond * (now - tipSince_));
}

uint8_t BuiltinPen::switches() const {
    // Out of range no bit is set, not even for a latched barrel button.
    if (!inRange_) return 0;
    uint8_t bits = sim::kQuillonSwitchInRange;
    if (tip_) bits |= sim::kQuillonSwitchTip;
    if (barrel()) bits |= sim::kQuillonSwitchBarrel;
    return bits;
}

void BuiltinPen::send(double now) {
    // Set even when unplugged: the pen can still be in range then, and its next report would
    // otherwise stay overdue.
    lastReport_ = now;
    if (!pluggedIn()) return;
    auto raw =
        static_cast<uint16_t>(std::lround(pressure(now) * static_cast<double>(pressureMax_)));
    std::vector<uint8_t> bytes =
        sim::quillonPenReport(reportID_, switches(), x_, y_, raw, static_cast<int8_t>(tiltX_),
                              static_cast<int8_t>(tiltY_));
    // The sink comes first, because the bytes are moved away on the next line.
    if (sink_) sink_(now, bytes);
    bus_.sendReport(device_, std::move(bytes));
}

}  // namespace desk
