// pen-demo: one short pen stroke through the pen pipeline on a simulated desktop.
//
// Plays a built-in sequence of pen reports, as product 62998 sends them (10 bytes, report ID 4),
// into the helper's pen state machine: the pen comes into range, hovers, touches down, draws an
// arc with rising pressure, lifts and leaves. The device is plugged in and the helper's device
// connection takes it up, as it would on the system, so the pen knows its pressure range; the
// reports then go straight to the state machine. Between reports the desktop runs for 5 ms, so
// the events the helper posted reach applications. Then it prints what applications received
// and the pen trace the helper kept.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "core/process.h"
#include "hid/connection.h"
#include "pen/events.h"
#include "pen/state_machine.h"
#include "platform/events.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "toolkit/checked_output.h"
#include "toolkit/command_line.h"
#include "toolkit/event_names.h"

namespace {

constexpr uint8_t kPenReportID = sim::kQuillonPenReportID;
constexpr int64_t kPressureMaximum = 8191;  // a device with 13-bit pressure
constexpr double kReportInterval = 0.005;   // seconds: a pen in use, not the device's fastest

constexpr uint8_t kAway = sim::kQuillonPenAway;
constexpr uint8_t kHover = sim::kQuillonPenHover;
constexpr uint8_t kTip = sim::kQuillonPenTip;

struct PenReport {
    uint8_t buttons;
    uint16_t x;
    uint16_t y;
    uint16_t pressure;
    int8_t tiltX;
    int8_t tiltY;

    std::vector<uint8_t> bytes() const {
        return sim::quillonPenReport(kPenReportID, buttons, x, y, pressure, tiltX, tiltY);
    }
};

// Hover in, touch down, an arc of twelve samples with rising pressure, lift nearby, leave.
std::vector<PenReport> strokeReports() {
    std::vector<PenReport> reports = {
        {kHover, 9000, 14000, 0, 20, -10},
        {kHover, 9600, 14600, 0, 20, -10},
        {kHover, 10000, 15000, 0, 21, -10},
        {kTip, 10000, 15000, 300, 22, -9},
    };
    constexpr int kArcSamples = 12;
    constexpr double kPi = 3.14159265358979323846;
    for (int i = 1; i <= kArcSamples; ++i) {
        double t = static_cast<double>(i) / kArcSamples;
        double x = 10000 + 8000 * t;
        double y = 15000 - 3000 * std::sin(kPi * t);
        double pressure = 300 + 6900 * t;
        reports.push_back({kTip, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                           static_cast<uint16_t>(pressure), static_cast<int8_t>(22 + i),
                           static_cast<int8_t>(-9 + i / 2)});
    }
    reports.push_back({kHover, 18200, 15100, 0, 34, -3});
    reports.push_back({kAway, 18200, 15100, 0, 0, 0});
    return reports;
}

// A field the event does not carry prints as "-".
void printField(const sim::EventData& e, platform::EventField field, const char* format) {
    if (e.has(field)) {
        std::printf(format, e.real(field));
    } else {
        std::printf(" %8s", "-");
    }
}

void printInteger(const sim::EventData& e, platform::EventField field, int width) {
    if (e.has(field)) {
        std::printf(" %*lld", width - 1, static_cast<long long>(e.integer(field)));
    } else {
        std::printf(" %*s", width - 1, "-");
    }
}

void printReceived(const std::vector<sim::ReceivedEvent>& received) {
    std::printf("%-11s  %-15s %8s %8s %8s %8s %8s %7s %4s  %s\n", "time", "type", "x", "y",
                "pressure", "tilt-x", "tilt-y", "number", "pen", "from");
    for (const sim::ReceivedEvent& r : received) {
        const sim::EventData& e = r.event;
        std::printf("%11.6f  %-15s", r.time, toolkit::eventNameOf(e).c_str());
        // A proximity event is about the pen, not about a place on the screen.
        if (e.type == platform::kEventTabletProximity) {
            std::printf(" %8s %8s", "-", "-");
        } else {
            std::printf(" %8.2f %8.2f", e.location.x, e.location.y);
        }
        printField(e, platform::kMouseEventPressure, " %8.4f");
        printField(e, platform::kTabletEventTiltX, " %8.3f");
        printField(e, platform::kTabletEventTiltY, " %8.3f");
        printInteger(e, platform::kMouseEventNumber, 8);
        printInteger(e, platform::kTabletEventPointButtons, 5);
        bool ours = e.integer(platform::kEventSourceUserData) == helper::MAGIC;
        std::printf("  %s\n", ours ? "helper" : (r.native ? "native" : "other"));
    }
}

void printTrace(const helper::PenTrace& trace) {
    for (std::size_t i = 0; i < trace.size(); ++i) std::printf("%s\n", trace.line(i).c_str());
}

int play() {
    sim::Desktop desktop;
    const int64_t product = sim::kQuillonProductWithMouse;
    desktop.hid().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                          sim::quillonDescriptor(product, kPressureMaximum)});
    helper::Process process;
    helper::penStart(process.connection);
    desktop.runUntilIdle();
    // A fresh desktop refuses nothing; should it, nothing would be played.
    if (!helper::hasActiveDevice(process.connection.device)) {
        std::cerr << "pen-demo: the helper did not take up the device\n";
        return 1;
    }

    for (const PenReport& report : strokeReports()) {
        desktop.advanceBy(kReportInterval);
        std::vector<uint8_t> bytes = report.bytes();
        helper::handle(process.pen, bytes.data(), static_cast<int64_t>(bytes.size()), kPenReportID);
    }
    desktop.runUntilIdle();

    platform::Rect display = desktop.events().mainDisplay();
    std::printf("Main display %.0fx%.0f at (%.0f, %.0f); pressure maximum %lld.\n\n", display.width,
                display.height, display.origin.x, display.origin.y,
                static_cast<long long>(kPressureMaximum));
    std::printf("Events applications received:\n");
    printReceived(desktop.events().received());
    std::printf("\nPen trace:\n");
    printTrace(process.penTrace);
    return toolkit::finishStandardOutput("pen-demo");
}

constexpr const char* kDescription =
    "Plays a built-in pen stroke (hover in, touch down, an arc with rising pressure, lift, "
    "leave) as product 62998 sends it into the helper's pen state machine on a simulated "
    "desktop, and prints what applications received and the pen trace the helper kept. Takes "
    "no arguments.";

constexpr const char* kFooter =
    "Exit status: 0 when the stroke was played and printed, 1 when standard output could not be "
    "written, 2 for any argument.";

}  // namespace

int main(int argc, char** argv) {
    toolkit::holdClosedStandardDescriptors();
    CLI::App app{kDescription, "pen-demo"};
    toolkit::prepareApp(app, kFooter);
    if (std::optional<int> done = toolkit::parse(app, argc, argv, 0, "", std::cout, std::cerr)) {
        return *done;
    }
    return play();
}
