#include "mouse/observer.h"

#include <string_view>
#include <vector>

#include "core/event_tap.h"
#include "core/log.h"
#include "core/state.h"
#include "core/trace.h"
#include "mouse/mouse_reports.h"
#include "pen/events.h"
#include "platform/event_kinds.h"

namespace helper {

namespace {

constexpr std::string_view kObserverUnavailable =
    "[warn] Mouse observer unavailable; native mouse fallback disabled";

static_assert(kObserverEventMask == 0x0600001E);

void forgetOldEdges(double now) {
    std::erase_if(state.nativeEdges,
                  [now](const MouseEdge& edge) { return now - edge.time > kNativeEdgeLifetime; });
}

// The helper's own fallback press passes here in its place in the stream; system releases of
// that button seen so far came before it (see voidEarlierReleases). The pen's own presses carry
// the tablet subtype and are not mouse assist's.
void ownPressPassed(platform::EventType type, const platform::Event& event) {
    auto kind = nativeKind(type, event);
    if (!kind || !kind->second) return;
    if (platform::eventGetIntegerField(event, platform::kMouseEventSubtype) !=
        platform::kEventMouseSubtypeDefault)
        return;
    state.fallbackPressesOnTheirWay =
        without(state.fallbackPressesOnTheirWay, buttonMask(kind->first));
    voidEarlierReleases(kind->first);
}

void traceDuringTip(platform::EventType type, const platform::Event& event) {
    ++state.nativeDuringPen;
    TraceLine line;
    line.text("NATIVE during tip type=").integer(type);
    line.text(" subtype=")
        .integer(platform::eventGetIntegerField(event, platform::kMouseEventSubtype));
    tracePen(line.view());
}

}  // namespace

std::optional<std::pair<int64_t, bool>> nativeKind(platform::EventType type,
                                                   const platform::Event& event) {
    const platform::EventKind* kind = platform::eventKind(type);
    if (kind == nullptr || !kind->button) return std::nullopt;
    const bool press = kind->edge == platform::EventEdge::Press;
    if (!press && kind->edge != platform::EventEdge::Release) return std::nullopt;
    // Only the middle button is one of the device's; further buttons come from other mice.
    if (kind->otherButtons &&
        platform::eventGetIntegerField(event, platform::kMouseEventButtonNumber) != *kind->button)
        return std::nullopt;
    return std::pair<int64_t, bool>{*kind->button, press};
}

void voidEarlierReleases(int64_t button) {
    std::erase_if(state.nativeEdges,
                  [button](const MouseEdge& edge) { return edge.button == button && !edge.down; });
}

// A tap kept without its source would make mouse assist post a fallback for every edge the
// system did deliver; installEventTap keeps neither, and mouse assist runs without the observer.
void installMouseObserver() {
    if (installEventTap(platform::EventTapOptions::ListenOnly, kObserverEventMask,
                        mouseObserverCallback, state.observerTap, state.observerSource))
        return;
    log(kObserverUnavailable);
}

platform::Event* mouseObserverCallback(platform::EventType type, platform::Event* event,
                                       void* /*userInfo*/) {
    if (isTapDisabledNotice(type)) {
        if (state.observerTap) platform::eventTapEnable(*state.observerTap, true);
        return event;
    }
    if (event == nullptr) return event;
    if (platform::eventGetIntegerField(*event, platform::kEventSourceUserData) == MAGIC) {
        ownPressPassed(type, *event);
        return event;
    }
    auto kind = nativeKind(type, *event);
    if (!kind) return event;
    double made = platform::eventGetTimestamp(*event);
    forgetOldEdges(made);
    state.nativeEdges.push_back(MouseEdge{kind->first, kind->second, made});
    if (state.tipDown) traceDuringTip(type, *event);
    return event;
}

void stopMouseObserver() {
    resetMouseAssist();
    removeEventTap(state.observerTap, state.observerSource);
}

void resetMouseAssist() {
    ++state.mouseGeneration;
    Point location = pointerLocation();
    for (int64_t button = 0; button < kMouseButtonCount; ++button) {
        if ((state.syntheticButtons & buttonMask(button)) == 0) continue;
        plainMouse(mouseKind(button, false), button, location, buttonClickState(button));
    }
    state.relativeButtons = 0;
    state.absoluteButtons = 0;
    state.syntheticButtons = 0;
    state.fallbackPressesOnTheirWay = 0;
    state.nativeEdges.clear();
}

}  // namespace helper
