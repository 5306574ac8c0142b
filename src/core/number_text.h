#pragma once

// Numbers as text, in exactly the bytes std::to_chars(first, last, value) writes, at a fraction
// of its cost: the pen trace writes its lines' numbers with it, and a replay writes a dozen
// numbers for every report of a recording that may hold millions.
//
// Doubles in their shortest decimal form that reads back as the same double.
// The digits come from Giulietti's Schubfach algorithm ("The Schubfach way to render doubles"):
// the shortest decimal in the value's rounding interval, the nearest to the value when several
// are as short, the even one on an exact tie. The form is the library's: fixed unless the
// exponent form ("1e-05", "1.5e+300") is shorter, and a whole number in fixed form written with
// the double's exact digits ("1152921504606846976", not "1152921504606847000").

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace helper::number_text {

// Every form fits: "-2.2250738585072014e-308" is the longest.
inline constexpr std::size_t kShortestMaxLength = 24;
// The room `writeShortest` needs: it copies digits in blocks of fixed length, and may leave
// bytes past the end of what it wrote.
inline constexpr std::size_t kShortestRoom = 40;

struct Written {
    char* end;
    bool integral;  // written without a point or an exponent ("0", "-12", "1e+22" is not)
};

// Writes `value` at `out` (kShortestRoom characters to use) and says where its form ended.
Written writeShortest(char* out, double value);

// "-9223372036854775808" is the longest.
inline constexpr std::size_t kIntegerMaxLength = 20;

// Writes `value` at `out` (kIntegerMaxLength characters to use); returns where it ended.
char* writeInteger(char* out, std::int64_t value);

// The same characters and result as std::to_chars(first, last, value): what does not fit in
// [first, last) writes nothing there and fails with value_too_large. Bytes of the room past the
// end returned may be overwritten.
std::to_chars_result toChars(char* first, char* last, double value);
std::to_chars_result toChars(char* first, char* last, std::int64_t value);

}  // namespace helper::number_text
