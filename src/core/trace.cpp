#include "core/trace.h"

#include <charconv>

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
    // The same digits as printf's "%.6f ", without its locale and format parsing: this runs
    // for every report. Room for the largest double written out in full.
    char prefix[400];
    auto [end, ec] = std::to_chars(prefix, prefix + sizeof prefix - 1, platform::systemUptime(),
                                   std::chars_format::fixed, 6);
    if (ec != std::errc{}) end = prefix;
    *end++ = ' ';
    state.penTrace.append(std::string_view(prefix, static_cast<std::size_t>(end - prefix)), text);
}

}  // namespace helper
