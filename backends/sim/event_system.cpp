#include "sim/event_system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/event_kinds.h"
#include "sim/services.h"

namespace sim {

using namespace platform;

namespace {

// Delivered events kept at the front of the stream's storage before it is compacted.
constexpr std::size_t kPendingCompactAt = 64;

int64_t doubleToInteger(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

EventRef newEvent() {
    return std::make_shared<Event>();
}

// The tap's source is on the main run loop in the mode it runs in.
bool serviced(const EventTap& tap, ModeSet running) {
    return !tap.source.expired() && (tap.sourceAt->modes & running) != 0;
}

// A snapshot of the taps holds this many in place; a longer chain goes to the heap.
constexpr std::size_t kSnapshotTaps = 4;

bool listens(const EventTap& tap, EventType type) {
    return tap.enabled && !tap.invalidated && type < kEventFieldLimit &&
           (tap.mask & eventMaskBit(type)) != 0;
}

bool isActive(const EventTap& tap) {
    return tap.options == EventTapOptions::Default;
}

// An enabled active tap whose source is not serviced keeps what it listens to.
bool holding(const EventTap& tap, ModeSet running) {
    return tap.enabled && !tap.invalidated && isActive(tap) && !serviced(tap, running);
}

}  // namespace

int64_t EventData::integer(EventField f) const {
    if (!has(f)) return 0;
    return isDouble[f] ? doubleToInteger(storedDouble(f)) : storedInteger(f);
}

double EventData::real(EventField f) const {
    if (!has(f)) return 0;
    return isDouble[f] ? storedDouble(f) : static_cast<double>(storedInteger(f));
}

EventSystem::EventSystem(Scheduler& scheduler, Services& services)
    : scheduler_(scheduler), services_(services) {
    scheduler_.onModeChange([this] { tapsChanged(); });
}

EventSystem::~EventSystem() {
    scheduler_.onModeChange(nullptr);
    forgetTaps();
}

void EventSystem::forgetTaps() {
    for (auto& link : chain_)
        if (auto tap = link.weak.lock()) tap->system = nullptr;
}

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
    EventRef event = newEvent();
    EventData& e = event->data;
    e.type = type;
    e.location = location;
    e.timestamp = scheduler_.now();
    // What a new mouse event carries on the real system: click state 1 on a down, 0 on an up,
    // event number 0, the default subtype, and the button number it was made with.
    e.setInteger(kMouseEventNumber, 0);
    if (hasEdge(type, EventEdge::Press)) e.setInteger(kMouseEventClickState, 1);
    if (hasEdge(type, EventEdge::Release)) e.setInteger(kMouseEventClickState, 0);
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
    // The left and right types name their button; the others take the one they are made with.
    const MouseButton implied = namedButton(type).value_or(button);
    if (isMouseEvent(type)) e.setInteger(kMouseEventButtonNumber, static_cast<int64_t>(implied));
    return event;
}

EventRef EventSystem::createEvent(const EventSource* source) {
    if (failing(Fault::EventCreate)) return nullptr;
    EventRef event = newEvent();
    event->data.timestamp = scheduler_.now();
    // Without a source an empty event tells where the pointer is.
    if (source == nullptr) event->data.location = pointer_;
    return event;
}

void EventSystem::post(EventTapLocation /*location*/, const EventRef& event) {
    if (!event) return;
    // A process that may not post events has its events silently dropped by the system; one
    // that has ended posts nothing.
    if (!services_.postEventAllowed() || scheduler_.processExited()) return;
    enqueue(event->data, false);
}

// The system stamps what it makes with the time it made it: an event given without a time (a
// host's or a test's) was made now, however long it then takes to enter the stream.
void EventSystem::postNative(const EventData& event, double delay) {
    const double made = event.timestamp != 0 ? event.timestamp : scheduler_.now();
    if (delay <= 0) {
        enqueue(event, true);
        pending_.back().event.timestamp = made;
        return;
    }
    std::size_t slot = delayed_.size();
    if (freeDelayed_.empty()) {
        delayed_.push_back(event);
    } else {
        slot = freeDelayed_.back();
        freeDelayed_.pop_back();
        delayed_[slot] = event;
    }
    delayed_[slot].timestamp = made;
    scheduler_.scheduleAfter(
        ticksFromSeconds(delay), kModesCommon,
        [this, slot] {
            enqueue(delayed_[slot], true);
            freeDelayed_.push_back(slot);
        },
        Owner::Desktop, Thread::System, Path::SystemInput);
}

// Each event is delivered by its own piece of run-loop work, so events interleave with other
// work exactly as they were posted.
void EventSystem::enqueue(const EventData& event, bool native) {
    // Passing the process's taps means waiting for its main thread, and the stream keeps its
    // order: once one event waits, those after it wait behind it.
    bool onMain = waitingForMain_ > 0 || anyTapListens(event.type);
    if (onMain) ++waitingForMain_;
    if (pendingHead_ == pending_.size()) {
        pending_.clear();
        pendingHead_ = 0;
    } else if (pendingHead_ >= kPendingCompactAt && pendingHead_ * 2 >= pending_.size()) {
        // A stream that never empties: what was delivered is dropped from the front now and then.
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
        pendingHead_ = 0;
    }
    Pending& entered = pending_.emplace_back(event, native, scheduler_.nowTicks(), onMain);
    // Native events never carry a process's marker.
    if (native) entered.event.present.reset(kEventSourceUserData);
    scheduler_.scheduleAfter(
        0, kModesCommon, [this] { deliverNext(); }, Owner::Desktop,
        onMain ? Thread::Main : Thread::System, Path::Stream);
}

// Asked for every event: a tap that has not expired is alive, so it is read without taking a
// reference to it (the desktop runs on one thread).
bool EventSystem::anyTapListens(EventType type) const {
    for (const auto& link : chain_)
        if (!link.weak.expired() && listens(*link.tap, type)) return true;
    return false;
}

// Each piece of delivery work takes the oldest event: they run in the order they were queued.
void EventSystem::deliverNext() {
    if (pendingHead_ == pending_.size()) return;
    const Pending& next = pending_[pendingHead_++];
    if (next.onMain) --waitingForMain_;
    // Out of the stream's storage first: what the taps post may move it.
    Event event{next.event};
    bool native = next.native;
    Ticks entered = next.entered;
    // A snapshot: taps created or removed by a callback take effect from the next event. It
    // holds a short chain in place; a longer one goes to the heap.
    std::array<std::shared_ptr<EventTap>, kSnapshotTaps> inPlace;
    TapList onHeap;
    std::shared_ptr<EventTap>* taps = inPlace.data();
    if (chain_.size() > kSnapshotTaps) {
        onHeap.resize(chain_.size());
        taps = onHeap.data();
    }
    std::size_t count = 0;
    for (auto& link : chain_)
        if (auto tap = link.weak.lock()) taps[count++] = std::move(tap);
    deliver(event, native, entered, Taps{taps, count});
    // Let go in chain order: a tap that goes tells the stream.
    for (std::size_t i = 0; i < count; ++i) taps[i].reset();
}

// The event passes the taps in order, then reaches applications. A listen-only tap sees a copy:
// what it writes goes nowhere. An active tap answers with the event to pass on: none deletes
// it for everyone after, another event goes on in its place.
void EventSystem::deliver(Event& event, bool native, Ticks entered, Taps taps) {
    ModeSet running = modeSet(scheduler_.mode());
    for (std::size_t i = 0; i < taps.size(); ++i) {
        EventTap& tap = *taps[i];
        if (!listens(tap, event.data.type)) continue;
        bool isServiced = serviced(tap, running);
        if (isActive(tap) && !isServiced) {  // an enabled active tap not serviced holds it
            hold(taps[i], Pending{event.data, native, entered, false}, taps, i + 1);
            return;
        }
        if (!isServiced) continue;  // a listen-only tap not serviced misses it
        if (!isActive(tap)) {
            Event copy = event;
            tap.callback(copy.data.type, &copy, tap.userInfo);
            continue;
        }
        // The main thread was busy for longer than the system waits for an answer.
        if (scheduler_.nowTicks() - entered >= kTapTimeout) {
            disableTap(taps[i], kEventTapDisabledByTimeout);
            continue;
        }
        Event* result = tap.callback(event.data.type, &event, tap.userInfo);
        if (result == nullptr) return;
        if (result != &event) event.data = result->data;
    }
    deliverToApplications(event.data, native);
}

void EventSystem::hold(const std::shared_ptr<EventTap>& tap, Pending event, Taps taps,
                       std::size_t after) {
    Held held{tap, std::move(event), {}};
    for (std::size_t i = after; i < taps.size(); ++i) held.rest.push_back(taps[i]);
    held_.push_back(std::move(held));
    if (tap->hold != 0) return;  // already waiting for its timeout
    tap->hold = nextHold_++;
    std::weak_ptr<EventTap> weak = tap;
    scheduler_.scheduleAfter(
        kTapTimeout, kModesCommon, [this, weak, hold = tap->hold] { timeOut(weak, hold); },
        Owner::Desktop, Thread::System, Path::Stream);
}

void EventSystem::timeOut(const std::weak_ptr<EventTap>& weak, uint64_t hold) {
    auto tap = weak.lock();
    if (!tap || tap->hold != hold) return;  // it let go of its events meanwhile
    disableTap(tap, kEventTapDisabledByTimeout);
}

void EventSystem::tapsChanged() {
    bool notices = std::any_of(chain_.begin(), chain_.end(), [](const Link& link) {
        auto tap = link.weak.lock();
        return tap && tap->notice && !tap->noticeScheduled;
    });
    if ((held_.empty() && !notices) || releaseScheduled_) return;
    releaseScheduled_ = true;
    scheduler_.scheduleAfter(
        0, kModesCommon,
        [this] {
            releaseScheduled_ = false;
            releaseHeld();
            deliverNotices();
        },
        Owner::Desktop, Thread::Main, Path::Stream);
}

// Events go on, in the order they were held, from every tap that no longer holds them: one now
// serviced sees them first; one switched off, invalidated or gone lets them pass.
void EventSystem::releaseHeld() {
    ModeSet running = modeSet(scheduler_.mode());
    std::vector<Held> ready;
    std::erase_if(held_, [&](Held& held) {
        auto tap = held.tap.lock();
        if (tap && holding(*tap, running)) return false;
        if (tap) tap->hold = 0;
        ready.push_back(std::move(held));
        return true;
    });
    for (Held& held : ready) {
        TapList taps;
        if (auto tap = held.tap.lock(); tap && listens(*tap, held.event.event.type))
            taps.push_back(std::move(tap));
        for (auto& weak : held.rest)
            if (auto tap = weak.lock()) taps.push_back(std::move(tap));
        Event event{held.event.event};
        deliver(event, held.event.native, scheduler_.nowTicks(), taps);
    }
}

void EventSystem::deliverNotices() {
    ModeSet running = modeSet(scheduler_.mode());
    for (auto& link : chain_) {
        auto tap = link.weak.lock();
        if (!tap || !tap->notice || tap->noticeScheduled || tap->invalidated) continue;
        if (!serviced(*tap, running)) continue;  // heard once its source is serviced
        tap->noticeScheduled = true;
        scheduler_.scheduleAfter(
            0, kModesCommon, [this, weak = link.weak] { deliverNotice(weak); }, Owner::Process,
            Thread::Main, Path::Stream);
    }
}

void EventSystem::deliverNotice(const std::weak_ptr<EventTap>& weak) {
    auto tap = weak.lock();
    if (!tap) return;
    tap->noticeScheduled = false;
    if (!tap->notice || tap->invalidated) return;
    if (!serviced(*tap, modeSet(scheduler_.mode()))) return;
    EventType reason = *std::exchange(tap->notice, std::nullopt);
    Event notice;
    notice.data.type = reason;
    notice.data.timestamp = scheduler_.now();
    Event* result = tap->callback(reason, &notice, tap->userInfo);
    notifications_.push_back(TapNotification{reason, result == &notice});
}

void EventSystem::deliverToApplications(const EventData& event, bool native) {
    // Mouse events move the pointer when applications receive them.
    if (isMouseEvent(event.type)) pointer_ = event.location;
    received_.emplace_back(scheduler_.now(), native, event);
}

EventTapRef EventSystem::createTap(EventTapLocation location, EventTapPlacement placement,
                                   EventTapOptions options, EventMask mask,
                                   EventTapCallback callback, void* userInfo) {
    if (callback == nullptr || failing(Fault::TapCreate)) return nullptr;
    // An active tap needs accessibility trust; a listen-only one input monitoring.
    bool allowed = options == EventTapOptions::Default ? services_.accessibilityTrusted()
                                                       : services_.inputMonitoringGranted();
    if (!allowed) return nullptr;
    // A process that has ended makes nothing more.
    if (scheduler_.processExited()) return nullptr;
    auto tap = std::make_shared<EventTap>();
    tap->location = location;
    tap->placement = placement;
    tap->options = options;
    tap->mask = mask;
    tap->callback = callback;
    tap->userInfo = userInfo;
    tap->system = this;
    std::erase_if(chain_, [](const Link& link) { return link.weak.expired(); });
    if (placement == EventTapPlacement::HeadInsert)
        chain_.insert(chain_.begin(), Link{tap, tap.get()});
    else
        chain_.push_back(Link{tap, tap.get()});
    return tap;
}

RunLoopSourceRef EventSystem::createTapSource(const EventTapRef& tap) {
    if (!tap || failing(Fault::TapRunLoopSourceCreate)) return nullptr;
    auto source = std::make_shared<RunLoopSource>();
    source->tap = tap;
    tap->source = source;
    tap->sourceAt = source.get();
    return source;
}

void EventSystem::disableTap(const EventTapRef& tap, EventType reason) {
    if (!tap || tap->invalidated) return;
    if (reason == kEventTapDisabledByTimeout) ++timedOut_;
    tap->enabled = false;
    tap->notice = reason;
    tapsChanged();
}

std::vector<EventTapRef> EventSystem::taps() const {
    std::vector<EventTapRef> out;
    for (auto& link : chain_)
        if (auto tap = link.weak.lock()) out.push_back(std::move(tap));
    return out;
}

void EventSystem::endProcess() {
    // The process's taps end with it; queued and held events still reach applications.
    for (auto& link : chain_)
        if (auto tap = link.weak.lock()) tap->invalidated = true;
    forgetTaps();
    chain_.clear();
    tapsChanged();
}

}  // namespace sim

namespace platform {

EventTap::~EventTap() {
    if (system != nullptr) system->tapsChanged();
}

}  // namespace platform
