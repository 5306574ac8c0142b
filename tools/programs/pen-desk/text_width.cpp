/*
 * Converts between UTF-8 and wide strings, and measures, clips and wraps text by the terminal
 * cells it fills rather than by its bytes or characters. Clipping works on wide text, while
 * wrapping takes UTF-8 and widens each candidate line just to measure it. Both rest on the same
 * per-character width, which follows the process's character type, so the locale has to be set
 * before anything is measured.
 */
#include "text_width.h"

#include <algorithm>
#include <cwchar>

namespace desk {

namespace {

constexpr wchar_t kEllipsis = L'\u2026';
constexpr wchar_t kReplacement = L'\uFFFD';

// Gives 0 for bytes that cannot start a character: continuation bytes, 0xc0, 0xc1 and anything
// above 0xf4.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        int length = sequenceLength(lead);
        if (length == 0 || i + static_cast<std::size_t>(length) > utf8.size()) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // The shift leaves the lead's payload bits: E2 80 A6 gives 2, then 0x80, then 0x2026.
        // ASCII bypasses it, as the mask for length 1 would drop bit 6 and turn 'A' into 0x01.
        char32_t ch = length == 1 ? lead : lead & (0x7f >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            auto b = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((b & 0xc0) != 0x80) valid = false;
            ch = (ch << 6) | (b & 0x3f);
        }
        // Just the lead is given up, so C3 41 yields the replacement character and then 'A'.
        if (!valid) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(ch));
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// Takes the shortest form for each value: U+00E9 is below 0x800 and becomes C3 A9.
std::string narrow(std::wstring_view text) {
    std::string out;
    for (wchar_t wc : text) {
        auto ch = static_cast<char32_t>(wc);
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else if (ch < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (ch >> 6)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
        } else if (ch < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (ch >> 12)));
            out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (ch >> 18)));
            out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3f)));
        }
    }
    return out;
}

int cellWidth(wchar_t ch) {
    int w = ::wcwidth(ch);
    return w < 0 ? 1 : w;  // unknown: count one cell rather than none, so layouts stay put
}

int cellWidth(std::wstring_view text) {
    int total = 0;
    for (wchar_t ch : text) total += cellWidth(ch);
    return total;
}

std::wstring clipToWidth(std::wstring_view text, int width) {
    if (width <= 0) return {};
    if (cellWidth(text) <= width) return std::wstring(text);
    std::wstring out;
    int used = 0;
    for (wchar_t ch : text) {
        int w = cellWidth(ch);
        // One cell is held back for the ellipsis. Three two-cell characters clipped to 4 keep just
        // the first, since a second would need 4 of the 3 cells left.
        if (used + w > width - 1) break;
        out.push_back(ch);
        used += w;
    }
    out.push_back(kEllipsis);
    return out;
}

// Lines after the first start with the indent, which counts towards the width: "ab cd ef" at width
// 5, indent 2 gives "ab cd" and "  ef".
std::vector<std::string> wrapWords(const std::string& text, int width, int indent) {
    std::vector<std::string> lines;
    const std::string lead(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    std::string line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t space = text.find(' ', from);
        std::string word = text.substr(from, space == std::string::npos ? space : space - from);
        std::string joined = line.empty() ? word : line + " " + word;
        // A word too wide for a line is not split; it overruns the width.
        if (!line.empty() && cellWidth(widen(joined)) > width) {
            lines.push_back(line);
            line = lead + word;
        } else {
            line = joined;
        }
        if (space == std::string::npos) break;
        from = space + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace desk
