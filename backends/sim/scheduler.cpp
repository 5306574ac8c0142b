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
    mainFreeAt_ += shift;
    Queue moved;
    for (auto& [key, work] : queue_) {
        moved.emplace(Key{key.first + shift, key.second}, std::move(work));
        dueOf_[key.second] = key.first + shift;
    }
    queue_ = std::move(moved);
}

Scheduler::WorkID Scheduler::scheduleAt(Ticks due, ModeSet modes, Task task, Owner owner,
                                        Thread thread) {
    WorkID id = nextID_++;
    if (owner == Owner::Process && exited_) return id;  // nothing of an ended process runs
    if (owner == Owner::Process) thread = Thread::Main;
    Work work{modes, owner, thread, std::move(task)};
    // Nodes of work that already ran are used again: a replay schedules millions.
    if (spareWork_.empty()) {
        queue_.emplace(Key{due, id}, std::move(work));
    } else {
        Queue::node_type node = std::move(spareWork_.back());
        spareWork_.pop_back();
        node.key() = Key{due, id};
        node.mapped() = std::move(work);
        queue_.insert(std::move(node));
    }
    if (spareDue_.empty()) {
        dueOf_.emplace(id, due);
    } else {
        DueMap::node_type node = std::move(spareDue_.back());
        spareDue_.pop_back();
        node.key() = id;
        node.mapped() = due;
        dueOf_.insert(std::move(node));
    }
    return id;
}

Scheduler::WorkID Scheduler::scheduleAfter(Ticks delay, ModeSet modes, Task task, Owner owner,
                                           Thread thread) {
    return scheduleAt(nowTicks() + delay, modes, std::move(task), owner, thread);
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

void Scheduler::stallMainThread(Ticks duration) {
    mainFreeAt_ = std::max(mainFreeAt_, nowTicks()) + duration;
}

void Scheduler::mainThreadWorked() {
    mainFreeAt_ = std::max(mainFreeAt_, nowTicks() + mainCost_);
}

// The allowed work that can start first: work on the system's side at its due time, the main
// thread's once the thread is free as well; ties go by due time, then by scheduling order.
std::optional<Scheduler::Next> Scheduler::next() const {
    ModeSet running = modeSet(mode_);
    std::optional<Next> best;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        Ticks due = it->first.first;
        if (best && due > best->start) break;  // starts no earlier than the best so far
        if ((it->second.modes & running) == 0) continue;
        Ticks start = it->second.thread == Thread::Main ? std::max(due, mainFreeAt_) : due;
        if (!best || start < best->start) best = Next{it, start};
    }
    return best;
}

template <typename Node>
void Scheduler::keepSpare(std::vector<Node>& spares, Node node) {
    if (node.empty() || spares.size() >= kSpareNodes) return;
    spares.push_back(std::move(node));
}

void Scheduler::run(const Next& next) {
    WorkID id = next.at->first.second;
    auto node = queue_.extract(next.at);
    keepSpare(spareDue_, dueOf_.extract(id));
    if (clock_ == Clock::Virtual && next.start > virtualNow_) virtualNow_ = next.start;
    bool onMain = node.mapped().thread == Thread::Main;
    Task task = std::move(node.mapped().task);
    node.mapped().task = nullptr;
    keepSpare(spareWork_, std::move(node));
    task();
    if (onMain) mainThreadWorked();
}

void Scheduler::runUntilIdle() {
    if (clock_ == Clock::RealTime) {
        for (auto n = next(); n && n->start <= nowTicks(); n = next()) run(*n);
        return;
    }
    // Whatever is due now runs, even when it has to wait for the main thread; what else falls
    // due in that wait runs in its turn.
    while (firstAllowed(virtualNow_) != queue_.end()) run(*next());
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
    for (auto n = next(); n && n->start <= time; n = next()) run(*n);
    if (time > virtualNow_) virtualNow_ = time;
}

void Scheduler::advanceTo(double time) {
    advanceToTicks(ticksFromSeconds(time));
}

void Scheduler::advanceBy(double seconds) {
    advanceToTicks(nowTicks() + ticksFromSeconds(seconds));
}

std::optional<Ticks> Scheduler::nextDueTicks() const {
    if (auto n = next()) return n->start;
    return std::nullopt;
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

void Scheduler::setMode(platform::RunLoopMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    if (modeListener_) modeListener_();
}

void Scheduler::exitProcess() {
    dropProcessWork();
    exited_ = true;
}

void Scheduler::endProcess() {
    dropProcessWork();
    exited_ = false;
    mainFreeAt_ = 0;
}

void Scheduler::dropProcessWork() {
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
