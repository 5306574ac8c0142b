// The main run loop on epoll: file descriptors watched in run-loop modes, work due at a time (one
// timerfd armed for the earliest), and work handed over from any thread (an eventfd). Time is
// CLOCK_MONOTONIC, the clock evdev stamps its events with once asked to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/run_loop_modes.h"
#include "platform/run_loop.h"

namespace lnx {

// The run loop's modes as bits, as both backends have them.
using runloop::kModeDefault;
using runloop::kModeEventTracking;
using runloop::kModeModal;
using runloop::kModesCommon;
using runloop::ModeSet;
using runloop::modeSet;

using Nanos = int64_t;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;
// CLOCK_MONOTONIC: the uptime, as the kernel counts it (without the time spent suspended).
Nanos uptimeNanos();
inline double secondsFromNanos(Nanos n) {
    return static_cast<double>(n) / static_cast<double>(kNanosPerSecond);
}
// The nearest nanosecond; none, a negative or no number at all is 0.
Nanos nanosFromSeconds(double seconds);

class Loop {
  public:
    using WatchID = uint64_t;
    using WorkID = uint64_t;

    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // `onReadable` runs whenever the descriptor can be read while the loop runs in one of
    // `modes`. The loop does not own the descriptor.
    WatchID watch(int fd, ModeSet modes, std::function<void()> onReadable);
    void setWatchModes(WatchID id, ModeSet modes);
    void unwatch(WatchID id);

    // Work due at `due` (uptime), run when the loop runs in one of `modes`: in the order of
    // due time, then of scheduling; work scheduled by work runs after it, never inside it.
    WorkID schedule(Nanos due, ModeSet modes, std::function<void()> work);
    void cancel(WorkID id);
    // The main queue, from any thread: work due at `due` in the common modes, handed over
    // through an eventfd; in the order of due time, then of posting.
    void post(Nanos due, std::function<void()> work);

    platform::RunLoopMode mode() const { return mode_; }
    void setMode(platform::RunLoopMode mode);

    // Runs until `stop`.
    void run();
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    // Runs for that long (or until `stop`).
    void runFor(double seconds);
    // Runs until `done` says so, for at most `timeout` seconds; whether it did.
    bool runUntil(const std::function<bool()>& done, double timeout);

  private:
    struct Watch {
        int fd;
        ModeSet modes;
        std::function<void()> onReadable;
        bool armed = false;  // in the epoll set with EPOLLIN
    };
    struct Work {
        Nanos due;
        ModeSet modes;
        std::function<void()> run;
    };

    // One pass: the work due now, then (unless `done` already says so) a wait for descriptors
    // until `until` or the next work.
    void pass(Nanos until, const std::function<bool()>* done = nullptr);
    bool runDueWork();
    void takePosted();
    void armWatches();
    void armTimer(Nanos until);
    ModeSet running() const { return modeSet(mode_); }

    int epoll_ = -1;
    int timer_ = -1;
    int wake_ = -1;
    platform::RunLoopMode mode_ = platform::RunLoopMode::Default;
    bool stopped_ = false;
    WatchID nextWatch_ = 1;
    std::map<WatchID, Watch> watches_;
    // Keyed by (due, id): the earliest first, then the earliest scheduled.
    std::map<std::pair<Nanos, WorkID>, Work> work_;
    std::map<WorkID, Nanos> dueOf_;
    WorkID nextWork_ = 1;
    std::mutex postedLock_;
    std::vector<std::pair<Nanos, std::function<void()>>> posted_;
};

}  // namespace lnx
