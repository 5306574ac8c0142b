// The in-memory pen trace: recent pen activity for the diagnostics file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

// Oldest first, at most kCapacity lines. Once full, the oldest kDropCount lines make room, so
// the 8001st line leaves 7001. The slots keep their storage, so a full trace appends without
// allocating once each slot has held a line of that length.
class PenTrace {
  public:
    static constexpr std::size_t kCapacity = 8000;
    static constexpr std::size_t kDropCount = 1000;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // i = 0 is the oldest line.
    const std::string& line(std::size_t i) const { return slots_[(head_ + i) % kCapacity]; }
    void append(std::string_view timePrefix, std::string_view text);

  private:
    std::vector<std::string> slots_;  // kCapacity slots once the first line arrives
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Appends the current uptime formatted "%.6f " and the text to the process's pen trace.
void tracePen(std::string_view text);

// A trace line built on the stack, for the lines written per report: no allocation and no
// format parsing. A line longer than the buffer is cut short, never overrun.
class TraceLine {
  public:
    TraceLine& text(std::string_view piece);
    TraceLine& integer(int64_t value);
    TraceLine& flag(bool value);  // "true" or "false"
    // The shortest decimal that reads back as the same double, always with a fractional part
    // (0 as "0.0", 1 as "1.0").
    TraceLine& shortest(double value);

    std::string_view view() const { return std::string_view(buffer_, used_); }

  private:
    char buffer_[160];
    std::size_t used_ = 0;
};

}  // namespace helper
