#include "mouse/mouse_reports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/display.h"
#include "core/report_bytes.h"
#include "core/state.h"
#include "mouse/observer.h"
#include "pen/events.h"
#include "platform/event_kinds.h"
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

bool validButton(int64_t button) {
    return button >= 0 && button < kMouseButtonCount;
}

std::size_t slot(int64_t button) {
    return static_cast<std::size_t>(button);
}

// A decision still stands while mouse assist runs as it did when its report came.
bool stillToDecide(int64_t generation, int64_t button) {
    return generation == state.mouseGeneration && state.activeDevice && validButton(button);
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

// Whether the system delivered this edge itself; its recorded edge is used up, and a release
// lets go of the button's fallback. A system release recorded while the fallback press is still
// on its way through the stream came before that press: it is no release of it.
bool systemMadeEdge(int64_t button, bool down, uint8_t mask, double time) {
    const bool pressOnItsWay = !down && (state.fallbackPressesOnTheirWay & mask) != 0;
    if (pressOnItsWay || !takeNativeEdge(button, down, time)) return false;
    if (!down) state.syntheticButtons = without(state.syntheticButtons, mask);
    return true;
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
    state.fallbackPressesOnTheirWay |= mask;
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
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        if ((state.syntheticButtons & buttonMask(button)) == 0) continue;
        plainMouse(platform::mouseEventType(platform::EventEdge::Drag,
                                            static_cast<platform::MouseButton>(button)),
                   button, location, buttonClickState(button));
        return;
    }
}

}  // namespace

std::optional<MouseReport> decodeMouse(const uint8_t* bytes, int64_t length, uint8_t reportID) {
    auto size = payloadBytes(reportID);
    if (!size) return std::nullopt;
    const uint8_t* payload = reportPayload(bytes, length, *size, reportID);
    if (payload == nullptr || payload[0] > kMouseButtonBits) return std::nullopt;
    MouseReport report;
    report.buttons = payload[0];
    report.relative = reportID == kRelativeMouseReportID;
    if (report.relative) {
        report.x = signedByte(payload[1]);
        report.y = signedByte(payload[2]);
    } else {
        report.x = u16le(payload + 1);
        report.y = u16le(payload + 3);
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
    return platform::mouseEventType(
        down ? platform::EventEdge::Press : platform::EventEdge::Release,
        static_cast<platform::MouseButton>(button));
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
    if (!stillToDecide(generation, button)) return;
    // Edges are decided in the order their reports came: behind one still waiting, this one
    // waits too.
    if (state.decisionsWaiting == 0 && systemMadeEdge(button, down, mask, time)) {
        if (!down) state.fallbackPressesOnTheirWay = without(state.fallbackPressesOnTheirWay, mask);
        return;
    }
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
    if (!stillToDecide(generation, button)) return;
    const bool made = systemMadeEdge(button, down, mask, time);
    if (!down) state.fallbackPressesOnTheirWay = without(state.fallbackPressesOnTheirWay, mask);
    if (made) return;
    if (down) {
        recordFallbackPress(button, mask, time, location);
    } else {
        state.syntheticButtons = without(state.syntheticButtons, mask);
    }
    plainMouse(mouseKind(button, down), button, location, buttonClickState(button));
    ++state.mouseFallbacks;
}

Point pointerLocation() {
    platform::EventRef event = platform::eventCreate(nullptr);
    if (!event) return {0, 0};
    return platform::eventGetLocation(*event);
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
