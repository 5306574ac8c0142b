// What applications received per benchmark iteration, the helper's events and the system's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim/event_system.h"

namespace bench {

// Totals grow over the whole run and nothing resets them, so adding the same batch twice counts it
// twice. kAvgIterations has the library divide by the iteration count: 300 helper events over 100
// iterations are shown as 3.
class EventCounts {
  public:
    void add(const std::vector<sim::ReceivedEvent>& events) {
        for (const sim::ReceivedEvent& r : events) ++(r.native ? native_ : helper_);
    }
    void report(benchmark::State& state) const {
        state.counters["helperEvents/op"] =
            benchmark::Counter(static_cast<double>(helper_), benchmark::Counter::kAvgIterations);
        state.counters["nativeEvents/op"] =
            benchmark::Counter(static_cast<double>(native_), benchmark::Counter::kAvgIterations);
    }

  private:
    int64_t helper_ = 0;
    int64_t native_ = 0;
};

}  // namespace bench
