// What the terminal sends: keys, and the mouse in xterm's reporting forms (SGR 1006 and the
// older X10 bytes), read from the raw byte stream so that nothing depends on the terminal
// description of whatever terminal we run in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace desk {

enum class Key {
    Char,  // a character, in `ch`
    Enter,
    Escape,
    Tab,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    F10,
    PageUp,
    PageDown,
    Home,
    End,
    Redraw,  // Ctrl-L: the screen is drawn again, all of it
    Paste,   // text pasted in the terminal, `pasted` bytes of it, thrown away
    Other,   // a sequence we recognise as one key but have no use for
};

enum class MouseAction { Press, Release, Motion, Wheel };

// Buttons as xterm numbers them.
inline constexpr int kMouseLeft = 0;
inline constexpr int kMouseMiddle = 1;
inline constexpr int kMouseRight = 2;
inline constexpr int kMouseNoButton = 3;

struct MouseInput {
    MouseAction action = MouseAction::Motion;
    int button = kMouseNoButton;  // held during motion, or pressed / released
    int col = 0;                  // 0-based cell
    int row = 0;
};

struct Input {
    bool isMouse = false;
    Key key = Key::Other;
    char32_t ch = 0;
    bool shift = false;  // held with the key, where the terminal says so (PgUp, PgDn)
    std::size_t pasted = 0;
    MouseInput mouse;
};

class InputParser {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // Everything complete so far. An escape sequence cut off at the end of the bytes waits for
    // the rest.
    std::vector<Input> take();
    // Bytes are waiting for the rest of a sequence.
    bool pending() const { return !buffer_.empty(); }
    // Nothing more came: what is waiting is taken as it stands (a lone ESC is the Escape key).
    std::vector<Input> flush();
    // Inside a bracketed paste, whose end has not come yet.
    bool inPaste() const { return inPaste_; }
    // The terminal never sent the paste's end: what came is the paste, and input is read again.
    std::vector<Input> endPaste();

  private:
    enum class Outcome { Done, Incomplete };
    Outcome parseOne(std::vector<Input>& out, bool final);
    Outcome parseEscape(std::vector<Input>& out, bool final);
    Outcome parseCSI(std::vector<Input>& out);
    Outcome parseUTF8(std::vector<Input>& out, bool final);
    Outcome parsePaste(std::vector<Input>& out, bool final);

    std::string buffer_;
    std::size_t pos_ = 0;
    bool inPaste_ = false;
    std::size_t pasteBytes_ = 0;
};

}  // namespace desk
