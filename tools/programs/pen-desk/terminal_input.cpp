#include "terminal_input.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace desk {

namespace {

constexpr char kEsc = '\x1b';
constexpr unsigned char kDelete = 0x7f;
constexpr unsigned char kCtrlH = 0x08;
constexpr unsigned char kCtrlL = 0x0c;
// A control sequence longer than this is garbage, not a sequence still arriving.
constexpr std::size_t kMaxSequence = 32;
// SGR button codes: the low bits name the button, these flags say what happened.
constexpr int kButtonBits = 3;
constexpr int kMotionFlag = 32;
constexpr int kWheelFlag = 64;
// X10 mouse bytes carry their values offset so that they stay printable.
constexpr int kX10ButtonOffset = 32;
constexpr int kX10PositionOffset = 33;
constexpr int kF10Code = 21;
constexpr int kPageUpCode = 5;
constexpr int kPageDownCode = 6;
// Home and End as "1~"/"7~" and "4~"/"8~" (the VT220's Find and Select, rxvt's own).
constexpr int kHomeCodes[] = {1, 7};
constexpr int kEndCodes[] = {4, 8};
// Bracketed paste: the terminal wraps pasted text in these.
constexpr int kPasteStartCode = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";

Input keyInput(Key key, char32_t ch = 0) {
    Input in;
    in.key = key;
    in.ch = ch;
    return in;
}

Input mouseInput(int code, bool released, int col, int row) {
    Input in;
    in.isMouse = true;
    in.mouse.button = code & kButtonBits;
    in.mouse.col = col < 0 ? 0 : col;
    in.mouse.row = row < 0 ? 0 : row;
    if ((code & kWheelFlag) != 0) {
        in.mouse.action = MouseAction::Wheel;
    } else if (released) {
        in.mouse.action = MouseAction::Release;
    } else if ((code & kMotionFlag) != 0) {
        in.mouse.action = MouseAction::Motion;
    } else if (in.mouse.button == kMouseNoButton) {
        // X10 reports every release as "button 3", without saying which one.
        in.mouse.action = MouseAction::Release;
    } else {
        in.mouse.action = MouseAction::Press;
    }
    return in;
}

// "b;x;y" as three numbers; false for anything else.
bool threeNumbers(std::string_view text, int (&values)[3]) {
    for (int i = 0; i < 3; ++i) {
        const char* end = text.data() + text.size();
        auto [next, ec] = std::from_chars(text.data(), end, values[i]);
        if (ec != std::errc{}) return false;
        text.remove_prefix(static_cast<std::size_t>(next - text.data()));
        if (i < 2) {
            if (text.empty() || text.front() != ';') return false;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

bool isParameterByte(unsigned char b) {
    return b >= 0x30 && b <= 0x3f;
}
bool isIntermediateByte(unsigned char b) {
    return b >= 0x20 && b <= 0x2f;
}
bool isFinalByte(unsigned char b) {
    return b >= 0x40 && b <= 0x7e;
}

// The final byte of "CSI A" or "SS3 A": arrows, and Home and End as xterm sends them.
Key cursorKey(char final) {
    switch (final) {
        case 'A':
            return Key::Up;
        case 'B':
            return Key::Down;
        case 'C':
            return Key::Right;
        case 'D':
            return Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        default:
            return Key::Other;
    }
}

Key tildeKey(int code) {
    if (code == kF10Code) return Key::F10;
    if (code == kPageUpCode) return Key::PageUp;
    if (code == kPageDownCode) return Key::PageDown;
    for (int home : kHomeCodes) {
        if (code == home) return Key::Home;
    }
    for (int end : kEndCodes) {
        if (code == end) return Key::End;
    }
    return Key::Other;
}

// The leads whose second byte has a narrower range than 0x80..0xBF (RFC 3629).
bool secondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xe0:
            return second >= 0xa0;  // shorter would be overlong
        case 0xed:
            return second <= 0x9f;  // higher would be a surrogate
        case 0xf0:
            return second >= 0x90;  // shorter would be overlong
        case 0xf4:
            return second <= 0x8f;  // higher would be past U+10FFFF
        default:
            return true;
    }
}

int utf8Length(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

}  // namespace

std::vector<Input> InputParser::take() {
    std::vector<Input> out;
    pos_ = 0;
    while (pos_ < buffer_.size() && parseOne(out, false) == Outcome::Done) {
    }
    buffer_.erase(0, pos_);
    return out;
}

std::vector<Input> InputParser::flush() {
    std::vector<Input> out;
    pos_ = 0;
    while (pos_ < buffer_.size()) parseOne(out, true);
    buffer_.clear();
    return out;
}

std::vector<Input> InputParser::endPaste() {
    std::vector<Input> out;
    if (!inPaste_) return out;
    pasteBytes_ += buffer_.size();
    buffer_.clear();
    inPaste_ = false;
    Input in = keyInput(Key::Paste);
    in.pasted = pasteBytes_;
    pasteBytes_ = 0;
    out.push_back(in);
    return out;
}

// Everything up to the paste's end is pasted text, whatever it holds; a tail that may be the
// start of the end marker waits for the rest.
InputParser::Outcome InputParser::parsePaste(std::vector<Input>& out, bool final) {
    std::size_t end = buffer_.find(kPasteEnd, pos_);
    if (end == std::string::npos) {
        std::size_t keep = final ? 0 : std::min(buffer_.size() - pos_, kPasteEnd.size() - 1);
        std::size_t upTo = buffer_.size() - keep;
        pasteBytes_ += upTo - pos_;
        pos_ = upTo;
        return Outcome::Incomplete;
    }
    pasteBytes_ += end - pos_;
    pos_ = end + kPasteEnd.size();
    inPaste_ = false;
    Input in = keyInput(Key::Paste);
    in.pasted = pasteBytes_;
    pasteBytes_ = 0;
    out.push_back(in);
    return Outcome::Done;
}

InputParser::Outcome InputParser::parseOne(std::vector<Input>& out, bool final) {
    if (inPaste_) return parsePaste(out, final);
    auto b = static_cast<unsigned char>(buffer_[pos_]);
    if (b == static_cast<unsigned char>(kEsc)) return parseEscape(out, final);
    if (b >= 0x80) return parseUTF8(out, final);
    ++pos_;
    if (b == '\r' || b == '\n') {
        out.push_back(keyInput(Key::Enter));
    } else if (b == '\t') {
        out.push_back(keyInput(Key::Tab));
    } else if (b == kDelete || b == kCtrlH) {
        out.push_back(keyInput(Key::Backspace));
    } else if (b == kCtrlL) {
        out.push_back(keyInput(Key::Redraw));
    } else if (b >= 0x20) {
        out.push_back(keyInput(Key::Char, b));
    }
    // Other control characters mean nothing here.
    return Outcome::Done;
}

InputParser::Outcome InputParser::parseEscape(std::vector<Input>& out, bool final) {
    if (pos_ + 1 >= buffer_.size()) {
        if (!final) return Outcome::Incomplete;
        out.push_back(keyInput(Key::Escape));
        ++pos_;
        return Outcome::Done;
    }
    char next = buffer_[pos_ + 1];
    if (next == '[') {
        if (parseCSI(out) == Outcome::Done) return Outcome::Done;
        if (!final) return Outcome::Incomplete;
    } else if (next == 'O') {
        if (pos_ + 2 < buffer_.size()) {
            out.push_back(keyInput(cursorKey(buffer_[pos_ + 2])));
            pos_ += 3;
            return Outcome::Done;
        }
        if (!final) return Outcome::Incomplete;
    }
    // A lone ESC, or ESC before an ordinary key (Alt): the Escape key, and the rest is read
    // on its own.
    out.push_back(keyInput(Key::Escape));
    ++pos_;
    return Outcome::Done;
}

InputParser::Outcome InputParser::parseCSI(std::vector<Input>& out) {
    std::size_t start = pos_ + 2;
    if (start >= buffer_.size()) return Outcome::Incomplete;
    if (buffer_[start] == 'M') {
        if (start + 3 >= buffer_.size()) return Outcome::Incomplete;
        int code = static_cast<unsigned char>(buffer_[start + 1]) - kX10ButtonOffset;
        int col = static_cast<unsigned char>(buffer_[start + 2]) - kX10PositionOffset;
        int row = static_cast<unsigned char>(buffer_[start + 3]) - kX10PositionOffset;
        out.push_back(mouseInput(code, false, col, row));
        pos_ = start + 4;
        return Outcome::Done;
    }
    bool sgr = buffer_[start] == '<';
    std::size_t j = sgr ? start + 1 : start;
    // Decided at the same byte however the reads fell: past kMaxSequence bytes it is garbage.
    std::size_t limit = std::min(buffer_.size(), pos_ + kMaxSequence + 1);
    while (j < limit) {
        auto b = static_cast<unsigned char>(buffer_[j]);
        if (!isParameterByte(b) && !isIntermediateByte(b)) break;
        ++j;
    }
    if (j >= limit) {
        if (j < pos_ + kMaxSequence + 1) return Outcome::Incomplete;
        out.push_back(keyInput(Key::Other));
        pos_ = j;
        return Outcome::Done;
    }
    auto last = static_cast<unsigned char>(buffer_[j]);
    if (!isFinalByte(last)) {
        // Broken off by something that cannot end a sequence: drop what came so far.
        out.push_back(keyInput(Key::Other));
        pos_ = j;
        return Outcome::Done;
    }
    std::string_view params(buffer_.data() + (sgr ? start + 1 : start),
                            j - (sgr ? start + 1 : start));
    pos_ = j + 1;
    int values[3] = {0, 0, 0};
    if (sgr && (last == 'M' || last == 'm') && threeNumbers(params, values)) {
        out.push_back(mouseInput(values[0], last == 'm', values[1] - 1, values[2] - 1));
    } else if (sgr) {
        out.push_back(keyInput(Key::Other));
    } else if (last == '~') {
        int code = 0;
        std::from_chars(params.data(), params.data() + params.size(), code);
        if (code == kPasteStartCode) {
            inPaste_ = true;
            pasteBytes_ = 0;
            return Outcome::Done;
        }
        Input key = keyInput(tildeKey(code));
        // "5;2~": xterm's modifier parameter is 1 plus a bit set, Shift the lowest.
        std::size_t semicolon = params.find(';');
        int modifier = 0;
        if (semicolon != std::string_view::npos) {
            std::from_chars(params.data() + semicolon + 1, params.data() + params.size(), modifier);
        }
        key.shift = modifier > 1 && ((modifier - 1) & 1) != 0;
        out.push_back(key);
    } else {
        out.push_back(keyInput(cursorKey(static_cast<char>(last))));
    }
    return Outcome::Done;
}

// A well-formed character, or its lead byte skipped: bytes that cannot continue it (a new lead,
// ASCII), and second bytes that would make an overlong form, a surrogate or a value past
// U+10FFFF, are not waited for.
InputParser::Outcome InputParser::parseUTF8(std::vector<Input>& out, bool final) {
    auto lead = static_cast<unsigned char>(buffer_[pos_]);
    auto length = static_cast<std::size_t>(utf8Length(lead));
    std::size_t have = std::min(length, buffer_.size() - pos_);
    bool wellFormed = length > 0;
    for (std::size_t i = 1; i < have && wellFormed; ++i) {
        auto b = static_cast<unsigned char>(buffer_[pos_ + i]);
        wellFormed = (b & 0xc0) == 0x80 && (i > 1 || secondByteFits(lead, b));
    }
    if (!wellFormed) {
        ++pos_;  // not a character: skip the lead byte and read on
        return Outcome::Done;
    }
    if (have < length) {
        if (!final) return Outcome::Incomplete;
        ++pos_;  // cut off: its continuation bytes are skipped one by one after it
        return Outcome::Done;
    }
    char32_t ch = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        ch = (ch << 6) | (static_cast<unsigned char>(buffer_[pos_ + i]) & 0x3f);
    }
    pos_ += length;
    out.push_back(keyInput(Key::Char, ch));
    return Outcome::Done;
}

}  // namespace desk
