#include "mouse/mouse_reports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/display.h"
#include "core/state.h"
#include "mouse/observer.h"
#include "pen/events.h"
#include "platform/run_loop.h"

namespace helper {

namespace {

constexpr int64_t kRelativePayloadBytes = 4;
constexpr int64_t kAbsolutePayloadBytes = 5;

std::optional<int64_t> payloadBytes(uint8_t reportID) {
    if (reportID == kRelativeMouseReportID) return kRelativePayloadBytes;
    if (reportID == kAbsoluteMouseReportID) return kAbsolutePayloadBytes;
    return std::nullopt;
}

int64_t signedByte(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

int64_t unsigned16(const uint8_t* bytes) {
    return bytes[0] | (int64_t{bytes[1]} << 8);
}

bool validButton(int64_t button) {
    return button >= 0 && button < kMouseButtonCount;
}

std::size_t slot(int64_t button) {
    return static_cast<std::size_t>(button);
}

// A decision still stands while mouse assist runs as it did when its report came. A press of
// the device that went last is still the user's: it is decided as it would have been.
bool stillToDecide(int64_t generation, int64_t button, bool down) {
    if (!validButton(button)) return false;
    if (generation == state.mouseGeneration) return static_cast<bool>(state.activeDevice);
    return down && generation == state.goneDeviceGeneration;
}

// The first recorded native edge that is this edge: same button, same direction, within the
// match window of the report's time. It is used up by the match.
bool takeNativeEdge(int64_t button, bool down, double time) {
    auto& edges = state.nativeEdges;
    auto match = std::find_if(edges.begin(), edges.end(), [&](const MouseEdge& edge) {
        return edge.button == button && edge.down == down &&
               std::abs(edge.time - time) <= kNativeEdgeMatchWindow;
    });
    if (match == edges.end()) return false;
    edges.erase(match);
    return true;
}

// Whether the system delivered this edge itself, so the helper has nothing to add; its
// recorded edge is used up. The release of a button the helper holds is the helper's own to
// post whatever the system did: a system release lets go of the system's press, and where the
// system keeps one button state per device (Linux: its events and the helper's leave through
// different devices), of nothing else.
bool systemMadeEdge(int64_t button, bool down, double time) {
    if (!down && fallbackHeld(button)) return false;
    return takeNativeEdge(button, down, time);
}

// A release with nothing held, neither the helper's press nor one of the system's that reached
// applications, would be a release of a button that is up: the system let go of it already
// (it read the button from the report that let go first), or never pressed it.
bool releaseWanted(int64_t button) {
    return fallbackHeld(button) || systemHolds(button);
}

int64_t nextClickCount(int64_t button, double time, Point location) {
    std::size_t i = slot(button);
    Point last = state.lastClickPos[i];
    double distance = std::abs(location.x - last.x) + std::abs(location.y - last.y);
    if (time - state.lastClickTime[i] < kMultiClickInterval && distance < kMultiClickDistance)
        return std::min(state.clickCounts[i] + 1, kMaxClickCount);
    return 1;
}

void recordFallbackPress(int64_t button, uint8_t mask, double time, Point location) {
    std::size_t i = slot(button);
    state.clickCounts[i] = nextClickCount(button, time, location);
    state.lastClickTime[i] = time;
    state.lastClickPos[i] = location;
    state.syntheticButtons |= mask;
    voidEarlierReleases(button);
}

void scheduleEdges(uint8_t before, uint8_t after, double time, Point location) {
    int64_t generation = state.mouseGeneration;
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        uint8_t mask = buttonMask(button);
        if ((before & mask) == (after & mask)) continue;
        bool down = (after & mask) != 0;
        platform::dispatchAfterMain(kMouseSettleDelay, [=] {
            settleMouseEdge(generation, button, down, mask, time, location);
        });
    }
}

// While a fallback button is held the system knows nothing of it, so motion is dragged by the
// helper, with the lowest held fallback button.
void postFallbackDrag(Point location) {
    static constexpr platform::EventType kDragTypes[kMouseButtonCount] = {
        platform::kEventLeftMouseDragged, platform::kEventRightMouseDragged,
        platform::kEventOtherMouseDragged};
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        if ((state.syntheticButtons & buttonMask(button)) == 0) continue;
        plainMouse(kDragTypes[slot(button)], button, location, buttonClickState(button));
        return;
    }
}

}  // namespace

std::optional<MouseReport> decodeMouse(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    auto size = payloadBytes(reportID);
    if (!size || bytes == nullptr) return std::nullopt;
    const uint8_t* payload = nullptr;
    if (length == *size + 1 && bytes[0] == reportID) {
        payload = bytes + 1;
    } else if (length == *size) {
        payload = bytes;
    } else {
        return std::nullopt;
    }
    if (payload[0] > kMouseButtonBits) return std::nullopt;
    MouseReport report;
    report.buttons = payload[0];
    report.relative = reportID == kRelativeMouseReportID;
    if (report.relative) {
        report.x = signedByte(payload[1]);
        report.y = signedByte(payload[2]);
    } else {
        report.x = unsigned16(payload + 1);
        report.y = unsigned16(payload + 3);
    }
    return report;
}

void handleMouseReport(const uint8_t* bytes, int64_t length, uint8_t reportID, double timestamp) {
    auto report = decodeMouse(bytes, length, reportID);
    if (!report) {
        ++state.rejectedReports;
        return;
    }
    if (report->relative) {
        ++state.relativeReports;
    } else {
        ++state.absoluteReports;
    }
    const uint8_t previousRelative = state.relativeButtons;
    const uint8_t previousAbsolute = state.absoluteButtons;
    (report->relative ? state.relativeButtons : state.absoluteButtons) = report->buttons;
    // Without the observer the helper cannot tell which edges the system missed, so it adds
    // none of its own.
    if (!state.observerTap) return;

    // Both report sources together are one set of buttons.
    const uint8_t before = previousRelative | previousAbsolute;
    const uint8_t after =
        report->buttons | (report->relative ? previousAbsolute : previousRelative);
    Point location = report->relative ? pointerLocation() : screenPoint(report->x, report->y);
    scheduleEdges(before, after, timestamp, location);
    if (before != after) return;
    if (state.syntheticButtons == 0) return;
    postFallbackDrag(location);
}

platform::EventType mouseKind(int64_t button, bool down) {
    if (button == platform::kMouseButtonLeft)
        return down ? platform::kEventLeftMouseDown : platform::kEventLeftMouseUp;
    if (button == platform::kMouseButtonRight)
        return down ? platform::kEventRightMouseDown : platform::kEventRightMouseUp;
    return down ? platform::kEventOtherMouseDown : platform::kEventOtherMouseUp;
}

void plainMouse(platform::EventType type, int64_t button, Point location, int64_t clickState) {
    platform::EventRef event = platform::eventCreateMouseEvent(
        eventSource(), type, location, static_cast<platform::MouseButton>(button));
    if (!event) return;
    if (clickState > 0)
        platform::eventSetIntegerField(*event, platform::kMouseEventClickState, clickState);
    post(event);
}

void settleMouseEdge(int64_t generation, int64_t button, bool down, uint8_t mask, double time,
                     Point location) {
    if (!stillToDecide(generation, button, down)) return;
    // Edges are decided in the order their reports came: behind one still waiting, this one
    // waits too.
    if (state.decisionsWaiting == 0 && systemMadeEdge(button, down, time)) return;
    // Not seen yet. The system's edge may have been made at this very instant and still be on
    // its way through the stream: the decision is taken once the clock has moved past it, so
    // that the wait's last instant is inside it whichever came first.
    ++state.decisionsWaiting;
    platform::dispatchAfterMain(kDecisionStep, [=] {
        --state.decisionsWaiting;
        decideMouseEdge(generation, button, down, mask, time, location);
    });
}

void decideMouseEdge(int64_t generation, int64_t button, bool down, uint8_t mask, double time,
                     Point location) {
    if (!stillToDecide(generation, button, down)) return;
    if (systemMadeEdge(button, down, time)) return;
    if (down) {
        recordFallbackPress(button, mask, time, location);
    } else {
        if (!releaseWanted(button)) return;
        // The system's own release of its own press, if it came too, is spent with this one.
        takeNativeEdge(button, false, time);
        state.syntheticButtons = without(state.syntheticButtons, mask);
    }
    plainMouse(mouseKind(button, down), button, location, buttonClickState(button));
    ++state.mouseFallbacks;
    // The device has gone since, and its buttons with it: the click ends where it began.
    if (generation == state.mouseGeneration) return;
    state.syntheticButtons = without(state.syntheticButtons, mask);
    plainMouse(mouseKind(button, false), button, location, buttonClickState(button));
}

Point pointerLocation() {
    platform::EventRef event = platform::eventCreate(nullptr);
    if (!event) return {0, 0};
    return platform::eventGetLocation(*event);
}

bool fallbackHeld(int64_t button) {
    return (state.syntheticButtons & buttonMask(button)) != 0;
}

bool fallbackHeldFor(int64_t button, double made) {
    if (fallbackHeld(button)) return true;
    return (state.heldWhenDeviceWent & buttonMask(button)) != 0 && made <= state.deviceWentAt;
}

uint8_t without(uint8_t bits, uint8_t mask) {
    return static_cast<uint8_t>(bits & ~mask);
}

uint8_t buttonMask(int64_t button) {
    if (!validButton(button)) return 0;
    return static_cast<uint8_t>(1u << button);
}

int64_t buttonClickState(int64_t button) {
    if (!validButton(button)) return 1;
    return std::max<int64_t>(1, state.clickCounts[slot(button)]);
}

}  // namespace helper
