// What the helper reports about itself: the two counter lines and the device status shown in
// the menu, and the diagnostics file the user saves from it.
#pragma once

#include <string>
#include <string_view>

#include "core/counters.h"

namespace helper {

struct Process;

// The diagnostics file, in the user's documents folder; under the home folder that is this path
// where the documents folder is the home's "Documents", as on the real platform.
inline constexpr std::string_view kDiagnosticsFileName = "Quillon-024-pen-diagnostics.txt";
inline constexpr std::string_view kDiagnosticsFile = "Documents/Quillon-024-pen-diagnostics.txt";

// One of the menu's counter lines for these values: each counter of the line as its label, a
// space and its value in plain decimal, joined by " · ".
std::string counterLine(CounterLine line, const CounterValues& values);

// The report flow: "HID n · M2 n · M3 n · Pen n · Out n · Reject n · Fallback n".
std::string counters(const Process& process);
// The pen strokes: "Down n · Up n · Low n · Gap n · Release n · Drag n · End n · Native n ·
// Block n · Edges n".
std::string penCounters(const Process& process);
// The device status: waiting, or the pressure levels of the active device.
std::string reportStatus(const Process& process);

// Writes the status, both counter lines and the pen trace to the diagnostics file and shows it
// in the file viewer. A failed write only goes to the system log; an earlier file stays whole.
void saveDiagnostics(const Process& process);

}  // namespace helper
