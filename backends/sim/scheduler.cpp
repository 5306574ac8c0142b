#include "sim/scheduler.h"

#include <algorithm>
#include <bit>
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

Ticks ticksFromSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= kTickLimitSeconds) return std::numeric_limits<Ticks>::max();
    if (seconds <= -kTickLimitSeconds) return std::numeric_limits<Ticks>::min();
    // Halves away from zero, as llround rounds, without the library call: the whole part is
    // a double itself, so the fraction left over is exact.
    double ticks = seconds * static_cast<double>(kTicksPerSecond);
    auto whole = static_cast<Ticks>(ticks);
    double fraction = ticks - static_cast<double>(whole);
    if (fraction >= 0.5) return whole + 1;
    if (fraction <= -0.5) return whole - 1;
    return whole;
}

// splitmix64: small, and the same on every standard library, as the library's distributions
// are not.
Order seededOrder(std::uint64_t seed) {
    return [state = seed](std::size_t choices) mutable -> std::size_t {
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        return choices == 0 ? 0 : static_cast<std::size_t>(z % choices);
    };
}

Ticks Scheduler::realNowTicks() const {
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
    // The same shift for every entry keeps each heap in order.
    for (Lane& lane : lanes_)
        for (Entry& entry : lane) entry.due += shift;
}

Thread Scheduler::threadOf(std::size_t lane) {
    return (lane & 1) != 0 ? Thread::Main : Thread::System;
}

void Scheduler::emptied(std::size_t lane) {
    if (lanes_[lane].empty()) occupied_ &= ~(LaneMask{1} << lane);
}

void Scheduler::addSlotBlock() {
    auto first = static_cast<uint32_t>(slotBlocks_.size() * kSlotsPerBlock);
    slotBlocks_.push_back(std::make_unique<SlotBlock>());
    for (uint32_t i = kSlotsPerBlock; i-- > 0;) freeSlots_.push_back(first + i);
}

// Cancelling is rare (a timer that is invalidated), so the work is looked for rather than
// indexed by ID on every scheduling.
void Scheduler::cancel(WorkID id) {
    for (std::size_t index = 0; index < kLanes; ++index) {
        Lane& lane = lanes_[index];
        auto it =
            std::find_if(lane.begin(), lane.end(), [id](const Entry& e) { return e.id == id; });
        if (it == lane.end()) continue;
        uint32_t slotIndex = it->slot;
        *it = lane.back();
        lane.pop_back();
        std::make_heap(lane.begin(), lane.end(), later);
        emptied(index);
        // The closure goes after the queue is consistent again: what it holds may be released.
        Task dropped = std::move(slot(slotIndex).task);
        freeSlots_.push_back(slotIndex);
        return;
    }
}

void Scheduler::stallMainThread(Ticks duration) {
    mainFreeAt_ = ticksAfter(std::max(mainFreeAt_, nowTicks()), duration);
}

void Scheduler::mainThreadWorked() {
    mainFreeAt_ = std::max(mainFreeAt_, dueAfter(mainCost_));
}

// The allowed work that can start first: work on the system's side at its due time, the main
// thread's once the thread has come to it as well; ties go by due time, then by scheduling order.
// Work the current mode does not allow keeps its place until a mode that allows it runs.
inline std::optional<Scheduler::Next> Scheduler::next() const {
    LaneMask left = occupied_ & allowed_;
    if (left == 0) return std::nullopt;
    auto index = static_cast<std::size_t>(std::countr_zero(left));
    const Entry* best = &lanes_[index].front();
    Next next{index, startOf(index, *best), best->due};
    for (left &= left - 1; left != 0; left &= left - 1) {
        index = static_cast<std::size_t>(std::countr_zero(left));
        const Entry& top = lanes_[index].front();
        Ticks start = startOf(index, top);
        next.earliestDue = std::min(next.earliestDue, top.due);
        if (start > next.start || (start == next.start && later(top, *best))) continue;
        next.lane = index;
        next.start = start;
        best = &top;
    }
    if (order_) return pickByOrder(next);
    return next;
}

// Each path's first piece of work among those that start with the chosen one and fell due with
// it; a lane's heap is searched whole, since work of several paths shares a lane.
Scheduler::Next Scheduler::pickByOrder(Next first) const {
    const Ticks due = lanes_[first.lane][first.at].due;
    std::array<std::optional<Next>, kPaths> byPath{};
    for (LaneMask left = occupied_ & allowed_; left != 0; left &= left - 1) {
        auto index = static_cast<std::size_t>(std::countr_zero(left));
        const Lane& lane = lanes_[index];
        for (std::size_t at = 0; at < lane.size(); ++at) {
            const Entry& entry = lane[at];
            if (entry.due != due || startOf(index, entry) != first.start) continue;
            std::optional<Next>& seen = byPath[static_cast<std::size_t>(entry.path)];
            if (seen && !later(lanes_[seen->lane][seen->at], entry)) continue;
            seen = Next{index, first.start, first.earliestDue, at};
        }
    }
    std::array<Next, kPaths> choices{};
    std::size_t count = 0;
    for (const auto& seen : byPath)
        if (seen) choices[count++] = *seen;
    if (count < 2) return first;
    return choices[std::min(order_(count), count - 1)];
}

// An entry other than the top, which only an order picks, leaves its lane by putting the last in
// its place and ordering the heap again.
void Scheduler::takeFromWithin(std::size_t laneIndex, std::size_t at) {
    Lane& lane = lanes_[laneIndex];
    std::swap(lane[at], lane.back());
    Entry taken = lane.back();
    lane.pop_back();
    std::make_heap(lane.begin(), lane.end(), later);
    lane.push_back(taken);
}

inline void Scheduler::run(const Next& next) {
    Lane& lane = lanes_[next.lane];
    if (next.at == 0) {
        std::pop_heap(lane.begin(), lane.end(), later);
    } else {
        takeFromWithin(next.lane, next.at);
    }
    uint32_t index = lane.back().slot;
    lane.pop_back();
    emptied(next.lane);
    if (clock_ == Clock::Virtual && next.start > virtualNow_) virtualNow_ = next.start;
    // The work runs in its slot, which nothing else takes until it has run and is gone.
    Slot& running = slot(index);
    running.task();
    running.task = nullptr;
    freeSlots_.push_back(index);
    if (threadOf(next.lane) == Thread::Main) mainThreadWorked();
}

void Scheduler::runUntilIdle() {
    if (clock_ == Clock::RealTime) {
        for (auto n = next(); n && n->start <= nowTicks(); n = next()) run(*n);
        return;
    }
    // Whatever is due now runs, even when it has to wait for the main thread; what else falls
    // due in that wait runs in its turn.
    for (auto n = next(); n && n->earliestDue <= virtualNow_; n = next()) run(*n);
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
    advanceToTicks(dueAfter(ticksFromSeconds(seconds)));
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
    allowed_ = allowedLanes(modeSet(mode));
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
    for (std::size_t index = 0; index < kLanes; ++index) {
        Lane& lane = lanes_[index];
        std::erase_if(lane, [&](const Entry& entry) {
            Slot& waiting = slot(entry.slot);
            if (waiting.owner != Owner::Process) return false;
            dropped.push_back(std::move(waiting.task));
            freeSlots_.push_back(entry.slot);
            return true;
        });
        std::make_heap(lane.begin(), lane.end(), later);
        emptied(index);
    }
}

}  // namespace sim
