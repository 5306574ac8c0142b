// The system's own handling of the device's input: it turns pen reports into tablet events and
// mouse reports into ordinary pointer events, independently of the helper. The device is opened
// without seizing it, so this runs for every report alongside whatever a process makes of it.
//
// What it does with a report, read with the device's parsed descriptor:
//  - a pen report (digitizer tip switch or in range): proximity enter when the pen comes into
//    range; left down / up for the tip and right down / up for the barrel switch; left dragged
//    while the tip is held (every report), right dragged while only the barrel is held, moved
//    while hovering (when the point changed); on leaving range the held buttons are released
//    and proximity exits. Every pen mouse event has the tablet-point subtype, pressure, tilt,
//    the device position and the system's own tablet device ID.
//  - a mouse report (button page buttons, generic desktop X/Y): the motion first (moved, or
//    dragged with the lowest held button), then one event per button edge in button order:
//    left and right by their types, the others as "other" buttons with their button number.
//    Relative motion moves on from the pointer, clamped to the main display; absolute
//    positions map onto it.
// Positions map onto the main display as the logical range's first value on its first point and
// its last value (or beyond) on its last point. Native events never carry a process's marker.
//
// Each device is its own to the system: its pen's proximity and switches, its buttons and the
// tablet device ID its pen events carry (kNativeTabletDeviceID for the first device the system
// sees, the next number for each further one) are kept per device, so two devices' events never
// merge. Its proximity events also say which tablet it is: the device's USB vendor ID, and as
// the tablet ID its product ID (what the real system puts there for a tablet that gives none of
// its own). The pointer, the click counting and the event numbers are the system's, shared.
//
// A device with several mouse reports (the drawing device's relative report 2 and absolute
// report 3) holds buttons in each. How the system combines them is not documented; the model
// assumes (inferred from how the system's pointer driver reads button elements) that the
// device's buttons are the OR of what each report last said, and an edge is a change of that OR
// (ButtonSources::Combined). Two other readings are controls: each report its own edges
// whatever the other holds (ButtonSources::Separate), and only the relative report's buttons,
// the absolute report's never reaching the system (ButtonSources::RelativeOnly): what Debian's
// kernel was measured doing with this device, which puts both mouse reports on one event node
// and makes button events from report 2's buttons only.
//
// Timing: the system's handling of a report and a process's report callback are independent
// paths, and either may come first; the delay says which and by how much. At 0 or above, a
// report's native events enter the event stream one pass of the run loop after the report, once
// the processes that read it have handled it (and queued whatever they post for it), and the
// delay pushes them later still; at 0 they share the report's instant, and an order of the
// scheduler's paths (Scheduler::setOrder) may put them first. Below 0 the system is ahead: its
// events enter the stream as the report arrives, and the processes' report callbacks run that
// much later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "common/hid_descriptor.h"
#include "platform/geometry.h"
#include "sim/event_system.h"

namespace sim {

class Scheduler;
struct NativeReport;

using DeviceID = uint64_t;

enum class ButtonSources { Combined, Separate, RelativeOnly };

// The tablet device ID the system gives the first device's pen in its own events (the next
// device gets the next number); any process's own tablet has its own ID.
inline constexpr int64_t kNativeTabletDeviceID = 257;

// Button numbers above this are not followed.
inline constexpr int64_t kNativeButtonCount = 32;

// The system's double-click rule for its own clicks: the next press of the same button within
// this time and this distance (in each direction) of the previous one counts on.
inline constexpr double kSystemDoubleClickInterval = 0.5;
inline constexpr double kSystemDoubleClickDistance = 4.0;

// What the system reads in each input report of one descriptor: the elements of the pen
// (switches, pressure, tilt), the position and the buttons. The descriptor is searched once,
// when the device arrives, rather than for every report.
class NativeLayout {
  public:
    struct Button {
        hidparse::DescriptorElement element;
        uint32_t bit = 0;  // its bit in a set of buttons: bit 0 for the primary button
    };
    // One report ID's elements; each is the first input value in descriptor order that has
    // the usage and a value of its own (not padding, not an array).
    struct Report {
        uint32_t payloadBytes = 0;  // as the descriptor declares the report, without its ID
        std::optional<hidparse::DescriptorElement> tipSwitch;
        std::optional<hidparse::DescriptorElement> inRange;
        std::optional<hidparse::DescriptorElement> barrelSwitch;
        std::optional<hidparse::DescriptorElement> tipPressure;
        std::optional<hidparse::DescriptorElement> xTilt;
        std::optional<hidparse::DescriptorElement> yTilt;
        std::optional<hidparse::DescriptorElement> x;
        std::optional<hidparse::DescriptorElement> y;
        std::vector<Button> buttons;  // in descriptor order
    };

    explicit NativeLayout(const hidparse::ReportDescriptor& descriptor);

    bool usesReportIDs() const { return usesReportIDs_; }
    // The input report of that ID; none when the descriptor has no such report.
    const Report* report(uint8_t reportID) const {
        const int16_t at = index_[reportID];
        return at < 0 ? nullptr : &reports_[static_cast<std::size_t>(at)];
    }

  private:
    static constexpr std::size_t kReportIDs = 256;
    bool usesReportIDs_ = false;
    std::array<int16_t, kReportIDs> index_{};  // into reports_ by report ID, -1 for none
    std::vector<Report> reports_;
};

class NativeInput {
  public:
    NativeInput(Scheduler& scheduler, EventSystem& events);
    ~NativeInput();
    NativeInput(const NativeInput&) = delete;
    NativeInput& operator=(const NativeInput&) = delete;

    // One input report as the device sent it (the report ID byte first for a device whose
    // descriptor numbers its reports), read with the device's parsed descriptor. Reports the
    // descriptor does not describe, or shorter than it says, are ignored.
    void handleReport(DeviceID device, const NativeLayout& layout, const uint8_t* bytes,
                      std::size_t length);
    // The same, the descriptor searched for this report alone.
    void handleReport(DeviceID device, const hidparse::ReportDescriptor& descriptor,
                      const uint8_t* bytes, std::size_t length) {
        handleReport(device, NativeLayout(descriptor), bytes, length);
    }

    // The tablet device ID of the device's pen events; none before the system saw a report.
    std::optional<int64_t> tabletDeviceID(DeviceID device) const;
    // Who the device says it is, for its proximity events; a device never named has 0 for both.
    void identify(DeviceID device, int64_t vendorID, int64_t productID);
    // The device has left: the system keeps nothing of it. Its tablet ID is never given again,
    // and events of it already in the stream go on as they were made.
    void forget(DeviceID device);

    // --- Controls for hosts and tests ---

    // Off: reports make no native events at all (the state does not follow them either).
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    // Seconds from a report to its native events entering the event stream; negative: seconds
    // the native events are ahead of the processes' report callbacks.
    void setDelay(double seconds) { delay_ = seconds; }
    double delay() const { return delay_; }
    // How much later than the report a process's report callback runs: the system's lead.
    double processLag() const { return delay_ < 0 ? -delay_ : 0; }
    // How one device's several mouse reports make its buttons (see above); the same for every
    // device.
    void setButtonSources(ButtonSources sources) { buttonSources_ = sources; }
    ButtonSources buttonSources() const { return buttonSources_; }
    // Also a tablet pointer event for every pen report in range.
    void setTabletPointerEvents(bool on) { tabletPointerEvents_ = on; }

    // The system loses the next `count` edges of the button in that direction (a negative count:
    // every such edge until cleared). Its own button state still follows the reports, as when
    // an event is lost on the way; only the edge's event goes missing.
    void dropEdges(int64_t button, bool down, int count);
    // Every press and release of the button.
    void dropAllEdges(int64_t button);
    void clearDrops();
    // The same loss for the edges of mouse reports only (the pen's own edges are not touched):
    // the system lets the next `pass` edges of the button in that direction through, then loses
    // `count` (a negative count: every one after). So "only the third press" is pass 2, count 1.
    void loseMouseEdges(int64_t button, bool down, int pass, int count);
    // Edges lost so far.
    int64_t droppedEdges() const { return dropped_; }
    // The button edges of mouse reports seen so far in that direction, lost or not.
    int64_t mouseEdgesSeen(int64_t button, bool down) const {
        if (button < 0 || button >= kNativeButtonCount) return 0;
        return mouseEdgesSeen_[static_cast<std::size_t>(button)][down ? 1 : 0];
    }

    // Nothing here belongs to a process: the system's input handling goes on.
    void endProcess() {}

  private:
    struct PenState {
        bool inRange = false;
        bool tip = false;
        bool barrel = false;
        platform::Point point{};  // where the pen is on the display
        int64_t rawX = 0;         // and on the device
        int64_t rawY = 0;
    };
    struct Identity {
        int64_t vendorID = 0;
        int64_t productID = 0;
    };
    struct DeviceState {
        int64_t tabletID = 0;
        Identity identity;
        PenState pen;
        std::map<uint8_t, uint32_t> sourceButtons;  // by report ID: the buttons it last said
        uint32_t buttons = 0;                       // the OR of them
    };
    struct Press {
        double time = -1;
        platform::Point at{};
        int64_t clicks = 0;
        int64_t number = 0;
    };

    DeviceState& deviceState(DeviceID device);
    void handlePen(const NativeReport& report);
    void handleMouse(const NativeReport& report);
    void penMotion(const PenState& was, const NativeReport& report);
    void penLeavesRange(const NativeReport& report);
    void penEdge(int64_t button, bool down, const NativeReport& report);
    void mouseMotion(platform::Point to, platform::Point delta);
    void mouseEdge(int64_t button, bool down, platform::Point at);
    platform::Point relativeBase() const;

    EventData& newEvent(platform::EventType type, platform::Point at);
    EventData& newPointerEvent(platform::EventType type, platform::Point at);
    void emitPen(platform::EventType type, const NativeReport& report, double pressure);
    void emitProximity(bool enter);
    void emitTabletPointer(const NativeReport& report);
    void press(int64_t button, platform::Point at);
    bool takeDrop(int64_t button, bool down);
    bool takeMouseLoss(int64_t button, bool down);
    void flush();
    double streamDelay() const { return delay_ > 0 ? delay_ : 0; }

    Scheduler& scheduler_;
    EventSystem& events_;
    bool enabled_ = true;
    double delay_ = 0;
    bool tabletPointerEvents_ = false;
    ButtonSources buttonSources_ = ButtonSources::Combined;

    std::map<DeviceID, DeviceState> devices_;  // those on the bus that sent a report
    std::map<DeviceID, Identity> identities_;  // those on the bus
    int64_t nextTabletID_ = kNativeTabletDeviceID;
    DeviceState* device_ = nullptr;      // the device whose report is being handled
    DeviceID lastDevice_ = 0;            // the device of the last report, and its state
    DeviceState* lastState_ = nullptr;   // (the map's nodes stay where they are)
    platform::Point cursor_{};           // where the system last sent the pointer
    double cursorDue_ = -1;              // when that motion enters the stream
    platform::Point pointerAtMotion_{};  // where the pointer was as that motion was made
    std::array<Press, kNativeButtonCount> presses_{};
    int64_t eventNumber_ = 0;

    // By button and direction (0 release, 1 press): edges still to lose; negative: all.
    std::array<std::array<int, 2>, kNativeButtonCount> drops_{};
    struct MouseLoss {
        int pass = 0;
        int count = 0;
    };
    std::array<std::array<MouseLoss, 2>, kNativeButtonCount> mouseLosses_{};
    std::array<std::array<int64_t, 2>, kNativeButtonCount> mouseEdgesSeen_{};
    int64_t dropped_ = 0;

    std::vector<EventData> batch_;       // the events of the report being handled
    std::vector<EventData> spareBatch_;  // storage of a batch already posted, for the next
};

}  // namespace sim
