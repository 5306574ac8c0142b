/*
 * Takes a snapshot through the table, so values[i] belongs to kCounters[i].
 */
#include "core/counters.h"

namespace helper {

CounterValues counterValues(const Process& process) {
    CounterValues values{};
    for (std::size_t i = 0; i < kCounterCount; ++i) values[i] = kCounters[i].read(process);
    return values;
}

}  // namespace helper
