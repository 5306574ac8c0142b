#include "sim/scheduler.h"

#include <thread>
#include <utility>

namespace sim {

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

double Scheduler::now() const {
    if (clock_ == Clock::Virtual) return virtualNow_;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - realBase_;
    return realBaseUptime_ + elapsed.count();
}

void Scheduler::useClock(Clock clock) {
    if (clock == clock_) return;
    double t = now();
    clock_ = clock;
    if (clock == Clock::RealTime) {
        realBase_ = std::chrono::steady_clock::now();
        realBaseUptime_ = t;
    } else {
        virtualNow_ = t;
    }
}

Scheduler::WorkID Scheduler::schedule(double time, ModeSet modes, Task task, Owner owner) {
    WorkID id = nextSeq_++;
    uint64_t epoch = owner == Owner::Process ? processEpoch_ : 0;
    queue_.push(Work{time, id, modes, owner, epoch, std::move(task)});
    return id;
}

void Scheduler::cancel(WorkID id) {
    cancelled_.insert(id);
}

bool Scheduler::isLive(const Work& w) const {
    if (w.owner == Owner::Process && w.epoch != processEpoch_) return false;
    return !cancelled_.contains(w.seq);
}

// Runs the earliest live work due by `limit` that the current mode allows. Work the mode does
// not allow waits aside until a mode that allows it runs.
bool Scheduler::runOneDue(double limit) {
    ModeSet running = modeSet(mode_);
    bool ran = false;
    while (!queue_.empty() && queue_.top().time <= limit) {
        Work w = std::move(const_cast<Work&>(queue_.top()));
        queue_.pop();
        if (!isLive(w)) {
            cancelled_.erase(w.seq);
            continue;
        }
        if ((w.modes & running) == 0) {
            parked_.push_back(std::move(w));
            continue;
        }
        if (w.time > virtualNow_ && clock_ == Clock::Virtual) virtualNow_ = w.time;
        w.task();
        ran = true;
        break;
    }
    for (Work& w : parked_) queue_.push(std::move(w));
    parked_.clear();
    return ran;
}

void Scheduler::runUntilIdle() {
    while (runOneDue(now())) {
    }
}

void Scheduler::advanceTo(double time) {
    if (clock_ == Clock::RealTime) {
        while (now() < time) {
            runUntilIdle();
            waitForWork(time - now());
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

void Scheduler::advanceBy(double seconds) {
    advanceTo(now() + seconds);
}

std::optional<double> Scheduler::nextDue() const {
    // The queue is ordered by time only, so look through it for the first work this mode runs.
    ModeSet running = modeSet(mode_);
    auto copy = queue_;
    while (!copy.empty()) {
        const Work& w = copy.top();
        if (isLive(w) && (w.modes & running) != 0) return w.time;
        copy.pop();
    }
    return std::nullopt;
}

void Scheduler::waitForWork(double seconds) {
    if (clock_ != Clock::RealTime || seconds <= 0) return;
    double wait = seconds;
    if (auto due = nextDue()) wait = std::min(wait, *due - now());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void Scheduler::endProcess() {
    ++processEpoch_;
}

}  // namespace sim
