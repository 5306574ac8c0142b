// One line for each event applications received, for the events panel.
#pragma once

#include <string>

#include "sim/event_system.h"

namespace desk {

// "  3.25 helper left-dragged  412, 233 p0.42 t+0.11,-0.06" with the time counted from `start`: pen
// events show their pressure and tilt, clicks their click count, proximity only enter or exit.
// The short form leaves the tilt out, for a narrow screen (the pen label shows the pen's).
std::string describeEvent(const sim::ReceivedEvent& received, double start, bool brief = false);
// The shared vocabulary (common/event_names.h).
std::string eventName(const sim::EventData& event);
// Everything a line shows but the time. Events with the same key in a row make one line with a
// count: a pen held still sends a report, and the helper a drag, every few milliseconds.
std::string eventKey(const sim::ReceivedEvent& received);
// The widest line describeEvent makes within the first 1000 s (a click), with room for a
// count after it; and the widest short one of the pen's events and the clicks.
inline constexpr int kEventLineCells = 66;
inline constexpr int kBriefEventLineCells = 52;
// An event that is an edge: a press, a release, a proximity enter or exit.
bool isEdge(const sim::EventData& event);

}  // namespace desk
