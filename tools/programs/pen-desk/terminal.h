// The terminal for the length of a session: a UTF-8 locale, curses for the screen, the raw
// byte stream for input with xterm mouse reporting (any motion, SGR form), and everything put
// back as it was when the session ends, also when a signal ends it.
#pragma once

#include <curses.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace desk::term {

// Colour pairs.
enum Pair : short {
    kPairBar = 1,
    kPairInk,
    kPairNative,
    kPairBoth,
    kPairPen,
    kPairBarrel,
    kPairClick,
};

// Colours are shown: the terminal has them and NO_COLOR is not set (or set but empty). Without
// them every distinction the colours make is made by a glyph.
bool colours();

inline constexpr const char* kNeedsTerminal =
    "needs a terminal (run it in one, not through a pipe)";

// Standard output is a terminal, and so is standard input unless `keysFromTty`, when the
// controlling terminal (/dev/tty) can be opened for the keys instead.
bool isTerminal(bool keysFromTty = false);

class Session {
  public:
    // The keys and the mouse come from standard input, or with `keysFromTty` from the
    // controlling terminal, standard input being taken by something else.
    explicit Session(bool keysFromTty = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Bytes the terminal sent, at most kMostReadAtOnce, waiting at most `timeoutMs` for the
    // first; empty when none came. A readable `wakeFd` (when not -1) or an ending signal ends the
    // wait too.
    std::string read(int timeoutMs, int wakeFd = -1);
    // The last read stopped at kMostReadAtOnce with more of the terminal's bytes perhaps waiting.
    bool moreWaiting() const { return more_; }
    // The terminal has gone (its input ended, or it hung up): the session ends as SIGHUP ends
    // it, and pendingSignal() says SIGHUP.
    bool gone() const { return gone_; }
    // The terminal changed size since the last call; curses already knows the new size.
    bool resized();
    // Gives the terminal back as it was and stops the process; returns once it is continued,
    // with the desk's screen and modes back.
    void suspend();

  private:
    SCREEN* screen_ = nullptr;
    std::FILE* keys_ = nullptr;  // the controlling terminal, when the keys come from it
    int keysFd_ = 0;
    bool more_ = false;
    bool gone_ = false;
};

// Every signal whose default action ends the process ends the session cleanly (the settings and
// the recording kept, the terminal put back; see common/ending_signals.h), but SIGPIPE and
// SIGXFSZ raised for the desk's own write, which only fail that write. A crash, or a second
// ending signal while the first is answered, puts the terminal back from the handler and ends
// the process by the signal. SIGWINCH follows the terminal's size; SIGTSTP (Ctrl-Z) asks for a
// suspend.
void installSignalHandlers();
// The ending signal that arrived (SIGHUP when the terminal went without one), or 0.
int pendingSignal();

// A read takes at most this much of what the terminal sent (a paste of megabytes is parsed a
// piece at a time, never held whole).
inline constexpr std::size_t kMostReadAtOnce = std::size_t{64} << 10;
// Ctrl-Z was pressed and the session has not suspended since.
bool suspendRequested();

// A box of cells on the screen.
struct Box {
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
};

// The boxes an overlay is about to be drawn over (a menu, the help). Text drawn before it
// keeps no wide character across a box's edge: an overlay that covered half of one would
// leave the terminal showing the other half after it closed, where curses believes the whole
// character still stands. Such a character is drawn as blanks instead.
void setCovered(std::vector<Box> boxes);

// Draws text at a cell, clipped to `maxWidth` cells and to the screen.
void put(int row, int col, std::wstring_view text, int maxWidth, attr_t attr = A_NORMAL,
         short pair = 0);
void put(int row, int col, std::string_view utf8, int maxWidth, attr_t attr = A_NORMAL,
         short pair = 0);
// `count` copies of one character.
void fill(int row, int col, int count, wchar_t ch, attr_t attr = A_NORMAL, short pair = 0);
// A line frame with its corners at these cells.
void frame(int top, int left, int height, int width, short pair = 0);

}  // namespace desk::term
