// Where each part of the desk goes on a terminal of a given size: from the top, the menu bar,
// the canvas with the events panel beside it, the legend, the helper's menu lines, the log and
// the key line.
#pragma once

namespace desk {

// Below this the desk shows only what the minimum is and how to quit: 80×24, the terminal's
// most common size. Narrower than kFullCols, the events panel shows its lines without the
// tilt, so that the canvas keeps a useful width beside it; the helper's menu needs the rows.
inline constexpr int kMinCols = 80;
inline constexpr int kMinRows = 24;
inline constexpr int kFullCols = 100;
// The helper's menu lines shown under the canvas: the status line and two counter lines.
inline constexpr int kMenuLines = 3;

struct Layout {
    int cols = 0;
    int rows = 0;
    bool tooSmall = false;
    bool briefEvents = false;  // the events panel's lines without the tilt
    int canvasTop = 0, canvasLeft = 0, canvasHeight = 0, canvasWidth = 0;  // with the frame
    int innerTop = 0, innerLeft = 0, innerRows = 0, innerCols = 0;         // the pen's area
    int panelTop = 0, panelLeft = 0, panelHeight = 0, panelWidth = 0;
    int legendRow = 0;
    int menuTop = 0, menuRows = 0;  // the helper's menu lines
    int logTop = 0, logRows = 0;
    int keyRow = 0;
    int statusCol = 0, statusWidth = 0;  // the status item on the menu bar
};

// `menuRows`: the rows the helper's menu lines take at this width.
Layout computeLayout(int cols, int rows, int statusTitleWidth, int menuRows);

}  // namespace desk
