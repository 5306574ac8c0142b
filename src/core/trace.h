// The in-memory pen trace: recent pen activity for the diagnostics file. Only tracePen writes
// it, and only the diagnostics file reads it.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

class TraceLine;

// What a line written per report holds, and how its text is written from that: the trace
// keeps both and writes the text only when the line is read, which is seldom (a diagnostics
// file), while reports come a thousand a second.
struct TraceFields {
    std::array<int64_t, 4> integers{};
    double real = 0;
    std::array<bool, 2> flags{};
};
using TraceWriter = void (*)(const TraceFields& fields, TraceLine& line);

// Oldest first, at most kCapacity lines. Once full, the oldest kDropCount lines make room, so
// the 8001st line leaves 7001. The slots keep their storage, so a full trace appends without
// allocating once each slot has held a line of that length.
class PenTrace {
  public:
    static constexpr std::size_t kCapacity = 8000;
    static constexpr std::size_t kDropCount = 1000;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // i = 0 is the oldest line: the uptime formatted "%.6f ", then the text.
    const std::string& line(std::size_t i) const;
    // A line traced at `uptime`.
    void append(double uptime, std::string_view text);
    void append(double uptime, TraceWriter write, const TraceFields& fields);

  private:
    struct Slot {
        std::string text;             // the whole line, once written
        TraceWriter write = nullptr;  // set while the text is still to be written
        double uptime = 0;
        TraceFields fields;
    };
    Slot& next();

    mutable std::vector<Slot> slots_;  // kCapacity slots once the first line arrives
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    // Room for a stamp and its space: the largest double written out in full.
    static constexpr std::size_t kStampRoom = 400;
    // The last stamp written (for stampUptime_), with its space.
    std::array<char, kStampRoom> stamp_{};
    std::size_t stampLength_ = 0;
    double stampUptime_ = 0;
};

// Appends the current uptime formatted "%.6f " and the text to the pen trace.
void tracePen(PenTrace& trace, std::string_view text);
// The same for a line whose text write makes from fields when the line is read.
void tracePen(PenTrace& trace, TraceWriter write, const TraceFields& fields);

// A trace line built on the stack: no allocation and no format parsing. A line longer than the
// buffer is cut short, never overrun.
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
