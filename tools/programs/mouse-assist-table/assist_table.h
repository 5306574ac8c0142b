// Measures what applications receive for one press and release of the device's left mouse
// button, as the system's own edge comes later and later or not at all, with the whole helper
// running on a simulated desktop. Shared by the mouse-assist-table tool, which prints the table,
// and the test that keeps docs/mouse-assist.md true to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/process.h"
#include "hid/connection.h"
#include "platform/events.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"

namespace assisttable {

// How long the button is held, and how long the run goes on after the release: well beyond any
// delay in the table.
inline constexpr double kHold = 0.2;   // seconds
inline constexpr double kAfter = 0.5;  // seconds

struct Scenario {
    std::string label;  // the system's edge, as the table's first column says it
    double delay = 0;   // of the system's events
    bool lost = false;  // the system loses the press and the release
    bool observer = true;
    bool isolation = true;  // the native tablet filter installed
    // The click made in the absolute report, on a system that reads only the relative one.
    bool unread = false;
};

inline std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    for (double delay : {0.0, 0.02, 0.03, 0.04, 0.05, 0.1}) {
        char label[48];
        std::snprintf(label, sizeof label, "%.2f s after the report", delay);
        out.push_back({label, delay, false, true});
    }
    out.push_back({"0.05 s after the report, pen isolation off", 0.05, false, true, false});
    out.push_back({"missing", 0, true, true});
    out.push_back(
        {"none: the click in the report the system does not read", 0, false, true, true, true});
    out.push_back({"missing, observer unavailable", 0, true, false});
    return out;
}

struct Row {
    std::string edge;
    std::string press;
    std::string release;
    std::string firstPress;  // when the first press reached applications
};

inline std::string delivered(const std::vector<const sim::ReceivedEvent*>& events) {
    auto whose = [](const sim::ReceivedEvent* e) { return e->native ? "system" : "helper"; };
    if (events.empty()) return "not at all";
    if (events.size() == 1) return std::string("once (") + whose(events[0]) + ")";
    std::string out = events.size() == 2 ? "twice (" : std::to_string(events.size()) + " times (";
    for (std::size_t i = 0; i < events.size(); ++i) {
        out += (i == 0 ? "" : ", then ");
        out += whose(events[i]);
    }
    return out + ")";
}

inline Row measure(const Scenario& s) {
    Row row{s.label, "", "", ""};
    {
        sim::Desktop desk;
        sim::DeviceID device = desk.hid().attach(
            {sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
             sim::quillonDescriptor(sim::kQuillonProductWithMouse, 1023)});
        if (!s.observer) desk.events().failNext(sim::Fault::TapCreate, 1);
        helper::Process process;
        helper::setNoFilter(process.settings, !s.isolation);
        helper::penStart(process.connection);
        desk.runUntilIdle();
        desk.native().setDelay(s.delay);
        if (s.lost) desk.native().dropAllEdges(platform::kMouseButtonLeft);
        if (s.unread) desk.native().setButtonSources(sim::ButtonSources::RelativeOnly);
        const auto report = [&](std::uint8_t buttons) {
            return s.unread ? sim::quillonAbsoluteMouseReport(buttons, 0, 0)
                            : sim::quillonRelativeMouseReport(buttons, 0, 0);
        };

        const double pressed = desk.now();
        desk.hid().sendReport(device, report(sim::kQuillonMouseLeft));
        desk.advanceBy(kHold);
        desk.hid().sendReport(device, report(0));
        desk.advanceBy(kAfter);

        std::vector<const sim::ReceivedEvent*> downs, ups;
        for (const sim::ReceivedEvent& e : desk.events().received()) {
            if (e.event.type == platform::kEventLeftMouseDown) downs.push_back(&e);
            if (e.event.type == platform::kEventLeftMouseUp) ups.push_back(&e);
        }
        row.press = delivered(downs);
        row.release = delivered(ups);
        if (downs.empty()) {
            row.firstPress = "-";
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f s", downs.front()->time - pressed);
            row.firstPress = text;
        }
    }
    return row;
}

// The table, in markdown, one line per scenario, each line ending with a line feed.
inline std::string markdownTable() {
    std::string out =
        "| The system's own edge | Press reaches applications | Release reaches applications "
        "| First press after the report |\n"
        "|---|---|---|---|\n";
    for (const Scenario& s : scenarios()) {
        Row r = measure(s);
        out += "| " + r.edge + " | " + r.press + " | " + r.release + " | " + r.firstPress + " |\n";
    }
    return out;
}

}  // namespace assisttable
