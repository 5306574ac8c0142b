// Text as the terminal shows it: UTF-8 decoded to wide characters, measured in cells (Chinese
// characters take two, combining marks none).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desk {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view text);
int cellWidth(wchar_t ch);
int cellWidth(std::wstring_view text);
// At most `width` cells; a cut text ends in "…".
std::wstring clipToWidth(std::wstring_view text, int width);
// Word by word into lines of at most `width` cells, those after the first `indent` blanks in.
std::vector<std::string> wrapWords(const std::string& text, int width, int indent = 0);

}  // namespace desk
