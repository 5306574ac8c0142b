/*
 * Translates event types, fields, buttons and sources into fixed words, mostly by a linear search
 * of constant tables. An empty view means there is no name, and eventName alone turns that into a
 * text with the type's number. The views point at string literals, so they stay valid for the
 * whole run. Leaving proximity is the one event name outside the table, so the lookup and the list
 * of names each treat it separately.
 */
#include "toolkit/event_names.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "platform/event_kinds.h"

namespace toolkit {

namespace {

struct Named {
    platform::EventType type;
    std::string_view name;
};

// A proximity event has two names, by direction; the entering one is listed here.
constexpr std::string_view kProximityExit = "proximity-exit";
// allEventNames prints the names in this order. The size has to grow with the rows: a row too many
// does not compile, and one too few leaves an entry with an empty name.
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

// Every kind of the table has its one name; with as many names as kinds, none is of a type
// outside the table.
constexpr bool namesEachKindOnce() {
    if (kNames.size() != std::size(platform::kEventKinds)) return false;
    for (const platform::EventKind& kind : platform::kEventKinds) {
        std::size_t names = 0;
        // Counting instead of stopping at the first match catches both mistakes: a kind without a
        // name gives 0, a kind listed twice gives 2, and either one fails the build through the
        // assertion below.
        for (const Named& named : kNames) names += named.type == kind.type ? 1 : 0;
        if (names != 1) return false;
    }
    return true;
}
static_assert(namesEachKindOnce(), "a kind of event without its name, or a name without its kind");

struct NamedField {
    platform::EventField field;
    std::string_view name;
};

// As above, the size must match the rows, or a zeroed entry with an empty name is left at the end.
constexpr std::array<NamedField, 22> kFieldNames = {{
    {platform::kMouseEventNumber, "eventNumber"},
    {platform::kMouseEventClickState, "clickState"},
    {platform::kMouseEventPressure, "pressure"},
    {platform::kMouseEventButtonNumber, "buttonNumber"},
    {platform::kMouseEventDeltaX, "deltaX"},
    {platform::kMouseEventDeltaY, "deltaY"},
    {platform::kMouseEventSubtype, "subtype"},
    {platform::kTabletEventPointX, "pointX"},
    {platform::kTabletEventPointY, "pointY"},
    {platform::kTabletEventPointButtons, "pointButtons"},
    {platform::kTabletEventPointPressure, "pointPressure"},
    {platform::kTabletEventTiltX, "tiltX"},
    {platform::kTabletEventTiltY, "tiltY"},
    {platform::kTabletEventDeviceID, "tabletDeviceID"},
    {platform::kTabletProximityEventVendorID, "vendorID"},
    {platform::kTabletProximityEventTabletID, "tabletID"},
    {platform::kTabletProximityEventDeviceID, "proximityDeviceID"},
    {platform::kTabletProximityEventSystemTabletID, "systemTabletID"},
    {platform::kTabletProximityEventCapabilityMask, "capabilityMask"},
    {platform::kTabletProximityEventPointerType, "pointerType"},
    {platform::kTabletProximityEventEnterProximity, "enterProximity"},
    {platform::kEventSourceUserData, "sourceUserData"},
}};

}  // namespace

std::string_view knownEventName(platform::EventType type, bool entersProximity) {
    // This has to come before the search, which would find the entering name for the same type.
    // The flag has no effect on other types; left at its default, a proximity event is named
    // "proximity-exit".
    if (type == platform::kEventTabletProximity && !entersProximity) return kProximityExit;
    for (const Named& named : kNames) {
        if (named.type == type) return named.name;
    }
    return {};
}

std::string eventName(platform::EventType type, bool entersProximity) {
    const std::string_view known = knownEventName(type, entersProximity);
    // Empty can stand for "not found" because no row of the table has an empty name.
    if (!known.empty()) return std::string(known);
    return "type " + std::to_string(type);
}

std::string_view fieldName(platform::EventField field) {
    for (const NamedField& named : kFieldNames) {
        if (named.field == field) return named.name;
    }
    return {};
}

std::string_view mouseButtonName(std::int64_t button) {
    switch (button) {
        case platform::kMouseButtonLeft:
            return "left";
        case platform::kMouseButtonRight:
            return "right";
        case platform::kMouseButtonCenter:
            return "middle";
        default:
            return {};
    }
}

std::string_view sourceName(bool helper, bool system) {
    // The helper's mark wins when both flags are set.
    if (helper) return "helper";
    return system ? "system" : "other";
}

std::string allEventNames() {
    std::string out;
    for (const Named& named : kNames) {
        if (!out.empty()) out += ", ";
        out += named.name;
        // The leaving name is added right after the entering one, so the list reads
        // "tablet-pointer, proximity-enter, proximity-exit, other-down" and has 13 names from 12
        // rows.
        if (named.type == platform::kEventTabletProximity)
            out += ", " + std::string(kProximityExit);
    }
    return out;
}

}  // namespace toolkit
