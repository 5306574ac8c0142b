// Mouse assist: the state its two halves keep (the report side, mouse/mouse_reports, and the
// system side, mouse/observer), and what both of them do: post a fallback, release what the
// helper holds, forget releases that cannot be the helper's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/event_outlet.h"
#include "core/trace.h"
#include "core/types.h"
#include "platform/events.h"
#include "platform/run_loop.h"

namespace helper {

struct ActiveDevice;
struct Pen;

// Buttons by index (also the button number given to the system): 0 left, 1 right, 2 middle.
inline constexpr int64_t kMouseButtonCount = 3;

// A generation of mouse assist that never was.
inline constexpr int64_t kNoGeneration = -1;

struct MouseAssist {
    MouseAssist(EventOutlet& outlet, PenTrace& trace, const ActiveDevice& device, const Pen& pen)
        : outlet(outlet), trace(trace), device(device), pen(pen) {}

    // Where its fallbacks go, where it traces, and what it reads: the active device, the pen's
    // tip.
    EventOutlet& outlet;
    PenTrace& trace;
    const ActiveDevice& device;
    const Pen& pen;

    // The report side (mouse/mouse_reports): the buttons each report source last said, the ones
    // the helper holds down itself, and the decisions on their way.
    uint8_t relativeButtons = 0;
    uint8_t absoluteButtons = 0;
    uint8_t syntheticButtons = 0;
    // Edge decisions that found no system edge when their wait ended and look once more.
    int64_t decisionsWaiting = 0;
    // Moves on with every reset, so that a decision made before it is dropped.
    int64_t mouseGeneration = 0;
    // The generation the last removal of the device ended, whose press decisions still stand
    // (see mouseDeviceGone); kNoGeneration after any other reset.
    int64_t goneDeviceGeneration = kNoGeneration;
    // The buttons the helper held its own press of when the device last went, and when
    // (seconds of uptime); none after any other reset.
    uint8_t heldWhenDeviceWent = 0;
    double deviceWentAt = 0;
    std::array<double, kMouseButtonCount> lastClickTime{0, 0, 0};
    std::array<Point, kMouseButtonCount> lastClickPos{};
    std::array<int64_t, kMouseButtonCount> clickCounts{0, 0, 0};
    int64_t relativeReports = 0;
    int64_t absoluteReports = 0;
    int64_t mouseFallbacks = 0;

    // The system side (mouse/observer): the system's button edges not settled yet, and its tap.
    std::vector<MouseEdge> nativeEdges;
    // The buttons whose press the observer saw the system deliver and whose release not yet;
    // kept across resets of mouse assist, since the system's buttons do not change with them.
    uint8_t systemButtonsHeld = 0;
    platform::EventTapRef observerTap;
    platform::RunLoopSourceRef observerSource;
    int64_t nativeDuringPen = 0;
};

// The button's bit in the report's button bits.
uint8_t buttonMask(int64_t button);

// `bits` with the bits of `mask` cleared.
uint8_t without(uint8_t bits, uint8_t mask);

// The press or release type of a button; every index above the right button is an "other"
// button.
platform::EventType mouseKind(int64_t button, bool down);

// Where the pointer is now; (0, 0) when the system cannot say.
Point pointerLocation();

// The click count the button's events carry: that of its last fallback press, at least 1.
int64_t buttonClickState(const MouseAssist& assist, int64_t button);

// Whether the helper holds its own press of the button: a fallback press posted, its release
// not yet.
bool fallbackHeld(const MouseAssist& assist, int64_t button);

// Whether a press of the button the system made at `made` (seconds of uptime) comes on top of
// the helper's own: the helper holds its press now, or held it when the device went, after the
// system had made this one (the system's events of a device just gone go by what held when
// they were made).
bool fallbackHeldFor(const MouseAssist& assist, int64_t button, double made);

// Whether the system's own press of the button reached applications (it passed the helper's
// taps) and its release has not yet: the system holds the button for them.
bool systemHolds(const MouseAssist& assist, int64_t button);

// Builds a plain mouse event from the helper's event source and posts it; a click state of 0
// leaves the system's own.
void plainMouse(MouseAssist& assist, platform::EventType type, int64_t button, Point location,
                int64_t clickState = 0);

// A system release of the button recorded before the helper's own fallback press of it came
// before that press, so it cannot be the press's release. Left in the list it would settle the
// release later (a short click whose press the system lost, another mouse's release just then):
// the helper would post no release and the button would stay down for applications for good.
// Called when a fallback press is decided, and again when it passes the observer (for releases
// still on their way through the stream at the decision).
void voidEarlierReleases(MouseAssist& assist, int64_t button);

// Releases every button the helper holds down, voids pending edge decisions and forgets the
// button state and the recorded native edges. The click history stays.
void resetMouseAssist(MouseAssist& assist);

// The active device went: mouse assist is reset, except that the presses the device made just
// before, whose decisions are still waiting, are decided when their wait ends, against the
// system's edges seen before and since, as they would have been; one the system did not
// deliver gets the helper's press and, the device's buttons having come up with it, its
// release. Without this a press in a report the system does not read (Linux reads one of the
// device's two mouse reports) would be lost whenever the device goes within the wait.
void mouseDeviceGone(MouseAssist& assist);

}  // namespace helper
