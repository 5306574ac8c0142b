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
    // Of those, the ones whose fallback press has been posted but not yet seen by the observer.
    uint8_t fallbackPressesOnTheirWay = 0;
    // Edge decisions that found no system edge when their wait ended and look once more.
    int64_t decisionsWaiting = 0;
    // Moves on with every reset, so that a decision made before it is dropped.
    int64_t mouseGeneration = 0;
    std::array<double, kMouseButtonCount> lastClickTime{0, 0, 0};
    std::array<Point, kMouseButtonCount> lastClickPos{};
    std::array<int64_t, kMouseButtonCount> clickCounts{0, 0, 0};
    int64_t relativeReports = 0;
    int64_t absoluteReports = 0;
    int64_t mouseFallbacks = 0;

    // The system side (mouse/observer): the system's button edges not settled yet, and its tap.
    std::vector<MouseEdge> nativeEdges;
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

}  // namespace helper
