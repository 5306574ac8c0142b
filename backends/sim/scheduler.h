// Time, the main run loop with its modes, and everything that is due at a time: queued events,
// device reports, main-queue tasks, timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_set>
#include <vector>

#include "platform/run_loop.h"

namespace sim {

// A set of run-loop modes, one bit each.
using ModeSet = uint32_t;
inline constexpr ModeSet kModeDefault = 1;
inline constexpr ModeSet kModeEventTracking = 2;
inline constexpr ModeSet kModeModal = 4;
inline constexpr ModeSet kModesCommon = kModeDefault | kModeEventTracking | kModeModal;

ModeSet modeSet(platform::RunLoopMode mode);

// Who a piece of work belongs to: the desktop itself (devices, native input) lives on; the
// helper process's work goes when the process ends.
enum class Owner { Desktop, Process };

class Scheduler {
  public:
    using Task = std::function<void()>;
    using WorkID = uint64_t;

    enum class Clock { Virtual, RealTime };

    // Seconds of uptime. Virtual time starts at `virtualStart` so that no test sees 0.
    double now() const;
    void useClock(Clock clock);
    Clock clock() const { return clock_; }

    // Work due at `time` (at once if in the past) that runs when the run loop runs in one of
    // `modes`. Work with the same due time runs in the order it was scheduled.
    WorkID schedule(double time, ModeSet modes, Task task, Owner owner = Owner::Process);
    void cancel(WorkID id);

    // The mode the main run loop runs in: the default mode, or event tracking while a menu is
    // open.
    platform::RunLoopMode mode() const { return mode_; }
    void setMode(platform::RunLoopMode mode) { mode_ = mode; }

    // Runs everything due now that the current mode allows, including work that work adds.
    void runUntilIdle();
    // Virtual time: moves time forward, running each piece of work at its due time, in order.
    // Real time: runs due work until that much real time has passed.
    void advanceBy(double seconds);
    void advanceTo(double time);
    // The due time of the earliest work the current mode allows.
    std::optional<double> nextDue() const;
    // Real time: sleeps until the next due work or at most `seconds`.
    void waitForWork(double seconds);

    // Drops every piece of the process's work.
    void endProcess();

    static constexpr double kVirtualStart = 1000.0;

  private:
    struct Work {
        double time;
        uint64_t seq;
        ModeSet modes;
        Owner owner;
        uint64_t epoch;
        Task task;
    };
    struct Later {
        bool operator()(const Work& a, const Work& b) const {
            return a.time != b.time ? a.time > b.time : a.seq > b.seq;
        }
    };

    bool runOneDue(double limit);
    bool isLive(const Work& w) const;

    Clock clock_ = Clock::Virtual;
    double virtualNow_ = kVirtualStart;
    std::chrono::steady_clock::time_point realBase_{};
    double realBaseUptime_ = kVirtualStart;
    platform::RunLoopMode mode_ = platform::RunLoopMode::Default;
    uint64_t nextSeq_ = 1;
    uint64_t processEpoch_ = 1;
    std::priority_queue<Work, std::vector<Work>, Later> queue_;
    std::unordered_set<WorkID> cancelled_;
    std::vector<Work> parked_;  // due but not allowed in the current mode
};

}  // namespace sim
