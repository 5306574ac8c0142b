#include "linux/event_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/event_kinds.h"

namespace lnx {

using namespace platform;

namespace {

int64_t doubleToInteger(double v) {
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(v)) return 0;
    if (v >= kLimit) return std::numeric_limits<int64_t>::max();
    if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// The left and right types name their button; the others take the one they are made with.
MouseButton impliedButton(EventType type, MouseButton given) {
    return namedButton(type).value_or(given);
}

bool listens(const EventTap& tap, EventType type) {
    return tap.enabled && !tap.invalidated && type < kEventFieldLimit &&
           (tap.mask & eventMaskBit(type)) != 0;
}

// The tap's source is on the main run loop in the mode it runs in.
bool serviced(const EventTap& tap, ModeSet running) {
    auto source = tap.source.lock();
    return source && (source->modes & running) != 0;
}

}  // namespace

int64_t EventData::integer(EventField f) const {
    if (f >= kEventFieldLimit || !present[f]) return 0;
    if (isDouble[f]) return doubleToInteger(std::bit_cast<double>(values[f]));
    return static_cast<int64_t>(values[f]);
}

double EventData::real(EventField f) const {
    if (f >= kEventFieldLimit || !present[f]) return 0;
    if (isDouble[f]) return std::bit_cast<double>(values[f]);
    return static_cast<double>(static_cast<int64_t>(values[f]));
}

void EventData::setInteger(EventField f, int64_t v) {
    if (f >= kEventFieldLimit) return;
    present.set(f);
    isDouble.reset(f);
    values[f] = static_cast<uint64_t>(v);
}

void EventData::setDouble(EventField f, double v) {
    if (f >= kEventFieldLimit) return;
    present.set(f);
    isDouble.set(f);
    values[f] = std::bit_cast<uint64_t>(v);
}

EventStream::EventStream(Loop& loop, Outputs& outputs) : loop_(loop), outputs_(outputs) {}

EventStream::~EventStream() = default;

EventSourceRef EventStream::createSource(EventSourceState state) {
    return std::make_shared<EventSource>(EventSource{state});
}

// What a new mouse event carries, as on the simulated desktop: click state 1 on a down and 0 on
// an up, event number 0, the default subtype, and the button it was made with.
EventRef EventStream::createMouseEvent(EventType type, Point location, MouseButton button) {
    auto event = std::make_shared<Event>();
    EventData& e = event->data;
    e.type = type;
    e.location = location;
    e.timestamp = secondsFromNanos(uptimeNanos());
    e.setInteger(kMouseEventNumber, 0);
    if (hasEdge(type, EventEdge::Press)) e.setInteger(kMouseEventClickState, 1);
    if (hasEdge(type, EventEdge::Release)) e.setInteger(kMouseEventClickState, 0);
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
    e.setInteger(kMouseEventButtonNumber, static_cast<int64_t>(impliedButton(type, button)));
    return event;
}

// An empty event is where the pointer is.
EventRef EventStream::createEvent() {
    auto event = std::make_shared<Event>();
    event->data.timestamp = secondsFromNanos(uptimeNanos());
    event->data.location = pointer_;
    return event;
}

void EventStream::post(const EventRef& event) {
    if (!event || ended_) return;
    EventData data = event->data;
    data.origin = Origin::Posted;
    enqueue(data);
}

void EventStream::postNative(const EventData& event) {
    EventData data = event;
    data.origin = Origin::Native;
    // The system's events never carry a process's marker.
    data.present.reset(kEventSourceUserData);
    enqueue(data);
}

// Each event is delivered by a piece of run-loop work of its own, so events interleave with
// the other work as they entered the stream.
void EventStream::enqueue(const EventData& event) {
    pending_.push_back(event);
    loop_.schedule(uptimeNanos(), kModesCommon, [this] { deliverNext(); });
}

void EventStream::deliverNext() {
    if (pending_.empty()) return;
    EventData event = std::move(pending_.front());
    pending_.pop_front();
    if (std::optional<EventData> passed = passTaps(std::move(event))) sendOut(*passed);
    // One frame per burst: what one report made goes out together.
    if (pending_.empty()) {
        outputs_.flush();
        outputs_.burstOut();
    }
}

// The event passes the taps in order. A listen-only tap reads a copy; an active tap answers
// with the event to send on: none drops it for everyone after, another goes on in its place.
std::optional<EventData> EventStream::passTaps(EventData data) {
    if (ended_) return data;
    ModeSet running = modeSet(loop_.mode());
    // A snapshot: taps made or ended by a callback count from the next event.
    std::vector<std::shared_ptr<EventTap>> taps;
    for (const Link& link : chain_)
        if (auto tap = link.tap.lock()) taps.push_back(std::move(tap));
    Event event{data};
    for (const auto& tap : taps) {
        if (!listens(*tap, event.data.type) || !serviced(*tap, running)) continue;
        if (tap->options == EventTapOptions::ListenOnly) {
            Event copy = event;
            tap->callback(copy.data.type, &copy, tap->userInfo);
            continue;
        }
        double age = secondsFromNanos(uptimeNanos()) - event.data.timestamp;
        if (event.data.origin == Origin::Native && age >= kTapTimeoutSeconds) {
            disableTap(*tap, kEventTapDisabledByTimeout);
            continue;
        }
        Event* result = tap->callback(event.data.type, &event, tap->userInfo);
        if (result == nullptr) return std::nullopt;
        if (result != &event) {
            // The replacement goes on where the original was going.
            Origin origin = event.data.origin;
            uint64_t node = event.data.node;
            event.data = result->data;
            event.data.origin = origin;
            event.data.node = node;
            event.data.relative = false;
        }
    }
    return event.data;
}

void EventStream::sendOut(const EventData& event) {
    outputs_.send(event);
}

EventTapRef EventStream::createTap(EventTapPlacement placement, EventTapOptions options,
                                   EventMask mask, EventTapCallback callback, void* userInfo) {
    if (callback == nullptr || ended_) return nullptr;
    auto tap = std::make_shared<EventTap>();
    tap->placement = placement;
    tap->options = options;
    tap->mask = mask;
    tap->callback = callback;
    tap->userInfo = userInfo;
    std::erase_if(chain_, [](const Link& link) { return link.tap.expired(); });
    if (placement == EventTapPlacement::HeadInsert)
        chain_.insert(chain_.begin(), Link{tap});
    else
        chain_.push_back(Link{tap});
    return tap;
}

RunLoopSourceRef EventStream::createTapSource(const EventTapRef& tap) {
    if (!tap || tap->invalidated) return nullptr;
    auto source = std::make_shared<RunLoopSource>();
    source->tap = tap;
    tap->source = source;
    return source;
}

void EventStream::disableTap(EventTap& tap, EventType reason) {
    if (tap.invalidated) return;
    tap.enabled = false;
    tap.notice = reason;
    tapsChanged();
}

void EventStream::tapsChanged() {
    if (noticesScheduled_) return;
    noticesScheduled_ = true;
    loop_.schedule(uptimeNanos(), kModesCommon, [this] {
        noticesScheduled_ = false;
        deliverNotices();
    });
}

// A tap the system switched off hears of it once, when its source is serviced.
void EventStream::deliverNotices() {
    ModeSet running = modeSet(loop_.mode());
    std::vector<std::shared_ptr<EventTap>> taps;
    for (const Link& link : chain_)
        if (auto tap = link.tap.lock()) taps.push_back(std::move(tap));
    for (const auto& tap : taps) {
        if (!tap->notice || tap->invalidated || !serviced(*tap, running)) continue;
        EventType reason = *std::exchange(tap->notice, std::nullopt);
        Event notice;
        notice.data.type = reason;
        notice.data.timestamp = secondsFromNanos(uptimeNanos());
        tap->callback(reason, &notice, tap->userInfo);
    }
}

void EventStream::endProcess() {
    ended_ = true;
    for (const Link& link : chain_)
        if (auto tap = link.tap.lock()) tap->invalidated = true;
    chain_.clear();
    while (!pending_.empty()) {
        EventData event = std::move(pending_.front());
        pending_.pop_front();
        sendOut(event);
    }
    outputs_.flush();
}

}  // namespace lnx
