// Small pieces of the desk's wording.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace desk {

// "1 report", "2 reports": a count with its noun, singular for one.
inline std::string counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// A replay's speed: "0.25x", "1x", "16x".
inline std::string speedText(double speed) {
    char text[16];
    std::snprintf(text, sizeof text, "%gx", speed);
    return text;
}

}  // namespace desk
