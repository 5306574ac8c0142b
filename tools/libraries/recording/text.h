#pragma once

// Text as the recording format has it, and as messages about a recording show it: blanks and
// fields, hex digits, and input echoed so that it cannot upset a terminal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rec {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr char kHexDigits[] = "0123456789abcdef";
// Input quoted in a message is cut to this many characters.
inline constexpr std::size_t kMaxQuotedChars = 24;

// The small readers below run for every character of every report line, so they are defined
// here, where the parser and the number readers can inline them.

inline constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

// The value of a hex digit of either case; -1 for any other character.
inline int hexValue(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// CR counts as blank so that CRLF files and stray CRs at line ends read like LF files.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

inline std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

inline std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    std::size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

// Splits the next blank-separated field off the front of `rest`; empty at the end of the line.
inline std::string_view nextField(std::string_view& rest) {
    rest = trimLeft(rest);
    std::size_t n = 0;
    while (n < rest.size() && !isBlank(rest[n])) ++n;
    std::string_view field = rest.substr(0, n);
    rest.remove_prefix(n);
    return field;
}

// Input text echoed in a message: short, and printable.
std::string echoed(std::string_view text, std::size_t limit = kMaxQuotedChars);
std::string quoted(std::string_view text, std::size_t limit = kMaxQuotedChars);
// Paths are the user's own words, so they are shown whole.
std::string quotedPath(std::string_view path);

}  // namespace rec
