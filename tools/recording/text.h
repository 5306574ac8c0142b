#pragma once

// Text as the recording format has it, and as messages about a recording show it: blanks and
// fields, hex digits, and input echoed so that it cannot upset a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace rec {

// Text fit for a terminal: control bytes (C0, DEL and the C1 controls U+0080 to U+009F) and
// bytes that are not UTF-8 written as \xHH, so that a message echoing input cannot move the
// cursor or change colours.
std::string printable(std::string_view text);

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr char kHexDigits[] = "0123456789abcdef";
// Input quoted in a message is cut to this many characters.
inline constexpr std::size_t kMaxQuotedChars = 24;

// The value of a hex digit of either case; -1 for any other character.
int hexValue(char c);
bool isDigit(char c);
// CR counts as blank so that CRLF files and stray CRs at line ends read like LF files.
bool isBlank(char c);

std::string_view trimLeft(std::string_view s);
std::string_view trim(std::string_view s);

// Splits the next blank-separated field off the front of `rest`; empty at the end of the line.
std::string_view nextField(std::string_view& rest);

// Input text echoed in a message: short, and printable.
std::string echoed(std::string_view text, std::size_t limit = kMaxQuotedChars);
std::string quoted(std::string_view text, std::size_t limit = kMaxQuotedChars);
// Paths are the user's own words, so they are shown whole.
std::string quotedPath(std::string_view path);

}  // namespace rec
