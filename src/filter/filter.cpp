#include "filter/filter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/event_tap.h"
#include "core/log.h"
#include "core/state.h"
#include "core/trace.h"
#include "pen/events.h"
#include "platform/event_kinds.h"

namespace helper {

namespace {

constexpr std::string_view kFilterUnavailable = "[warn] native tablet filter unavailable";
constexpr std::string_view kFilterEnabled = "[ok] native tablet filter enabled";

static_assert(kFilterEventMask == 0x0F8000FE);

// Tablet device IDs remembered of each kind: the device and a few other tablets, and the device
// again after a replug, when the system gives it a new ID.
constexpr std::size_t kTabletsKept = 8;
// Stretches of refused pen reports kept (each may hold many reports).
constexpr std::size_t kRefusedSpansKept = 32;
constexpr double kOpenEnd = std::numeric_limits<double>::infinity();

bool isLeftOrRightEdge(platform::EventType type) {
    const platform::EventKind* kind = platform::eventKind(type);
    return kind != nullptr && kind->button && !kind->otherButtons &&
           (kind->edge == platform::EventEdge::Press || kind->edge == platform::EventEdge::Release);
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
struct PairPlace {
    std::size_t slot;
    platform::EventEdge edge;
};

std::optional<PairPlace> pairPlace(platform::EventType type) {
    const platform::EventKind* kind = platform::eventKind(type);
    if (kind == nullptr || !kind->button) return std::nullopt;
    return PairPlace{*kind->button, kind->edge};
}

bool anyPairDropped() {
    return !state.nativePressDropped.empty() || !state.nativeEnterDropped.empty();
}

// The latest `kept` of a list, the newest last.
void remember(std::vector<int64_t>& list, int64_t value) {
    std::erase(list, value);
    list.push_back(value);
    if (list.size() > kTabletsKept) list.erase(list.begin());
}

bool contains(const std::vector<int64_t>& list, int64_t value) {
    return std::ranges::find(list, value) != list.end();
}

// The system's proximity events say which tablet they are: the device's vendor and product, or
// another's. One that names no vendor says nothing.
void learnTablet(const platform::Event& event) {
    const int64_t tablet =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventDeviceID);
    const int64_t vendor =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventVendorID);
    if (vendor == 0) return;
    const bool device =
        vendor == VID && platform::eventGetIntegerField(
                             event, platform::kTabletProximityEventTabletID) == state.activePID;
    remember(device ? state.deviceTablets : state.otherTablets, tablet);
    std::erase(device ? state.otherTablets : state.deviceTablets, tablet);
}

// Until the system has said which tablet is the device, every tablet may be: the rule holds for
// all of them, as it did before the helper could tell them apart.
bool isDevicesTablet(int64_t tablet) {
    if (contains(state.deviceTablets, tablet)) return true;
    if (contains(state.otherTablets, tablet)) return false;
    return state.deviceTablets.empty();
}

int64_t tabletOf(platform::EventType type, const platform::Event& event) {
    return platform::eventGetIntegerField(event, type == platform::kEventTabletProximity
                                                     ? platform::kTabletProximityEventDeviceID
                                                     : platform::kTabletEventDeviceID);
}

bool inSession(double made) {
    return std::ranges::any_of(state.deviceSessions,
                               [made](const TimeSpan& span) { return span.contains(made); });
}

bool refused(double made) {
    return std::ranges::any_of(state.refusedPenReports,
                               [made](const TimeSpan& span) { return span.contains(made); });
}

// Whether the helper takes the report the system made this event from: the system stamps what
// it makes with the time it received the report, which is the time the report comes to the
// helper with. A report made while the helper had no device, or one it refused, is not the
// helper's: the system's events of it stand alone. One the helper has not had yet (the system
// is ahead of it) is trusted to be taken, as the last one was.
bool reportTaken(double made, bool active) {
    if (!inSession(made) || refused(made)) return false;
    if (made <= state.lastReportHad) return true;
    return active && !state.lastPenReportRefused;
}

// A drag or release goes the way of its button's last tablet press on that tablet.
bool buttonPairBlocked(int64_t tablet, PairPlace place, bool dropPress) {
    auto& dropped = state.nativePressDropped;
    const ProcessState::DroppedPress pair{tablet, place.slot};
    const bool wasDropped = std::ranges::find(dropped, pair) != dropped.end();
    switch (place.edge) {
        case platform::EventEdge::Press:
            std::erase(dropped, pair);
            if (dropPress) dropped.push_back(pair);
            return dropPress;
        case platform::EventEdge::Drag:
            return wasDropped;
        case platform::EventEdge::Release:
            std::erase(dropped, pair);
            return wasDropped;
        case platform::EventEdge::Move:
        case platform::EventEdge::Proximity:
            break;
    }
    return false;
}

// An exit goes the way of its tablet's enter.
bool proximityPairBlocked(const platform::Event& event, int64_t tablet, bool dropEnter) {
    const bool enter =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventEnterProximity) != 0;
    auto& open = state.nativeEnterDropped;
    const bool enterDropped = contains(open, tablet);
    if (!enter) {
        std::erase(open, tablet);
        return enterDropped;
    }
    std::erase(open, tablet);
    if (dropEnter) open.push_back(tablet);
    return dropEnter;
}

bool isTabletSubtype(const platform::Event& event) {
    int64_t subtype = platform::eventGetIntegerField(event, platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

// A pen press dropped before the helper had its report: kept until it has. The pen presses
// only its tip (the left button) and its barrel (the right one).
void trustDrop(std::size_t slot, const platform::Event& event, double made) {
    if (made <= state.lastReportHad) return;
    if (slot > platform::kMouseButtonRight) return;
    TrustedDrop drop;
    drop.made = made;
    drop.button = static_cast<int64_t>(slot);
    drop.at = platform::eventGetLocation(event);
    drop.pressure = platform::eventGetDoubleField(event, platform::kTabletEventPointPressure);
    drop.tiltX = platform::eventGetDoubleField(event, platform::kTabletEventTiltX);
    drop.tiltY = platform::eventGetDoubleField(event, platform::kTabletEventTiltY);
    state.trustedDrops.push_back(drop);
}

// What is older than the longest the system may lag is of no event still to come.
void forgetBefore(double time) {
    std::erase_if(state.deviceSessions, [time](const TimeSpan& span) { return span.to < time; });
    std::erase_if(state.refusedPenReports, [time](const TimeSpan& span) { return span.to < time; });
}

// The device has gone within the longest the system may lag: its late events may still come.
bool deviceJustGone(double now) {
    return std::ranges::any_of(state.deviceSessions, [now](const TimeSpan& span) {
        return span.to >= now - kSystemLagBound;
    });
}

}  // namespace

void installFilter() {
    state.nativePressDropped.clear();
    state.nativeEnterDropped.clear();
    state.trustedDrops.clear();
    bool installed = installEventTap(platform::EventTapOptions::Default, kFilterEventMask,
                                     filterTapCallback, state.filterTap, state.filterSource);
    log(installed ? kFilterEnabled : kFilterUnavailable);
}

void removeFilter() {
    removeEventTap(state.filterTap, state.filterSource);
}

void filterDeviceTaken(double now) {
    forgetBefore(now - kSystemLagBound);
    state.deviceSessions.push_back(TimeSpan{now, kOpenEnd});
    state.lastPenReportRefused = false;
}

void filterDeviceGone(double now) {
    for (TimeSpan& span : state.deviceSessions)
        if (span.to == kOpenEnd) span.to = now;
}

void filterReportHad(double received, bool penReport, bool accepted) {
    state.lastReportHad = std::max(state.lastReportHad, received);
    std::erase_if(state.trustedDrops,
                  [received](const TrustedDrop& drop) { return drop.made <= received; });
    if (!penReport) return;
    forgetBefore(received - kSystemLagBound);
    const bool runGoesOn = state.lastPenReportRefused && !state.refusedPenReports.empty();
    state.lastPenReportRefused = !accepted;
    if (accepted) return;
    if (runGoesOn) {
        state.refusedPenReports.back().to = received;
        return;
    }
    state.refusedPenReports.push_back(TimeSpan{received, received});
    if (state.refusedPenReports.size() > kRefusedSpansKept)
        state.refusedPenReports.erase(state.refusedPenReports.begin());
}

std::vector<TrustedDrop> takeMissedPresses() {
    return std::exchange(state.trustedDrops, {});
}

bool shouldBlockNativeTablet(platform::EventType type, const platform::Event& event, bool active,
                             double now) {
    if (platform::eventGetIntegerField(event, platform::kEventSourceUserData) == MAGIC)
        return false;
    const bool proximity = type == platform::kEventTabletProximity;
    // Mouse events of the default subtype come from mice, never from the system's pen.
    if (!proximity && type != platform::kEventTabletPointer && !isTabletSubtype(event))
        return false;
    if (proximity) learnTablet(event);
    const int64_t tablet = tabletOf(type, event);
    // While the helper takes the device's reports it posts a press for every tip and barrel
    // edge and an enter for every range change itself, so the system's are a second copy.
    // Another tablet's are its only one.
    const bool taken =
        isDevicesTablet(tablet) && reportTaken(platform::eventGetTimestamp(event), active);
    if (proximity) return proximityPairBlocked(event, tablet, taken);
    if (type == platform::kEventTabletPointer) return taken && strokeWindowOpen(now);
    // The system's drags and release share their press's fate whatever the window says by
    // then: dropping only the release leaves the button down in every application, passing only
    // the release gives them one that was never pressed.
    if (auto place = pairPlace(type)) {
        const bool blocked = buttonPairBlocked(tablet, *place, taken);
        if (blocked && place->edge == platform::EventEdge::Press)
            trustDrop(place->slot, event, platform::eventGetTimestamp(event));
        return blocked;
    }
    return taken && strokeWindowOpen(now);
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
    // A pair broken open while the device was there is closed the same way after it left, and
    // the system's late events of a device just gone are judged as when they were made.
    if (!active && !anyPairDropped() && !deviceJustGone(now)) return event;
    if (!shouldBlockNativeTablet(type, *event, active, now)) return event;
    countBlocked(type, *event);
    return nullptr;
}

}  // namespace helper
