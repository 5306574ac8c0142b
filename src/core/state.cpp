#include "core/state.h"

#include <utility>

namespace helper {

ProcessState state;

void resetProcessState() {
    // Move the old state out first: releasing its handles may run platform code that reads
    // the process state, which must then already look fresh.
    ProcessState old = std::exchange(state, ProcessState{});
}

}  // namespace helper
