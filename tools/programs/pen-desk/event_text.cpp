/*
 * Turns an event received by applications into one line of text. describeEvent puts the time
 * before what body() writes, and eventKey returns body() alone in its long form, so events that
 * differ only in time get equal keys. body() builds the line from left to right, source, name,
 * position and then the fields its type calls for, with each piece made by format().
 */
#include "event_text.h"

#include <algorithm>
#include <cstdio>

#include "pen/events.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "toolkit/event_names.h"

namespace desk {

namespace {

// The tip's press and drags: the events of a stroke that carry its pressure.
bool carriesPressure(platform::EventType type) {
    return platform::namedButton(type) == platform::kMouseButtonLeft &&
           (platform::hasEdge(type, platform::EventEdge::Press) ||
            platform::hasEdge(type, platform::EventEdge::Drag));
}

bool isPenEvent(const sim::EventData& e) {
    return e.integer(platform::kMouseEventSubtype) == platform::kEventMouseSubtypeTabletPoint ||
           e.type == platform::kEventTabletPointer;
}

std::string format(const char* pattern, auto... values) {
    char text[128];
    // snprintf returns the length the full text would have had, so it is capped at the 127
    // characters that fit; a longer piece is cut.
    int n = std::snprintf(text, sizeof text, pattern, values...);
    if (n < 0) return {};
    return std::string(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)));
}

// What follows the time on a line.
std::string body(const sim::ReceivedEvent& received, bool brief) {
    const sim::EventData& e = received.event;
    // The field must be present as well as equal: an event without it counts as not the helper's.
    const bool helper = e.has(platform::kEventSourceUserData) &&
                        e.integer(platform::kEventSourceUserData) == helper::MAGIC;
    std::string text =
        format("%-6s %-12s", std::string(toolkit::sourceName(helper, received.native)).c_str(),
               eventName(e).c_str());
    if (e.type == platform::kEventTabletProximity) return text;
    text += format(" %5.0f,%4.0f", e.location.x, e.location.y);
    if (carriesPressure(e.type)) text += format(" p%.2f", e.real(platform::kMouseEventPressure));
    if (isPenEvent(e) && !brief) {
        // As applications read tilt: -1..1, where 1 is lying flat along the axis.
        text += format(" t%+.2f,%+.2f", e.real(platform::kTabletEventTiltX),
                       e.real(platform::kTabletEventTiltY));
    }
    if (platform::isOtherButton(e.type)) {
        text += format(" button %lld",
                       static_cast<long long>(e.integer(platform::kMouseEventButtonNumber)));
    }
    if (platform::isButtonEdge(e.type)) {
        text += format(" click %lld",
                       static_cast<long long>(e.integer(platform::kMouseEventClickState)));
    }
    return text;
}

}  // namespace

std::string eventName(const sim::EventData& event) {
    return toolkit::eventNameOf(event);
}

std::string eventKey(const sim::ReceivedEvent& received) {
    // Uses the long form even when the panel shows the short one, so a change of tilt changes a
    // pen event's key. Values compare as printed: pressures 0.421 and 0.424 are both p0.42.
    return body(received, false);
}

std::string describeEvent(const sim::ReceivedEvent& received, double start, bool brief) {
    return format("%7.2f ", received.time - start) + body(received, brief);
}

bool isEdge(const sim::EventData& e) {
    return platform::isButtonEdge(e.type) ||
           platform::hasEdge(e.type, platform::EventEdge::Proximity);
}

}  // namespace desk
