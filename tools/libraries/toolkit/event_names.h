#pragma once

// The names of the events applications receive, one vocabulary for every host that shows them
// to a person (pen-desk's events panel, pen-demo, pen-replay --text): "left-down",
// "left-dragged", "proximity-enter", ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_kinds.h"
#include "platform/events.h"

namespace toolkit {

// The name of an event of `type`; a proximity event's name says whether the pen enters or
// leaves. An unknown type is named by its number ("type 99").
std::string eventName(platform::EventType type, bool entersProximity = false);
// The same without a copy; empty for a type the table does not hold.
std::string_view knownEventName(platform::EventType type, bool entersProximity = false);

// The name of an event field, as the platform layer names it without its kind ("clickState"
// for kMouseEventClickState, "tiltX" for kTabletEventTiltX); empty for a field the helper and
// the system do not use.
std::string_view fieldName(platform::EventField field);

// The same for an event as the simulated desktop delivers it.
template <typename Event>
std::string eventNameOf(const Event& event) {
    const bool enters = event.type == platform::kEventTabletProximity &&
                        event.integer(platform::kTabletProximityEventEnterProximity) != 0;
    return eventName(event.type, enters);
}

// One of the pen's own events as the simulated desktop delivers it: a tablet event, or a mouse
// event of the tablet-point or tablet-proximity subtype; not a plain mouse event.
template <typename Event>
bool penEvent(const Event& event) {
    const platform::EventKind* kind = platform::eventKind(event.type);
    if (kind != nullptr && kind->tablet) return true;
    if (!event.has(platform::kMouseEventSubtype)) return false;
    const std::int64_t subtype = event.integer(platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

// The button of a press, release or drag as the simulated desktop delivers it
// (platform::eventButton): 0 left, 1 right, 2 and on by the number it carries; none for any
// other event, and for an "other" button's event that carries no number.
template <typename Event>
std::optional<std::int64_t> buttonOf(const Event& event) {
    const bool carried = event.has(platform::kMouseEventButtonNumber);
    return platform::eventButton(
        event.type,
        carried ? std::optional<std::int64_t>(event.integer(platform::kMouseEventButtonNumber))
                : std::nullopt);
}

// The name of one of the device's mouse buttons by its number (platform::kMouseButtonLeft,
// kMouseButtonRight, kMouseButtonCenter), as every view and option says it: "left", "right",
// "middle"; empty for any other number.
std::string_view mouseButtonName(std::int64_t button);

// Who made an event applications received, in the one word every view uses: "helper" (the
// helper posted it: it carries the helper's marker), "system" (the system's own input handling
// made it from the device's reports), or "other".
std::string_view sourceName(bool helper, bool system);

// Every name the table holds, in type order, for help texts and docs.
std::string allEventNames();

}  // namespace toolkit
