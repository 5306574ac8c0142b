// The desk's own "system" menu, apart from the helper's: what a user would change in the
// system's settings or with the hardware (grant or withdraw each permission, plug the device in
// or pull it out, switch the system's own handling of the device, lose a button edge on the
// way), so that each of the helper's failure paths can be tried by hand. It opens under the
// desk's name at the left of the menu bar and stays open while entries are chosen.
#pragma once

#include <string>
#include <vector>

#include "terminal.h"
#include "terminal_input.h"

namespace desk {

struct DeskState;

struct SystemEntry {
    std::string title;
    bool checked = false;
};

std::vector<SystemEntry> systemEntries(const DeskState& state);

void openSystemMenu(DeskState& state);
// While open; every key is the menu's.
void systemMenuKey(DeskState& state, const Input& in);
// A press on an entry chooses it; one beside the menu closes it. Motion selects.
void systemMenuMouse(DeskState& state, const MouseInput& m);
void drawSystemMenu(const DeskState& state);
// Where the system menu is drawn.
term::Box systemMenuBox();

}  // namespace desk
