#include "sim/event_system.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "sim/services.h"

namespace sim {

using namespace platform;

namespace {

// Mouse events move the pointer when applications receive them.
bool isPointerEvent(EventType type) {
    return (type >= kEventLeftMouseDown && type <= kEventRightMouseDragged) ||
           (type >= kEventOtherMouseDown && type <= kEventOtherMouseDragged);
}

bool isDownType(EventType type) {
    return type == kEventLeftMouseDown || type == kEventRightMouseDown ||
           type == kEventOtherMouseDown;
}

bool isUpType(EventType type) {
    return type == kEventLeftMouseUp || type == kEventRightMouseUp || type == kEventOtherMouseUp;
}

bool isOtherButtonType(EventType type) {
    return type >= kEventOtherMouseDown && type <= kEventOtherMouseDragged;
}

int64_t doubleToInteger(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

bool tapRuns(const EventTap& tap, ModeSet running) {
    if (!tap.enabled || tap.invalidated) return false;
    auto source = tap.source.lock();
    return source && (source->modes & running) != 0;
}

}  // namespace

int64_t EventData::integer(EventField f) const {
    if (!has(f)) return 0;
    return isDouble[f] ? doubleToInteger(doubles[f]) : integers[f];
}

double EventData::real(EventField f) const {
    if (!has(f)) return 0;
    return isDouble[f] ? doubles[f] : static_cast<double>(integers[f]);
}

void EventData::setInteger(EventField f, int64_t v) {
    if (f >= kEventFieldLimit) return;
    present[f] = true;
    isDouble[f] = false;
    integers[f] = v;
}

void EventData::setDouble(EventField f, double v) {
    if (f >= kEventFieldLimit) return;
    present[f] = true;
    isDouble[f] = true;
    doubles[f] = v;
}

EventSystem::EventSystem(Scheduler& scheduler, Services& services)
    : scheduler_(scheduler), services_(services) {}

EventSystem::~EventSystem() = default;

std::vector<ReceivedEvent> EventSystem::takeReceived() {
    std::vector<ReceivedEvent> out;
    out.swap(received_);
    return out;
}

void EventSystem::clearReceived() {
    received_.clear();
}

void EventSystem::failNext(Fault fault, int count) {
    faults_[static_cast<std::size_t>(fault)] = count;
}

bool EventSystem::failing(Fault fault) {
    int& left = faults_[static_cast<std::size_t>(fault)];
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

EventSourceRef EventSystem::createSource(EventSourceState state) {
    if (failing(Fault::EventSourceCreate)) return nullptr;
    return std::make_shared<EventSource>(EventSource{state});
}

EventRef EventSystem::createMouseEvent(const EventSource* /*source*/, EventType type,
                                       Point location, MouseButton button) {
    if (failing(Fault::EventCreate)) return nullptr;
    auto event = std::make_shared<Event>();
    EventData& e = event->data;
    e.type = type;
    e.location = location;
    e.timestamp = scheduler_.now();
    // What a new mouse event carries on the real system: click state 1 on a down, 0 on an up,
    // event number 0, the default subtype, and the button number it was made with.
    e.setInteger(kMouseEventNumber, 0);
    if (isDownType(type)) e.setInteger(kMouseEventClickState, 1);
    if (isUpType(type)) e.setInteger(kMouseEventClickState, 0);
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
    MouseButton implied = button;
    if (type == kEventLeftMouseDown || type == kEventLeftMouseUp || type == kEventLeftMouseDragged)
        implied = kMouseButtonLeft;
    if (type == kEventRightMouseDown || type == kEventRightMouseUp ||
        type == kEventRightMouseDragged)
        implied = kMouseButtonRight;
    if (isOtherButtonType(type) || isPointerEvent(type))
        e.setInteger(kMouseEventButtonNumber, static_cast<int64_t>(implied));
    return event;
}

EventRef EventSystem::createEvent(const EventSource* source) {
    if (failing(Fault::EventCreate)) return nullptr;
    auto event = std::make_shared<Event>();
    event->data.timestamp = scheduler_.now();
    // Without a source an empty event tells where the pointer is.
    if (source == nullptr) event->data.location = pointer_;
    return event;
}

void EventSystem::post(EventTapLocation /*location*/, const EventRef& event) {
    if (!event) return;
    // A process that may not post events has its events silently dropped by the system.
    if (!services_.postEventAllowed()) return;
    enqueue(event->data, false, 0);
}

void EventSystem::postNative(const EventData& event, double delay) {
    EventData e = event;
    e.present[kEventSourceUserData] = false;
    e.integers[kEventSourceUserData] = 0;
    enqueue(e, true, delay);
}

void EventSystem::enqueue(const EventData& event, bool native, double delay) {
    // One queue in posting order; each entry is delivered by its own piece of run-loop work, so
    // events interleave with other work exactly as they were posted. Delayed native events wait
    // for their time first.
    if (delay > 0) {
        scheduler_.scheduleAfter(
            ticksFromSeconds(delay), kModesCommon,
            [this, event, native] { enqueue(event, native, 0); }, Owner::Desktop);
        return;
    }
    pending_.push_back(Pending{event, native});
    scheduler_.scheduleAfter(
        0, kModesCommon, [this] { deliverNext(); }, Owner::Desktop);
}

void EventSystem::deliverNext() {
    if (pending_.empty()) return;
    Pending p = std::move(pending_.front());
    pending_.pop_front();

    ModeSet running = modeSet(scheduler_.mode());
    // A snapshot: taps created or removed by a callback take effect from the next event. The
    // snapshot's storage is reused; delivery never nests, since callbacks can only queue events.
    snapshot_.clear();
    for (auto& weak : chain_)
        if (auto tap = weak.lock()) snapshot_.push_back(std::move(tap));

    Event event{std::move(p.event)};
    bool dropped = false;
    for (auto& tap : snapshot_) {
        if (!tapRuns(*tap, running)) continue;
        if ((tap->mask & eventMaskBit(event.data.type)) == 0) continue;
        Event* result = tap->callback(event.data.type, &event, tap->userInfo);
        if (tap->options == EventTapOptions::ListenOnly) continue;
        // An active tap that returns no event deletes it for everyone after it.
        if (result == nullptr) {
            dropped = true;
            break;
        }
    }
    snapshot_.clear();
    if (!dropped) deliverToApplications(event.data, p.native);
}

void EventSystem::deliverToApplications(const EventData& event, bool native) {
    if (isPointerEvent(event.type)) pointer_ = event.location;
    received_.push_back(ReceivedEvent{scheduler_.now(), native, event});
}

EventTapRef EventSystem::createTap(EventTapLocation location, EventTapPlacement placement,
                                   EventTapOptions options, EventMask mask,
                                   EventTapCallback callback, void* userInfo) {
    if (callback == nullptr || failing(Fault::TapCreate)) return nullptr;
    // An active tap needs accessibility trust; a listen-only one input monitoring.
    bool allowed = options == EventTapOptions::Default ? services_.accessibilityTrusted()
                                                       : services_.inputMonitoringGranted();
    if (!allowed) return nullptr;
    auto tap = std::make_shared<EventTap>(
        EventTap{location, placement, options, mask, callback, userInfo, true, false, {}});
    chain_.erase(std::remove_if(chain_.begin(), chain_.end(),
                                [](const std::weak_ptr<EventTap>& w) { return w.expired(); }),
                 chain_.end());
    if (placement == EventTapPlacement::HeadInsert)
        chain_.insert(chain_.begin(), tap);
    else
        chain_.push_back(tap);
    return tap;
}

RunLoopSourceRef EventSystem::createTapSource(const EventTapRef& tap) {
    if (!tap || failing(Fault::TapRunLoopSourceCreate)) return nullptr;
    auto source = std::make_shared<RunLoopSource>();
    source->tap = tap;
    tap->source = source;
    return source;
}

void EventSystem::disableTap(const EventTapRef& tap, EventType reason) {
    if (!tap) return;
    tap->enabled = false;
    std::weak_ptr<EventTap> weak = tap;
    scheduler_.scheduleAfter(
        0, kModesCommon,
        [this, weak, reason] {
            auto t = weak.lock();
            if (!t || t->invalidated) return;
            Event notice;
            notice.data.type = reason;
            notice.data.timestamp = scheduler_.now();
            Event* result = t->callback(reason, &notice, t->userInfo);
            notifications_.push_back(TapNotification{reason, result == &notice});
        },
        Owner::Process);
}

std::vector<EventTapRef> EventSystem::taps() const {
    std::vector<EventTapRef> out;
    for (auto& weak : chain_)
        if (auto tap = weak.lock()) out.push_back(std::move(tap));
    return out;
}

void EventSystem::endProcess() {
    // The process's taps end with it; queued events still reach applications.
    for (auto& weak : chain_)
        if (auto tap = weak.lock()) tap->invalidated = true;
    chain_.clear();
}

}  // namespace sim
