#pragma once

// Numbers as the recording format writes them: decimal and hex fields read with a limit on the
// value (not the width), and written with a least width; times as whole microseconds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rec {

inline constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::size_t kMicrosDigits = 6;
inline constexpr std::size_t kSecondsWidth = 6;

enum class Number { ok, malformed, tooLarge };

// Accepts any number of leading zeros: the value, not the width, is limited.
Number parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value);
Number parseHex(std::string_view text, std::uint64_t max, std::uint64_t& value);

void appendUnsigned(std::string& out, std::uint64_t value, int base, std::size_t minWidth);
// Each byte as a blank and two lower-case hex digits.
void appendHexBytes(std::string& out, std::span<const std::uint8_t> data);
// <seconds, at least six digits>.<six digits of microseconds>
void appendMicros(std::string& out, std::uint64_t micros);
std::string formatMicros(std::uint64_t micros);

}  // namespace rec
