// Where each part of the desk goes on a terminal of a given size.
#pragma once

namespace desk {

// Below this the desk shows only what the minimum is and how to quit.
inline constexpr int kMinCols = 80;
inline constexpr int kMinRows = 24;
// The menu's informational lines shown under the canvas: the status line and two counter lines.
inline constexpr int kMenuLines = 3;

struct Layout {
    int cols = 0;
    int rows = 0;
    bool tooSmall = false;
    int canvasTop = 0, canvasLeft = 0, canvasHeight = 0, canvasWidth = 0;  // with the frame
    int innerTop = 0, innerLeft = 0, innerRows = 0, innerCols = 0;         // the pen's area
    int panelTop = 0, panelLeft = 0, panelHeight = 0, panelWidth = 0;
    int bottomTop = 0, bottomRows = 0;
    int helpRow = 0;
    int statusCol = 0, statusWidth = 0;  // the status item on the menu bar
};

Layout computeLayout(int cols, int rows, int statusTitleWidth);

}  // namespace desk
