/*
 * Keeps timestamped lines in a ring of reusable slots. A line arrives either as ready text,
 * stamped and copied at once, or as a writer with its fields, left unrendered until line() runs it
 * through a TraceLine and stores the result. Both routes take their slot from next(), which alone
 * moves head_ and count_.
 */
#include "core/trace.h"

#include "core/double_text.h"
#include "platform/run_loop.h"

namespace helper {

// The slot still holds what an earlier line left, so both append overloads must set write. With
// head_ 7000 and count_ 8000, head_ wraps to 0, count_ falls to 7000 and slot 7000 is handed out.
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

void PenTrace::append(double uptime, TraceWriter write, const TraceFields& fields) {
    Slot& slot = next();
    slot.write = write;
    slot.uptime = uptime;
    slot.fields = fields;
}

namespace {

std::to_chars_result writeStamp(char* first, char* last, double uptime) {
    return std::to_chars(first, last, uptime, std::chars_format::fixed, 6);
}

}  // namespace

void PenTrace::append(double uptime, std::string_view text) {
    // A drawing report writes two trace lines at one instant: the last stamp is kept while the
    // uptime reads the same.
    if (uptime != stampUptime_ || stampLength_ == 0) {
        // One byte is held back from the number so the space after it fits.
        auto [end, ec] = writeStamp(stamp_.data(), stamp_.data() + stamp_.size() - 1, uptime);
        if (ec != std::errc{}) end = stamp_.data();
        *end++ = ' ';
        stampLength_ = static_cast<std::size_t>(end - stamp_.data());
        stampUptime_ = uptime;
    }
    Slot& slot = next();
    // Null marks the text as complete; a writer left from the slot's earlier use would make line()
    // replace it.
    slot.write = nullptr;
    // Sized once and written in place: the storage stays, and lines of a kind have one length.
    slot.text.resize(stampLength_ + text.size());
    std::char_traits<char>::copy(slot.text.data(), stamp_.data(), stampLength_);
    std::char_traits<char>::copy(slot.text.data() + stampLength_, text.data(), text.size());
}

void tracePen(PenTrace& trace, std::string_view text) {
    trace.append(platform::systemUptime(), text);
}

void tracePen(PenTrace& trace, TraceWriter write, const TraceFields& fields) {
    trace.append(platform::systemUptime(), write, fields);
}

const std::string& PenTrace::line(std::size_t i) const {
    // Needs i below size(). With head_ 1000, i = 7000 wraps to slot 0.
    Slot& slot = slots_[(head_ + i) % kCapacity];
    if (slot.write == nullptr) return slot.text;
    TraceLine text;
    slot.write(slot.fields, text);
    char stamp[kStampRoom];
    auto [end, ec] = writeStamp(stamp, stamp + sizeof stamp, slot.uptime);
    if (ec != std::errc{}) end = stamp;
    slot.text.assign(stamp, end).append(" ").append(text.view());
    // Later reads return the stored text instead of rendering again.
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
    auto [end, ec] = std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value);
    // A number that doesn't fit is left out whole, where text() would cut it.
    if (ec == std::errc{}) used_ = static_cast<std::size_t>(end - buffer_);
    return *this;
}

TraceLine& TraceLine::flag(bool value) {
    return text(value ? "true" : "false");
}

TraceLine& TraceLine::shortest(double value) {
    auto [end, ec] = writeDoubleText(buffer_ + used_, buffer_ + sizeof buffer_, value);
    if (ec == std::errc{}) used_ = static_cast<std::size_t>(end - buffer_);
    return *this;
}

}  // namespace helper
