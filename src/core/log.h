// Tagged lines on standard error. Callers begin their texts with "[ok] ", "[warn] ", "[err] "
// or "[..] ".
#pragma once

#include <string_view>

namespace helper {

// The text and a line feed, as UTF-8, in one write.
void log(std::string_view text);

}  // namespace helper
