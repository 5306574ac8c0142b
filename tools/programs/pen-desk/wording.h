// Small pieces of the desk's wording.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "toolkit/wording.h"

namespace desk {

using toolkit::counted;

// A replay's speed: "0.25x", "1x", "16x".
inline std::string speedText(double speed) {
    char text[16];
    std::snprintf(text, sizeof text, "%gx", speed);
    return text;
}

}  // namespace desk
