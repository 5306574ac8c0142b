// The help overlay (?): what each panel shows, every key, every counter in one sentence, the
// time base and what the canvas's glyphs and colours mean.
#pragma once

#include <string>
#include <vector>

#include "terminal.h"
#include "terminal_input.h"

namespace desk {

struct DeskState;

const std::vector<std::string>& helpLines();

// While open: arrows and Page keys scroll, Esc, ? or Enter close; other keys do nothing.
void helpKey(DeskState& state, const Input& in);
void drawHelp(const DeskState& state);
// Where the help is drawn on the screen as laid out now.
term::Box helpBox(const DeskState& state);

}  // namespace desk
