/*
 * Paints one whole frame of the desk from a DeskState. draw() measures the status title, stores a
 * fresh layout in the state, and then runs the part-drawing functions, which read their positions
 * from that layout and so must not run before it is computed. Those functions take the state as
 * const; draw() itself changes the layout, the menu's placement and the dirty flag. An open menu
 * is painted last so that it covers what lies beneath, and refresh() then sends the finished frame
 * to the terminal.
 */
#include "drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "state.h"
#include "terminal.h"
#include "text_width.h"

namespace desk {

namespace {

// Indexed by Cell::shade, so a shade must stay within 0..4. Shade 5 would pick the string's
// terminator, which drawCanvas treats as nothing to draw, and anything larger would read past the
// array.
constexpr wchar_t kShadeGlyphs[] = L" ░▒▓█";
constexpr wchar_t kNativeGlyph = L'×';
constexpr wchar_t kBarrelGlyph = L'◦';
constexpr wchar_t kPenGlyph = L'+';

// Rounds to the nearest whole percent, so 0.426 gives "43%". There is no clamping: a fraction
// above 1 shows as more than 100%.
std::string percent(double fraction) {
    return std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
}

// Empty when there is no status item or its button has no title. draw() measures this same text
// for the layout, and drawMenuBar paints it, so both must keep using this function.
std::string statusTitle(const DeskState& s) {
    std::vector<platform::StatusItemRef> items = s.desktop.apps().statusItems();
    if (items.empty()) return {};
    return sim::AppModel::buttonTitle(*items.front()).value_or("");
}

// A built-in pen takes precedence over a replay. The replay's counts are read afresh for each
// frame, so the label advances as reports are sent.
std::string sourceLabel(const DeskState& s) {
    if (s.source.pen) {
        return "Quillon " + std::to_string(s.source.pen->product()) + " · pressure 0.." +
               std::to_string(s.source.pen->pressureMax());
    }
    if (s.source.replay) {
        return "replay " + s.source.replayName + " · " + std::to_string(s.source.replay->sent()) +
               "/" + std::to_string(s.source.replay->total());
    }
    return "no device";
}

// Empty without a built-in pen, as in a replay. Otherwise it gives the pressure at this moment and
// then the set level, for example " pen tip+barrel · p 40%/60% · tilt +10,-5 ".
std::string penLabel(const DeskState& s) {
    const BuiltinPen* pen = s.source.pen.get();
    if (pen == nullptr) return {};
    // Range is tested before the tip, so a pen out of range reads "away" whatever its tip state.
    std::string where = !pen->inRange() ? "away" : pen->tip() ? "tip" : "hover";
    if (pen->barrel()) where += "+barrel";
    char tilt[48];
    std::snprintf(tilt, sizeof tilt, " · tilt %+d,%+d", pen->tiltX(), pen->tiltY());
    return " pen " + where + " · p " + percent(pen->pressure(s.now())) + "/" +
           percent(pen->level()) + tilt + " ";
}

void drawMenuBar(const DeskState& s) {
    // The whole row is reversed first, so the gap between the left text and the status item looks
    // like part of the bar.
    term::fill(0, 0, COLS, L' ', A_REVERSE);
    std::string left = " pen-desk   " + sourceLabel(s) + "   native input " +
                       (s.desktop.native().enabled() ? "on" : "off");
    // A long source label is cut at statusCol - 1 cells, which leaves one blank column before the
    // status item.
    term::put(0, 0, left, s.layout.statusCol - 1, A_REVERSE);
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
    // Starting two cells in and giving up four in width keeps the frame's corners and one cell of
    // its edge visible on each side.
    term::put(l.canvasTop, l.canvasLeft + 2, heading, l.canvasWidth - 4);
    term::put(l.canvasTop + l.canvasHeight - 1, l.canvasLeft + 2,
              L" ░▒▓█ helper pen by pressure · ◦ barrel · × native · + pen ", l.canvasWidth - 4);
    // The cells come row by row: with 60 inner columns, row 2, column 5 is cell 125. The raster
    // must be made with the same column count that the index below uses.
    std::vector<Cell> cells = s.canvas.raster(l.innerCols, l.innerRows);
    for (int r = 0; r < l.innerRows; ++r) {
        for (int c = 0; c < l.innerCols; ++c) {
            const Cell& cell = cells[static_cast<std::size_t>(r * l.innerCols + c)];
            wchar_t glyph = 0;
            short pair = 0;
            // One cell shows one glyph, in the order ink, native, barrel. Ink with native input
            // keeps its shade and takes the kPairBoth colour; a barrel mark under either of them
            // is not seen.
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
    // Maps a display point to a cell of the inner area, and does nothing when there is no point.
    // It runs after the cells are painted, so the pen stays visible over ink.
    auto mark = [&](std::optional<platform::Point> at, wchar_t glyph, short pair) {
        if (!at) return;
        int c = 0, r = 0;
        Canvas::cellOf(display, *at, l.innerCols, l.innerRows, c, r);
        term::put(l.innerTop + r, l.innerLeft + c, std::wstring(1, glyph), 1, A_BOLD, pair);
    };
    mark(s.canvas.helperPen(), kPenGlyph, term::kPairPen);
}

void drawEvents(const DeskState& s) {
    const Layout& l = s.layout;
    term::frame(l.panelTop, l.panelLeft, l.panelHeight, l.panelWidth);
    term::put(l.panelTop, l.panelLeft + 2, " applications received ", l.panelWidth - 4);
    term::put(l.panelTop + l.panelHeight - 1, l.panelLeft + 1, penLabel(s), l.panelWidth - 2);
    int rows = l.panelHeight - 2;
    // Shows the newest lines that fit: 20 events in 15 rows start at index 5. The size is made
    // signed before subtracting, because an unsigned difference would wrap round when there are
    // fewer events than rows.
    int first = std::max(0, static_cast<int>(s.events.size()) - rows);
    int row = l.panelTop + 1;
    for (std::size_t i = static_cast<std::size_t>(first); i < s.events.size(); ++i, ++row) {
        const EventLine& line = s.events[i];
        std::string text = line.text;
        if (line.repeats > 1) text += " ×" + std::to_string(line.repeats);
        term::put(row, l.panelLeft + 1, text, l.panelWidth - 2, A_NORMAL,
                  line.native ? term::kPairNative : 0);
    }
}

void drawBottom(const DeskState& s) {
    const Layout& l = s.layout;
    int row = l.bottomTop;
    std::vector<platform::StatusItemRef> items = s.desktop.apps().statusItems();
    if (!items.empty() && items.front()->menu) {
        // The menu's informational lines, as the helper last set them.
        int shown = 0;
        // Stops at the first separator or after kMenuLines entries. The first row carries the
        // label and the others eight blanks, so the titles line up at column 8.
        for (const platform::MenuItemRef& entry : items.front()->menu->items) {
            if (entry->separator || shown == kMenuLines) break;
            term::put(row + shown, 0, shown == 0 ? " menu ▸ " : "        ", 8, A_BOLD);
            term::put(row + shown, 8, entry->title, l.cols - 9);
            ++shown;
        }
    }
    // The log starts below the full kMenuLines rows even when fewer were filled, so it does not
    // jump as the menu's lines come and go.
    row += kMenuLines;
    int logRows = l.helpRow - row;
    int first = std::max(0, static_cast<int>(s.log.size()) - logRows);
    for (std::size_t i = static_cast<std::size_t>(first); i < s.log.size(); ++i, ++row) {
        term::put(row, 1, s.log[i], l.cols - 2, A_DIM);
    }
}

void drawKeyLine(const DeskState& s) {
    std::string help;
    if (s.menu.isOpen()) {
        help = " ↑↓ select · → submenu · ← back · Enter choose · Esc close";
        for (const std::string& key : s.menu.keyEquivalents()) help += " · " + key;
    } else {
        help = " m menu";
        if (s.source.pen) {
            help += " · mouse = pen (left = tip, right = barrel) · +/- pressure · arrows tilt";
        }
        if (s.source.replay) help += " · r replay again";
        help += " · n native · e erase · Ctrl-C abort";
    }
    term::put(s.layout.helpRow, 0, help, s.layout.cols, A_REVERSE);
}

}  // namespace

void draw(DeskState& s) {
    // The layout needs the width in terminal cells, which can differ from the count of bytes or
    // characters: a wide character takes two cells.
    std::wstring title = widen(statusTitle(s));
    s.layout = computeLayout(COLS, LINES, cellWidth(title));
    erase();
    drawMenuBar(s);
    // A terminal that is too small still gets the menu bar, and the menu if it is open, but none
    // of the panels.
    if (s.layout.tooSmall) {
        term::put(2, 1,
                  "pen-desk needs a terminal of at least " + std::to_string(kMinCols) + "×" +
                      std::to_string(kMinRows) + " (now " + std::to_string(COLS) + "×" +
                      std::to_string(LINES) + ")",
                  COLS - 2);
    } else {
        drawCanvas(s);
        drawEvents(s);
        drawBottom(s);
        drawKeyLine(s);
    }
    // Placed again for each frame, since a new title or a resized terminal can move the status
    // item.
    if (s.menu.isOpen()) {
        s.menu.place(s.layout.statusCol, s.layout.cols, s.layout.rows);
        s.menu.draw();
    }
    refresh();
    s.dirty = false;
}

}  // namespace desk
