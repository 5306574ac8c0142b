// Heap allocations of the benchmark program: every operator new is counted, so a benchmark can
// report how many allocations one report costs.
#pragma once

#include <cstdint>

namespace bench {

// Allocations made by operator new since the program started.
uint64_t allocations();

// Counts the allocations of a benchmark's timed part only: allocations made while the timer is
// paused (setting up, emptying queues) are left out.
class AllocationWindow {
  public:
    AllocationWindow() : start_(allocations()) {}
    // Around every paused stretch.
    void pause() { pausedAt_ = allocations(); }
    void resume() { excluded_ += allocations() - pausedAt_; }
    uint64_t counted() const { return allocations() - start_ - excluded_; }

  private:
    uint64_t start_;
    uint64_t pausedAt_ = 0;
    uint64_t excluded_ = 0;
};

}  // namespace bench
