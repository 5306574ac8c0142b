// The main run loop, timers, the main queue and uptime of the platform layer, on epoll.
#include "platform/run_loop.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "linux/event_stream.h"
#include "linux/main_loop.h"
#include "linux/system.h"

namespace platform {

// A repeating timer: work in the default mode that schedules its next firing.
struct Timer {
    lnx::Nanos interval = 0;
    std::function<void()> block;
    lnx::Loop::WorkID next = 0;
    bool valid = true;
};

namespace {

lnx::Loop& loop() {
    return lnx::System::current().loop();
}

// A timer whose interval is not positive fires every 0.1 ms, as the system's timers do.
constexpr lnx::Nanos kShortestTimerInterval = 100'000;

void scheduleTick(const std::shared_ptr<Timer>& timer, lnx::Nanos due) {
    std::weak_ptr<Timer> weak = timer;
    timer->next = loop().schedule(due, lnx::kModeDefault, [weak, due] {
        auto t = weak.lock();
        if (!t || !t->valid) return;
        // A timer that could not fire on time (say, while a menu was open) fires once and
        // then keeps to its schedule.
        lnx::Nanos next = due + t->interval;
        lnx::Nanos now = lnx::uptimeNanos();
        if (next <= now) next += ((now - next) / t->interval + 1) * t->interval;
        scheduleTick(t, next);
        t->block();
    });
}

}  // namespace

RunLoop& mainRunLoop() {
    return lnx::System::current().mainRunLoop();
}

void runLoopAddSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!source) return;
    source->modes |= lnx::modeSet(mode);
    if (std::find(loop.sources.begin(), loop.sources.end(), source) == loop.sources.end())
        loop.sources.push_back(source);
    lnx::System::current().events().tapsChanged();
}

void runLoopRemoveSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode) {
    if (!source) return;
    source->modes &= ~lnx::modeSet(mode);
    if (source->modes == 0) std::erase(loop.sources, source);
    lnx::System::current().events().tapsChanged();
}

TimerRef timerScheduleRepeating(double intervalSeconds, std::function<void()> block) {
    auto timer = std::make_shared<Timer>();
    lnx::Nanos interval = lnx::nanosFromSeconds(intervalSeconds);
    timer->interval = interval > 0 ? interval : kShortestTimerInterval;
    timer->block = std::move(block);
    scheduleTick(timer, lnx::uptimeNanos() + timer->interval);
    // The run loop keeps a scheduled timer alive.
    lnx::System::current().keepTimer(timer);
    return timer;
}

void dispatchAsyncMain(std::function<void()> task) {
    loop().post(lnx::uptimeNanos(), std::move(task));
}

// A deadline already passed (a negative delay) is due at once.
void dispatchAfterMain(double delaySeconds, std::function<void()> task) {
    loop().post(lnx::uptimeNanos() + lnx::nanosFromSeconds(delaySeconds), std::move(task));
}

double systemUptime() {
    return lnx::secondsFromNanos(lnx::uptimeNanos());
}

}  // namespace platform
