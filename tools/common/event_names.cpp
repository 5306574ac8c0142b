/*
 * Maps event types to short names and tells button events apart. One table serves both the single
 * look-up and the joined list, so a row added there appears in both. The leaving direction of a
 * proximity event has no row, and each of the two adds it by its own branch. The button predicates
 * don't consult the table.
 */
#include "common/event_names.h"

#include <array>
#include <string_view>

namespace event_names {

namespace {

struct Named {
    platform::EventType type;
    std::string_view name;
};

// A proximity event has two names, by direction; the entering one is listed here.
constexpr std::string_view kProximityExit = "proximity-exit";
// The size must match the rows: one row too many fails to compile, but a size set too high leaves
// zeroed entries with empty names.
constexpr std::array<Named, 12> kNames = {{
    {platform::kEventLeftMouseDown, "left-down"},
    {platform::kEventLeftMouseUp, "left-up"},
    {platform::kEventRightMouseDown, "right-down"},
    {platform::kEventRightMouseUp, "right-up"},
    {platform::kEventMouseMoved, "moved"},
    {platform::kEventLeftMouseDragged, "left-dragged"},
    {platform::kEventRightMouseDragged, "right-dragged"},
    {platform::kEventTabletPointer, "tablet-pointer"},
    {platform::kEventTabletProximity, "proximity-enter"},
    {platform::kEventOtherMouseDown, "other-down"},
    {platform::kEventOtherMouseUp, "other-up"},
    {platform::kEventOtherMouseDragged, "other-dragged"},
}};

}  // namespace

std::string name(platform::EventType type, bool entersProximity) {
    // Comes before the look-up because the table matches on type alone and would answer
    // "proximity-enter" for a leaving pen too.
    if (type == platform::kEventTabletProximity && !entersProximity) {
        return std::string(kProximityExit);
    }
    for (const Named& named : kNames) {
        if (named.type == type) return std::string(named.name);
    }
    return "type " + std::to_string(type);
}

bool isButtonEdge(platform::EventType type) {
    switch (type) {
        case platform::kEventLeftMouseDown:
        case platform::kEventLeftMouseUp:
        case platform::kEventRightMouseDown:
        case platform::kEventRightMouseUp:
        case platform::kEventOtherMouseDown:
        case platform::kEventOtherMouseUp:
            return true;
        default:
            return false;
    }
}

bool isOtherButton(platform::EventType type) {
    return type == platform::kEventOtherMouseDown || type == platform::kEventOtherMouseUp ||
           type == platform::kEventOtherMouseDragged;
}

std::string all() {
    std::string out;
    for (const Named& named : kNames) {
        if (!out.empty()) out += ", ";
        out += named.name;
        // Keeps both directions side by side: "proximity-enter, proximity-exit, other-down".
        if (named.type == platform::kEventTabletProximity)
            out += ", " + std::string(kProximityExit);
    }
    return out;
}

}  // namespace event_names
