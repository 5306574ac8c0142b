#pragma once

// A small JSON writer for the hosts' JSON Lines output. It appends to a string the caller keeps
// and reuses, so writing one object allocates nothing once the string has grown; the replay of a
// long recording writes millions of objects.
//
// Numbers: integers as integers; doubles in their shortest form that reads back as the same
// double, always with a fraction or exponent (1.0, not 1) so a reader keeps the two apart, and
// null for NaN and the infinities, which JSON cannot write. Strings: UTF-8, with quotes,
// backslashes and control characters escaped; bytes that are not valid UTF-8 become U+FFFD so the
// output is always valid JSON.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/double_text.h"

namespace replay::json {

void appendString(std::string& out, std::string_view text);
void appendInteger(std::string& out, std::int64_t value);
void appendDouble(std::string& out, double value);
void appendBool(std::string& out, bool value);

// The same numbers written in place, for a line built in a buffer: each needs the room given
// (it may use more than it writes) and returns where it ended.
inline constexpr std::size_t kIntegerRoom = 20;  // "-9223372036854775808"
inline constexpr std::size_t kDoubleRoom = helper::kDoubleTextRoom;
inline char* writeInteger(char* out, std::int64_t value) {
    return std::to_chars(out, out + kIntegerRoom, value).ptr;
}
char* writeDouble(char* out, double value);

// The same doubles for a writer of many lines: an event line repeats values (the pressure in two
// fields, a tilt that holds through a stroke, a time shared by several events), and the
// shortest form costs far more than a look-up, so the text of the doubles written lately is
// kept, keyed by their bits (0.0 and -0.0 stay apart).
class DoubleWriter {
  public:
    char* write(char* out, double value);

  private:
    struct Written {
        std::uint64_t bits = 0;
        std::size_t size = 0;  // 0: nothing kept here yet
        std::array<char, 32> text{};
    };
    static constexpr std::size_t kRecentBits = 4;  // 16 entries
    static_assert(kDoubleRoom <= sizeof(Written::text));
    std::array<Written, std::size_t{1} << kRecentBits> recent_{};
};

// One object on one line: commas and the closing brace are placed for the caller.
class Object {
  public:
    explicit Object(std::string& out) : out_(out) { out_ += '{'; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Writes the key and its colon; the caller then appends the value (or an inner object).
    std::string& key(std::string_view name);

    Object& string(std::string_view name, std::string_view value);
    Object& integer(std::string_view name, std::int64_t value);
    Object& real(std::string_view name, double value);
    Object& boolean(std::string_view name, bool value);

    void close() { out_ += '}'; }

  private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace replay::json
