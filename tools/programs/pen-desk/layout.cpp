/*
 * Splits the terminal from the bottom up: key line, log, menu lines and legend are placed first,
 * and the canvas gets the rows left below row 0. The canvas width follows from its height, capped
 * so that the events panel keeps its minimum width, and the panel takes the columns that remain. A
 * terminal that is too small leaves the other positions at zero.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

#include "event_text.h"

namespace desk {

namespace {

constexpr int kFrameCells = 2;
constexpr int kPanelMinWidth = kEventLineCells + kFrameCells;
constexpr int kBriefPanelMinWidth = kBriefEventLineCells + kFrameCells;
constexpr int kMinLogRows = 3;
constexpr int kMaxLogRows = 12;
// Terminal cells are about twice as tall as wide; this keeps the canvas near 1440 x 900.
constexpr double kCellsWidePerRow = 3.2;

}  // namespace

Layout computeLayout(int cols, int rows, int statusTitleWidth, int menuRows) {
    Layout l;
    l.cols = cols;
    l.rows = rows;
    l.statusWidth = statusTitleWidth + 2;
    l.statusCol = std::max(0, cols - l.statusWidth - 2);
    l.tooSmall = cols < kMinCols || rows < kMinRows;
    if (l.tooSmall) return l;
    l.keyRow = rows - 1;
    l.logRows = std::clamp(rows / 4, kMinLogRows, kMaxLogRows);
    l.logTop = l.keyRow - l.logRows;
    l.menuRows = menuRows;
    l.menuTop = l.logTop - menuRows;
    l.legendRow = l.menuTop - 1;
    l.canvasTop = 1;
    l.canvasLeft = 0;
    l.canvasHeight = l.legendRow - l.canvasTop;
    // At 80x24 with three menu lines the legend is on row 13, so the canvas has 12 rows, 10 inside
    // the frame: lround(10 * 3.2) + 2 = 34 columns.
    int ideal = static_cast<int>(std::lround((l.canvasHeight - kFrameCells) * kCellsWidePerRow)) +
                kFrameCells;
    l.briefEvents = cols < kFullCols;
    l.canvasWidth =
        std::min(cols - (l.briefEvents ? kBriefPanelMinWidth : kPanelMinWidth) - 1, ideal);
    l.innerTop = l.canvasTop + 1;
    l.innerLeft = l.canvasLeft + 1;
    l.innerRows = l.canvasHeight - kFrameCells;
    l.innerCols = l.canvasWidth - kFrameCells;
    l.panelTop = l.canvasTop;
    l.panelLeft = l.canvasLeft + l.canvasWidth + 1;
    l.panelHeight = l.canvasHeight;
    l.panelWidth = cols - l.panelLeft;
    return l;
}

}  // namespace desk
