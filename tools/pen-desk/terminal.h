// The terminal for the length of a session: a UTF-8 locale, curses for the screen, the raw
// byte stream for input with xterm mouse reporting (any motion, SGR form), and everything put
// back as it was when the session ends, also when a signal ends it.
#pragma once

#include <curses.h>

#include <string>
#include <string_view>

namespace desk::term {

// Colour pairs.
enum Pair : short {
    kPairBar = 1,
    kPairInk,
    kPairNative,
    kPairBoth,
    kPairPen,
    kPairBarrel,
};

inline constexpr const char* kNeedsTerminal =
    "pen-desk needs a terminal (run it in one, not through a pipe)";

// Standard input and output are both a terminal.
bool isTerminal();

class Session {
  public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Bytes the terminal sent, waiting at most `timeoutMs` for the first; empty when none came.
    std::string read(int timeoutMs);
    // The terminal changed size since the last call; curses already knows the new size.
    bool resized();
    // Gives the terminal back as it was and stops the process; returns once it is continued,
    // with the desk's screen and modes back.
    void suspend();

  private:
    SCREEN* screen_ = nullptr;
};

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and SIGPIPE end the session
// cleanly (a second one while the first is answered puts the terminal back at once and ends the
// process); SIGWINCH follows the terminal's size;
// SIGTSTP (Ctrl-Z) asks for a suspend.
void installSignalHandlers();
// The ending signal that arrived, or 0.
int pendingSignal();
// Ctrl-Z was pressed and the session has not suspended since.
bool suspendRequested();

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
