#pragma once

// Input echoed back to the user in a message (a path, a value, a line of a recording), written so
// that it cannot drive the terminal it is shown on.

#include <string>
#include <string_view>

namespace terminal_text {

// Text fit for a terminal: control bytes (C0, DEL and the C1 controls U+0080 to U+009F) and
// bytes that are not UTF-8 written as \xHH, so that a message echoing input cannot move the
// cursor or change colours. Other UTF-8 text stays as it is.
std::string printable(std::string_view text);

}  // namespace terminal_text
