// Time, the main run loop with its modes, and everything that is due at a time: queued events,
// device reports, main-queue tasks, timers.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/run_loop_modes.h"
#include "platform/run_loop.h"

namespace sim {

// The run loop's modes as bits, as both backends have them.
using runloop::kModeDefault;
using runloop::kModeEventTracking;
using runloop::kModeModal;
using runloop::kModesCommon;
using runloop::ModeSet;
using runloop::modeSet;

// Uptime and durations in whole nanoseconds. The clock and every deadline are kept in ticks so
// that "0.01 s later" is the same instant however it was reached; seconds as a double exist only
// where the clock is read.
using Ticks = int64_t;
inline constexpr Ticks kTicksPerSecond = 1'000'000'000;
// The nearest tick; out-of-range values saturate and a NaN is no time at all.
Ticks ticksFromSeconds(double seconds);
// The end of the clock: a later time is this one, and work due here never comes.
inline constexpr Ticks kEndOfClock = std::numeric_limits<Ticks>::max();
// `from` plus `delay`, held at either end of the clock: every time reached by adding a delay is
// made here.
constexpr Ticks ticksAfter(Ticks from, Ticks delay) {
    constexpr Ticks kStartOfClock = std::numeric_limits<Ticks>::min();
    if (delay > 0 && from > kEndOfClock - delay) return kEndOfClock;
    if (delay < 0 && from < kStartOfClock - delay) return kStartOfClock;
    return from + delay;
}
// One division, correctly rounded: a whole number of milliseconds reads as the double nearest
// to it, so differences of readings taken from a round start are exact.
inline double secondsFromTicks(Ticks ticks) {
    return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

// Who a piece of work belongs to: the desktop itself (devices, native input) lives on; the
// helper process's work goes when the process ends.
enum class Owner { Desktop, Process };

// Where a piece of work runs. The process's work always runs on its main thread; the desktop's
// runs on the system's side, except where it calls into the process (an event passing the
// process's taps), which waits for the main thread like the process's own work.
enum class Thread { System, Main };

// The independent paths work comes from. Work of one path runs in the order it fell due, and
// work due at one instant in the order it was scheduled; paths are independent of each other,
// and at one instant the system may run them in either order (see setOrder).
enum class Path : uint8_t {
    Device,          // devices sending their reports
    SystemInput,     // the system's own handling of a report: its events entering the stream
    Stream,          // the event stream: events through the taps, tap notices
    ReportCallback,  // the processes' input-report callbacks
    HIDNotice,       // the HID managers' matching and removal callbacks
    MainQueue,       // the main queue's tasks
    Timer,           // run-loop timers
    Other,           // a host's or a test's own work
};
inline constexpr std::size_t kPaths = 8;

// Where work of several paths could start at the same moment, which path goes first: given how
// many there are (in the order of Path), the index of the one to run. See setOrder.
using Order = std::function<std::size_t(std::size_t choices)>;
// An order that picks at random, the same picks for the same seed on every machine.
Order seededOrder(std::uint64_t seed);

namespace taskdetail {
template <typename Fn>
inline constexpr bool isFunction = false;
template <typename Sig>
inline constexpr bool isFunction<std::function<Sig>> = true;
}  // namespace taskdetail

// A piece of work to run once: a move-only callable that keeps small closures (a report on its
// way, an event batch, a pointer and a weak reference) inside itself rather than on the heap,
// since a replay schedules several per report. Larger closures go to the heap.
class Task {
  public:
    static constexpr std::size_t kInlineBytes = 80;

    Task() = default;
    Task(std::nullptr_t) {}  // NOLINT: no work, as with an empty function
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                          !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
    Task(F&& f) {  // NOLINT: a closure converts, as it does to a function
        construct(std::forward<F>(f));
    }
    // The closure becomes the work, made in place; what the task held before goes.
    template <typename F>
    void emplace(F&& f) {
        reset();
        construct(std::forward<F>(f));
    }
    Task(Task&& other) noexcept { take(other); }
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Task& operator=(std::nullptr_t) {
        reset();
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    void operator()() {
        if (ops_ != nullptr) ops_->call(storage_);
    }

  private:
    template <typename F>
    void construct(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (mayBeEmpty<Fn>) {
            if (!f) return;  // an empty function is no work
        }
        if constexpr (fitsInline<Fn>()) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inlineOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &heapOps<Fn>;
        }
    }

    template <typename Fn>
    static constexpr bool mayBeEmpty = taskdetail::isFunction<Fn> || std::is_pointer_v<Fn>;

    struct Ops {
        void (*call)(void* self);
        // Moves the closure from `from` into the raw storage `to` and ends it in `from`.
        void (*relocate)(void* from, void* to);
        // None where ending the closure does nothing.
        void (*destroy)(void* self);
    };

    template <typename Fn>
    static constexpr bool fitsInline() {
        return sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<Fn>;
    }

    template <typename Fn>
    static constexpr Ops inlineOps{
        [](void* self) { (*static_cast<Fn*>(self))(); },
        [](void* from, void* to) {
            ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        std::is_trivially_destructible_v<Fn> ? nullptr
                                             : +[](void* self) { static_cast<Fn*>(self)->~Fn(); },
    };
    template <typename Fn>
    static constexpr Ops heapOps{
        [](void* self) { (**static_cast<Fn**>(self))(); },
        [](void* from, void* to) { ::new (to) Fn*(*static_cast<Fn**>(from)); },
        [](void* self) { delete *static_cast<Fn**>(self); },
    };

    void take(Task& other) noexcept {
        if (other.ops_ == nullptr) return;
        other.ops_->relocate(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() {
        if (ops_ == nullptr) return;
        const Ops* ops = std::exchange(ops_, nullptr);
        if (ops->destroy != nullptr) ops->destroy(storage_);
    }

    alignas(std::max_align_t) std::byte storage_[kInlineBytes];
    const Ops* ops_ = nullptr;
};

class Scheduler {
  public:
    using Task = sim::Task;
    using WorkID = uint64_t;

    enum class Clock { Virtual, RealTime };

    // Uptime. Virtual time starts at `kVirtualStart` unless a host chose another start.
    Ticks nowTicks() const { return clock_ == Clock::Virtual ? virtualNow_ : realNowTicks(); }
    double now() const { return secondsFromTicks(nowTicks()); }
    void useClock(Clock clock);
    Clock clock() const { return clock_; }
    // The clock reads `uptime` from now on, as if the machine had been up that long; work
    // already scheduled keeps its distance from now. Meant for before a scenario starts: what
    // has read the clock already keeps the old reading.
    void setUptime(Ticks uptime);

    // Work due at `due` (at once if in the past) that runs when the run loop runs in one of
    // `modes`; work due at the end of the clock is dropped, as it would never run. Work with the
    // same due time runs in the order it was scheduled. The work is a closure (made in place, in
    // the slot it waits in) or a Task handed over.
    template <typename F>
    WorkID scheduleAt(Ticks due, ModeSet modes, F&& work, Owner owner = Owner::Process,
                      Thread thread = Thread::System, Path path = Path::Other) {
        static_assert(!(std::is_same_v<std::decay_t<F>, Task> && std::is_lvalue_reference_v<F>),
                      "a Task is handed over by moving it");
        WorkID id = nextID_++;
        Slot* slot = enter(due, modes, owner, thread, path, id);
        if (slot == nullptr) return id;
        if constexpr (std::is_same_v<std::decay_t<F>, Task>)
            slot->task = std::move(work);
        else
            slot->task.emplace(std::forward<F>(work));
        return id;
    }
    template <typename F>
    WorkID scheduleAfter(Ticks delay, ModeSet modes, F&& work, Owner owner = Owner::Process,
                         Thread thread = Thread::System, Path path = Path::Other) {
        return scheduleAt(dueAfter(delay), modes, std::forward<F>(work), owner, thread, path);
    }
    // When work `delay` from now falls due, at most the end of the clock.
    Ticks dueAfter(Ticks delay) const { return ticksAfter(nowTicks(), delay); }
    // The same for a delay in seconds: none, a negative one or no number at all is now.
    Ticks dueAfterSeconds(double seconds) const {
        return dueAfter(std::max<Ticks>(ticksFromSeconds(seconds), 0));
    }
    // The same in seconds of uptime.
    template <typename F>
    WorkID schedule(double time, ModeSet modes, F&& work, Owner owner = Owner::Process,
                    Path path = Path::Other) {
        return scheduleAt(ticksFromSeconds(time), modes, std::forward<F>(work), owner,
                          Thread::System, path);
    }
    void cancel(WorkID id);

    // The mode the main run loop runs in: the default mode, or event tracking while a menu is
    // open.
    platform::RunLoopMode mode() const { return mode_; }
    void setMode(platform::RunLoopMode mode);
    // Told after every change of mode (one listener: the event stream, whose taps' sources
    // live in modes).
    void onModeChange(std::function<void()> listener) { modeListener_ = std::move(listener); }

    // --- The main thread's latency ---
    //
    // Work on the main thread takes time: while it is busy, nothing else of the main thread
    // runs, so timers and queued tasks run after their deadlines, while devices go on sending
    // and the system goes on queueing events. When the thread is free again the waiting work
    // runs in the order it became due. Deterministic: the cost is a fixed amount per piece.

    // Every piece of work on the main thread keeps it busy for `cost` from its start.
    void setMainThreadCost(Ticks cost) { mainCost_ = cost; }
    Ticks mainThreadCost() const { return mainCost_; }
    // The main thread comes to every piece of its work `latency` after the work fell due, busy
    // with other work of the process until then; the work itself takes no time. Its work keeps
    // its order, and the system's side keeps its own times.
    void setMainThreadLatency(Ticks latency) { mainLatency_ = std::max<Ticks>(latency, 0); }
    Ticks mainThreadLatency() const { return mainLatency_; }

    // --- The order of independent paths ---
    //
    // By default, work that can start at the same moment runs by due time, then in the order it
    // was scheduled. With an order, where work of several paths could start at the same moment
    // (and no path's work fell due earlier than the others'), the order says which path goes
    // next, one piece of work at a time; within a path nothing changes. So a report's callback
    // may run before or after the system's events for it pass the taps, and the main queue's
    // task before or after both. None goes back to the default.
    void setOrder(Order order) { order_ = std::move(order); }
    bool ordered() const { return static_cast<bool>(order_); }
    // The main thread is held for `duration` more, from now or from when it is free, whichever
    // is later: one long piece of work.
    void stallMainThread(Ticks duration);
    // Main-thread work that ran outside the queue (a menu action, say) costs the same.
    void mainThreadWorked();
    bool mainThreadBusy() const { return mainFreeAt_ > nowTicks(); }

    // Runs everything due now that the current mode allows, including work that work adds.
    // While the main thread is busy, virtual time moves on until that work has run.
    void runUntilIdle();
    // Virtual time: moves time forward, running each piece of work at its due time, in order.
    // Real time: runs due work until that much real time has passed.
    void advanceBy(double seconds);
    void advanceTo(double time);
    void advanceToTicks(Ticks time);
    // When the earliest work the current mode allows can start: its due time, or later when it
    // waits for the main thread.
    std::optional<double> nextDue() const;
    std::optional<Ticks> nextDueTicks() const;
    // Real time: sleeps until the next due work or at most `seconds`.
    void waitForWork(double seconds);

    // The process has terminated: its work is dropped, and whatever its code still asks for
    // is never run, until the host starts the next process with `endProcess`.
    void exitProcess();
    bool processExited() const { return exited_; }
    // Drops every piece of the process's work; the next process starts afresh.
    void endProcess();

    static constexpr Ticks kVirtualStart = 1000 * kTicksPerSecond;

  private:
    // Work waiting for its turn: its due time, its place in the order of scheduling, and the
    // slot that keeps its closure.
    struct Entry {
        Ticks due;
        WorkID id;
        uint32_t slot;
        Path path;
    };
    // Work of one kind (the same modes and thread) waits in one binary heap, the earliest due
    // time, then the earliest scheduled, on top. Within a lane that top is also the work that can
    // start first, so finding the next work looks at one entry per lane that holds work. A lane's
    // index is its modes (the three bits there are) and its thread.
    using Lane = std::vector<Entry>;
    static constexpr std::size_t kLanes = 16;
    using LaneMask = uint32_t;  // one bit per lane
    struct Slot {
        Task task;
        Owner owner = Owner::Process;
    };
    // The work to run next (the top of that lane, or with an order the entry at `at` in it) and
    // when it can start, and the earliest due time of all allowed work.
    struct Next {
        std::size_t lane;
        Ticks start;
        Ticks earliestDue;
        std::size_t at = 0;
    };

    // Heap order: the entry that runs later sinks, so the earliest is on top. An object rather
    // than a function, so that every heap operation has the comparison in line.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due > b.due : a.id > b.id;
        }
    };
    static constexpr Later later{};
    Ticks realNowTicks() const;
    static constexpr std::size_t laneOf(ModeSet modes, Thread thread) {
        static_assert(kLanes == 2 * (kModesCommon + 1), "a lane for each set of modes and thread");
        // Bits beyond the three modes are never allowed, so they change nothing.
        return (modes & kModesCommon) << 1 | (thread == Thread::Main ? 1 : 0);
    }
    static Thread threadOf(std::size_t lane);
    // The lanes whose work the modes `running` allow.
    static constexpr LaneMask allowedLanes(ModeSet running) {
        LaneMask mask = 0;
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            if ((static_cast<ModeSet>(lane >> 1) & running) != 0) mask |= LaneMask{1} << lane;
        return mask;
    }
    void emptied(std::size_t lane);
    Ticks startOf(std::size_t lane, const Entry& entry) const {
        if (threadOf(lane) != Thread::Main) return entry.due;
        return std::max(ticksAfter(entry.due, mainLatency_), mainFreeAt_);
    }
    // In line in the run loop's passes, which do little else for each piece of work.
    [[gnu::always_inline]] inline std::optional<Next> next() const;
    // With an order: among the work that can start with `first`, that of the path it picks.
    Next pickByOrder(Next first) const;
    [[gnu::always_inline]] inline void run(const Next& next);
    // Leaves the entry at the lane's back, out of its heap.
    void takeFromWithin(std::size_t lane, std::size_t at);
    void dropProcessWork();

    Clock clock_ = Clock::Virtual;
    Ticks virtualNow_ = kVirtualStart;
    std::chrono::steady_clock::time_point realBase_{};
    Ticks realBaseUptime_ = kVirtualStart;
    platform::RunLoopMode mode_ = platform::RunLoopMode::Default;
    LaneMask allowed_ = allowedLanes(kModeDefault);  // in the mode the run loop runs in
    WorkID nextID_ = 1;
    std::function<void()> modeListener_;
    bool exited_ = false;
    Ticks mainCost_ = 0;
    Ticks mainLatency_ = 0;
    Ticks mainFreeAt_ = 0;
    Order order_;

    std::array<Lane, kLanes> lanes_;
    LaneMask occupied_ = 0;  // the lanes that hold work
    // The closures of waiting work, in blocks that never move, so that work runs in its slot
    // while it schedules more; a slot is used again once its work has run.
    static constexpr std::size_t kSlotsPerBlock = 64;
    using SlotBlock = std::array<Slot, kSlotsPerBlock>;
    Slot& slot(uint32_t index) {
        return (*slotBlocks_[index / kSlotsPerBlock])[index % kSlotsPerBlock];
    }
    uint32_t takeSlot() {
        if (freeSlots_.empty()) addSlotBlock();
        uint32_t index = freeSlots_.back();
        freeSlots_.pop_back();
        return index;
    }
    void addSlotBlock();
    // Work `id` takes its place: the slot its closure goes in, or none when nothing of the
    // ended process runs. In line: it is most of what scheduling costs.
    [[gnu::always_inline]] Slot* enter(Ticks due, ModeSet modes, Owner owner, Thread thread,
                                       Path path, WorkID id) {
        if (due == kEndOfClock) return nullptr;
        if (owner == Owner::Process) {
            if (exited_) return nullptr;  // nothing of an ended process runs
            thread = Thread::Main;
        }
        uint32_t index = takeSlot();
        Slot& s = slot(index);
        s.owner = owner;
        std::size_t lane = laneOf(modes, thread);
        Lane& waiting = lanes_[lane];
        waiting.push_back(Entry{due, id, index, path});
        std::push_heap(waiting.begin(), waiting.end(), later);
        occupied_ |= LaneMask{1} << lane;
        return &s;
    }
    std::vector<std::unique_ptr<SlotBlock>> slotBlocks_;
    std::vector<uint32_t> freeSlots_;
};

}  // namespace sim
