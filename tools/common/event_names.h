#pragma once

// The names of the events applications receive, one vocabulary for every host that shows them
// to a person (pen-desk's events panel, pen-demo, pen-replay --text): "left-down",
// "left-dragged", "proximity-enter", ...

#include <cstdint>
#include <string>

#include "platform/events.h"

namespace event_names {

// The name of an event of `type`; a proximity event's name says whether the pen enters or
// leaves. An unknown type is named by its number ("type 99").
std::string name(platform::EventType type, bool entersProximity = false);

// The same for an event as the simulated desktop delivers it.
template <typename Event>
std::string nameOf(const Event& event) {
    const bool enters = event.type == platform::kEventTabletProximity &&
                        event.integer(platform::kTabletProximityEventEnterProximity) != 0;
    return name(event.type, enters);
}

// A press or release of a button (left, right or other), which carries a click count.
bool isButtonEdge(platform::EventType type);
// An event of a button other than left and right, which carries its button number.
bool isOtherButton(platform::EventType type);

// Every name the table holds, in type order, for help texts and docs.
std::string all();

}  // namespace event_names
