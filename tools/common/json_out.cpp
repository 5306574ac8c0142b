#include "common/json_out.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

namespace json_out {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    // These bounds apply to the second byte only; later bytes take the full 0x80 to 0xBF. For
    // example, E0 80 80 fails because 0x80 is below the 0xA0 that lead E0 demands.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The caller keeps `i` below the size, so the subtraction can't wrap, and the reads below stay
    // inside the text.
    if (text.size() - i < length) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Doubles written lately, with their text. An event line repeats values (the pressure in two
// fields, a tilt that holds through a stroke), and finding the shortest form costs far more
// than a look-up. Keyed by the bits, so 0.0 and -0.0 stay apart.
struct FormattedDouble {
    std::uint64_t bits = 0;
    std::size_t size = 0;  // 0: nothing kept here yet
    std::array<char, 32> text{};
};
constexpr std::size_t kRecentDoublesBits = 4;  // 16 entries
thread_local std::array<FormattedDouble, std::size_t{1} << kRecentDoublesBits> recentDoubles;

FormattedDouble& recentSlot(std::uint64_t bits) {
    constexpr std::uint64_t kFibonacciHash = 0x9E3779B97F4A7C15ULL;
    return recentDoubles[(bits * kFibonacciHash) >> (64 - kRecentDoublesBits)];
}

// A positive value on a grid of microseconds or coarser, such as the times of a replay, below
// 10^9: its digits are those of the integer count of grid steps, at most 15 of them, and no
// shorter decimal lies as near it, so they are its shortest form. Written as `std::to_chars`
// writes it (fixed unless the exponent form is shorter), or false when the value is not such.
bool formatOnMicroGrid(double value, std::array<char, 32>& buffer, std::size_t& size) {
    constexpr double kStepsPerUnit = 1e6;
    constexpr int kStepDigits = 6;
    constexpr double kLimit = 1e9;
    if (!(value > 0 && value < kLimit)) return false;
    const long long steps = std::llround(value * kStepsPerUnit);
    if (steps == 0 || static_cast<double>(steps) / kStepsPerUnit != value) return false;
    long long digits = steps;
    int decimals = kStepDigits;
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    if (decimals == 0) return false;  // whole numbers: the exponent form is often shorter
    std::array<char, 20> text{};
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), digits);
    if (ec != std::errc{}) return false;
    const auto count = static_cast<int>(end - text.data());
    const int whole = count > decimals ? count - decimals : 0;
    const int fixedLength = std::max(whole, 1) + 1 + decimals;
    const int exponentLength = count + (count > 1 ? 1 : 0) + 4;  // "d.ddde-06"
    if (fixedLength > exponentLength) return false;
    size = 0;
    if (whole == 0) {
        buffer[size++] = '0';
        buffer[size++] = '.';
        for (int z = count; z < decimals; ++z) buffer[size++] = '0';
        for (int k = 0; k < count; ++k) buffer[size++] = text[static_cast<std::size_t>(k)];
        return true;
    }
    for (int k = 0; k < count; ++k) {
        if (k == whole) buffer[size++] = '.';
        buffer[size++] = text[static_cast<std::size_t>(k)];
    }
    return true;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII runs go in one append.
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            if (c >= 0x80 || needsEscape(c)) break;
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendEscape(out, c);
            ++i;
            continue;
        }
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += kReplacement;
            // Skips one byte, not the length the lead byte promised, so valid text right after a
            // broken sequence survives. A text ending in E2 82 gives two replacements.
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
}

void appendInteger(std::string& out, std::int64_t value) {
    std::array<char, 24> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) return;  // 24 characters hold every 64-bit integer
    out.append(buffer.data(), end);
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(value);
    FormattedDouble& slot = recentSlot(bits);
    if (slot.size != 0 && slot.bits == bits) {
        out.append(slot.text.data(), slot.size);
        return;
    }
    std::array<char, 32> buffer{};
    std::size_t size = 0;
    if (formatOnMicroGrid(value, buffer, size)) {
        out.append(buffer.data(), size);
        return;
    }
    // Two characters to spare for the ".0" below.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 2, value);
    if (ec != std::errc{}) {  // 30 characters hold the shortest form of every double
        out += "null";
        return;
    }
    size = static_cast<std::size_t>(end - buffer.data());
    // Keep a whole-valued double a double for the reader.
    if (std::string_view(buffer.data(), size).find_first_of(".e") == std::string_view::npos) {
        buffer[size++] = '.';
        buffer[size++] = '0';
    }
    out.append(buffer.data(), size);
    slot.bits = bits;
    slot.size = size;
    slot.text = buffer;
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// The value must be appended before the next key() call, which writes its comma straight away.
// Names are not checked for duplicates.
std::string& Object::key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    appendString(out_, name);
    out_ += ':';
    return out_;
}

Object& Object::string(std::string_view name, std::string_view value) {
    appendString(key(name), value);
    return *this;
}

Object& Object::integer(std::string_view name, std::int64_t value) {
    appendInteger(key(name), value);
    return *this;
}

Object& Object::real(std::string_view name, double value) {
    appendDouble(key(name), value);
    return *this;
}

Object& Object::boolean(std::string_view name, bool value) {
    appendBool(key(name), value);
    return *this;
}

}  // namespace json_out
