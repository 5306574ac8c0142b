#include "mouse/mouse_reports.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/display.h"
#include "core/report_bytes.h"
#include "hid/active_device.h"
#include "platform/event_kinds.h"
#include "platform/run_loop.h"

namespace helper {

namespace {

// The buttons byte, one movement byte per axis and a fourth byte that decodeMouse leaves unread.
constexpr int64_t kRelativePayloadBytes = 4;
// The buttons byte and two 16-bit coordinates.
constexpr int64_t kAbsolutePayloadBytes = 5;

std::optional<int64_t> payloadBytes(uint8_t reportID) {
    if (reportID == kRelativeMouseReportID) return kRelativePayloadBytes;
    if (reportID == kAbsoluteMouseReportID) return kAbsolutePayloadBytes;
    return std::nullopt;
}

// Two's complement: 0xFF is -1 and 0x80 is -128.
int64_t signedByte(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

bool validButton(int64_t button) {
    return button >= 0 && button < kMouseButtonCount;
}

// Does no range check; the index must already be known to be valid.
std::size_t slot(int64_t button) {
    return static_cast<std::size_t>(button);
}

// A decision still stands while mouse assist runs as it did when its report came. A press of
// the device that went last is still the user's: it is decided as it would have been.
bool stillToDecide(const MouseAssist& assist, int64_t generation, int64_t button, bool down) {
    if (!validButton(button)) return false;
    if (generation == assist.mouseGeneration) return hasActiveDevice(assist.device);
    return down && generation == assist.goneDeviceGeneration;
}

// The first recorded native edge that is this edge: same button, same direction, within the
// match window of the report's time. It is used up by the match.
bool takeNativeEdge(MouseAssist& assist, int64_t button, bool down, double time) {
    auto& edges = assist.nativeEdges;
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
bool systemMadeEdge(MouseAssist& assist, int64_t button, bool down, double time) {
    if (!down && fallbackHeld(assist, button)) return false;
    return takeNativeEdge(assist, button, down, time);
}

// A release with nothing held, neither the helper's press nor one of the system's that reached
// applications, would be a release of a button that is up: the system let go of it already
// (it read the button from the report that let go first), or never pressed it.
bool releaseWanted(const MouseAssist& assist, int64_t button) {
    return fallbackHeld(assist, button) || systemHolds(assist, button);
}

int64_t nextClickCount(const MouseAssist& assist, int64_t button, double time, Point location) {
    std::size_t i = slot(button);
    Point last = assist.lastClickPos[i];
    double distance = std::abs(location.x - last.x) + std::abs(location.y - last.y);
    if (time - assist.lastClickTime[i] < kMultiClickInterval && distance < kMultiClickDistance)
        return std::min(assist.clickCounts[i] + 1, kMaxClickCount);
    return 1;
}

void recordFallbackPress(MouseAssist& assist, int64_t button, uint8_t mask, double time,
                         Point location) {
    std::size_t i = slot(button);
    assist.clickCounts[i] = nextClickCount(assist, button, time, location);
    assist.lastClickTime[i] = time;
    assist.lastClickPos[i] = location;
    assist.syntheticButtons |= mask;
    voidEarlierReleases(assist, button);
}

void scheduleEdges(MouseAssist& assist, uint8_t before, uint8_t after, double time,
                   Point location) {
    int64_t generation = assist.mouseGeneration;
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        uint8_t mask = buttonMask(button);
        if ((before & mask) == (after & mask)) continue;
        bool down = (after & mask) != 0;
        platform::dispatchAfterMain(kMouseSettleDelay, [=, &assist] {
            settleMouseEdge(assist, generation, button, down, mask, time, location);
        });
    }
}

// While a fallback button is held the system knows nothing of it, so motion is dragged by the
// helper, with the lowest held fallback button.
void postFallbackDrag(MouseAssist& assist, Point location) {
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        if ((assist.syntheticButtons & buttonMask(button)) == 0) continue;
        plainMouse(assist,
                   platform::mouseEventType(platform::EventEdge::Drag,
                                            static_cast<platform::MouseButton>(button)),
                   button, location, buttonClickState(assist, button));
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

bool handleMouseReport(MouseAssist& assist, const uint8_t* bytes, int64_t length, uint8_t reportID,
                       double timestamp) {
    auto report = decodeMouse(bytes, length, reportID);
    if (!report) return false;
    if (report->relative) {
        ++assist.relativeReports;
    } else {
        ++assist.absoluteReports;
    }
    const uint8_t previousRelative = assist.relativeButtons;
    const uint8_t previousAbsolute = assist.absoluteButtons;
    (report->relative ? assist.relativeButtons : assist.absoluteButtons) = report->buttons;
    // Without the observer the helper cannot tell which edges the system missed, so it adds
    // none of its own.
    if (!assist.observerTap) return true;

    // Both report sources together are one set of buttons.
    const uint8_t before = previousRelative | previousAbsolute;
    const uint8_t after =
        report->buttons | (report->relative ? previousAbsolute : previousRelative);
    Point location = report->relative ? pointerLocation() : screenPoint(report->x, report->y);
    scheduleEdges(assist, before, after, timestamp, location);
    if (before != after) return true;
    if (assist.syntheticButtons == 0) return true;
    postFallbackDrag(assist, location);
    return true;
}

void settleMouseEdge(MouseAssist& assist, int64_t generation, int64_t button, bool down,
                     uint8_t mask, double time, Point location) {
    if (!stillToDecide(assist, generation, button, down)) return;
    // Edges are decided in the order their reports came: behind one still waiting, this one
    // waits too.
    if (assist.decisionsWaiting == 0 && systemMadeEdge(assist, button, down, time)) return;
    // Not seen yet. The system's edge may have been made at this very instant and still be on
    // its way through the stream: the decision is taken once the clock has moved past it, so
    // that the wait's last instant is inside it whichever came first.
    ++assist.decisionsWaiting;
    platform::dispatchAfterMain(kDecisionStep, [=, &assist] {
        --assist.decisionsWaiting;
        decideMouseEdge(assist, generation, button, down, mask, time, location);
    });
}

void decideMouseEdge(MouseAssist& assist, int64_t generation, int64_t button, bool down,
                     uint8_t mask, double time, Point location) {
    if (!stillToDecide(assist, generation, button, down)) return;
    if (systemMadeEdge(assist, button, down, time)) return;
    if (down) {
        recordFallbackPress(assist, button, mask, time, location);
    } else {
        if (!releaseWanted(assist, button)) return;
        // The system's own release of its own press, if it came too, is spent with this one.
        takeNativeEdge(assist, button, false, time);
        assist.syntheticButtons = without(assist.syntheticButtons, mask);
    }
    plainMouse(assist, mouseKind(button, down), button, location, buttonClickState(assist, button));
    ++assist.mouseFallbacks;
    // The device has gone since, and its buttons with it: the click ends where it began.
    if (generation == assist.mouseGeneration) return;
    assist.syntheticButtons = without(assist.syntheticButtons, mask);
    plainMouse(assist, mouseKind(button, false), button, location,
               buttonClickState(assist, button));
}

}  // namespace helper
