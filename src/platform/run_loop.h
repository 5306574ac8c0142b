// The main run loop with its modes, run-loop sources, timers, the main dispatch queue and the
// system uptime.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Run-loop modes. Common is the set of the default, modal and event-tracking modes: a source
// added in Common runs in each of them.
enum class RunLoopMode { Default, EventTracking, Modal, Common };

struct RunLoop;
RunLoop& mainRunLoop();

// A source of work for a run loop (an event tap's port, for example).
struct RunLoopSource;
using RunLoopSourceRef = std::shared_ptr<RunLoopSource>;

void runLoopAddSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode);
void runLoopRemoveSource(RunLoop& loop, const RunLoopSourceRef& source, RunLoopMode mode);

// A repeating timer on the main run loop in the default mode, as the usual scheduled timer is.
struct Timer;
using TimerRef = std::shared_ptr<Timer>;
TimerRef timerScheduleRepeating(double intervalSeconds, std::function<void()> block);

// The main dispatch queue. Tasks run on the main thread from the main run loop in any common
// mode, after the current work and never inside another task; tasks with the same deadline run
// in the order they were scheduled.
void dispatchAsyncMain(std::function<void()> task);
void dispatchAfterMain(double delaySeconds, std::function<void()> task);

// Seconds since boot.
double systemUptime();

}  // namespace platform
