#include "filter/filter.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "core/event_tap.h"
#include "core/log.h"
#include "core/state.h"
#include "core/trace.h"
#include "pen/events.h"

namespace helper {

namespace {

constexpr std::string_view kFilterUnavailable = "[warn] native tablet filter unavailable";
constexpr std::string_view kFilterEnabled = "[ok] native tablet filter enabled";

static_assert(kFilterEventMask == 0x0F8000FE);

bool isLeftOrRightEdge(platform::EventType type) {
    return type == platform::kEventLeftMouseDown || type == platform::kEventLeftMouseUp ||
           type == platform::kEventRightMouseDown || type == platform::kEventRightMouseUp;
}

// Written as "before the window's end" rather than "less than the window since": uptime is a
// large double and the clock's "0.15 s later" is an addition on it, so the difference taken
// back at that very moment can come out a hair under 0.15 and keep the window open.
bool strokeWindowOpen(double now) {
    return state.tipDown || now < state.lastTipReportTime + kTipWindow;
}

void countBlocked(platform::EventType type, const platform::Event& event) {
    ++state.nativeBlocked;
    if (!isLeftOrRightEdge(type)) return;
    ++state.nativeBlockedEdges;
    TraceLine line;
    line.text("BLOCK native type=").integer(type);
    line.text(" subtype=")
        .integer(platform::eventGetIntegerField(event, platform::kMouseEventSubtype));
    line.text(" device=")
        .integer(platform::eventGetIntegerField(event, platform::kTabletEventDeviceID));
    tracePen(line.view());
}

// Where a pointer event stands in its button's pair: the button's slot (left, right, any other)
// and whether it opens the pair, follows the press or closes it. None for moves.
enum class PairRole { Press, Drag, Release };
struct PairPlace {
    std::size_t slot;
    PairRole role;
};

std::optional<PairPlace> pairPlace(platform::EventType type) {
    switch (type) {
        case platform::kEventLeftMouseDown:
            return PairPlace{0, PairRole::Press};
        case platform::kEventLeftMouseDragged:
            return PairPlace{0, PairRole::Drag};
        case platform::kEventLeftMouseUp:
            return PairPlace{0, PairRole::Release};
        case platform::kEventRightMouseDown:
            return PairPlace{1, PairRole::Press};
        case platform::kEventRightMouseDragged:
            return PairPlace{1, PairRole::Drag};
        case platform::kEventRightMouseUp:
            return PairPlace{1, PairRole::Release};
        case platform::kEventOtherMouseDown:
            return PairPlace{2, PairRole::Press};
        case platform::kEventOtherMouseDragged:
            return PairPlace{2, PairRole::Drag};
        case platform::kEventOtherMouseUp:
            return PairPlace{2, PairRole::Release};
        default:
            return std::nullopt;
    }
}

bool anyPairDropped() {
    return std::ranges::any_of(state.nativePressDropped, [](bool dropped) { return dropped; }) ||
           !state.nativeEnterDropped.empty();
}

// While the helper has a device it posts a press for every tip and barrel edge itself, so the
// system's press is always a second copy. Its drags and its release share its fate whatever the
// window says by then: dropping only the release leaves the button down in every application,
// passing only the release gives them one that was never pressed.
bool buttonPairBlocked(PairPlace place, bool active) {
    bool& dropped = state.nativePressDropped[place.slot];
    switch (place.role) {
        case PairRole::Press:
            dropped = active;
            return dropped;
        case PairRole::Drag:
            return dropped;
        case PairRole::Release:
            return std::exchange(dropped, false);
    }
    return false;
}

// The same for proximity, per tablet: the helper posts its own enter for every range change,
// and an exit goes the way of its tablet's enter.
bool proximityPairBlocked(const platform::Event& event, bool active) {
    const int64_t device =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventDeviceID);
    const bool enter =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventEnterProximity) != 0;
    auto& open = state.nativeEnterDropped;
    auto at = std::ranges::find(open, device);
    const bool enterDropped = at != open.end();
    if (!enter || !active) {
        if (enterDropped) open.erase(at);
        return !enter && enterDropped;
    }
    if (!enterDropped) open.push_back(device);
    return true;
}

bool isTabletSubtype(const platform::Event& event) {
    int64_t subtype = platform::eventGetIntegerField(event, platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

}  // namespace

void installFilter() {
    state.nativePressDropped = {};
    state.nativeEnterDropped.clear();
    bool installed = installEventTap(platform::EventTapOptions::Default, kFilterEventMask,
                                     filterTapCallback, state.filterTap, state.filterSource);
    log(installed ? kFilterEnabled : kFilterUnavailable);
}

void removeFilter() {
    removeEventTap(state.filterTap, state.filterSource);
}

bool shouldBlockNativeTablet(platform::EventType type, const platform::Event& event, bool active,
                             double now) {
    if (platform::eventGetIntegerField(event, platform::kEventSourceUserData) == MAGIC)
        return false;
    if (type == platform::kEventTabletProximity) return proximityPairBlocked(event, active);
    if (type == platform::kEventTabletPointer) return active && strokeWindowOpen(now);
    // Mouse events of the default subtype come from mice, never from the system's pen.
    if (!isTabletSubtype(event)) return false;
    if (auto place = pairPlace(type)) return buttonPairBlocked(*place, active);
    return active && strokeWindowOpen(now);
}

platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* /*userInfo*/) {
    if (isTapDisabledNotice(type)) {
        if (state.filterTap) platform::eventTapEnable(*state.filterTap, true);
        return event;
    }
    if (event == nullptr) return event;
    double now = platform::systemUptime();
    const bool active = static_cast<bool>(state.activeDevice);
    // A pair broken open while the device was there is closed the same way after it left.
    if (!active && !anyPairDropped()) return event;
    if (!shouldBlockNativeTablet(type, *event, active, now)) return event;
    countBlocked(type, *event);
    return nullptr;
}

}  // namespace helper
