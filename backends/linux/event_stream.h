// The event stream of the helper's process: events and their fields, event sources, posting,
// the tap chain, and where what passes goes: the helper's own events out through the uinput
// tablet or pointer, the system's own (the device's grabbed event nodes) out through each
// node's uinput twin.
//
// Posting queues; delivery is run-loop work in the common modes, one event at a time in the
// order the events entered the stream, so a tap's callback never runs inside the code that
// posted. The chain is this process's: the kernel has no event taps, so only the input the
// backend reads itself (its own posts and the nodes it grabbed) passes them.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "linux/main_loop.h"
#include "platform/events.h"

namespace lnx {

// Where events go once they passed the taps: the backend sends each to its device and ends the
// frames it began once the stream is empty.
class Outputs {
  public:
    virtual ~Outputs() = default;
    virtual void send(const struct EventData& event) = 0;
    virtual void flush() = 0;
    // The stream is empty again: what the last burst made has gone out.
    virtual void burstOut() {}
};

// Where an event comes from, for the way out.
enum class Origin {
    Posted,  // a process posted it
    Native,  // the system made it from a grabbed event node
};

// What an event carries. The last write decides whether a field holds an integer or a double;
// the other reading converts.
struct EventData {
    platform::EventType type = platform::kEventNull;
    platform::Point location{};
    double timestamp = 0;  // uptime when made
    std::bitset<platform::kEventFieldLimit> present;
    std::bitset<platform::kEventFieldLimit> isDouble;
    std::array<uint64_t, platform::kEventFieldLimit> values{};
    // The backend's own: where it came from, and for the system's events the node that made
    // them and whether their motion came as relative steps.
    Origin origin = Origin::Posted;
    uint64_t node = 0;
    bool relative = false;

    int64_t integer(platform::EventField f) const;
    double real(platform::EventField f) const;
    void setInteger(platform::EventField f, int64_t v);
    void setDouble(platform::EventField f, double v);
};

// How long the system waits for an active tap before it switches the tap off: the same second
// the simulated desktop gives. A single-threaded process answers every event it reads at once,
// so here a tap is late only when the event it is given is that old, which happens when the
// main thread was too busy to read the device's node.
inline constexpr double kTapTimeoutSeconds = 1.0;

class EventStream {
  public:
    EventStream(Loop& loop, Outputs& outputs);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // --- The platform functions ---
    platform::EventSourceRef createSource(platform::EventSourceState state);
    platform::EventRef createMouseEvent(platform::EventType type, platform::Point location,
                                        platform::MouseButton button);
    platform::EventRef createEvent();
    void post(const platform::EventRef& event);
    platform::EventTapRef createTap(platform::EventTapPlacement placement,
                                    platform::EventTapOptions options, platform::EventMask mask,
                                    platform::EventTapCallback callback, void* userInfo);
    platform::RunLoopSourceRef createTapSource(const platform::EventTapRef& tap);
    // A tap was switched or invalidated, or its source added or removed: notices may go out.
    void tapsChanged();

    // --- The backend ---
    // An event the system made from a grabbed node enters the stream.
    void postNative(const EventData& event);
    // Where the pointer is: where the last mouse event that went out left it.
    platform::Point pointer() const { return pointer_; }
    void setPointer(platform::Point p) { pointer_ = p; }
    // The system switches the tap off; its callback hears of it once its source is serviced.
    void disableTap(platform::EventTap& tap, platform::EventType reason);
    // The process ends: its taps go, and what is still in the stream goes out without them.
    void endProcess();
    std::size_t pending() const { return pending_.size(); }

  private:
    void enqueue(const EventData& event);
    void deliverNext();
    // Returns the event to send on, or none when a tap dropped it.
    std::optional<EventData> passTaps(EventData event);
    void sendOut(const EventData& event);
    void deliverNotices();

    Loop& loop_;
    Outputs& outputs_;
    std::deque<EventData> pending_;
    struct Link {
        std::weak_ptr<platform::EventTap> tap;
    };
    std::vector<Link> chain_;  // in calling order
    platform::Point pointer_{};
    bool ended_ = false;
    bool noticesScheduled_ = false;
};

}  // namespace lnx

// The platform's opaque types, as this backend has them.
namespace platform {

struct Event {
    lnx::EventData data;
};

struct EventSource {
    EventSourceState state;
};

struct RunLoopSource {
    std::shared_ptr<EventTap> tap;  // the source keeps its tap alive
    lnx::ModeSet modes = 0;         // the modes of the main run loop it was added in
};

struct RunLoop {
    std::vector<RunLoopSourceRef> sources;  // the run loop keeps what was added to it
};

struct EventTap {
    EventTapPlacement placement = EventTapPlacement::HeadInsert;
    EventTapOptions options = EventTapOptions::Default;
    EventMask mask = 0;
    EventTapCallback callback = nullptr;
    void* userInfo = nullptr;
    bool enabled = true;  // a new tap is enabled, as the system makes it
    bool invalidated = false;
    std::weak_ptr<RunLoopSource> source;
    // The system switched the tap off and the callback has not heard of it yet.
    std::optional<EventType> notice;
};

}  // namespace platform
