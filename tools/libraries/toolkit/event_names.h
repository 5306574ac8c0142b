#pragma once

// The names of the events applications receive, one vocabulary for every host that shows them
// to a person (pen-desk's events panel, pen-demo, pen-replay --text): "left-down",
// "left-dragged", "proximity-enter", ...

#include <cstdint>
#include <string>
#include <string_view>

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

// Who made an event applications received, in the one word every view uses: "helper" (the
// helper posted it: it carries the helper's marker), "system" (the system's own input handling
// made it from the device's reports), or "other".
std::string_view sourceName(bool helper, bool system);

// A press or release of a button (left, right or other), which carries a click count.
bool isButtonEdge(platform::EventType type);
// An event of a button other than left and right, which carries its button number.
bool isOtherButton(platform::EventType type);

// Every name the table holds, in type order, for help texts and docs.
std::string allEventNames();

}  // namespace toolkit
