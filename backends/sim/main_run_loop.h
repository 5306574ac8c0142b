// The platform's run-loop types as the simulated desktop has them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/run_loop.h"
#include "sim/scheduler.h"

namespace platform {

// The run loop keeps the sources added to it alive, as the real one retains them.
struct RunLoop {
    std::vector<RunLoopSourceRef> sources;
};

struct Timer {
    sim::Ticks interval = 0;
    std::function<void()> block;
    sim::Scheduler::WorkID next = 0;
    bool valid = true;
};

}  // namespace platform
