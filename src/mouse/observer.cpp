#include "mouse/observer.h"

#include <string_view>
#include <vector>

#include "core/event_outlet.h"
#include "core/event_tap.h"
#include "core/log.h"
#include "core/trace.h"
#include "pen/pen.h"
#include "platform/event_kinds.h"

namespace helper {

namespace {

constexpr std::string_view kObserverUnavailable =
    "[warn] Mouse observer unavailable; native mouse fallback disabled";

static_assert(kObserverEventMask == 0x0600001E);

void forgetOldEdges(MouseAssist& assist, double now) {
    std::erase_if(assist.nativeEdges,
                  [now](const MouseEdge& edge) { return now - edge.time > kNativeEdgeLifetime; });
}

// The helper's own fallback press passes here in its place in the stream; system releases of
// that button seen so far came before it (see voidEarlierReleases). The pen's own presses carry
// the tablet subtype and are not mouse assist's.
void ownPressPassed(MouseAssist& assist, platform::EventType type, const platform::Event& event) {
    auto kind = nativeKind(type, event);
    if (!kind || !kind->second) return;
    if (platform::eventGetIntegerField(event, platform::kMouseEventSubtype) !=
        platform::kEventMouseSubtypeDefault)
        return;
    voidEarlierReleases(assist, kind->first);
}

void traceDuringTip(MouseAssist& assist, platform::EventType type, const platform::Event& event) {
    ++assist.nativeDuringPen;
    TraceLine line;
    line.text("NATIVE during tip type=").integer(type);
    line.text(" subtype=")
        .integer(platform::eventGetIntegerField(event, platform::kMouseEventSubtype));
    tracePen(assist.trace, line.view());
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

// A tap kept without its source would make mouse assist post a fallback for every edge the
// system did deliver; installEventTap keeps neither, and mouse assist runs without the observer.
void installMouseObserver(MouseAssist& assist) {
    // What the system held before the tap saw anything is not known: nothing.
    assist.systemButtonsHeld = 0;
    if (installEventTap(platform::EventTapOptions::ListenOnly, kObserverEventMask,
                        mouseObserverCallback, &assist, assist.observerTap, assist.observerSource))
        return;
    log(kObserverUnavailable);
}

platform::Event* mouseObserverCallback(platform::EventType type, platform::Event* event,
                                       void* userInfo) {
    MouseAssist& assist = *static_cast<MouseAssist*>(userInfo);
    if (isTapDisabledNotice(type)) {
        if (assist.observerTap) platform::eventTapEnable(*assist.observerTap, true);
        return event;
    }
    if (event == nullptr) return event;
    if (platform::eventGetIntegerField(*event, platform::kEventSourceUserData) == MAGIC) {
        ownPressPassed(assist, type, *event);
        return event;
    }
    auto kind = nativeKind(type, *event);
    if (!kind) return event;
    double made = platform::eventGetTimestamp(*event);
    forgetOldEdges(assist, made);
    assist.nativeEdges.push_back(MouseEdge{kind->first, kind->second, made});
    const uint8_t mask = buttonMask(kind->first);
    assist.systemButtonsHeld = kind->second ? static_cast<uint8_t>(assist.systemButtonsHeld | mask)
                                            : without(assist.systemButtonsHeld, mask);
    if (tipDown(assist.pen)) traceDuringTip(assist, type, *event);
    return event;
}

void stopMouseObserver(MouseAssist& assist) {
    resetMouseAssist(assist);
    removeEventTap(assist.observerTap, assist.observerSource);
}

}  // namespace helper
