#include "core/trace.h"

#include <cmath>

#include "core/number_text.h"
#include "core/state.h"
#include "platform/run_loop.h"

namespace helper {

PenTrace::Slot& PenTrace::next() {
    if (slots_.empty()) slots_.resize(kCapacity);
    if (count_ >= kCapacity) {
        head_ = (head_ + kDropCount) % kCapacity;
        count_ -= kDropCount;
    }
    Slot& slot = slots_[(head_ + count_) % kCapacity];
    ++count_;
    return slot;
}

void PenTrace::append(std::string_view timePrefix, std::string_view text) {
    Slot& slot = next();
    slot.write = nullptr;
    // Sized once and written in place: the storage stays, and lines of a kind have one length.
    slot.text.resize(timePrefix.size() + text.size());
    std::char_traits<char>::copy(slot.text.data(), timePrefix.data(), timePrefix.size());
    std::char_traits<char>::copy(slot.text.data() + timePrefix.size(), text.data(), text.size());
}

void PenTrace::append(double uptime, TraceWriter write, const TraceFields& fields) {
    Slot& slot = next();
    slot.write = write;
    slot.uptime = uptime;
    slot.fields = fields;
}

namespace {

std::to_chars_result copied(char* first, char* last, const char* from, const char* to) {
    const auto n = static_cast<std::size_t>(to - from);
    if (static_cast<std::size_t>(last - first) < n) return {last, std::errc::value_too_large};
    std::char_traits<char>::copy(first, from, n);
    return {first + n, std::errc{}};
}

// The largest whole part the quick stamp writes; anything from here on goes to the library.
constexpr double kQuickStampLimit = 4294967296.0;  // 2^32 seconds
constexpr double kMicrosPerSecond = 1e6;
constexpr uint64_t kMicrosPerSecondInteger = 1'000'000;

}  // namespace

std::to_chars_result fixedSixDigits(char* first, char* last, double value) {
    auto library = [&] { return std::to_chars(first, last, value, std::chars_format::fixed, 6); };
    // Not a number fails the comparison; a negative zero keeps its sign in the library's form.
    if (std::signbit(value) || !(value < kQuickStampLimit)) return library();
    const auto whole = static_cast<uint64_t>(value);
    const double fraction = value - static_cast<double>(whole);  // exact below 2^53
    const auto candidate = static_cast<uint64_t>(fraction * kMicrosPerSecond + 0.5);
    const auto micros = static_cast<double>(candidate);
    // The product was rounded, and so was the half added to it: the candidate may be one above
    // the nearest microsecond, never below (both roundings are monotonic and every half is a
    // double). So the exact fraction in microseconds must lie above the candidate's lower half:
    // fma rounds that difference only once, which never changes its sign. A candidate one too
    // high, or an exact half (which the library rounds to even), goes to the library.
    if (!(std::fma(fraction, kMicrosPerSecond, 0.5 - micros) > 0)) return library();

    uint64_t seconds = whole;
    uint64_t fractionDigits = candidate;
    if (fractionDigits == kMicrosPerSecondInteger) {
        ++seconds;
        fractionDigits = 0;
    }
    // The seconds, then the fraction with its leading zeros: written after a 1 that the point
    // then replaces.
    char text[number_text::kIntegerMaxLength * 2];
    char* point = number_text::writeInteger(text, static_cast<int64_t>(seconds));
    char* end = number_text::writeInteger(
        point, static_cast<int64_t>(kMicrosPerSecondInteger + fractionDigits));
    *point = '.';
    return copied(first, last, text, end);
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
    auto [end, ec] = fixedSixDigits(stamp.text, stamp.text + sizeof stamp.text - 1, uptime);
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

void tracePen(TraceWriter write, const TraceFields& fields) {
    state.penTrace.append(platform::systemUptime(), write, fields);
}

const std::string& PenTrace::line(std::size_t i) const {
    Slot& slot = slots_[(head_ + i) % kCapacity];
    if (slot.write == nullptr) return slot.text;
    TraceLine text;
    slot.write(slot.fields, text);
    char stamp[400];  // room for the largest double written out in full
    auto [end, ec] = fixedSixDigits(stamp, stamp + sizeof stamp, slot.uptime);
    if (ec != std::errc{}) end = stamp;
    slot.text.assign(stamp, end).append(" ").append(text.view());
    slot.write = nullptr;
    return slot.text;
}

TraceLine& TraceLine::text(std::string_view piece) {
    std::size_t room = sizeof buffer_ - used_;
    std::size_t n = piece.size() < room ? piece.size() : room;
    std::char_traits<char>::copy(buffer_ + used_, piece.data(), n);
    used_ += n;
    return *this;
}

TraceLine& TraceLine::integer(int64_t value) {
    auto [end, ec] = number_text::toChars(buffer_ + used_, buffer_ + sizeof buffer_, value);
    if (ec == std::errc{}) used_ = static_cast<std::size_t>(end - buffer_);
    return *this;
}

TraceLine& TraceLine::flag(bool value) {
    return text(value ? "true" : "false");
}

TraceLine& TraceLine::shortest(double value) {
    char digits[number_text::kShortestRoom];
    const auto [end, integral] = number_text::writeShortest(digits, value);
    const auto length = static_cast<std::size_t>(end - digits);
    if (length > sizeof buffer_ - used_) return *this;
    text(std::string_view(digits, length));
    if (integral) text(".0");
    return *this;
}

}  // namespace helper
