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

namespace {

// The last stamp formatted, kept while the uptime reads the same: a drawing report writes two
// trace lines at one instant.
struct Stamp {
    double uptime = -1;
    std::size_t length = 0;
    char text[400];  // room for the largest double written out in full, and a space
};

std::string_view stampFor(double uptime) {
    static Stamp stamp;
    if (uptime == stamp.uptime && stamp.length > 0) return {stamp.text, stamp.length};
    // The same digits as printf's "%.6f ", without its locale and format parsing: this runs
    // for every report.
    auto [end, ec] = std::to_chars(stamp.text, stamp.text + sizeof stamp.text - 1, uptime,
                                   std::chars_format::fixed, 6);
    if (ec != std::errc{}) end = stamp.text;
    *end++ = ' ';
    stamp.uptime = uptime;
    stamp.length = static_cast<std::size_t>(end - stamp.text);
    return {stamp.text, stamp.length};
}

}  // namespace

void tracePen(std::string_view text) {
    state.penTrace.append(stampFor(platform::systemUptime()), text);
}

TraceLine& TraceLine::text(std::string_view piece) {
    std::size_t room = sizeof buffer_ - used_;
    std::size_t n = piece.size() < room ? piece.size() : room;
    piece.copy(buffer_ + used_, n);
    used_ += n;
    return *this;
}

TraceLine& TraceLine::integer(int64_t value) {
    auto [end, ec] = std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value);
    if (ec == std::errc{}) used_ = static_cast<std::size_t>(end - buffer_);
    return *this;
}

TraceLine& TraceLine::flag(bool value) {
    return text(value ? "true" : "false");
}

TraceLine& TraceLine::shortest(double value) {
    char* start = buffer_ + used_;
    auto [end, ec] = std::to_chars(start, buffer_ + sizeof buffer_, value);
    if (ec != std::errc{}) return *this;
    std::string_view digits(start, static_cast<std::size_t>(end - start));
    used_ = static_cast<std::size_t>(end - buffer_);
    bool hasFraction = digits.find_first_of(".en") != std::string_view::npos;  // also inf, nan
    if (!hasFraction) text(".0");
    return *this;
}

}  // namespace helper
