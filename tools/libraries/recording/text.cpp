/*
 * Cuts input before making it printable, so the limit counts input bytes and not output; quoted
 * and quotedPath put single quotes around the result.
 */
#include "recording/text.h"

#include "terminal_text/printable.h"

namespace rec {

std::string echoed(std::string_view text, std::size_t limit) {
    std::string out = terminal_text::printable(text.substr(0, limit));
    if (text.size() > limit) out += "...";
    return out;
}

std::string quoted(std::string_view text, std::size_t limit) {
    return "'" + echoed(text, limit) + "'";
}

std::string quotedPath(std::string_view path) {
    return quoted(path, path.size());
}

}  // namespace rec
