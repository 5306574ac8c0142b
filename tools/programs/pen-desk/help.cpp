/*
 * Holds the help text and shows it in a scrollable box over the desk. The text is a flat list of
 * lines which wrappedHelp() joins into paragraphs and wraps anew at each call. helpKey() and
 * drawHelp() both take their size from helpBox() and wrap to its width less 4, which keeps the
 * scroll limit of the one in step with the rows the other paints. They share helpScroll, the index
 * of the first row shown, while helpOpen is cleared by the closing keys.
 */
#include "help.h"

#include <algorithm>

#include "state.h"
#include "terminal.h"
#include "text_width.h"

namespace desk {

namespace {

// The widest the text gets; the box adds 4 for a border and a blank on each side, so it is at most
// 100 wide.
constexpr int kMaxWidth = 96;
constexpr int kPageRows = 10;

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// leading blanks are meaningful: a line that starts with two of them goes on the paragraph above,
// any other line starts a new one, and an empty line becomes a blank row.
const std::vector<std::string>& helpLines() {
    static const std::vector<std::string> lines = {
        "PANELS",
        "Menu bar: the device or recording played in, whether the system's own handling is on,",
        "  and at the right the helper's status item (✎ running, ✎̸ stopped).",
        "Canvas: the main display; what applications received from the helper and the system.",
        "Applications received: every event, newest last: who made it (helper, or system for",
        "  the system's own input handling), its name, where. A time is seconds since the",
        "  helper started; \"×N\" means N events in a row that were the same but for their time.",
        "  p is the pressure, t the tilt (-1..1 each way; left out on a narrow screen), click",
        "  the click count. f shows only the edges (presses, releases, proximity), only the",
        "  helper's, only the system's, then all again.",
        "Pen label: hover, tip or away; \"p a%/b%\" is the pressure sent now over the level a",
        "  held tip rises to; the arrow shows which way the pen leans. The strip above it is",
        "  the pressure applications received over the current stroke, 0.05 s a cell.",
        "Under the canvas: the helper's status line and its counters as they stand now, then",
        "  the log: the helper's own lines, the system log, status changes, pen isolation",
        "  switched in the menu, and what the desk did.",
        "",
        "CANVAS",
        "░▒▓█ the helper's pen strokes, darker with higher pressure (cyan).",
        "◦ the helper's barrel-button drags (magenta).   + where the helper's pen is (green).",
        "⊙ a click the helper added for the device's mouse reports, where the system missed a",
        "  button edge (blue): a click, not a stroke, so it has no pressure strip.",
        "× the system's own button presses and drags (yellow), drawn only while they get",
        "  through.  · the system's own moves that reached applications (yellow), one dot",
        "  where each came, never a line between them.",
        "Red: a cell that both the helper's pen and the system's own events crossed: the system's",
        "  duplicate reached applications during a stroke (pen isolation lets none through).",
        "  Without colours (NO_COLOR, or a terminal without them) such a cell is ▚.",
        "",
        "KEYS",
        "Mouse over the canvas: the pen. Left button the tip, right button the barrel switch;",
        "  leaving the canvas takes the pen out of range.",
        "+ / - or the wheel over the canvas: the pressure a held tip rises to.",
        "Arrows: tilt.  c: upright.  b: latch the barrel switch.  o: take the pen away.",
        "m, Enter, F10 or a click on the status item: the helper's menu. There, arrows and Enter",
        "  or the mouse choose, and the menu's key equivalents work (s Start/Stop, q Quit).",
        "S: the system menu: permissions, plugging the device, the system's own handling, lost",
        "  button edges.",
        "n: the system's own handling on or off.  e: erase the canvas and the events.",
        "PgUp / PgDn, or the wheel over the panel: scroll the events panel back and forth;",
        "  Home to its oldest line, End back to the newest.  f: the panel's filter.",
        "Shift-PgUp / Shift-PgDn, or the wheel over the log: scroll the log.",
        "With --replay FILE: Space pauses and goes on, < and > halve and double the speed",
        "  (0.25x to 16x, shown in the menu bar), r plays it from the start on a clean canvas.",
        "With --replay - (a live stream on standard input) each report plays as its line comes.",
        "?: this help.  Ctrl-L draws the whole screen again.  Pasted text is ignored.",
        "Ctrl-Z suspends (the pen leaves first).",
        "Ctrl-C abandons the session; the menu's \"退出 / Quit\" ends it as a user would (on a",
        "  screen too small for the desk, q chooses it).",
        "",
        "COUNTERS (the helper's menu lines, as its counters stand now)",
        "HID: reports from the device.  M2, M3: its relative and absolute mouse reports.",
        "Pen: pen reports the helper read.  Out: events the helper posted.",
        "Reject: reports the helper could not read.  Fallback: clicks the helper added because",
        "  the system missed a button edge of the mouse reports.",
        "Down, Up: tip presses and lifts.  Low: tip reports below 5% pressure.",
        "Gap: pauses of more than 0.05 s between reports while the tip was down.",
        "Release: lifts out of range mid-stroke, ended where the stroke last was.",
        "Drag: drags posted.  End: closing drags that carried a stroke to where the tip came up.",
        "Native: the system's own events seen while the tip was down.",
        "Block: the system's own tablet events pen isolation held back (while the tip is down",
        "  and for 0.15 s after its last report).  Edges: the button presses and releases",
        "  among them.",
    };
    return lines;
}

namespace {

// The help's lines wrapped to `width` cells: a line and those after it that go on (indented by
// two) are one paragraph, wrapped word by word, its rows after the first indented by two.
std::vector<std::string> wrappedHelp(int width) {
    std::vector<std::string> out;
    const std::vector<std::string>& lines = helpLines();
    for (std::size_t i = 0; i < lines.size();) {
        // Only one of the two leading blanks of a further line is dropped, and the other parts the
        // words: a line ending in "switch;" and the next, "  leaving the canvas", join to "switch;
        // leaving the canvas".
        std::string paragraph = lines[i++];
        while (i < lines.size() && lines[i].rfind("  ", 0) == 0) paragraph += lines[i++].substr(1);
        std::vector<std::string> rows = wrapWords(paragraph, width, 2);
        // An empty line has no words to wrap; this row keeps the blank lines between the sections
        // when the wrapping gives none back.
        if (rows.empty()) rows.emplace_back();
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

}  // namespace

void helpKey(DeskState& s, const Input& in) {
    const term::Box box = helpBox(s);
    // The largest first row that still fills the page. With 100 wrapped rows and a box 40 high, 38
    // rows show and the limit is 62; a text that fits whole gives 0. It is worked out for each key
    // because a resized terminal can change both the wrapping and the height.
    int last = std::max(0, static_cast<int>(wrappedHelp(box.width - 4).size()) - (box.height - 2));
    switch (in.key) {
        case Key::Up:
            s.helpScroll = std::max(0, s.helpScroll - 1);
            return;
        case Key::Down:
            s.helpScroll = std::min(last, s.helpScroll + 1);
            return;
        case Key::Char:
            // While the help has the keys, q closes it just as ? does; characters other than these
            // and the blank do nothing.
            if (in.ch == U'?' || in.ch == U'q') s.helpOpen = false;
            if (in.ch == U' ') s.helpScroll = std::min(last, s.helpScroll + kPageRows);
            return;
        case Key::Escape:
        case Key::Enter:
        case Key::F10:
            s.helpOpen = false;
            return;
        case Key::Left:
        case Key::Right:
        case Key::Tab:
        case Key::Backspace:
        case Key::PageUp:
            s.helpScroll = std::max(0, s.helpScroll - kPageRows);
            return;
        case Key::PageDown:
            s.helpScroll = std::min(last, s.helpScroll + kPageRows);
            return;
        case Key::Home:
            s.helpScroll = 0;
            return;
        case Key::End:
            s.helpScroll = last;
            return;
        case Key::Paste:
        case Key::Redraw:
        case Key::Other:
            return;
    }
}

term::Box helpBox(const DeskState& s) {
    const Layout& l = s.layout;
    // At 140 columns the box is 100 wide and starts at column 20; at 100 or less it takes the full
    // width.
    const int width = std::min(kMaxWidth + 4, l.cols);
    // Counts the lines as written, not as wrapped, so the text can need more or fewer rows than
    // the box has; scrolling covers the first case and blank rows the second. The box starts at
    // row 1, which is why one row is taken off the terminal's height.
    const int height = std::min(static_cast<int>(helpLines().size()) + 2, l.rows - 1);
    return {1, (l.cols - width) / 2, height, width};
}

void drawHelp(const DeskState& s) {
    const term::Box box = helpBox(s);
    const std::vector<std::string> lines = wrappedHelp(box.width - 4);
    const int width = box.width;
    const int height = box.height;
    const int top = box.top;
    const int left = box.left;
    // Blanks the whole box before the frame and text, since text rows narrower than the box would
    // leave what was there before.
    for (int r = 0; r < height; ++r) term::fill(top + r, left, width, L' ');
    term::frame(top, left, height, width);
    term::put(top, left + 2, " help · ↑↓ Space scroll · Esc close ", width - 4, A_BOLD);
    int rows = height - 2;
    // Clamped for painting only, as the state is const here: after the terminal grows, the stored
    // scroll can lie beyond the last full page.
    int first = std::clamp(s.helpScroll, 0, std::max(0, static_cast<int>(lines.size()) - rows));
    for (int i = 0; i < rows && first + i < static_cast<int>(lines.size()); ++i) {
        term::put(top + 1 + i, left + 2, lines[static_cast<std::size_t>(first + i)], width - 4);
    }
}

}  // namespace desk
