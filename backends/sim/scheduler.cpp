#include "sim/scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

namespace {

// Beyond this many seconds a tick count would not fit; ±292 years of uptime.
constexpr double kTickLimitSeconds = 9.2e9;

}  // namespace

ModeSet modeSet(platform::RunLoopMode mode) {
    switch (mode) {
        case platform::RunLoopMode::Default:
            return kModeDefault;
        case platform::RunLoopMode::EventTracking:
            return kModeEventTracking;
        case platform::RunLoopMode::Modal:
            return kModeModal;
        case platform::RunLoopMode::Common:
            return kModesCommon;
    }
    return 0;
}

Ticks ticksFromSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= kTickLimitSeconds) return std::numeric_limits<Ticks>::max();
    if (seconds <= -kTickLimitSeconds) return std::numeric_limits<Ticks>::min();
    return std::llround(seconds * static_cast<double>(kTicksPerSecond));
}

double secondsFromTicks(Ticks ticks) {
    // One division, correctly rounded: a whole number of milliseconds reads as the double
    // nearest to it, so differences of readings taken from a round start are exact.
    return static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
}

Ticks Scheduler::nowTicks() const {
    if (clock_ == Clock::Virtual) return virtualNow_;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - realBase_);
    return realBaseUptime_ + elapsed.count();
}

void Scheduler::useClock(Clock clock) {
    if (clock == clock_) return;
    Ticks t = nowTicks();
    clock_ = clock;
    if (clock == Clock::RealTime) {
        realBase_ = std::chrono::steady_clock::now();
        realBaseUptime_ = t;
    } else {
        virtualNow_ = t;
    }
}

void Scheduler::setUptime(Ticks uptime) {
    Ticks shift = uptime - nowTicks();
    if (clock_ == Clock::Virtual)
        virtualNow_ = uptime;
    else
        realBaseUptime_ += shift;
    Queue moved;
    for (auto& [key, work] : queue_) {
        moved.emplace(Key{key.first + shift, key.second}, std::move(work));
        dueOf_[key.second] = key.first + shift;
    }
    queue_ = std::move(moved);
}

Scheduler::WorkID Scheduler::scheduleAt(Ticks due, ModeSet modes, Task task, Owner owner) {
    WorkID id = nextID_++;
    queue_.emplace(Key{due, id}, Work{modes, owner, std::move(task)});
    dueOf_.emplace(id, due);
    return id;
}

Scheduler::WorkID Scheduler::scheduleAfter(Ticks delay, ModeSet modes, Task task, Owner owner) {
    return scheduleAt(nowTicks() + delay, modes, std::move(task), owner);
}

Scheduler::WorkID Scheduler::schedule(double time, ModeSet modes, Task task, Owner owner) {
    return scheduleAt(ticksFromSeconds(time), modes, std::move(task), owner);
}

void Scheduler::cancel(WorkID id) {
    auto it = dueOf_.find(id);
    if (it == dueOf_.end()) return;
    queue_.erase(Key{it->second, id});
    dueOf_.erase(it);
}

// The earliest work due by `limit` that the current mode allows. Work the mode does not allow
// keeps its place until a mode that allows it runs.
Scheduler::Queue::const_iterator Scheduler::firstAllowed(Ticks limit) const {
    ModeSet running = modeSet(mode_);
    for (auto it = queue_.begin(); it != queue_.end() && it->first.first <= limit; ++it) {
        if ((it->second.modes & running) != 0) return it;
    }
    return queue_.end();
}

bool Scheduler::runOneDue(Ticks limit) {
    auto it = firstAllowed(limit);
    if (it == queue_.end()) return false;
    auto [due, id] = it->first;
    Task task = std::move(queue_.extract(it).mapped().task);
    dueOf_.erase(id);
    if (clock_ == Clock::Virtual && due > virtualNow_) virtualNow_ = due;
    task();
    return true;
}

void Scheduler::runUntilIdle() {
    while (runOneDue(nowTicks())) {
    }
}

void Scheduler::advanceToTicks(Ticks time) {
    if (clock_ == Clock::RealTime) {
        while (nowTicks() < time) {
            runUntilIdle();
            waitForWork(secondsFromTicks(time - nowTicks()));
        }
        runUntilIdle();
        return;
    }
    runUntilIdle();
    while (runOneDue(time)) {
        runUntilIdle();
    }
    if (time > virtualNow_) virtualNow_ = time;
    runUntilIdle();
}

void Scheduler::advanceTo(double time) {
    advanceToTicks(ticksFromSeconds(time));
}

void Scheduler::advanceBy(double seconds) {
    advanceToTicks(nowTicks() + ticksFromSeconds(seconds));
}

std::optional<Ticks> Scheduler::nextDueTicks() const {
    auto it = firstAllowed(std::numeric_limits<Ticks>::max());
    if (it == queue_.end()) return std::nullopt;
    return it->first.first;
}

std::optional<double> Scheduler::nextDue() const {
    if (auto due = nextDueTicks()) return secondsFromTicks(*due);
    return std::nullopt;
}

void Scheduler::waitForWork(double seconds) {
    if (clock_ != Clock::RealTime || seconds <= 0) return;
    double wait = seconds;
    if (auto due = nextDue()) wait = std::min(wait, *due - now());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void Scheduler::endProcess() {
    // The closures go after the queue is consistent again: what they hold may be released.
    std::vector<Task> dropped;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->second.owner != Owner::Process) {
            ++it;
            continue;
        }
        dueOf_.erase(it->first.second);
        dropped.push_back(std::move(it->second.task));
        it = queue_.erase(it);
    }
}

}  // namespace sim
