// The native tablet filter: an active event tap that drops the system's own copy of the pen,
// so the pen reaches applications once, through the helper's synthetic events. The system's
// tablet presses and proximity enters for the device's reports the helper takes are dropped,
// each with the events that belong to it; its tablet motion is dropped while a stroke is in
// progress and shortly after it. Other tablets are left alone. The system's mouse button
// events are dropped only where they would come on top of mouse assist's own press.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/trace.h"
#include "core/types.h"
#include "platform/events.h"
#include "platform/run_loop.h"

namespace helper {

struct ActiveDevice;
struct MouseAssist;
struct Pen;

// How long after the last report with the tip pressed the system's tablet events are still
// dropped: the system's own events for a stroke trail the report that ended it.
inline constexpr double kTipWindow = 0.15;  // seconds

// Every pointer and tablet event type the filter looks at.
inline constexpr platform::EventMask kFilterEventMask =
    platform::eventMaskBit(platform::kEventLeftMouseDown) |
    platform::eventMaskBit(platform::kEventLeftMouseUp) |
    platform::eventMaskBit(platform::kEventLeftMouseDragged) |
    platform::eventMaskBit(platform::kEventRightMouseDown) |
    platform::eventMaskBit(platform::kEventRightMouseUp) |
    platform::eventMaskBit(platform::kEventRightMouseDragged) |
    platform::eventMaskBit(platform::kEventOtherMouseDown) |
    platform::eventMaskBit(platform::kEventOtherMouseUp) |
    platform::eventMaskBit(platform::kEventOtherMouseDragged) |
    platform::eventMaskBit(platform::kEventMouseMoved) |
    platform::eventMaskBit(platform::kEventTabletPointer) |
    platform::eventMaskBit(platform::kEventTabletProximity);

// How long the system's own events of a report may trail it at most: the filter judges them by
// the device and the reports the helper had when they were made for that long. The system's own
// input handling is milliseconds behind; a second is the longest the system itself waits for a
// tap before switching it off.
inline constexpr double kSystemLagBound = 1.0;  // seconds

// The time of the last report had before the first: far enough back that every event is after it.
inline constexpr double kNoReportHad = -100.0;  // seconds of uptime

struct Filter {
    Filter(PenTrace& trace, const ActiveDevice& device, const Pen& pen, const MouseAssist& assist)
        : trace(trace), device(device), pen(pen), assist(assist) {}

    // Where it traces, and what it reads: the active device and its product, the pen's stroke,
    // the buttons mouse assist and the system hold.
    PenTrace& trace;
    const ActiveDevice& device;
    const Pen& pen;
    const MouseAssist& assist;

    platform::EventTapRef filterTap;
    platform::RunLoopSourceRef filterSource;
    int64_t nativeBlocked = 0;
    int64_t nativeBlockedEdges = 0;
    // The system's pairs the filter broke open: by tablet device ID and button (left, right,
    // any other), the presses it dropped, so their drags and releases go too; and the tablet
    // device IDs whose proximity enter was dropped and whose exit has not come yet. Cleared when
    // the filter is installed: what passed while it was away is not its to follow.
    struct DroppedPress {
        int64_t tablet = 0;
        std::size_t button = 0;
        bool operator==(const DroppedPress&) const = default;
    };
    std::vector<DroppedPress> nativePressDropped;
    std::vector<int64_t> nativeEnterDropped;
    // The buttons whose mouse press from the system the filter dropped (it came while mouse
    // assist held its own press of the button), so their release goes too.
    uint8_t mousePressesDropped = 0;
    // Which of the system's tablets are the device (their proximity named its vendor and
    // product) and which are others, by tablet device ID; the latest few of each.
    std::vector<int64_t> deviceTablets;
    std::vector<int64_t> otherTablets;
    // The device's reports as the helper had them, by the time the system received each: the
    // stretches it had a device, the stretches of pen reports it refused, the last report it
    // had and whether that was a refused pen report. Only the last kSystemLagBound is kept.
    std::vector<TimeSpan> deviceSessions;
    std::vector<TimeSpan> refusedPenReports;
    double lastReportHad = kNoReportHad;
    bool lastPenReportRefused = false;
    // Presses dropped for reports not had yet, until the helper has them.
    std::vector<TrustedDrop> trustedDrops;
};

// Creates the tap at the head of the HID-level chain and runs it on the main run loop. When the
// system refuses the tap or its run-loop source, the helper runs without a filter and says so.
void installFilter(Filter& filter);

// Ends the tap; safe when there is none. Writes no log line.
void removeFilter(Filter& filter);

// The device connection tells the filter what the helper had of the device, by the time the
// system received each report (which is the time the system stamps its own events of it with):
// it took up a device, the device went, and it had a report (a pen report it `accepted` or
// refused).
void filterDeviceTaken(Filter& filter, double now);
void filterDeviceGone(Filter& filter, double now);
void filterReportHad(Filter& filter, double received, bool penReport, bool accepted);

// The system's pen presses the filter dropped for reports of the device the helper has not had,
// trusting that it would: once the device has gone, the helper never will, and posts its own in
// their place. Taken out, the oldest first.
std::vector<TrustedDrop> takeMissedPresses(Filter& filter);

// Whether the filter drops this event of the system's. Never the helper's own events. Of mouse
// events of the default subtype only the press of a button mouse assist holds its own press of,
// with its release, and a release whose press never reached applications while mouse assist
// holds its own (see mouseButtonBlocked). The system's tablet presses and proximity enters made
// from a report the helper takes (or, when the system is ahead of the helper, one it has not had
// yet while it takes the device's reports); another tablet's pass, and so do those of a report the
// helper refused or never had. A drag or release goes the way of its tablet's last press of
// that button, a proximity exit the way of its tablet's enter, whether or not the device is
// still there. The device's tablet moves and pointer events go with their reports while the
// stroke window is open at `now`. Follows the pairs as it decides, so each event is asked
// about once. `active`: the helper has a device now.
bool shouldBlockNativeTablet(Filter& filter, platform::EventType type, const platform::Event& event,
                             bool active, double now);

// The tap's callback, with the Filter as its `userInfo`: the event to pass it on, or null to
// drop it.
platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* userInfo);

}  // namespace helper
