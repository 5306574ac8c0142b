// The desk on the terminal: the menu bar with the helper's status item, the canvas of what
// applications received, the events panel, the menu's lines, the log, and the key line.
#pragma once

namespace desk {

struct DeskState;

// Lays the screen out for the terminal's size now (into the state) and draws all of it.
void draw(DeskState& state);

}  // namespace desk
