/*
 * Converts numbers between a recording's text and integers. The parsers tell malformed text from a
 * value above the caller's limit, and value is the result only when they return ok; the append
 * functions add to the caller's string, with zeros in front where a width asks for them.
 */
#include "recording/numbers.h"

#include <charconv>

#include "recording/text.h"

namespace rec {

Number parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return Number::malformed;
    bool tooLarge = false;
    value = 0;
    for (char c : text) {
        if (!isDigit(c)) return Number::malformed;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that nothing overflows: with max 255 and value 25, digit 5
        // passes as (255 - 5) / 10 is 25, but digit 6 gives 24 and is too large. max must be at
        // least 9 for the subtraction to hold.
        if (tooLarge || value > (max - digit) / 10) {
            tooLarge = true;
            // The remaining characters are still checked, so "999x" with max 255 is malformed, not
            // too large.
            continue;
        }
        value = value * 10 + digit;
    }
    return tooLarge ? Number::tooLarge : Number::ok;
}

Number parseHex(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return Number::malformed;
    bool tooLarge = false;
    value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) return Number::malformed;
        if (tooLarge || value > (max - static_cast<std::uint64_t>(digit)) / 16) {
            tooLarge = true;
            continue;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return tooLarge ? Number::tooLarge : Number::ok;
}

void appendUnsigned(std::string& out, std::uint64_t value, int base, std::size_t minWidth) {
    // Enough for any 64-bit value in base 10, which takes up to 20 digits, or base 16, but not
    // base 2.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    const auto count = static_cast<std::size_t>(result.ptr - digits);
    if (count < minWidth) out.append(minWidth - count, '0');
    out.append(digits, count);
}

void appendHexBytes(std::string& out, std::span<const std::uint8_t> data) {
    for (std::uint8_t byte : data) {
        out += ' ';
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
    }
}

void appendMicros(std::string& out, std::uint64_t micros) {
    appendUnsigned(out, micros / kMicrosPerSecond, 10, kSecondsWidth);
    out += '.';
    // Without the zeros in front, 5 microseconds past a second would read as half a second.
    appendUnsigned(out, micros % kMicrosPerSecond, 10, kMicrosDigits);
}

std::string formatMicros(std::uint64_t micros) {
    std::string out;
    appendMicros(out, micros);
    return out;
}

}  // namespace rec
