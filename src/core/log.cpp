/*
 * Builds the line in a buffer reserved for text and line feed, then hands it over whole.
 */
#include "core/log.h"

#include <string>

#include "platform/system.h"

namespace helper {

void log(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    platform::standardErrorWrite(line);
}

}  // namespace helper
