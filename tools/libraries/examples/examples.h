#pragma once

// The example recordings of the project, built from the device's report layouts: what
// make-examples writes into examples/ (and the recordings of unusable devices the replay tests
// use into tests/data/replay/). A test rebuilds them and compares them with the committed files.
//
// The reports are the simulated device's own (sim/quillon_device.h says their layout).
//
// The pen here reports every 5 ms, a usual rate for a pen in use, and far from the device's
// fastest (sim::kQuillonShortestReportInterval).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recording/recording.h"
#include "sim/quillon_device.h"

namespace examples {

struct Example {
    std::string path;  // relative to the source tree's root
    std::string about;
    rec::Recording recording;
};

namespace detail {

inline constexpr std::uint32_t kBusUSB = 3;
inline constexpr const char* kDeviceName = "Quillon USB Pen";
inline constexpr const char* kDevicePhys = "usb-0000:00:14.0-2/input0";

inline constexpr std::uint8_t kAway = sim::kQuillonPenAway;
inline constexpr std::uint8_t kHover = sim::kQuillonPenHover;
inline constexpr std::uint8_t kTip = sim::kQuillonPenTip;
inline constexpr std::uint8_t kBarrel = sim::kQuillonSwitchBarrel;

inline constexpr std::uint8_t kLeft = sim::kQuillonMouseLeft;
inline constexpr std::uint8_t kRight = sim::kQuillonMouseRight;

inline constexpr int kPenIntervalMs = 5;
inline constexpr int kMouseIntervalMs = 8;
inline constexpr double kPi = 3.14159265358979323846;

// Adds reports at millisecond times to a recording of one device.
class Builder {
  public:
    Builder(std::int64_t product, std::int64_t pressureMax, std::uint8_t penReportID)
        : penReportID_(penReportID) {
        rec::Device device;
        device.name = kDeviceName;
        device.phys = kDevicePhys;
        device.bus = kBusUSB;
        device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
        device.product = static_cast<std::uint32_t>(product);
        device.descriptor = sim::quillonDescriptor(product, pressureMax);
        recording_.devices.push_back(std::move(device));
    }

    // The descriptor as a device with broken firmware might send it.
    void cutDescriptor(std::size_t length) { recording_.devices.front().descriptor.resize(length); }

    void wait(int ms) { nowMs_ += ms; }

    void pen(std::uint8_t switches, int x, int y, int pressure, int tiltX, int tiltY) {
        add(sim::quillonPenReport(penReportID_, switches, u16(x), u16(y), u16(pressure),
                                  static_cast<std::int8_t>(tiltX),
                                  static_cast<std::int8_t>(tiltY)));
        nowMs_ += kPenIntervalMs;
    }

    void relativeMouse(std::uint8_t buttons, int dx, int dy) {
        add(sim::quillonRelativeMouseReport(buttons, static_cast<std::int8_t>(dx),
                                            static_cast<std::int8_t>(dy)));
        nowMs_ += kMouseIntervalMs;
    }

    void absoluteMouse(std::uint8_t buttons, int x, int y) {
        add(sim::quillonAbsoluteMouseReport(buttons, u16(x), u16(y)));
        nowMs_ += kMouseIntervalMs;
    }

    rec::Recording take() { return std::move(recording_); }

  private:
    static std::uint16_t u16(int v) { return static_cast<std::uint16_t>(v); }

    void add(const std::vector<std::uint8_t>& bytes) {
        recording_.addReport(nowMs_ / 1000.0, 0, bytes);
    }

    std::uint8_t penReportID_;
    int nowMs_ = 0;
    rec::Recording recording_;
};

// The pen comes into range and hovers towards (x, y) in four steps.
inline void hoverIn(Builder& b, int x, int y) {
    for (int i = 4; i >= 1; --i) b.pen(kHover, x - 250 * i, y - 180 * i, 0, 12, -6);
}

// A stroke from (x, y) along an arc to the right, pressure rising from `fromPressure` at the
// first sample to `toPressure` at sample `samples`.
struct Stroke {
    int x;
    int y;
    int samples;
    int fromPressure;
    int toPressure;
};

inline int arcX(const Stroke& s, int i) {
    return s.x + static_cast<int>(std::lround(9000.0 * i / s.samples));
}
inline int arcY(const Stroke& s, int i) {
    return s.y - static_cast<int>(std::lround(2600.0 * std::sin(kPi * i / s.samples)));
}

// Samples `first` to `last` of the stroke, each with `switches` (the tip bit at least).
inline void arc(Builder& b, const Stroke& s, std::uint8_t switches, int first, int last) {
    for (int i = first; i <= last; ++i) {
        int pressure =
            s.fromPressure +
            static_cast<int>(std::lround((s.toPressure - s.fromPressure) * double(i) / s.samples));
        b.pen(switches, arcX(s, i), arcY(s, i), pressure, 12 + i / 4, -6 + i / 8);
    }
}

// Hover in, touch down, an arc with rising pressure, lift where the arc ended, hover away, leave.
inline rec::Recording drawing() {
    Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    Stroke s{9000, 14000, 40, 150, 7600};
    hoverIn(b, s.x, s.y);
    arc(b, s, kTip, 0, s.samples);
    int endX = arcX(s, s.samples);
    int endY = arcY(s, s.samples);
    b.pen(kHover, endX, endY, 0, 22, -1);
    b.pen(kHover, endX + 300, endY + 200, 0, 22, -1);
    b.pen(kHover, endX + 600, endY + 400, 0, 22, -1);
    b.wait(200);
    b.pen(kAway, endX + 600, endY + 400, 0, 0, 0);
    return b.take();
}

// The barrel button while hovering (right down, right drags, right up), then while drawing
// (pressed and released again in the middle of the stroke).
inline rec::Recording barrel() {
    Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    int x = 6000;
    int y = 20000;
    hoverIn(b, x, y);
    b.pen(kHover | kBarrel, x, y, 0, 12, -6);
    for (int i = 1; i <= 6; ++i) b.pen(kHover | kBarrel, x + 200 * i, y + 120 * i, 0, 12, -6);
    b.pen(kHover, x + 1200, y + 720, 0, 12, -6);
    b.wait(300);

    Stroke s{x + 1200, y + 720, 30, 400, 6000};
    arc(b, s, kTip, 0, 10);
    arc(b, s, kTip | kBarrel, 11, 20);
    arc(b, s, kTip, 21, s.samples);
    b.pen(kHover, arcX(s, s.samples), arcY(s, s.samples), 0, 20, -2);
    b.wait(200);
    b.pen(kAway, arcX(s, s.samples), arcY(s, s.samples), 0, 0, 0);
    return b.take();
}

// Product 62998's mouse reports: a click and a double click with absolute reports, a right
// click and a drag with relative ones.
inline rec::Recording mouseButtons() {
    Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    const int x = 16000;
    const int y = 12000;
    b.absoluteMouse(0, x, y);
    b.absoluteMouse(kLeft, x, y);
    b.wait(80);
    b.absoluteMouse(0, x, y);
    b.wait(800);

    // A double click: the second press well within the double-click time, on the same spot.
    b.absoluteMouse(kLeft, x, y);
    b.wait(60);
    b.absoluteMouse(0, x, y);
    b.wait(120);
    b.absoluteMouse(kLeft, x, y);
    b.wait(60);
    b.absoluteMouse(0, x, y);
    b.wait(800);

    b.relativeMouse(kRight, 0, 0);
    b.wait(90);
    b.relativeMouse(0, 0, 0);
    b.wait(800);

    // A drag: the press, then movement once the press has long been decided.
    b.relativeMouse(kLeft, 0, 0);
    b.wait(60);
    for (int i = 0; i < 10; ++i) b.relativeMouse(kLeft, 6, 3);
    b.relativeMouse(0, 0, 0);
    return b.take();
}

// The pen-only product: pen report ID 3, 4096 pressure levels.
inline rec::Recording productPenOnly() {
    Builder b(sim::kQuillonProductPenOnly, 4095, sim::kQuillonPenOnlyReportID);
    Stroke s{12000, 9000, 24, 300, 3800};
    hoverIn(b, s.x, s.y);
    arc(b, s, kTip, 0, s.samples);
    b.pen(kHover, arcX(s, s.samples), arcY(s, s.samples), 0, 18, -3);
    b.wait(200);
    b.pen(kAway, arcX(s, s.samples), arcY(s, s.samples), 0, 0, 0);
    return b.take();
}

// A short stroke from a device whose descriptor the helper cannot use.
inline rec::Recording strokeOf(Builder b) {
    Stroke s{9000, 14000, 10, 500, 1500};
    hoverIn(b, s.x, s.y);
    arc(b, s, kTip, 0, s.samples);
    b.pen(kAway, arcX(s, s.samples), arcY(s, s.samples), 0, 0, 0);
    return b.take();
}

// Pressure 0..2047: 11 bits, a range the helper does not take.
inline rec::Recording unusablePressureRange() {
    return strokeOf(Builder(sim::kQuillonProductWithMouse, 2047, sim::kQuillonPenReportID));
}

// The descriptor stops in the middle of an item.
inline rec::Recording truncatedDescriptor() {
    Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.cutDescriptor(44);  // inside the X/Y logical maximum (26 ff 7f)
    return strokeOf(std::move(b));
}

// --- Stroke shapes for the fault sweep (tests/data/sweep/) ---
// Each shows one way users press, lift and leave that the helper and the system must agree on,
// with pauses long enough that one shape's deliveries are over before the next begins.

inline constexpr int kTapPressure = 3000;
inline constexpr int kPause = 400;  // ms between shapes

// `samples` reports with the tip down along a short line from (x, y).
inline void touch(Builder& b, int x, int y, int samples, std::uint8_t switches = kTip) {
    for (int i = 0; i < samples; ++i) b.pen(switches, x + 60 * i, y + 20 * i, kTapPressure, 10, -4);
}

inline void hoverAt(Builder& b, int x, int y, int reports, std::uint8_t switches = kHover) {
    for (int i = 0; i < reports; ++i) b.pen(switches, x, y, 0, 10, -4);
}

inline Builder penBuilder() {
    return Builder(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
}

// Taps of one and two reports, with short hovers between them.
inline rec::Recording quickTaps() {
    Builder b = penBuilder();
    hoverIn(b, 9000, 9000);
    for (int tap = 0; tap < 6; ++tap) {
        touch(b, 9000 + 400 * tap, 9000, 1 + tap % 2);
        hoverAt(b, 9000 + 400 * tap, 9000, 2 + tap);
    }
    b.wait(kPause);
    b.pen(kAway, 12000, 9000, 0, 0, 0);
    return b.take();
}

// Strokes whose first report in range has the tip down: the very first report of the
// recording, then one after the pen was away, which also leaves straight from the tip.
inline rec::Recording noHover() {
    Builder b = penBuilder();
    touch(b, 8000, 8000, 12);
    hoverAt(b, 8800, 8300, 3);
    b.pen(kAway, 8800, 8300, 0, 0, 0);
    b.wait(kPause);
    touch(b, 14000, 8000, 12);
    b.pen(kAway, 14800, 8300, 0, 0, 0);
    b.wait(kPause);
    touch(b, 20000, 8000, 2);
    b.pen(kAway, 20200, 8300, 0, 0, 0);
    return b.take();
}

// The pen leaves range with the tip down: the report after the stroke is out of range.
inline rec::Recording leaveWithTipDown() {
    Builder b = penBuilder();
    for (int stroke = 0; stroke < 2; ++stroke) {
        hoverIn(b, 9000 + 6000 * stroke, 12000);
        touch(b, 9000 + 6000 * stroke, 12000, 15);
        b.pen(kAway, 10000 + 6000 * stroke, 12300, 0, 0, 0);
        b.wait(kPause);
    }
    return b.take();
}

// The tip lifts and the pen leaves range soon after, within the native filter's window.
inline rec::Recording liftAndLeave() {
    Builder b = penBuilder();
    const int hovers[] = {0, 1, 4, 20};  // 0, 5, 20 and 100 ms of hover before leaving
    int x = 6000;
    for (int hover : hovers) {
        hoverIn(b, x, 12000);
        touch(b, x, 12000, 12);
        hoverAt(b, x + 700, 12200, hover);
        b.pen(kAway, x + 700, 12200, 0, 0, 0);
        b.wait(kPause);
        x += 5000;
    }
    return b.take();
}

// Barrel clicks while hovering: of 5, 30 and 150 ms.
inline rec::Recording barrelClicksInHover() {
    Builder b = penBuilder();
    hoverIn(b, 10000, 10000);
    for (int reports : {1, 6, 30}) {
        hoverAt(b, 10000, 10000, reports, kHover | kBarrel);
        hoverAt(b, 10000, 10000, 20);
    }
    b.wait(kPause);
    b.pen(kAway, 10000, 10000, 0, 0, 0);
    return b.take();
}

// The barrel pressed while hovering and held across a stroke, released 10 ms, 50 ms and 300 ms
// after the tip lifts.
inline rec::Recording barrelAcrossStroke() {
    Builder b = penBuilder();
    int x = 6000;
    for (int after : {2, 10, 60}) {
        hoverIn(b, x, 14000);
        hoverAt(b, x, 14000, 4, kHover | kBarrel);
        touch(b, x, 14000, 15, kTip | kBarrel);
        hoverAt(b, x + 900, 14300, after, kHover | kBarrel);
        hoverAt(b, x + 900, 14300, 6);
        b.pen(kAway, x + 900, 14300, 0, 0, 0);
        b.wait(kPause);
        x += 5000;
    }
    return b.take();
}

inline constexpr std::uint8_t kMiddle = sim::kQuillonMouseMiddle;

// A click of `buttons` held for `heldMs` in absolute reports, then a pause.
inline void click(Builder& b, std::uint8_t buttons, int heldMs) {
    b.absoluteMouse(buttons, 16000, 12000);
    b.wait(heldMs - kMouseIntervalMs);
    b.absoluteMouse(0, 16000, 12000);
}

// Single clicks of each button, long and short (one report apart: 8 ms).
inline rec::Recording mouseClicks() {
    Builder b = penBuilder();
    b.absoluteMouse(0, 16000, 12000);
    for (std::uint8_t button : {kLeft, kRight, kMiddle}) {
        for (int held : {90, 8}) {
            click(b, button, held);
            b.wait(kPause + 400);  // past the double-click time
        }
    }
    return b.take();
}

// Double clicks: an ordinary one, a fast one of short presses, and one of the right button.
inline rec::Recording doubleClicks() {
    Builder b = penBuilder();
    b.absoluteMouse(0, 16000, 12000);
    const struct {
        std::uint8_t button;
        int held;
        int gap;
    } doubles[] = {{kLeft, 60, 120}, {kLeft, 16, 40}, {kRight, 50, 100}};
    for (const auto& d : doubles) {
        click(b, d.button, d.held);
        b.wait(d.gap);
        click(b, d.button, d.held);
        b.wait(kPause + 400);
    }
    return b.take();
}

// A press held across both mouse reports: pressed in one, held in the other, released in the
// first (still held by the second), then released in the second.
inline rec::Recording pressAcrossReports() {
    Builder b = penBuilder();
    b.absoluteMouse(0, 16000, 12000);
    b.relativeMouse(kLeft, 0, 0);
    b.wait(40);
    b.absoluteMouse(kLeft, 16100, 12000);
    b.wait(40);
    b.relativeMouse(0, 2, 0);
    b.wait(40);
    b.absoluteMouse(0, 16200, 12000);
    b.wait(kPause + 400);
    b.absoluteMouse(kRight, 16200, 12000);
    b.wait(30);
    b.relativeMouse(kRight, 0, 0);
    b.wait(30);
    b.absoluteMouse(0, 16200, 12000);
    b.wait(30);
    b.relativeMouse(0, 0, 0);
    return b.take();
}

// Chords: a second button pressed while the first is held, released in either order, and two
// pressed and released in the same report.
inline rec::Recording chords() {
    Builder b = penBuilder();
    b.absoluteMouse(0, 16000, 12000);
    b.absoluteMouse(kLeft, 16000, 12000);
    b.wait(40);
    b.absoluteMouse(kLeft | kRight, 16000, 12000);
    b.wait(40);
    b.absoluteMouse(kRight, 16000, 12000);
    b.wait(40);
    b.absoluteMouse(0, 16000, 12000);
    b.wait(kPause + 400);
    b.absoluteMouse(kLeft | kMiddle, 16000, 12000);
    b.wait(60);
    b.absoluteMouse(0, 16000, 12000);
    b.wait(kPause + 400);
    b.relativeMouse(kRight, 0, 0);
    b.wait(30);
    b.relativeMouse(kRight | kMiddle, 0, 0);
    b.wait(30);
    b.relativeMouse(kMiddle, 0, 0);
    b.wait(30);
    b.relativeMouse(0, 0, 0);
    return b.take();
}

}  // namespace detail

inline std::vector<Example> all() {
    return {
        {"examples/drawing.hid",
         "a short drawing: hover in, press, an arc with rising pressure, "
         "lift, leave",
         detail::drawing()},
        {"examples/barrel.hid", "the barrel button, while hovering and while drawing",
         detail::barrel()},
        {"examples/mouse-buttons.hid",
         "product 62998's mouse reports: a click, a double click, a right click, a drag",
         detail::mouseButtons()},
        {"examples/product-61456.hid", "the pen-only product 61456 (pen report ID 3)",
         detail::productPenOnly()},
        {"tests/data/replay/pressure-0-2047.hid",
         "a device whose pressure range (0..2047) the helper does not take",
         detail::unusablePressureRange()},
        {"tests/data/replay/truncated-descriptor.hid",
         "a device whose report descriptor stops in the middle of an item",
         detail::truncatedDescriptor()},
        {"tests/data/sweep/quick-taps.hid", "taps of one and two reports", detail::quickTaps()},
        {"tests/data/sweep/no-hover.hid", "strokes whose first report in range has the tip down",
         detail::noHover()},
        {"tests/data/sweep/leave-tip-down.hid", "the pen leaves range with the tip down",
         detail::leaveWithTipDown()},
        {"tests/data/sweep/lift-and-leave.hid", "the pen leaves range 0 to 100 ms after lifting",
         detail::liftAndLeave()},
        {"tests/data/sweep/barrel-hover.hid", "barrel clicks while hovering",
         detail::barrelClicksInHover()},
        {"tests/data/sweep/barrel-across-stroke.hid",
         "the barrel held across a stroke, released soon and late after the lift",
         detail::barrelAcrossStroke()},
        {"tests/data/sweep/mouse-clicks.hid", "single clicks of each mouse button, long and short",
         detail::mouseClicks()},
        {"tests/data/sweep/double-clicks.hid", "double clicks, ordinary and fast",
         detail::doubleClicks()},
        {"tests/data/sweep/press-across-reports.hid", "a press held across both mouse reports",
         detail::pressAcrossReports()},
        {"tests/data/sweep/chords.hid", "mouse button chords", detail::chords()},
    };
}

// A long recording of product 62998 at its full rate of one report per millisecond: strokes of
// 200 reports with rising pressure between short hovers, the pen leaving range every 20 strokes.
// The benchmarks and the tests of long replays play it (docs/performance.md); it is not written
// to examples/.
inline rec::Recording longRecording(std::size_t reports) {
    constexpr std::size_t kCycle = 250;       // reports per hover-stroke-hover cycle
    constexpr std::size_t kHoverBefore = 25;  // hovering reports before the tip touches
    constexpr std::size_t kStroke = 200;      // reports with the tip down
    constexpr std::size_t kLeaveEvery = 20;   // cycles between two times out of range
    rec::Recording recording;
    rec::Device device;
    device.name = detail::kDeviceName;
    device.bus = detail::kBusUSB;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = static_cast<std::uint32_t>(sim::kQuillonProductWithMouse);
    device.descriptor = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    recording.devices.push_back(device);
    recording.reports.reserve(reports);
    for (std::size_t i = 0; i < reports; ++i) {
        const std::size_t cycle = i / kCycle;
        const std::size_t phase = i % kCycle;
        const auto x = static_cast<std::uint32_t>(4000 + (phase * 97 + cycle * 31) % 24000);
        const auto y = static_cast<std::uint32_t>(
            16000 + std::lround(6000 * std::sin(static_cast<double>(phase) / 40.0)));
        std::uint8_t switches = sim::kQuillonPenHover;
        std::uint32_t pressure = 0;
        if (phase >= kHoverBefore && phase < kHoverBefore + kStroke) {
            switches = sim::kQuillonPenTip;
            pressure = static_cast<std::uint32_t>(300 + (phase - kHoverBefore) * 35);
        }
        if (phase == kCycle - 1 && cycle % kLeaveEvery == 0) switches = sim::kQuillonPenAway;
        recording.addReport(
            static_cast<double>(i) * sim::kQuillonShortestReportInterval, 0,
            sim::quillonPenReport(sim::kQuillonPenReportID, switches, static_cast<std::uint16_t>(x),
                                  static_cast<std::uint16_t>(y),
                                  static_cast<std::uint16_t>(pressure), 10, -10));
    }
    return recording;
}

}  // namespace examples
