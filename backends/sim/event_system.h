// The event stream: events, event sources, posting, the tap chain, what applications receive,
// the pointer and the main display.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/events.h"
#include "sim/scheduler.h"

namespace sim {

class Scheduler;
class Services;

// What an event carries. Fields are typed: the last write decides whether a field holds an
// integer or a double; the other reading converts. Each field keeps one value, and only the
// values up to the last present field are copied: events are copied into the stream and into
// what applications received, several per report, and most fields are absent. The value of an
// absent field is unset; every reading checks `present` first.
struct EventData {
    EventData() {}  // NOLINT: the values of absent fields are left unset
    EventData(const EventData& other) { copyFrom(other); }
    EventData& operator=(const EventData& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~EventData() = default;

    platform::EventType type = platform::kEventNull;
    platform::Point location{};
    double timestamp = 0;  // uptime when created
    std::bitset<platform::kEventFieldLimit> present;
    std::bitset<platform::kEventFieldLimit> isDouble;

    bool has(platform::EventField f) const { return f < platform::kEventFieldLimit && present[f]; }
    int64_t integer(platform::EventField f) const;
    double real(platform::EventField f) const;
    void setInteger(platform::EventField f, int64_t v) {
        if (f >= platform::kEventFieldLimit) return;
        present.set(f);
        isDouble.reset(f);
        values_[f] = static_cast<uint64_t>(v);
    }
    void setDouble(platform::EventField f, double v) {
        if (f >= platform::kEventFieldLimit) return;
        present.set(f);
        isDouble.set(f);
        values_[f] = std::bit_cast<uint64_t>(v);
    }
    // A present field's value as written, read without converting: an integer unless
    // `isDouble` says it is a double.
    int64_t storedInteger(platform::EventField f) const { return static_cast<int64_t>(values_[f]); }
    double storedDouble(platform::EventField f) const { return std::bit_cast<double>(values_[f]); }

  private:
    static_assert(platform::kEventFieldLimit <= 64, "the present fields fit one word");
    void copyFrom(const EventData& other) {
        type = other.type;
        location = other.location;
        timestamp = other.timestamp;
        present = other.present;
        isDouble = other.isDouble;
        auto used = static_cast<std::size_t>(64 - std::countl_zero(present.to_ullong()));
        std::memcpy(values_.data(), other.values_.data(), used * sizeof(uint64_t));
    }

    // As last written: an integer, or where `isDouble` says so a double's bits.
    std::array<uint64_t, platform::kEventFieldLimit> values_;
};

// An event an application received, and when.
struct ReceivedEvent {
    ReceivedEvent() = default;
    ReceivedEvent(double time, bool native, const EventData& event)
        : time(time), native(native), event(event) {}

    double time = 0;
    bool native = false;  // produced by the system's own input handling, not posted by a process
    EventData event;
};

// What a tap's callback answered to a disabled notification.
struct TapNotification {
    platform::EventType type = 0;
    bool returnedSame = false;  // the callback handed back the event it was given
};

enum class Fault { EventCreate, EventSourceCreate, TapCreate, TapRunLoopSourceCreate };

// How long the system waits for an active tap to answer before it switches the tap off. The
// real system documents no length; a second is what it is commonly seen to allow.
inline constexpr Ticks kTapTimeout = 1 * kTicksPerSecond;

class EventSystem {
  public:
    EventSystem(Scheduler& scheduler, Services& services);
    ~EventSystem();

    // --- Hosts and tests ---

    // Everything applications received, in order.
    const std::vector<ReceivedEvent>& received() const { return received_; }
    // The events received since the last call.
    std::vector<ReceivedEvent> takeReceived();
    void clearReceived();

    // A native event from the system's own input handling enters the stream after `delay`
    // seconds, at the HID level. Native events never carry a process's marker. One without a
    // timestamp (0) is stamped as made now.
    void postNative(const EventData& event, double delay = 0);

    platform::Point pointer() const { return pointer_; }
    void setPointer(platform::Point p) { pointer_ = p; }
    platform::Rect mainDisplay() const { return display_; }
    void setMainDisplay(platform::Rect bounds) { display_ = bounds; }

    // The next `count` calls of that kind fail; a negative count fails until reset with 0.
    void failNext(Fault fault, int count);

    // The system switches the tap off (timeout or user input: the two notification types); the
    // tap's callback hears of it once, from the run loop, as soon as its source is serviced.
    void disableTap(const platform::EventTapRef& tap, platform::EventType reason);
    const std::vector<TapNotification>& tapNotifications() const { return notifications_; }
    // How often the system switched a tap off because it waited too long for its answer.
    std::size_t tapsTimedOut() const { return timedOut_; }
    // The taps at the HID level that exist, in chain order.
    std::vector<platform::EventTapRef> taps() const;
    // Events held by active taps that are not being serviced, waiting to go on.
    std::size_t heldCount() const { return held_.size(); }

    // --- The platform functions ---

    platform::EventSourceRef createSource(platform::EventSourceState state);
    platform::EventRef createMouseEvent(const platform::EventSource* source,
                                        platform::EventType type, platform::Point location,
                                        platform::MouseButton button);
    platform::EventRef createEvent(const platform::EventSource* source);
    void post(platform::EventTapLocation location, const platform::EventRef& event);
    platform::EventTapRef createTap(platform::EventTapLocation location,
                                    platform::EventTapPlacement placement,
                                    platform::EventTapOptions options, platform::EventMask mask,
                                    platform::EventTapCallback callback, void* userInfo);
    platform::RunLoopSourceRef createTapSource(const platform::EventTapRef& tap);
    // A tap was switched, invalidated, or its source added or removed, or the run loop changed
    // its mode: held events and pending notices may go on, from the run loop.
    void tapsChanged();

    // The process stops: its taps end and what they held goes on.
    void endProcess();

  private:
    using TapList = std::vector<std::shared_ptr<platform::EventTap>>;
    using Taps = std::span<const std::shared_ptr<platform::EventTap>>;
    struct Pending {
        Pending(const EventData& event, bool native, Ticks entered, bool onMain)
            : event(event), native(native), entered(entered), onMain(onMain) {}

        EventData event;
        bool native;
        Ticks entered;  // when it entered the stream, or was let go by a tap that held it
        bool onMain;    // its delivery waits for the process's main thread
    };
    // An event an unserviced active tap holds, with the taps after it still to pass.
    struct Held {
        std::weak_ptr<platform::EventTap> tap;
        Pending event;
        std::vector<std::weak_ptr<platform::EventTap>> rest;
    };

    bool failing(Fault fault);
    void forgetTaps();
    // In line where events are posted: every event enters the stream here.
    [[gnu::always_inline]] inline void enqueue(const EventData& event, bool native);
    // Asked for every event, so in line.
    [[gnu::always_inline]] inline bool anyTapListens(platform::EventType type) const;
    // In line in the work that delivers each event, and the passing of the taps in it.
    [[gnu::always_inline]] inline void deliverNext();
    [[gnu::always_inline]] inline void deliver(platform::Event& event, bool native, Ticks entered,
                                               Taps taps);
    void hold(const std::shared_ptr<platform::EventTap>& tap, Pending event, Taps taps,
              std::size_t after);
    void timeOut(const std::weak_ptr<platform::EventTap>& weak, uint64_t hold);
    void releaseHeld();
    void deliverNotices();
    void deliverNotice(const std::weak_ptr<platform::EventTap>& weak);
    // Done for every event that goes all the way, so in line.
    [[gnu::always_inline]] inline void deliverToApplications(const EventData& event, bool native);

    Scheduler& scheduler_;
    Services& services_;
    // Entered the stream, waiting for their turn: the oldest at `pendingHead_`. The storage is
    // used again once it empties, since every report sends events through it.
    std::vector<Pending> pending_;
    std::size_t pendingHead_ = 0;
    int waitingForMain_ = 0;  // of those, the ones whose delivery waits for the main thread
    // Native events waiting for their delay, each in a slot its delivery work names: an event
    // is far larger than what a scheduled closure keeps inline.
    std::vector<EventData> delayed_;
    std::vector<std::size_t> freeDelayed_;
    std::vector<Held> held_;  // in the order they were held
    bool releaseScheduled_ = false;
    uint64_t nextHold_ = 1;
    // A tap of the chain and, to read it while it has not expired, where it is.
    struct Link {
        std::weak_ptr<platform::EventTap> weak;
        const platform::EventTap* tap;
    };
    std::vector<Link> chain_;  // HID level, in calling order
    std::vector<ReceivedEvent> received_;
    std::vector<TapNotification> notifications_;
    std::size_t timedOut_ = 0;
    platform::Point pointer_{720, 450};
    platform::Rect display_{{0, 0}, 1440, 900};
    std::array<int, 4> faults_{};
};

}  // namespace sim

// The platform's opaque types, as the simulated desktop has them.
namespace platform {

struct Event {
    Event() {}  // NOLINT: a new event's absent fields stay unset, see sim::EventData
    explicit Event(const sim::EventData& data) : data(data) {}

    sim::EventData data;
};

struct EventSource {
    EventSourceState state;
};

struct RunLoopSource {
    std::shared_ptr<EventTap> tap;  // the source keeps its port alive, as on the real system
    sim::ModeSet modes = 0;         // the modes of the main run loop it was added in
};

struct EventTap {
    EventTapLocation location = EventTapLocation::HID;
    EventTapPlacement placement = EventTapPlacement::HeadInsert;
    EventTapOptions options = EventTapOptions::Default;
    EventMask mask = 0;
    EventTapCallback callback = nullptr;
    void* userInfo = nullptr;
    bool enabled = true;  // a new tap is enabled, as the system makes it
    bool invalidated = false;
    std::weak_ptr<RunLoopSource> source;
    // Where that source is, read while `source` has not expired (the desktop runs on one thread).
    const RunLoopSource* sourceAt = nullptr;
    // The system switched the tap off and the callback has not heard of it yet.
    std::optional<EventType> notice;
    bool noticeScheduled = false;
    // Which stretch of holding a timeout belongs to; 0 while the tap holds nothing.
    uint64_t hold = 0;
    // The stream it sits in, told when the tap goes so that what it held goes on.
    sim::EventSystem* system = nullptr;

    EventTap() = default;
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;
    ~EventTap();
};

}  // namespace platform
