#include "filter/filter.h"

#include <string_view>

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

}  // namespace

void installFilter() {
    bool installed = installEventTap(platform::EventTapOptions::Default, kFilterEventMask,
                                     filterTapCallback, state.filterTap, state.filterSource);
    log(installed ? kFilterEnabled : kFilterUnavailable);
}

void removeFilter() {
    removeEventTap(state.filterTap, state.filterSource);
}

bool shouldBlockNativeTablet(platform::EventType type, const platform::Event& event, bool active) {
    if (!active) return false;
    if (platform::eventGetIntegerField(event, platform::kEventSourceUserData) == MAGIC)
        return false;
    if (type == platform::kEventTabletPointer || type == platform::kEventTabletProximity)
        return true;
    int64_t subtype = platform::eventGetIntegerField(event, platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* /*userInfo*/) {
    if (isTapDisabledNotice(type)) {
        if (state.filterTap) platform::eventTapEnable(*state.filterTap, true);
        return event;
    }
    if (event == nullptr) return event;
    double now = platform::systemUptime();
    if (!state.activeDevice) return event;
    if (!shouldBlockNativeTablet(type, *event, strokeWindowOpen(now))) return event;
    countBlocked(type, *event);
    return nullptr;
}

}  // namespace helper
