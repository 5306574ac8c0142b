/*
 * Turns events that applications received into text for the events panel. describeEvent builds the
 * visible line and takes its type column from eventName, while eventKey builds the string by which
 * repeated events are recognised. The key leaves out time and pressure, so a held pen whose
 * pressure changes still counts as repeating. No state is kept between calls.
 */
#include "event_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/events.h"

namespace desk {

namespace {

// Decides which lines end in a pressure figure; releases, plain moves and right-button events get
// none.
bool carriesPressure(platform::EventType type) {
    return type == platform::kEventLeftMouseDown || type == platform::kEventLeftMouseDragged;
}

}  // namespace

// Proximity is one event type in both directions, so its enter field picks the name. A type not
// listed here shows its number.
std::string eventName(const sim::EventData& event) {
    switch (event.type) {
        case platform::kEventLeftMouseDown:
            return "down";
        case platform::kEventLeftMouseUp:
            return "up";
        case platform::kEventRightMouseDown:
            return "r-down";
        case platform::kEventRightMouseUp:
            return "r-up";
        case platform::kEventMouseMoved:
            return "moved";
        case platform::kEventLeftMouseDragged:
            return "drag";
        case platform::kEventRightMouseDragged:
            return "r-drag";
        case platform::kEventTabletPointer:
            return "tablet";
        case platform::kEventTabletProximity:
            return event.integer(platform::kTabletProximityEventEnterProximity) != 0 ? "prox-in"
                                                                                     : "prox-out";
        case platform::kEventOtherMouseDown:
            return "o-down";
        case platform::kEventOtherMouseUp:
            return "o-up";
        case platform::kEventOtherMouseDragged:
            return "o-drag";
        default:
            return "type " + std::to_string(event.type);
    }
}

std::string eventKey(const sim::ReceivedEvent& received) {
    const sim::EventData& e = received.event;
    char key[96];
    // Coordinates are rounded to whole points, so movement within one rounded point keeps the key.
    // A helper event of type 6 at 412.3,232.8 gives "0 6 412 233".
    int n = std::snprintf(key, sizeof key, "%d %u %.0f %.0f", received.native ? 1 : 0, e.type,
                          e.location.x, e.location.y);
    // snprintf returns the length it wanted, which can exceed the buffer, or a negative value on
    // error. Clamping to 0..95 keeps the copy inside what the buffer can hold.
    return std::string(key, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof key} - 1)));
}

std::string describeEvent(const sim::ReceivedEvent& received, double start) {
    const sim::EventData& e = received.event;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%7.2f %-6s %-8s %5.0f,%4.0f", received.time - start,
                          received.native ? "native" : "helper", eventName(e).c_str(), e.location.x,
                          e.location.y);
    std::string text(line, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof line} - 1)));
    if (carriesPressure(e.type)) {
        // The buffer can be reused here because text already holds its own copy of the first part.
        std::snprintf(line, sizeof line, " p%.2f", e.real(platform::kMouseEventPressure));
        text += line;
    }
    return text;
}

}  // namespace desk
