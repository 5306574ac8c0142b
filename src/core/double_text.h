// Doubles as text that reads back as the same double, and as a double: the library's shortest
// form, with ".0" after a whole number ("1.0", "-0.0", not "1"), so that a reader keeps it apart
// from an integer. Not a number and the infinities are written as the library writes them.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace helper {

// Room for every double: the longest forms are 24 characters ("-2.2250738585072014e-308"), or
// 25 with the ".0" of a whole number ("-1234567890123456700000.0", the fixed form being no
// longer than the exponent form there).
inline constexpr std::size_t kDoubleTextRoom = 25;

// Writes `value` into [first, last), as std::to_chars does: what does not fit writes nothing
// useful and fails with value_too_large.
inline std::to_chars_result writeDoubleText(char* first, char* last, double value) {
    auto written = std::to_chars(first, last, value);
    if (written.ec != std::errc{} || !std::isfinite(value)) return written;
    const bool whole =
        std::none_of(first, written.ptr, [](char c) { return c == '.' || c == 'e'; });
    if (!whole) return written;
    if (last - written.ptr < 2) return {last, std::errc::value_too_large};
    *written.ptr++ = '.';
    *written.ptr++ = '0';
    return written;
}

}  // namespace helper
