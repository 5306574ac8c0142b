/*
 * Appends JSON values and object members to a string the caller owns. Object's typed methods all
 * go through key, which writes the separator and the name and hands back the output for the value.
 * Numbers are first written into a local buffer, by functions that return the end of what they
 * wrote. Strings come out as valid UTF-8 whatever bytes go in.
 */
#include "replay/json.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/double_text.h"

namespace replay::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence starting at `i`, or 0 when the bytes there are not
// one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Only the second
    // byte's range depends on the lead: ED A0 80 would be the surrogate U+D800, and is refused
    // because A0 is above 9F.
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
    // Needs i inside the text, or the subtraction would wrap around; appendString calls it only
    // then.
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

// N counts the literal's terminator, which is not copied: "null" has N of 5 and moves the end by
// 4.
template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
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
            // Only one byte is skipped, and the next is tried as a lead again, so ED A0 80 gives
            // three replacement characters.
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
}

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[kIntegerRoom];
    out.append(buffer, writeInteger(buffer, value));
}

void appendDouble(std::string& out, double value) {
    char buffer[kDoubleRoom];
    out.append(buffer, writeDouble(buffer, value));
}

// JSON has no form for NaN or infinity, so they become null. The caller must provide kDoubleRoom
// bytes at out, the bound passed on below.
char* writeDouble(char* out, double value) {
    if (!std::isfinite(value)) return put(out, "null");
    return helper::writeDoubleText(out, out + kDoubleRoom, value).ptr;
}

// Keeps recently written texts, one per slot; a value that lands on a taken slot replaces what was
// there. The multiplication spreads the bits, and the shift keeps the top kRecentBits of them as
// the index.
char* DoubleWriter::write(char* out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    constexpr std::uint64_t kFibonacciHash = 0x9E3779B97F4A7C15ULL;
    Written& slot = recent_[(bits * kFibonacciHash) >> (64 - kRecentBits)];
    // Size 0 marks an unused slot; without that test 0.0, whose bits are all zero, could match
    // one. Comparing bits rather than values keeps 0.0 and -0.0 apart.
    if (slot.size != 0 && slot.bits == bits) {
        std::memcpy(out, slot.text.data(), slot.size);
        return out + slot.size;
    }
    char* end = writeDouble(out, value);
    slot.bits = bits;
    slot.size = static_cast<std::size_t>(end - out);
    std::memcpy(slot.text.data(), out, slot.size);
    return end;
}

void appendBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// The reference returned is the whole output, not a place for one value: the caller must append
// exactly one value before the next key, which puts its comma without looking.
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

}  // namespace replay::json
