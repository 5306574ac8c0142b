#include "filter/filter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/event_outlet.h"
#include "core/event_tap.h"
#include "core/log.h"
#include "core/trace.h"
#include "hid/active_device.h"
#include "mouse/assist.h"
#include "mouse/observer.h"
#include "pen/pen.h"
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
bool strokeWindowOpen(const Filter& filter, double now) {
    return tipDown(filter.pen) || now < lastTipReportTime(filter.pen) + kTipWindow;
}

void countBlocked(Filter& filter, platform::EventType type, const platform::Event& event) {
    ++filter.nativeBlocked;
    if (!isLeftOrRightEdge(type)) return;
    ++filter.nativeBlockedEdges;
    TraceLine line;
    line.text("BLOCK native type=").integer(type);
    line.text(" subtype=")
        .integer(platform::eventGetIntegerField(event, platform::kMouseEventSubtype));
    line.text(" device=")
        .integer(platform::eventGetIntegerField(event, platform::kTabletEventDeviceID));
    tracePen(filter.trace, line.view());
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

bool anyPairDropped(const Filter& filter) {
    return !filter.nativePressDropped.empty() || !filter.nativeEnterDropped.empty() ||
           filter.mousePressesDropped != 0;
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
void learnTablet(Filter& filter, const platform::Event& event) {
    const int64_t tablet =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventDeviceID);
    const int64_t vendor =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventVendorID);
    if (vendor == 0) return;
    const bool device = vendor == VID && platform::eventGetIntegerField(
                                             event, platform::kTabletProximityEventTabletID) ==
                                             activePID(filter.device);
    remember(device ? filter.deviceTablets : filter.otherTablets, tablet);
    std::erase(device ? filter.otherTablets : filter.deviceTablets, tablet);
}

// Until the system has said which tablet is the device, every tablet may be: the rule holds for
// all of them, as it did before the helper could tell them apart.
bool isDevicesTablet(const Filter& filter, int64_t tablet) {
    if (contains(filter.deviceTablets, tablet)) return true;
    if (contains(filter.otherTablets, tablet)) return false;
    return filter.deviceTablets.empty();
}

int64_t tabletOf(platform::EventType type, const platform::Event& event) {
    return platform::eventGetIntegerField(event, type == platform::kEventTabletProximity
                                                     ? platform::kTabletProximityEventDeviceID
                                                     : platform::kTabletEventDeviceID);
}

bool inSession(const Filter& filter, double made) {
    return std::ranges::any_of(filter.deviceSessions,
                               [made](const TimeSpan& span) { return span.contains(made); });
}

bool refused(const Filter& filter, double made) {
    return std::ranges::any_of(filter.refusedPenReports,
                               [made](const TimeSpan& span) { return span.contains(made); });
}

// Whether the helper takes the report the system made this event from: the system stamps what
// it makes with the time it received the report, which is the time the report comes to the
// helper with. A report made while the helper had no device, or one it refused, is not the
// helper's: the system's events of it stand alone. One the helper has not had yet (the system
// is ahead of it) is trusted to be taken, as the last one was.
bool reportTaken(const Filter& filter, double made, bool active) {
    if (!inSession(filter, made) || refused(filter, made)) return false;
    if (made <= filter.lastReportHad) return true;
    return active && !filter.lastPenReportRefused;
}

// A drag or release goes the way of its button's last tablet press on that tablet.
bool buttonPairBlocked(Filter& filter, int64_t tablet, PairPlace place, bool dropPress) {
    auto& dropped = filter.nativePressDropped;
    const Filter::DroppedPress pair{tablet, place.slot};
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
bool proximityPairBlocked(Filter& filter, const platform::Event& event, int64_t tablet,
                          bool dropEnter) {
    const bool enter =
        platform::eventGetIntegerField(event, platform::kTabletProximityEventEnterProximity) != 0;
    auto& open = filter.nativeEnterDropped;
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

// A button of the system's mouse events while mouse assist holds its own press of it: the
// system's press comes on top of the helper's (the system read the button late, or from
// another of the device's reports than the one that pressed it), so it goes no further, nor its
// release, and the helper's own release lets go. A system release whose press never reached
// applications (the system lost it) goes the same way while the helper holds its own. A
// system press that passed keeps its release: the system's pairs stay whole.
bool mouseButtonBlocked(Filter& filter, platform::EventType type, const platform::Event& event) {
    auto kind = nativeKind(type, event);
    if (!kind) return false;
    const auto [button, down] = *kind;
    const uint8_t mask = buttonMask(button);
    const bool pressDropped = (filter.mousePressesDropped & mask) != 0;
    filter.mousePressesDropped = without(filter.mousePressesDropped, mask);
    if (down) {
        if (!fallbackHeldFor(filter.assist, button, platform::eventGetTimestamp(event)))
            return false;
        filter.mousePressesDropped |= mask;
        return true;
    }
    return pressDropped ||
           (fallbackHeld(filter.assist, button) && !systemHolds(filter.assist, button));
}

// A pen press dropped before the helper had its report: kept until it has. The pen presses
// only its tip (the left button) and its barrel (the right one).
void trustDrop(Filter& filter, std::size_t slot, const platform::Event& event, double made) {
    if (made <= filter.lastReportHad) return;
    if (slot > platform::kMouseButtonRight) return;
    TrustedDrop drop;
    drop.made = made;
    drop.button = static_cast<int64_t>(slot);
    drop.at = platform::eventGetLocation(event);
    drop.pressure = platform::eventGetDoubleField(event, platform::kTabletEventPointPressure);
    drop.tiltX = platform::eventGetDoubleField(event, platform::kTabletEventTiltX);
    drop.tiltY = platform::eventGetDoubleField(event, platform::kTabletEventTiltY);
    filter.trustedDrops.push_back(drop);
}

// What is older than the longest the system may lag is of no event still to come.
void forgetBefore(Filter& filter, double time) {
    std::erase_if(filter.deviceSessions, [time](const TimeSpan& span) { return span.to < time; });
    std::erase_if(filter.refusedPenReports,
                  [time](const TimeSpan& span) { return span.to < time; });
}

// The device has gone within the longest the system may lag: its late events may still come.
bool deviceJustGone(const Filter& filter, double now) {
    return std::ranges::any_of(filter.deviceSessions, [now](const TimeSpan& span) {
        return span.to >= now - kSystemLagBound;
    });
}

}  // namespace

void installFilter(Filter& filter) {
    filter.mousePressesDropped = 0;
    filter.nativePressDropped.clear();
    filter.nativeEnterDropped.clear();
    filter.trustedDrops.clear();
    bool installed =
        installEventTap(platform::EventTapOptions::Default, kFilterEventMask, filterTapCallback,
                        &filter, filter.filterTap, filter.filterSource);
    log(installed ? kFilterEnabled : kFilterUnavailable);
}

void removeFilter(Filter& filter) {
    removeEventTap(filter.filterTap, filter.filterSource);
}

void filterDeviceTaken(Filter& filter, double now) {
    forgetBefore(filter, now - kSystemLagBound);
    filter.deviceSessions.push_back(TimeSpan{now, kOpenEnd});
    filter.lastPenReportRefused = false;
}

void filterDeviceGone(Filter& filter, double now) {
    for (TimeSpan& span : filter.deviceSessions)
        if (span.to == kOpenEnd) span.to = now;
}

void filterReportHad(Filter& filter, double received, bool penReport, bool accepted) {
    filter.lastReportHad = std::max(filter.lastReportHad, received);
    std::erase_if(filter.trustedDrops,
                  [received](const TrustedDrop& drop) { return drop.made <= received; });
    if (!penReport) return;
    forgetBefore(filter, received - kSystemLagBound);
    const bool runGoesOn = filter.lastPenReportRefused && !filter.refusedPenReports.empty();
    filter.lastPenReportRefused = !accepted;
    if (accepted) return;
    if (runGoesOn) {
        filter.refusedPenReports.back().to = received;
        return;
    }
    filter.refusedPenReports.push_back(TimeSpan{received, received});
    if (filter.refusedPenReports.size() > kRefusedSpansKept)
        filter.refusedPenReports.erase(filter.refusedPenReports.begin());
}

std::vector<TrustedDrop> takeMissedPresses(Filter& filter) {
    return std::exchange(filter.trustedDrops, {});
}

bool shouldBlockNativeTablet(Filter& filter, platform::EventType type, const platform::Event& event,
                             bool active, double now) {
    if (platform::eventGetIntegerField(event, platform::kEventSourceUserData) == MAGIC)
        return false;
    const bool proximity = type == platform::kEventTabletProximity;
    // Mouse events of the default subtype come from mice, never from the system's pen: only
    // their buttons can be a second copy, of mouse assist's own.
    if (!proximity && type != platform::kEventTabletPointer && !isTabletSubtype(event))
        return mouseButtonBlocked(filter, type, event);
    if (proximity) learnTablet(filter, event);
    const int64_t tablet = tabletOf(type, event);
    // While the helper takes the device's reports it posts a press for every tip and barrel
    // edge and an enter for every range change itself, so the system's are a second copy.
    // Another tablet's are its only one.
    const bool taken = isDevicesTablet(filter, tablet) &&
                       reportTaken(filter, platform::eventGetTimestamp(event), active);
    if (proximity) return proximityPairBlocked(filter, event, tablet, taken);
    if (type == platform::kEventTabletPointer) return taken && strokeWindowOpen(filter, now);
    // The system's drags and release share their press's fate whatever the window says by
    // then: dropping only the release leaves the button down in every application, passing only
    // the release gives them one that was never pressed.
    if (auto place = pairPlace(type)) {
        const bool blocked = buttonPairBlocked(filter, tablet, *place, taken);
        if (blocked && place->edge == platform::EventEdge::Press)
            trustDrop(filter, place->slot, event, platform::eventGetTimestamp(event));
        return blocked;
    }
    return taken && strokeWindowOpen(filter, now);
}

platform::Event* filterTapCallback(platform::EventType type, platform::Event* event,
                                   void* userInfo) {
    Filter& filter = *static_cast<Filter*>(userInfo);
    if (isTapDisabledNotice(type)) {
        if (filter.filterTap) platform::eventTapEnable(*filter.filterTap, true);
        return event;
    }
    if (event == nullptr) return event;
    double now = platform::systemUptime();
    const bool active = hasActiveDevice(filter.device);
    // A pair broken open while the device was there is closed the same way after it left, and
    // the system's late events of a device just gone are judged as when they were made.
    if (!active && !anyPairDropped(filter) && !deviceJustGone(filter, now)) return event;
    if (!shouldBlockNativeTablet(filter, type, *event, active, now)) return event;
    countBlocked(filter, type, *event);
    return nullptr;
}

}  // namespace helper
