#include "terminal_text/printable.h"

#include <algorithm>
#include <cstddef>

namespace terminal_text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The length of the UTF-8 sequence that starts text[i], or 0 when none does.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace

// C0 controls and DEL as bytes; C1 controls (U+0080 to U+009F, which some terminals obey as
// they obey ESC sequences) as the bytes of their UTF-8 form; a byte that starts no UTF-8
// sequence as itself. Other UTF-8 text stays as it is.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            if (u >= 0x20 && u != 0x7F) {
                out += text[i];
            } else {
                appendEscaped(out, u);
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        const bool c1 = length == 2 && u == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            }
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace terminal_text
