// The main run loop, timers, the main queue and uptime, answered by the current simulated
// desktop's scheduler.
#include "platform/run_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/main_run_loop.h"
#include "sim/scheduler.h"

namespace platform {

namespace {

sim::Scheduler& scheduler() {
    return sim::Desktop::current().scheduler();
}

// A timer whose interval is not positive fires every 0.1 ms, as the system's timers do.
constexpr sim::Ticks kShortestTimerInterval = 100'000;

void scheduleTick(const std::shared_ptr<Timer>& timer, sim::Ticks due) {
    std::weak_ptr<Timer> weak = timer;
    timer->next = scheduler().scheduleAt(
        due, sim::kModeDefault,
        [weak, due] {
            auto t = weak.lock();
            if (!t || !t->valid) return;
            // A timer that could not fire on time (say, while a menu was open) fires once and
            // then keeps to its schedule, as the system's timers do.
            sim::Ticks next = sim::ticksAfter(due, t->interval);
            sim::Ticks now = scheduler().nowTicks();
            if (next <= now)
                next = sim::ticksAfter(next, ((now - next) / t->interval + 1) * t->interval);
            scheduleTick(t, next);
            t->block();
        },
        sim::Owner::Process, sim::Thread::Main, sim::Path::Timer);
}

}  // namespace

RunLoop& mainRunLoop() {
    return sim::Desktop::current().mainRunLoop();
}

void runLoopAddSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!source) return;
    source->modes |= sim::modeSet(mode);
    if (std::find(loop.sources.begin(), loop.sources.end(), source) == loop.sources.end())
        loop.sources.push_back(source);
    sim::Desktop::current().events().tapsChanged();
}

void runLoopRemoveSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!source) return;
    source->modes &= ~sim::modeSet(mode);
    if (source->modes == 0)
        loop.sources.erase(std::remove(loop.sources.begin(), loop.sources.end(), source),
                           loop.sources.end());
    sim::Desktop::current().events().tapsChanged();
}

TimerRef timerScheduleRepeating(double intervalSeconds, std::function<void()> block) {
    auto timer = std::make_shared<Timer>();
    sim::Ticks interval = sim::ticksFromSeconds(intervalSeconds);
    timer->interval = interval > 0 ? interval : kShortestTimerInterval;
    timer->block = std::move(block);
    scheduleTick(timer, scheduler().dueAfter(timer->interval));
    // The run loop keeps a scheduled timer alive until it is invalidated.
    sim::Desktop::current().keepTimer(timer);
    return timer;
}

void dispatchAsyncMain(std::function<void()> task) {
    scheduler().scheduleAfter(0, sim::kModesCommon, std::move(task), sim::Owner::Process,
                              sim::Thread::Main, sim::Path::MainQueue);
}

void dispatchAfterMain(double delaySeconds, std::function<void()> task) {
    // A deadline already passed (a negative delay) is due at once.
    sim::Scheduler& s = scheduler();
    s.scheduleAt(s.dueAfterSeconds(delaySeconds), sim::kModesCommon, std::move(task),
                 sim::Owner::Process, sim::Thread::Main, sim::Path::MainQueue);
}

double systemUptime() {
    return scheduler().now();
}

}  // namespace platform

namespace sim {

void timerInvalidate(platform::Timer& timer) {
    timer.valid = false;
    Desktop::current().scheduler().cancel(timer.next);
    Desktop::current().releaseTimer(&timer);
}

}  // namespace sim
