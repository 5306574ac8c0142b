// Every counter of the helper, once: its name, the menu line that shows it and its label there,
// and how it is read from a process, which holds every module's. The menu's lines, the
// diagnostics file and anything else that lists the counters iterate this table, so that a new
// counter is one line here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/process.h"

namespace helper {

// The menu's two counter lines: the report flow, and the pen's strokes.
enum class CounterLine : uint8_t { Flow, Pen };

// The lines in the order the menu shows them.
inline constexpr CounterLine kCounterLines[] = {CounterLine::Flow, CounterLine::Pen};

struct Counter {
    std::string_view name;  // the variable's name in its module
    CounterLine line;
    std::string_view label;  // what the line calls it
    int64_t (*read)(const Process& process);
};

// In the order the lines show them. Every counter is a 64-bit count that starts at 0 with the
// process, grows by 1 and is never reset.
// One counter a line, in columns.
// clang-format off
inline constexpr Counter kCounters[] = {
    {"rawReports",         CounterLine::Flow, "HID",      [](const Process& p) { return p.connection.rawReports; }},
    {"relativeReports",    CounterLine::Flow, "M2",       [](const Process& p) { return p.assist.relativeReports; }},
    {"absoluteReports",    CounterLine::Flow, "M3",       [](const Process& p) { return p.assist.absoluteReports; }},
    {"reports",            CounterLine::Flow, "Pen",      [](const Process& p) { return p.pen.reports; }},
    {"posted",             CounterLine::Flow, "Out",      [](const Process& p) { return p.outlet.posted; }},
    {"rejectedReports",    CounterLine::Flow, "Reject",   [](const Process& p) { return p.connection.rejectedReports; }},
    {"mouseFallbacks",     CounterLine::Flow, "Fallback", [](const Process& p) { return p.assist.mouseFallbacks; }},
    {"penDownCount",       CounterLine::Pen,  "Down",     [](const Process& p) { return p.pen.penDownCount; }},
    {"penUpCount",         CounterLine::Pen,  "Up",       [](const Process& p) { return p.pen.penUpCount; }},
    {"lowPressureCount",   CounterLine::Pen,  "Low",      [](const Process& p) { return p.pen.lowPressureCount; }},
    {"penGapCount",        CounterLine::Pen,  "Gap",      [](const Process& p) { return p.pen.penGapCount; }},
    {"centerReleaseCount", CounterLine::Pen,  "Release",  [](const Process& p) { return p.pen.centerReleaseCount; }},
    {"penDragCount",       CounterLine::Pen,  "Drag",     [](const Process& p) { return p.pen.penDragCount; }},
    {"finalDragCount",     CounterLine::Pen,  "End",      [](const Process& p) { return p.pen.finalDragCount; }},
    {"nativeDuringPen",    CounterLine::Pen,  "Native",   [](const Process& p) { return p.assist.nativeDuringPen; }},
    {"nativeBlocked",      CounterLine::Pen,  "Block",    [](const Process& p) { return p.filter.nativeBlocked; }},
    {"nativeBlockedEdges", CounterLine::Pen,  "Edges",    [](const Process& p) { return p.filter.nativeBlockedEdges; }},
};
// clang-format on

inline constexpr std::size_t kCounterCount = std::size(kCounters);

// A value for each counter, in the order of kCounters.
using CounterValues = std::array<int64_t, kCounterCount>;

// What the process's counters stand at.
CounterValues counterValues(const Process& process);

}  // namespace helper
