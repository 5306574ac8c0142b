#include "terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "text_width.h"
#include "toolkit/ending_signals.h"

namespace desk::term {

namespace {

// Button presses, drags and plain motion, reported in the SGR form (no 223-column limit), and
// pasted text bracketed so that it can be told from typing.
constexpr const char kModesOn[] = "\033[?1000h\033[?1002h\033[?1003h\033[?1006h\033[?2004h";
constexpr const char kModesOff[] = "\033[?2004l\033[?1006l\033[?1003l\033[?1002l\033[?1000l";
// What a crash leaves behind must not be a terminal in mouse mode with no cursor, in the
// alternate screen.
constexpr const char kEmergencyReset[] =
    "\033[?2004l\033[?1006l\033[?1003l\033[?1002l\033[?1000l\033[?25h\033[?1049l\033[0m\r\n";

constexpr std::size_t kReadChunk = 4096;

volatile std::sig_atomic_t sizeChanged = 0;
volatile std::sig_atomic_t suspendAsked = 0;
struct termios savedModes;
bool haveSavedModes = false;
int modesFd = STDIN_FILENO;  // the terminal whose modes were saved

void writeAll(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDOUT_FILENO, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

// From a signal handler, just before the process dies of the signal (a crash, or a second ending
// signal with the first not yet answered: the desk is stuck). Only async-signal-safe calls.
void restoreTerminalNow() {
    writeAll(kEmergencyReset, sizeof kEmergencyReset - 1);
    if (haveSavedModes) ::tcsetattr(modesFd, TCSANOW, &savedModes);
}

void onSizeChange(int) {
    sizeChanged = 1;
}
void onSuspend(int) {
    suspendAsked = 1;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

bool codesetIsUTF8() {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The glyphs and the Chinese halves of the menu need a UTF-8 character type; the C locale
// that a bare environment gives us has none, so fall back on one that every system has.
void chooseUTF8Locale() {
    std::setlocale(LC_ALL, "");
    if (codesetIsUTF8()) return;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name) != nullptr && codesetIsUTF8()) return;
    }
}

bool coloursOn = false;
std::vector<Box> covered;

// The text as it is drawn from `col`: a wide character across a covered box's edge is blanks.
std::wstring keepingClearOfCovers(int row, int col, std::wstring text) {
    int at = col;
    std::wstring out;
    for (wchar_t ch : text) {
        const int width = cellWidth(ch);
        bool straddles = false;
        if (width == 2) {
            for (const Box& box : covered) {
                if (row < box.top || row >= box.top + box.height) continue;
                const int right = box.left + box.width - 1;
                straddles = straddles || at + 1 == box.left || at == right;
            }
        }
        out += straddles ? std::wstring(L"  ") : std::wstring(1, ch);
        at += width;
    }
    return out;
}

bool noColourAsked() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

void startColours() {
    coloursOn = has_colors() && !noColourAsked();
    if (!coloursOn) return;
    start_color();
    use_default_colors();
    init_pair(kPairBar, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairInk, COLOR_CYAN, -1);
    init_pair(kPairNative, COLOR_YELLOW, -1);
    init_pair(kPairBoth, COLOR_RED, -1);
    init_pair(kPairPen, COLOR_GREEN, -1);
    init_pair(kPairBarrel, COLOR_MAGENTA, -1);
    init_pair(kPairClick, COLOR_BLUE, -1);
}

}  // namespace

bool colours() {
    return coloursOn;
}

void installSignalHandlers() {
    toolkit::catchEndingSignals(restoreTerminalNow);
    handle(SIGWINCH, onSizeChange);
    // Ctrl-Z: the desk first lifts the pen, then stops (see Session::suspend).
    handle(SIGTSTP, onSuspend);
}

int pendingSignal() {
    return toolkit::endingSignal();
}

bool suspendRequested() {
    return suspendAsked != 0;
}

bool isTerminal(bool keysFromTty) {
    if (::isatty(STDOUT_FILENO) == 0) return false;
    if (!keysFromTty) return ::isatty(STDIN_FILENO) != 0;
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}

Session::Session(bool keysFromTty) {
    if (!isTerminal(keysFromTty)) throw std::runtime_error(kNeedsTerminal);
    std::FILE* input = stdin;
    keysFd_ = STDIN_FILENO;
    if (keysFromTty) {
        keys_ = std::fopen("/dev/tty", "r");
        if (keys_ == nullptr) throw std::runtime_error(kNeedsTerminal);
        input = keys_;
        keysFd_ = ::fileno(keys_);
    }
    modesFd = keysFd_;
    haveSavedModes = ::tcgetattr(keysFd_, &savedModes) == 0;
    chooseUTF8Locale();
    // newterm, unlike initscr, reports an unknown terminal instead of ending the process.
    screen_ = newterm(nullptr, stdout, input);
    if (screen_ == nullptr) {
        if (keys_ != nullptr) std::fclose(keys_);
        throw std::runtime_error("this terminal (TERM) is not one curses knows");
    }
    cbreak();  // keystrokes at once; Ctrl-C still interrupts
    noecho();
    nonl();
    curs_set(0);
    startColours();
    writeAll(kModesOn, sizeof kModesOn - 1);
}

Session::~Session() {
    writeAll(kModesOff, sizeof kModesOff - 1);
    curs_set(1);
    endwin();
    delscreen(screen_);
    if (haveSavedModes) ::tcsetattr(keysFd_, TCSANOW, &savedModes);
    if (keys_ != nullptr) std::fclose(keys_);
}

std::string Session::read(int timeoutMs, int wakeFd) {
    std::string bytes;
    more_ = false;
    struct pollfd in[3] = {
        {keysFd_, POLLIN, 0}, {toolkit::endingSignalDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int wait = timeoutMs < 0 ? 0 : timeoutMs;
    while (bytes.size() < kMostReadAtOnce) {
        int ready = ::poll(in, wakeFd >= 0 ? 3 : 2, wait);
        if (ready <= 0 || (in[1].revents & POLLIN) != 0) break;  // an ending signal came
        if ((in[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) break;
        char chunk[kReadChunk];
        std::size_t room = std::min(sizeof chunk, kMostReadAtOnce - bytes.size());
        ssize_t n = ::read(keysFd_, chunk, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            // The terminal went (end of input, a hang-up, an error): the session ends as a
            // hang-up ends it, whether or not the signal itself comes.
            gone_ = true;
            toolkit::endAsIfBy(SIGHUP);
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        wait = 0;  // take what is there, do not wait for more
    }
    more_ = bytes.size() >= kMostReadAtOnce;
    return bytes;
}

void Session::suspend() {
    suspendAsked = 0;
    writeAll(kModesOff, sizeof kModesOff - 1);
    curs_set(1);
    endwin();
    if (haveSavedModes) ::tcsetattr(keysFd_, TCSANOW, &savedModes);
    // SIGSTOP rather than SIGTSTP: a process group without a job-control shell above it
    // discards a terminal stop signal's default action, and the desk would not stop at all.
    ::raise(SIGSTOP);
    // Continued: back to the desk's screen, which may have changed size meanwhile.
    sizeChanged = 1;
    reset_prog_mode();
    curs_set(0);
    clearok(curscr, TRUE);
    refresh();
    writeAll(kModesOn, sizeof kModesOn - 1);
}

bool Session::resized() {
    if (sizeChanged == 0) return false;
    sizeChanged = 0;
    struct winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
    return true;
}

void setCovered(std::vector<Box> boxes) {
    covered = std::move(boxes);
}

void put(int row, int col, std::wstring_view text, int maxWidth, attr_t attr, short pair) {
    if (row < 0 || row >= LINES || col < 0 || col >= COLS) return;
    int room = std::min(maxWidth, COLS - col);
    std::wstring shown = clipToWidth(text, room);
    if (!covered.empty()) shown = keepingClearOfCovers(row, col, std::move(shown));
    attr_set(attr, coloursOn ? pair : 0, nullptr);
    mvaddnwstr(row, col, shown.c_str(), static_cast<int>(shown.size()));
    attr_set(A_NORMAL, 0, nullptr);
}

void put(int row, int col, std::string_view utf8, int maxWidth, attr_t attr, short pair) {
    put(row, col, widen(utf8), maxWidth, attr, pair);
}

void fill(int row, int col, int count, wchar_t ch, attr_t attr, short pair) {
    if (count <= 0) return;
    put(row, col, std::wstring(static_cast<std::size_t>(count), ch), count, attr, pair);
}

void frame(int top, int left, int height, int width, short pair) {
    if (height < 2 || width < 2) return;
    int right = left + width - 1;
    int bottom = top + height - 1;
    fill(top, left + 1, width - 2, L'─', A_NORMAL, pair);
    fill(bottom, left + 1, width - 2, L'─', A_NORMAL, pair);
    for (int r = top + 1; r < bottom; ++r) {
        put(r, left, L"│", 1, A_NORMAL, pair);
        put(r, right, L"│", 1, A_NORMAL, pair);
    }
    put(top, left, L"┌", 1, A_NORMAL, pair);
    put(top, right, L"┐", 1, A_NORMAL, pair);
    put(bottom, left, L"└", 1, A_NORMAL, pair);
    put(bottom, right, L"┘", 1, A_NORMAL, pair);
}

}  // namespace desk::term
