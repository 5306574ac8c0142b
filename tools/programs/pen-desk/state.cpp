/*
 * Holds what the panels show. A received event goes to the canvas, the pressure strip and a
 * bounded list of event lines; notes go to a bounded log. Scroll offsets count back from the
 * newest line, so they grow when a line comes in below a panel scrolled back and are capped when
 * old lines are dropped. The events offset counts lines that pass the filter, so changing the
 * filter or wiping sets it back to 0.
 */
#include "state.h"

#include <algorithm>

#include "event_text.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/scheduler.h"

namespace desk {

namespace {

// Enough that a filter to the edges still finds those of many strokes of drags.
constexpr std::size_t kKeptEvents = 4000;
constexpr std::size_t kKeptLogLines = 400;

template <typename T>
void keepLast(std::deque<T>& lines, std::size_t count) {
    while (lines.size() > count) lines.pop_front();
}

bool shows(EventFilter filter, const EventLine& line) {
    switch (filter) {
        case EventFilter::All:
            return true;
        case EventFilter::Edges:
            return line.edge;
        case EventFilter::Helper:
            return !line.native;
        case EventFilter::System:
            return line.native;
    }
    return true;
}

}  // namespace

// desktop and helper are kept as references, so both must outlive this state.
DeskState::DeskState(sim::Desktop& desktop_, const helper::Process& helper_, Source source_)
    : desktop(desktop_),
      helper(helper_),
      source(std::move(source_)),
      canvas(desktop_.events().mainDisplay()),
      menu(desktop_.apps()) {}

double DeskState::now() const {
    return desktop.scheduler().now();
}

// A panel scrolled back stays on the lines it shows while new ones come in below.
void DeskState::note(std::string line) {
    log.push_back(std::move(line));
    // At offset 5 a new line makes it 6, which names the same lines as before; at 0 the panel
    // keeps following the newest.
    if (logScroll > 0) ++logScroll;
    keepLast(log, kKeptLogLines);
    logScroll = std::min(logScroll, static_cast<int>(log.size()));
    dirty = true;
}

void DeskState::scrollEvents(int lines) {
    int rows = std::max(1, layout.panelHeight - 3);
    // The oldest shown line stops at the top of the panel: 25 shown lines in 10 rows give at most
    // 15.
    int most = std::max(0, static_cast<int>(shownEvents().size()) - rows);
    eventsScroll = std::clamp(eventsScroll + lines, 0, most);
    dirty = true;
}

// The pointers lead into events, so they must be used before received drops an old line or wipe
// clears the list.
std::vector<const EventLine*> DeskState::shownEvents() const {
    std::vector<const EventLine*> shown;
    for (const EventLine& line : events) {
        if (shows(eventFilter, line)) shown.push_back(&line);
    }
    return shown;
}

void DeskState::nextEventFilter() {
    switch (eventFilter) {
        case EventFilter::All:
            eventFilter = EventFilter::Edges;
            break;
        case EventFilter::Edges:
            eventFilter = EventFilter::Helper;
            break;
        case EventFilter::Helper:
            eventFilter = EventFilter::System;
            break;
        case EventFilter::System:
            eventFilter = EventFilter::All;
            break;
    }
    eventsScroll = 0;
    dirty = true;
}

void DeskState::scrollLog(int lines) {
    int most = std::max(0, static_cast<int>(log.size()) - layout.logRows);
    logScroll = std::clamp(logScroll + lines, 0, most);
    dirty = true;
}

void DeskState::received(const sim::ReceivedEvent& e) {
    canvas.apply(e);
    strip.received(e);
    dirty = true;
    std::string key = eventKey(e);
    // A new event is compared with the newest line alone: keys A, A, B, A make three lines, with
    // 2, 1 and 1 repeats. The text becomes that of the latest event in the run.
    if (!events.empty() && events.back().key == key) {
        events.back().text = describeEvent(e, start);
        events.back().brief = describeEvent(e, start, true);
        ++events.back().repeats;
        return;
    }
    EventLine line{std::move(key), describeEvent(e, start), describeEvent(e, start, true), 1,
                   e.native,       isEdge(e.event)};
    // A line the filter hides adds no row below the panel, so the offset stays.
    if (eventsScroll > 0 && shows(eventFilter, line)) ++eventsScroll;
    events.push_back(std::move(line));
    keepLast(events, kKeptEvents);
    eventsScroll = std::min(eventsScroll, static_cast<int>(events.size()));
}

void DeskState::wipe() {
    canvas.wipe();
    events.clear();
    eventsScroll = 0;
    strip = PressureStrip{};
    dirty = true;
}

void DeskState::openMenu() {
    // The pen leaves while the canvas still has the input, before menu.open() is tried.
    if (source.pen) source.pen->leave(now());
    systemOpen = false;
    helpOpen = false;
    if (menu.open()) menu.place(layout.statusCol, layout.cols, layout.rows);
}

}  // namespace desk
