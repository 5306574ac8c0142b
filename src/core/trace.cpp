#include "core/trace.h"

#include <cstdio>

#include "core/state.h"
#include "platform/run_loop.h"

namespace helper {

void PenTrace::append(std::string_view timePrefix, std::string_view text) {
    if (slots_.empty()) slots_.resize(kCapacity);
    if (count_ >= kCapacity) {
        head_ = (head_ + kDropCount) % kCapacity;
        count_ -= kDropCount;
    }
    std::string& slot = slots_[(head_ + count_) % kCapacity];
    slot.assign(timePrefix);
    slot.append(text);
    ++count_;
}

void tracePen(std::string_view text) {
    char prefix[48];
    int n = std::snprintf(prefix, sizeof prefix, "%.6f ", platform::systemUptime());
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) >= sizeof prefix) n = sizeof prefix - 1;
    state.penTrace.append(std::string_view(prefix, static_cast<std::size_t>(n)), text);
}

}  // namespace helper
