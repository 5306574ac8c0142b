// One line for each event applications received, for the events panel.
#pragma once

#include <string>

#include "sim/event_system.h"

namespace desk {

// "  3.25 helper drag      412, 233 p0.42" with the time counted from `start`.
std::string describeEvent(const sim::ReceivedEvent& received, double start);
std::string eventName(const sim::EventData& event);
// Events with the same key (source, type, point) in a row make one line with a count: a pen
// held still sends a report, and the helper a drag, every few milliseconds.
std::string eventKey(const sim::ReceivedEvent& received);

}  // namespace desk
