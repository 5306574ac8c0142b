/*
 * Paints a whole frame of the desk from DeskState with curses. draw() wraps the helper's menu
 * lines first, because their row count is an input of computeLayout, and the panel functions take
 * their positions from the layout that results, so none of them may run before it is computed. The
 * panels are painted while term::setCovered holds the boxes of the open menus and help; that list
 * is emptied before these overlays are painted, the help last. The state is const to the panel
 * functions; draw() writes the layout, places the menu and clears the redraw flags.
 */
#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "diagnostics/diagnostics.h"
#include "help.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "state.h"
#include "system_menu.h"
#include "terminal.h"
#include "text_width.h"
#include "wording.h"

namespace desk {

namespace {

// Indexed directly by a cell's shade, so a shade must lie in 0..4; index 0 is a blank, which
// drawCanvas never reaches because it asks for a shade above 0.
constexpr wchar_t kShadeGlyphs[] = L" ░▒▓█";
constexpr wchar_t kNativeGlyph = L'×';
constexpr wchar_t kBarrelGlyph = L'◦';
constexpr wchar_t kPenGlyph = L'+';
constexpr wchar_t kClickGlyph = L'⊙';
constexpr wchar_t kHoverGlyph = L'·';
// Without colour a duplicated stroke cannot be a red shade: it gets a glyph of its own.
constexpr wchar_t kBothGlyph = L'▚';

constexpr const char* kDeskName = " pen-desk ";
constexpr int kMenuLabelCols = 8;  // " menu ▸ " before the helper's status line
// The counter lines start under the label, so that the longest fits at the narrowest width.
constexpr int kCounterIndent = 3;
constexpr int kContinuationIndent = 2;
constexpr std::string_view kPieceSeparator = " · ";
constexpr int kStripLabelCols = 16;  // " stroke 12.34 s " before the pressure strip

// The directions a pen can lean, a quarter-turn apart from "right" on: tilt x grows to the
// right, tilt y towards the user (down the screen).
constexpr const char* kLeanArrows[] = {"→", "↘", "↓", "↙", "←", "↖", "↑", "↗"};

// Rounds to the nearest whole percent and does not clamp: 0.426 gives 43%, and 1.2 would give
// 120%.
std::string percent(double fraction) {
    return std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
}

std::string statusTitle(const DeskState& s) {
    std::vector<platform::StatusItemRef> items = s.desktop.apps().statusItems();
    if (items.empty()) return {};
    return sim::AppModel::buttonTitle(*items.front()).value_or("");
}

// The helper's status line as it last set it in its menu, then its two counter lines as its
// counters stand now: the menu renews them only every half second, and a replay's last reports
// would otherwise show late.
std::vector<std::string> menuLines(const DeskState& s) {
    // Index 0 is the status line and the counter lines follow; wrappedMenuRows relies on this
    // order to choose columns. Without a status item, a menu or a first entry the result is empty,
    // counters included.
    std::vector<std::string> lines;
    std::vector<platform::StatusItemRef> items = s.desktop.apps().statusItems();
    if (items.empty() || !items.front()->menu || items.front()->menu->items.empty()) return lines;
    lines.push_back(items.front()->menu->items.front()->title);
    const helper::CounterValues counters = helper::counterValues(s.helper);
    for (const helper::CounterLine line : helper::kCounterLines) {
        lines.push_back(helper::counterLine(line, counters));
    }
    return lines;
}

// A line too wide for `width` cells breaks between its " · " pieces; the rows after the first
// have `indent` cells less.
std::vector<std::string> wrapPieces(const std::string& line, int width, int indent) {
    // Fills each row greedily. With width 7 and indent 2, "aa · bb · cc" first joins to "aa · bb",
    // exactly 7 cells, then the third piece would make 12, so the rows are "aa · bb" and "cc". A
    // piece wider than the room stays whole on its row, and even an empty line gives one row.
    std::vector<std::string> rows;
    std::string row;
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t at = line.find(kPieceSeparator, from);
        std::string piece = line.substr(from, at == std::string::npos ? at : at - from);
        std::string joined = row.empty() ? piece : row + std::string(kPieceSeparator) + piece;
        int room = rows.empty() ? width : width - indent;
        // The row must hold something before it is closed; otherwise a first piece that is too
        // wide would leave an empty row above it.
        if (!row.empty() && cellWidth(widen(joined)) > room) {
            rows.push_back(row);
            row = piece;
        } else {
            row = joined;
        }
        if (at == std::string::npos) break;
        from = at + kPieceSeparator.size();
    }
    rows.push_back(row);
    return rows;
}

struct MenuRow {
    std::string text;
    int col = 0;
};

// A line's first row starts at `col`; the rows it goes on in are indented under it.
std::vector<MenuRow> wrappedMenuRows(const DeskState& s, int cols) {
    // The result is padded with empty rows up to kMenuLines, so the layout gets at least that many
    // even when the helper has no menu.
    std::vector<MenuRow> rows;
    std::vector<std::string> lines = menuLines(s);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int col = i == 0 ? kMenuLabelCols : kCounterIndent;
        bool first = true;
        // One cell at the right edge stays free. At 80 columns the status line gets 71 cells from
        // column 8 and its further rows 69 from column 10, so both end at the same edge.
        for (std::string& piece : wrapPieces(lines[i], cols - col - 1, kContinuationIndent)) {
            rows.push_back(MenuRow{std::move(piece), first ? col : col + kContinuationIndent});
            first = false;
        }
    }
    while (static_cast<int>(rows.size()) < kMenuLines) rows.push_back(MenuRow{"", kCounterIndent});
    return rows;
}

std::string sourceLabel(const DeskState& s) {
    if (s.source.pen) {
        std::string label = "Quillon " + std::to_string(s.source.pen->product()) +
                            " · pressure 0.." + std::to_string(s.source.pen->pressureMax());
        return s.source.pen->pluggedIn() ? label : label + " · unplugged";
    }
    if (s.source.replay) {
        const Replayer& replay = *s.source.replay;
        std::string label = "replay " + s.source.replayName + " · " +
                            std::to_string(replay.sent()) + "/" + std::to_string(replay.total()) +
                            " · " + speedText(replay.speed());
        return replay.paused() ? label + " · paused" : label;
    }
    if (s.source.live) {
        return "live standard input · " + counted(s.source.live->sent(), "report") +
               (s.source.live->finished() ? " · ended" : "");
    }
    return "no device";
}

std::string leanArrow(int tiltX, int tiltY) {
    if (tiltX == 0 && tiltY == 0) return "○";  // upright
    // atan2 gives -0.5 to 0.5 of a turn, so the nearest eighth is -4 to 4. Tilt 30,30 is 0.125 of
    // a turn, sector 1, ↘; tilt 0,-30 is -0.25, sector -2, which wraps to 6, ↑.
    double turn = std::atan2(tiltY, tiltX) / (2 * std::numbers::pi);
    int sector = static_cast<int>(std::lround(turn * 8));
    // The remainder keeps the sign of a negative sector in C++, so 8 is added before the second
    // remainder to give a valid index.
    return kLeanArrows[(sector % 8 + 8) % 8];
}

// Empty unless the source is the built-in pen, so a replay leaves the panel's bottom border as it
// is. Range is tested before the tip: a pen out of range reads as away whatever its tip says,
// though the barrel suffix can still follow.
std::string penLabel(const DeskState& s) {
    const BuiltinPen* pen = s.source.pen.get();
    if (pen == nullptr) return {};
    std::string where = !pen->inRange() ? "away" : pen->tip() ? "tip" : "hover";
    if (pen->barrel()) where += "+barrel";
    char tilt[48];
    std::snprintf(tilt, sizeof tilt, " %+d,%+d", pen->tiltX(), pen->tiltY());
    return " pen " + where + " · p " + percent(pen->pressure(s.now())) + "/" +
           percent(pen->level()) + " · tilt " + leanArrow(pen->tiltX(), pen->tiltY()) + tilt + " ";
}

void drawMenuBar(const DeskState& s) {
    term::fill(0, 0, COLS, L' ', A_REVERSE);
    attr_t nameAttr = s.systemOpen ? A_NORMAL | A_BOLD : A_REVERSE | A_BOLD;
    // Stops one cell short of the status item, as does the source text after it, so a long label
    // is cut rather than run into the item.
    term::put(0, 0, kDeskName, s.layout.statusCol - 1, nameAttr);
    std::string rest =
        "  " + sourceLabel(s) + "   system input " + (s.desktop.native().enabled() ? "on" : "off");
    int nameCols = static_cast<int>(std::string_view(kDeskName).size());
    term::put(0, nameCols, rest, s.layout.statusCol - 1 - nameCols, A_REVERSE);
    std::wstring item = L" " + widen(statusTitle(s)) + L" ";
    attr_t attr = s.menu.isOpen() ? A_NORMAL | A_BOLD : A_REVERSE | A_BOLD;
    term::put(0, s.layout.statusCol, item, s.layout.statusWidth, attr);
}

void drawCanvas(const DeskState& s) {
    const Layout& l = s.layout;
    term::frame(l.canvasTop, l.canvasLeft, l.canvasHeight, l.canvasWidth);
    platform::Rect display = s.desktop.events().mainDisplay();
    char heading[64];
    std::snprintf(heading, sizeof heading, " main display %.0f×%.0f ", display.width,
                  display.height);
    // A narrow canvas names the display without its size rather than cut it.
    const bool fits = cellWidth(widen(heading)) <= l.canvasWidth - 4;
    term::put(l.canvasTop, l.canvasLeft + 2, fits ? heading : " main display ", l.canvasWidth - 4);
    std::vector<Cell> cells = s.canvas.raster(l.innerCols, l.innerRows);
    for (int r = 0; r < l.innerRows; ++r) {
        for (int c = 0; c < l.innerCols; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(r * l.innerCols + c)];
            // A zero glyph leaves the position blank. A cell can carry several marks and shows the
            // first that matches: ink, added click, system press, barrel, hover. With shade 3 and
            // a system event it shows ▓ in the both colour, or ▚ without colours.
            wchar_t glyph = 0;
            short pair = 0;
            if (cell.shade > 0 && cell.native) {
                glyph = term::colours() ? kShadeGlyphs[cell.shade] : kBothGlyph;
                pair = term::kPairBoth;
            } else if (cell.shade > 0) {
                glyph = kShadeGlyphs[cell.shade];
                pair = term::kPairInk;
            } else if (cell.click) {
                // Rarer than the system's own clicks, and what the helper did about them.
                glyph = kClickGlyph;
                pair = term::kPairClick;
            } else if (cell.native) {
                glyph = kNativeGlyph;
                pair = term::kPairNative;
            } else if (cell.barrel) {
                glyph = kBarrelGlyph;
                pair = term::kPairBarrel;
            } else if (cell.hover) {
                glyph = kHoverGlyph;
                pair = term::kPairNative;
            }
            if (glyph != 0) {
                term::put(l.innerTop + r, l.innerLeft + c, std::wstring(1, glyph), 1, A_NORMAL,
                          pair);
            }
        }
    }
    // Maps a display point onto the same grid the raster used and paints over the cell, so it must
    // run after the loop. No position paints nothing.
    auto mark = [&](std::optional<platform::Point> at, wchar_t glyph, short pair) {
        if (!at) return;
        int c = 0, r = 0;
        Canvas::cellOf(display, *at, l.innerCols, l.innerRows, c, r);
        term::put(l.innerTop + r, l.innerLeft + c, std::wstring(1, glyph), 1, A_BOLD, pair);
    };
    mark(s.canvas.helperPen(), kPenGlyph, term::kPairPen);
}

void drawLegend(const DeskState& s) {
    const wchar_t* both = term::colours() ? L"█" : L"▚";
    // Paired by index with the labels below; an entry added to one array needs its counterpart at
    // the same place in the other, as the loop takes its length from this one.
    const std::pair<const wchar_t*, short> glyphs[] = {
        {L"░▒▓█", term::kPairInk}, {both, term::kPairBoth},   {L"◦", term::kPairBarrel},
        {L"⊙", term::kPairClick},  {L"×", term::kPairNative}, {L"·", term::kPairNative},
        {L"+", term::kPairPen},
    };
    const bool narrow = s.layout.cols < kFullCols;
    const wchar_t* labels[] = {L"pen",          narrow ? L"both" : L"pen and system",
                               L"barrel",       L"added click",
                               L"system press", L"system move",
                               L"pen now"};
    // Two blanks between the entries where there is room, one on a narrow screen: a dot would
    // read as the system move's glyph.
    const std::wstring gap = narrow ? L" " : L"  ";
    int col = 1;
    for (std::size_t i = 0; i < std::size(glyphs); ++i) {
        const auto& [glyph, pair] = glyphs[i];
        term::put(s.layout.legendRow, col, glyph, s.layout.cols - col, A_NORMAL, pair);
        col += cellWidth(std::wstring_view(glyph));
        const std::wstring label = L" " + std::wstring(labels[i]) + gap;
        term::put(s.layout.legendRow, col, label, s.layout.cols - col);
        col += cellWidth(label);
    }
}

void drawStrip(const DeskState& s, int row) {
    const Layout& l = s.layout;
    int width = l.panelWidth - 2;
    char label[32];
    std::snprintf(label, sizeof label, " stroke %5.2f s ", s.strip.length());
    if (s.strip.empty()) {
        term::put(row, l.panelLeft + 1, " stroke: no pressure yet", width, A_DIM);
        return;
    }
    term::put(row, l.panelLeft + 1, label, kStripLabelCols, A_DIM);
    // The strip gets whatever the label leaves: a panel 40 wide has 38 inner cells, so 22 are
    // rendered.
    term::put(row, l.panelLeft + 1 + kStripLabelCols, s.strip.render(width - kStripLabelCols),
              width - kStripLabelCols, A_NORMAL, term::kPairInk);
}

const char* filterWords(EventFilter filter) {
    switch (filter) {
        case EventFilter::All:
            return "";
        case EventFilter::Edges:
            return "edges only ";
        case EventFilter::Helper:
            return "the helper's only ";
        case EventFilter::System:
            return "the system's only ";
    }
    return "";
}

void drawEvents(const DeskState& s) {
    const Layout& l = s.layout;
    term::frame(l.panelTop, l.panelLeft, l.panelHeight, l.panelWidth);
    int rows = l.panelHeight - 3;  // the last inner row holds the pressure strip
    std::vector<const EventLine*> shown = s.shownEvents();
    int count = static_cast<int>(shown.size());
    int back = std::clamp(s.eventsScroll, 0, std::max(0, count - rows));
    std::string heading = " applications received ";
    if (s.eventFilter != EventFilter::All)
        heading += "· " + std::string(filterWords(s.eventFilter));
    if (back > 0) heading += "· " + std::to_string(back) + " newer below, End ";
    term::put(l.panelTop, l.panelLeft + 2, heading, l.panelWidth - 4,
              back > 0 || s.eventFilter != EventFilter::All ? A_BOLD : A_NORMAL);
    term::put(l.panelTop + l.panelHeight - 1, l.panelLeft + 1, penLabel(s), l.panelWidth - 2);
    int end = count - back;
    int first = std::max(0, end - rows);
    int row = l.panelTop + 1;
    for (int i = first; i < end; ++i, ++row) {
        const EventLine& line = *shown[static_cast<std::size_t>(i)];
        std::string text = l.briefEvents ? line.brief : line.text;
        if (line.repeats > 1) text += " ×" + std::to_string(line.repeats);
        term::put(row, l.panelLeft + 1, text, l.panelWidth - 2, A_NORMAL,
                  line.native ? term::kPairNative : 0);
    }
    drawStrip(s, l.panelTop + l.panelHeight - 2);
}

void drawMenuLines(const DeskState& s, const std::vector<MenuRow>& rows) {
    const Layout& l = s.layout;
    int row = l.menuTop;
    bool firstLine = true;
    for (const MenuRow& menuRow : rows) {
        if (firstLine) term::put(row, 0, " menu ▸ ", kMenuLabelCols, A_BOLD);
        term::put(row, menuRow.col, menuRow.text, l.cols - menuRow.col - 1);
        firstLine = false;
        ++row;
    }
}

void drawLog(const DeskState& s) {
    const Layout& l = s.layout;
    int count = static_cast<int>(s.log.size());
    int back = std::clamp(s.logScroll, 0, std::max(0, count - l.logRows));
    int end = count - back;
    int first = std::max(0, end - l.logRows);
    int row = l.logTop;
    for (std::size_t i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end);
         ++i, ++row) {
        term::put(row, 1, s.log[i], l.cols - 2, A_DIM);
    }
    // At the newest end there is nothing below to announce. Otherwise the note goes over the right
    // end of the last log row.
    if (back == 0) return;
    std::string more = " " + std::to_string(back) + " newer below, Shift-PgDn ";
    int width = cellWidth(widen(more));
    term::put(l.logTop + l.logRows - 1, l.cols - width - 1, more, width, A_REVERSE);
}

// The keys that work now, as many as fit: the first and the last always, those between in
// the order given while there is room (the help lists them all).
std::string keysThatFit(const std::vector<std::string>& keys, int width) {
    // Needs at least one key. With width 32, "? help" and "Ctrl-C abort" take 22 cells; "m menu"
    // brings them to 31 and goes in, while "S system" would make 42 and is left out.
    std::string line = " " + keys.front();
    const std::string last = keys.size() > 1 ? " · " + keys.back() : "";
    for (std::size_t i = 1; i + 1 < keys.size(); ++i) {
        const std::string more = line + " · " + keys[i];
        // The last key is measured along, so its place is kept. A key that does not fit is skipped
        // instead of ending the loop, because a shorter one after it may still go in.
        if (cellWidth(widen(more + last)) > width) continue;
        line = more;
    }
    return line + last;
}

void drawKeyLine(const DeskState& s) {
    std::vector<std::string> keys;
    // Help is asked about first because it is painted over the other two when several are open.
    if (s.helpOpen) {
        keys = {"↑↓ PgUp PgDn Space scroll", "Home End", "Esc, ? or Enter close"};
    } else if (s.systemOpen) {
        keys = {"↑↓ select", "Enter, Space or 1-7 change", "Esc or S close"};
    } else if (s.menu.isOpen()) {
        keys = {"↑↓ select", "→ submenu", "← back", "Enter choose"};
        // Added before the closing entry, since keysThatFit keeps the last key of the list
        // whatever the width.
        for (const std::string& key : s.menu.keyEquivalents()) keys.push_back(key);
        keys.push_back("Esc close");
    } else {
        keys = {"? help", "m menu", "S system"};
        if (s.source.pen) keys.insert(keys.end(), {"mouse = pen", "+/- pressure", "arrows tilt"});
        if (s.source.replay) keys.insert(keys.end(), {"Space pause", "< > speed", "r restart"});
        keys.insert(keys.end(), {"f filter", "n system input", "Ctrl-C abort"});
    }
    term::put(s.layout.keyRow, 0, keysThatFit(keys, s.layout.cols), s.layout.cols, A_REVERSE);
}

void drawTooSmall(const DeskState& s) {
    std::string text = "pen-desk needs a terminal of at least " + std::to_string(kMinCols) + "×" +
                       std::to_string(kMinRows) + "; this one is " + std::to_string(s.layout.cols) +
                       "×" + std::to_string(s.layout.rows) +
                       ". Make it larger, press q for the helper's Quit (" +
                       std::string(helper::text::quit) + "), or Ctrl-C to quit without it.";
    int row = 1;
    for (const std::string& line : wrapWords(text, std::max(1, s.layout.cols - 2))) {
        term::put(row++, 1, line, s.layout.cols - 1);
    }
}

}  // namespace

void draw(DeskState& s) {
    std::wstring title = widen(statusTitle(s));
    // The rows are wrapped to COLS rather than to s.layout.cols, which may still describe the
    // previous size; the new layout needs their number and the title's width.
    std::vector<MenuRow> menuRows = wrappedMenuRows(s, COLS);
    s.layout = computeLayout(COLS, LINES, cellWidth(title), static_cast<int>(menuRows.size()));
    std::vector<term::Box> covered;
    if (s.menu.isOpen()) {
        s.menu.place(s.layout.statusCol, s.layout.cols, s.layout.rows);
        covered = s.menu.boxes();
    }
    if (s.systemOpen) covered.push_back(systemMenuBox());
    if (s.helpOpen) covered.push_back(helpBox(s));
    term::setCovered(std::move(covered));
    erase();
    drawMenuBar(s);
    if (s.layout.tooSmall) {
        // No overlay is painted on this path, so nothing may stay covered when the message is
        // drawn.
        term::setCovered({});
        drawTooSmall(s);
        refresh();
        s.dirty = false;
        return;
    }
    drawCanvas(s);
    drawEvents(s);
    drawLegend(s);
    drawMenuLines(s, menuRows);
    drawLog(s);
    drawKeyLine(s);
    // The overlays paint into the very boxes that were covered, so the list has to be empty first.
    term::setCovered({});
    if (s.menu.isOpen()) s.menu.draw();
    if (s.systemOpen) drawSystemMenu(s);
    if (s.helpOpen) drawHelp(s);
    // Makes the following refresh() send the whole screen instead of the differences, which is
    // needed when the terminal no longer shows what curses believes it does.
    if (s.repaint) clearok(curscr, TRUE);
    refresh();
    s.dirty = false;
    s.repaint = false;
}

}  // namespace desk
