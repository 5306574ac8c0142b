/*
 * Runs the terminal desk: a loop that feeds a simulated desktop from a pen or a recording, passes
 * on keys and mouse, and draws what came out. Each step ticks the sources, lets the scheduler
 * finish, waits for input, lets the work caused by that input finish, then collects events and log
 * lines and draws if a frame is due. Input handlers change state and mark it dirty; draw() does
 * the drawing and recomputes the layout that the mouse handlers measure against. The wait ends at
 * the nearest deadline, so new timed work has to be added to waitTime() too.
 */
#include "desk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "event_text.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "sim/services.h"
#include "text_width.h"

namespace desk {

namespace {

constexpr int kMinCols = 80;
constexpr int kMinRows = 24;
constexpr int kPanelMinWidth = 36;
constexpr int kMinLogRows = 3;
constexpr int kMaxLogRows = 12;
constexpr int kMenuLines = 3;  // the status line and the two counter lines
// Terminal cells are about twice as tall as wide; this keeps the canvas near 1440 x 900.
constexpr double kCellsWidePerRow = 3.2;

// Changes are drawn at most this often; without changes the screen is still redrawn now and
// then, for the menu's lines that the helper's refresh renews.
constexpr double kFrameInterval = 1.0 / 30;
constexpr double kIdleRedrawInterval = 0.25;
// Caps one wait for input, so the loop soon looks at the pending signal and the terminal's size
// again even when nothing is due.
constexpr int kMaxWaitMs = 50;
// An ESC with nothing after it for this long is the Escape key, not the start of a sequence.
constexpr double kEscapeWait = 0.03;
// The helper's device arrives from the run loop after launch; a recording starts after that.
constexpr double kReplaySettle = 0.5;

constexpr std::size_t kKeptEvents = 400;
constexpr std::size_t kKeptLogLines = 400;

constexpr double kPressureStep = 0.1;
constexpr int kTiltStep = 5;

// Indexed by a cell's shade, so shades must stay within 0 to 4; the blank at 0 is never drawn,
// because drawCanvas uses this only above 0.
constexpr wchar_t kShadeGlyphs[] = L" ░▒▓█";
constexpr wchar_t kNativeGlyph = L'×';
constexpr wchar_t kBarrelGlyph = L'◦';
constexpr wchar_t kPenGlyph = L'+';

template <typename T>
void keepLast(std::deque<T>& lines, std::size_t count) {
    while (lines.size() > count) lines.pop_front();
}

std::string percent(double fraction) {
    return std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
}

}  // namespace

// Splits the screen from the outside in: menu bar and help line, then the bottom lines, and the
// canvas and panel share what is left. At 80 by 24 the log gets 24/4 = 6 rows, so the bottom block
// is 9 rows from row 14 and the canvas 13 rows from row 1. Its width is 11 inner rows times 3.2,
// rounded to 35, plus 2 for the frame; the panel starts at column 38 and gets the remaining 42.
Layout computeLayout(int cols, int rows, int statusTitleWidth) {
    Layout l;
    l.cols = cols;
    l.rows = rows;
    // One blank on each side of the title, as drawMenuBar writes it.
    l.statusWidth = statusTitleWidth + 2;
    l.statusCol = std::max(0, cols - l.statusWidth - 2);
    l.tooSmall = cols < kMinCols || rows < kMinRows;
    // The status item's place is set before this return, since the menu bar is drawn even on a
    // small screen; the fields below are not, so users of them test tooSmall first.
    if (l.tooSmall) return l;
    l.helpRow = rows - 1;
    int logRows = std::clamp(rows / 4, kMinLogRows, kMaxLogRows);
    l.bottomRows = kMenuLines + logRows;
    l.bottomTop = l.helpRow - l.bottomRows;
    l.canvasTop = 1;
    l.canvasLeft = 0;
    l.canvasHeight = l.bottomTop - l.canvasTop;
    int ideal = static_cast<int>(std::lround((l.canvasHeight - 2) * kCellsWidePerRow)) + 2;
    l.canvasWidth = std::min(cols - kPanelMinWidth - 1, ideal);
    l.innerTop = l.canvasTop + 1;
    l.innerLeft = l.canvasLeft + 1;
    l.innerRows = l.canvasHeight - 2;
    l.innerCols = l.canvasWidth - 2;
    l.panelTop = l.canvasTop;
    l.panelLeft = l.canvasLeft + l.canvasWidth + 1;
    l.panelHeight = l.canvasHeight;
    l.panelWidth = cols - l.panelLeft;
    return l;
}

Desk::Desk(sim::Desktop& desktop, term::Session& terminal, Source source)
    : desktop_(desktop),
      terminal_(terminal),
      source_(std::move(source)),
      canvas_(desktop.events().mainDisplay()),
      menu_(desktop.apps()) {}

double Desk::now() const {
    return desktop_.scheduler().now();
}

void Desk::run() {
    start_ = now();
    replayAt_ = start_ + kReplaySettle;
    while (!desktop_.apps().terminated() && term::pendingSignal() == 0) step();
}

void Desk::step() {
    tickSources();
    // Work caused by the sources is done before the wait, so waitTime() sees the scheduler's
    // newest due time.
    desktop_.scheduler().runUntilIdle();
    readInput(waitTime());
    // A second run, so that collect() already finds what this round's input caused.
    desktop_.scheduler().runUntilIdle();
    collect();
    if (terminal_.resized()) dirty_ = true;
    if (now() >= nextDraw()) draw();
}

void Desk::tickSources() {
    double t = now();
    if (source_.pen) source_.pen->tick(t);
    if (!source_.replay) return;
    if (!source_.replay->started() && t >= replayAt_) {
        source_.replay->start(t);
        note("replay  " + source_.replayName + ": " + std::to_string(source_.replay->total()) +
             " reports");
    }
    source_.replay->tick(t);
    // The flag keeps this to one note for each run; the r key clears it.
    if (source_.replay->started() && source_.replay->finished() && !replayDoneNoted_) {
        replayDoneNoted_ = true;
        note("replay  finished (r plays it again)");
    }
}

double Desk::nextDraw() const {
    return lastDraw_ + (dirty_ ? kFrameInterval : kIdleRedrawInterval);
}

int Desk::waitTime() const {
    double t = now();
    double until = nextDraw();
    if (source_.pen && source_.pen->streaming()) {
        until = std::min(until, source_.pen->nextReportTime());
    }
    // A replay is not asked when its next report is due, so until it is done it is ticked about
    // every 10 ms.
    if (source_.replay && !source_.replay->finished()) until = std::min(until, t + 0.01);
    if (auto due = desktop_.scheduler().nextDue()) until = std::min(until, *due);
    if (escapeSince_ >= 0) until = std::min(until, escapeSince_ + kEscapeWait);
    // Rounded up, so the wait does not end just short of the deadline and spin: 12.4 ms becomes
    // 13. A deadline already past gives a negative number, which the clamp turns into no wait at
    // all.
    int ms = static_cast<int>(std::ceil((until - t) * 1000));
    return std::clamp(ms, 0, kMaxWaitMs);
}

// --- Input ---

void Desk::readInput(int timeoutMs) {
    std::string bytes = terminal_.read(timeoutMs);
    if (!bytes.empty()) parser_.feed(bytes);
    std::vector<Input> inputs = parser_.take();
    // What is left in the parser may be a lone ESC or the start of a sequence. The clock starts
    // when it is first seen; an ESC read at 1.00 s is flushed by the first round at or after 1.03
    // s, unless more bytes complete it sooner.
    if (parser_.pending()) {
        if (escapeSince_ < 0) escapeSince_ = now();
        if (now() - escapeSince_ >= kEscapeWait) {
            std::vector<Input> rest = parser_.flush();
            inputs.insert(inputs.end(), rest.begin(), rest.end());
        }
    }
    // Tested afresh instead of in an else, because the flush above can have emptied the parser. A
    // negative value means no clock is running.
    if (!parser_.pending()) escapeSince_ = -1;
    for (const Input& in : inputs) handle(in);
}

void Desk::handle(const Input& in) {
    dirty_ = true;
    if (in.isMouse) {
        handleMouse(in.mouse);
    } else {
        handleKey(in);
    }
}

void Desk::openMenu() {
    // The hand goes to the menu: the pen leaves the surface.
    if (source_.pen) source_.pen->leave(now());
    // Placed from the last drawn layout so the mouse can hit it at once; draw() places it again,
    // in case the screen has changed size.
    if (menu_.open()) menu_.place(layout_.statusCol, layout_.cols, layout_.rows);
}

void Desk::handleKey(const Input& in) {
    // An open menu takes every key, so m, the arrows and the pen's keys lose their usual meaning
    // until it closes.
    if (menu_.isOpen()) {
        menu_.key(in);
        return;
    }
    switch (in.key) {
        case Key::F10:
        case Key::Enter:
            openMenu();
            return;
        case Key::Left:
            tiltPen(-kTiltStep, 0);
            return;
        case Key::Right:
            tiltPen(kTiltStep, 0);
            return;
        case Key::Up:
            tiltPen(0, -kTiltStep);
            return;
        case Key::Down:
            tiltPen(0, kTiltStep);
            return;
        case Key::Char:
            if (!handlePenKey(in.ch)) handleDeskKey(in.ch);
            return;
        case Key::Escape:
        case Key::Tab:
        case Key::Backspace:
        case Key::Other:
            return;
    }
}

void Desk::tiltPen(int dx, int dy) {
    if (source_.pen) source_.pen->tilt(dx, dy, now());
}

bool Desk::handlePenKey(char32_t ch) {
    BuiltinPen* pen = source_.pen.get();
    if (pen == nullptr) return false;
    double t = now();
    switch (ch) {
        case U'b':
            pen->toggleBarrelLatch(t);
            return true;
        case U'+':
        case U'=':
            pen->changeLevel(kPressureStep, t);
            return true;
        case U'-':
        case U'_':
            pen->changeLevel(-kPressureStep, t);
            return true;
        case U'c':
            pen->centreTilt(t);
            return true;
        case U'o':
            pen->leave(t);
            return true;
        default:
            return false;
    }
}

void Desk::handleDeskKey(char32_t ch) {
    if (ch == U'm') {
        openMenu();
    } else if (ch == U'n') {
        sim::NativeInput& native = desktop_.native();
        native.setEnabled(!native.enabled());
        note(std::string("desk    the system's own pen handling is ") +
             (native.enabled() ? "on" : "off"));
    } else if (ch == U'e') {
        canvas_.wipe();
        events_.clear();
    } else if (ch == U'r' && source_.replay && source_.replay->finished()) {
        // Cleared so that the end of this run is noted as well.
        replayDoneNoted_ = false;
        source_.replay->start(now());
        note("replay  again");
    }
}

void Desk::trackButtons(const MouseInput& m) {
    bool down = m.action == MouseAction::Press;
    if (m.action == MouseAction::Press || m.action == MouseAction::Release) {
        if (m.button == kMouseLeft) leftHeld_ = down;
        if (m.button == kMouseRight) rightHeld_ = down;
        if (m.button == kMouseNoButton) leftHeld_ = rightHeld_ = false;
    }
    if (m.action == MouseAction::Motion) {
        // Motion says which button is held; plain motion means none is.
        leftHeld_ = m.button == kMouseLeft;
        rightHeld_ = m.button == kMouseRight;
    }
}

void Desk::handleMouse(const MouseInput& m) {
    // Done even when the rest is skipped, so a button let go over the menu or on a small screen
    // does not stay held.
    trackButtons(m);
    if (layout_.tooSmall) return;
    bool onStatusItem =
        m.row == 0 && m.col >= layout_.statusCol && m.col < layout_.statusCol + layout_.statusWidth;
    if (menu_.isOpen()) {
        // Tested before the menu sees the press: a click with any button on the status item closes
        // it, while only the left one opens it.
        if (m.action == MouseAction::Press && onStatusItem) {
            menu_.close();
            return;
        }
        handleMouseOnMenu(m);
        return;
    }
    if (m.action == MouseAction::Press && m.button == kMouseLeft && onStatusItem) {
        openMenu();
        return;
    }
    if (m.action == MouseAction::Wheel && source_.pen) {
        // xterm numbers the wheel's two directions as buttons 0 (up) and 1 (down).
        source_.pen->changeLevel(m.button == 0 ? kPressureStep : -kPressureStep, now());
        return;
    }
    movePen(m);
}

void Desk::handleMouseOnMenu(const MouseInput& m) {
    switch (m.action) {
        case MouseAction::Motion:
            menu_.hover(m.col, m.row);
            return;
        case MouseAction::Press:
            if (!menu_.contains(m.col, m.row)) {
                menu_.close();  // a click beside a menu only dismisses it
                return;
            }
            menu_.press(m.col, m.row);
            return;
        case MouseAction::Release:
            menu_.release(m.col, m.row);
            return;
        case MouseAction::Wheel:
            return;
    }
}

void Desk::movePen(const MouseInput& m) {
    BuiltinPen* pen = source_.pen.get();
    if (pen == nullptr) return;
    double t = now();
    int c = m.col - layout_.innerLeft;
    int r = m.row - layout_.innerTop;
    // Off the canvas the pen leaves instead of being held at the edge. Passing this test also
    // means the divisors below are above zero.
    if (c < 0 || r < 0 || c >= layout_.innerCols || r >= layout_.innerRows) {
        pen->leave(t);
        return;
    }
    // The middle of the cell, in the device's units across the surface.
    auto unit = [](int cell, int cells) {
        // In a canvas 35 cells wide, cell 17 is 17.5/35, the exact middle of the surface; the half
        // keeps cell 0 off the very edge.
        return static_cast<uint16_t>(std::lround((cell + 0.5) / cells * kSurfaceMax));
    };
    // Position, then barrel, then tip: a touch begins where the mouse is now and not at the pen's
    // last place.
    pen->moveTo(unit(c, layout_.innerCols), unit(r, layout_.innerRows), t);
    pen->setBarrelButton(rightHeld_, t);
    pen->setTip(leftHeld_, t);
}

// --- What the desktop did ---

void Desk::collect() {
    // Taking the events empties the desktop's list, so each is handled once.
    std::vector<sim::ReceivedEvent> received = desktop_.events().takeReceived();
    for (const sim::ReceivedEvent& e : received) {
        canvas_.apply(e);
        std::string key = eventKey(e);
        // Events in a row with the same key share a line that shows the newest text and a count:
        // three of them read as the third's text and ×3. One with another key in between starts a
        // new line.
        if (!events_.empty() && events_.back().key == key) {
            events_.back().text = describeEvent(e, start_);
            ++events_.back().repeats;
            continue;
        }
        events_.push_back(EventLine{std::move(key), describeEvent(e, start_), 1, e.native});
    }
    if (!received.empty()) dirty_ = true;
    keepLast(events_, kKeptEvents);
    collectLogs();
    collectStatus();
}

void Desk::note(std::string line) {
    log_.push_back(std::move(line));
    keepLast(log_, kKeptLogLines);
    dirty_ = true;
}

// The counters index into the services' lists and mark what has been noted, so they hold only
// while those lists grow at the end and are not cleared.
void Desk::collectLogs() {
    const sim::Services& services = desktop_.services();
    const auto& chunks = services.standardErrorChunks();
    for (; stderrChunks_ < chunks.size(); ++stderrChunks_) {
        // A chunk may stop in mid-line: after ab, then c, a line feed and d, the note is abc and d
        // waits for the next chunk.
        stderrPartial_ += chunks[stderrChunks_].bytes;
        std::size_t end;
        while ((end = stderrPartial_.find('\n')) != std::string::npos) {
            note(stderrPartial_.substr(0, end));
            stderrPartial_.erase(0, end + 1);
        }
    }
    const auto& syslog = services.systemLog();
    for (; syslogLines_ < syslog.size(); ++syslogLines_) {
        note("syslog  " + syslog[syslogLines_].text);
    }
    const auto& urls = services.openedURLs();
    for (; openedURLs_ < urls.size(); ++openedURLs_) note("opens   " + urls[openedURLs_].url);
    const auto& shown = services.fileViewerSelections();
    for (; revealed_ < shown.size(); ++revealed_) {
        std::string files;
        for (const auto& path : shown[revealed_].files) files += " " + path.string();
        note("shows  " + files);
    }
}

std::string Desk::statusTitle() const {
    // Only the first status item counts; none, or one without a title, gives an empty string.
    std::vector<platform::StatusItemRef> items = desktop_.apps().statusItems();
    if (items.empty()) return {};
    return sim::AppModel::buttonTitle(*items.front()).value_or("");
}

void Desk::collectStatus() {
    std::vector<platform::StatusItemRef> items = desktop_.apps().statusItems();
    if (items.empty() || !items.front()->menu || items.front()->menu->items.empty()) return;
    const std::string& status = items.front()->menu->items.front()->title;
    if (status == lastStatus_) return;
    lastStatus_ = status;
    note("status  " + status);
}

// --- Drawing ---

std::string Desk::sourceLabel() const {
    if (source_.pen) {
        return "Quillon " + std::to_string(source_.pen->product()) + " · pressure 0.." +
               std::to_string(source_.pen->pressureMax());
    }
    if (source_.replay) {
        return "replay " + source_.replayName + " · " + std::to_string(source_.replay->sent()) +
               "/" + std::to_string(source_.replay->total());
    }
    return "no device";
}

std::string Desk::penLabel() const {
    const BuiltinPen* pen = source_.pen.get();
    if (pen == nullptr) return {};
    // Away comes first, so a tip state is not shown for a pen out of range.
    std::string where = !pen->inRange() ? "away" : pen->tip() ? "tip" : "hover";
    if (pen->barrel()) where += "+barrel";
    char tilt[48];
    std::snprintf(tilt, sizeof tilt, " · tilt %+d,%+d", pen->tiltX(), pen->tiltY());
    // The pressure at this moment, then the level that the keys and the wheel set.
    return " pen " + where + " · p " + percent(pen->pressure(now())) + "/" + percent(pen->level()) +
           tilt + " ";
}

void Desk::draw() {
    std::wstring title = widen(statusTitle());
    // Computed for each frame, so a resize needs no handling beyond the redraw.
    layout_ = computeLayout(COLS, LINES, cellWidth(title));
    erase();
    drawMenuBar();
    if (layout_.tooSmall) {
        term::put(2, 1,
                  "pen-desk needs a terminal of at least " + std::to_string(kMinCols) + "×" +
                      std::to_string(kMinRows) + " (now " + std::to_string(COLS) + "×" +
                      std::to_string(LINES) + ")",
                  COLS - 2);
    } else {
        drawCanvas();
        drawEvents();
        drawBottom();
        drawHelp();
    }
    // Last, so that it covers the canvas and the panel.
    if (menu_.isOpen()) {
        menu_.place(layout_.statusCol, layout_.cols, layout_.rows);
        menu_.draw();
    }
    refresh();
    dirty_ = false;
    lastDraw_ = now();
}

void Desk::drawMenuBar() {
    term::fill(0, 0, COLS, L' ', A_REVERSE);
    std::string left = " pen-desk   " + sourceLabel() + "   native input " +
                       (desktop_.native().enabled() ? "on" : "off");
    term::put(0, 0, left, layout_.statusCol - 1, A_REVERSE);
    std::wstring item = L" " + widen(statusTitle()) + L" ";
    attr_t attr = menu_.isOpen() ? A_NORMAL | A_BOLD : A_REVERSE | A_BOLD;
    term::put(0, layout_.statusCol, item, layout_.statusWidth, attr);
}

void Desk::drawCanvas() {
    const Layout& l = layout_;
    term::frame(l.canvasTop, l.canvasLeft, l.canvasHeight, l.canvasWidth);
    platform::Rect display = desktop_.events().mainDisplay();
    char heading[64];
    std::snprintf(heading, sizeof heading, " main display %.0f×%.0f ", display.width,
                  display.height);
    term::put(l.canvasTop, l.canvasLeft + 2, heading, l.canvasWidth - 4);
    term::put(l.canvasTop + l.canvasHeight - 1, l.canvasLeft + 2,
              L" ░▒▓█ helper pen by pressure · ◦ barrel · × native · + pen ", l.canvasWidth - 4);
    std::vector<Cell> cells = canvas_.raster(l.innerCols, l.innerRows);
    for (int r = 0; r < l.innerRows; ++r) {
        for (int c = 0; c < l.innerCols; ++c) {
            // Cells come row by row: with 35 columns, row 2, column 3 is at 73.
            const Cell& cell = cells[static_cast<std::size_t>(r * l.innerCols + c)];
            wchar_t glyph = 0;
            short pair = 0;
            // The helper's ink outranks the native mark, which in turn outranks the barrel mark.
            // Where ink and native meet, the shade stays and only the colour pair tells.
            if (cell.shade > 0) {
                glyph = kShadeGlyphs[cell.shade];
                pair = cell.native ? term::kPairBoth : term::kPairInk;
            } else if (cell.native) {
                glyph = kNativeGlyph;
                pair = term::kPairNative;
            } else if (cell.barrel) {
                glyph = kBarrelGlyph;
                pair = term::kPairBarrel;
            }
            if (glyph != 0) {
                term::put(l.innerTop + r, l.innerLeft + c, std::wstring(1, glyph), 1, A_NORMAL,
                          pair);
            }
        }
    }
    auto mark = [&](std::optional<platform::Point> at, wchar_t glyph, short pair) {
        if (!at) return;
        int c = 0, r = 0;
        Canvas::cellOf(display, *at, l.innerCols, l.innerRows, c, r);
        term::put(l.innerTop + r, l.innerLeft + c, std::wstring(1, glyph), 1, A_BOLD, pair);
    };
    // After the cells, or the ink would hide the pen.
    mark(canvas_.helperPen(), kPenGlyph, term::kPairPen);
}

void Desk::drawEvents() {
    const Layout& l = layout_;
    term::frame(l.panelTop, l.panelLeft, l.panelHeight, l.panelWidth);
    term::put(l.panelTop, l.panelLeft + 2, " applications received ", l.panelWidth - 4);
    term::put(l.panelTop + l.panelHeight - 1, l.panelLeft + 1, penLabel(), l.panelWidth - 2);
    int rows = l.panelHeight - 2;
    // Shows the newest lines that fit: with 400 kept and 11 rows it starts at 389.
    int first = std::max(0, static_cast<int>(events_.size()) - rows);
    int row = l.panelTop + 1;
    for (std::size_t i = static_cast<std::size_t>(first); i < events_.size(); ++i, ++row) {
        const EventLine& line = events_[i];
        std::string text = line.text;
        if (line.repeats > 1) text += " ×" + std::to_string(line.repeats);
        term::put(row, l.panelLeft + 1, text, l.panelWidth - 2, A_NORMAL,
                  line.native ? term::kPairNative : 0);
    }
}

void Desk::drawBottom() {
    const Layout& l = layout_;
    int row = l.bottomTop;
    std::vector<platform::StatusItemRef> items = desktop_.apps().statusItems();
    if (!items.empty() && items.front()->menu) {
        // The menu's informational lines, as the helper last set them.
        int shown = 0;
        for (const platform::MenuItemRef& entry : items.front()->menu->items) {
            // The informational lines end at the first separator; the entries after it show only
            // in the opened menu.
            if (entry->separator || shown == kMenuLines) break;
            term::put(row + shown, 0, shown == 0 ? " menu ▸ " : "        ", 8, A_BOLD);
            term::put(row + shown, 8, entry->title, l.cols - 9);
            ++shown;
        }
    }
    // The full height is skipped even when fewer lines were shown, so the log stays in place.
    row += kMenuLines;
    int logRows = l.helpRow - row;
    int first = std::max(0, static_cast<int>(log_.size()) - logRows);
    for (std::size_t i = static_cast<std::size_t>(first); i < log_.size(); ++i, ++row) {
        term::put(row, 1, log_[i], l.cols - 2, A_DIM);
    }
}

void Desk::drawHelp() {
    std::string help;
    if (menu_.isOpen()) {
        help = " ↑↓ select · → submenu · ← back · Enter choose · Esc close";
        for (const std::string& key : menu_.keyEquivalents()) help += " · " + key;
    } else {
        help = " m menu";
        if (source_.pen) {
            help += " · mouse = pen (left = tip, right = barrel) · +/- pressure · arrows tilt";
        }
        if (source_.replay) help += " · r replay again";
        help += " · n native · e erase · Ctrl-C abort";
    }
    term::put(layout_.helpRow, 0, help, layout_.cols, A_REVERSE);
}

}  // namespace desk
