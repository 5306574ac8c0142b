/*
 * Updates the state behind the desk's panels: a log and an event list, each cut to its newest 400
 * entries, and their scroll offsets. An offset counts lines up from the newest, so 0 follows new
 * lines as they come. Changes to either panel set dirty.
 */
#include "state.h"

#include <algorithm>

#include "event_text.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/scheduler.h"

namespace desk {

namespace {

constexpr std::size_t kKeptEvents = 400;
constexpr std::size_t kKeptLogLines = 400;

template <typename T>
void keepLast(std::deque<T>& lines, std::size_t count) {
    while (lines.size() > count) lines.pop_front();
}

}  // namespace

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
    // At offset 5 a new line makes it 6, which is the same text.
    if (logScroll > 0) ++logScroll;
    keepLast(log, kKeptLogLines);
    logScroll = std::min(logScroll, static_cast<int>(log.size()));
    dirty = true;
}

void DeskState::scrollEvents(int lines) {
    // At least one row, however small the panel. With 50 events and a panel height of 23, 20 rows
    // show and the offset stops at 30.
    int rows = std::max(1, layout.panelHeight - 3);
    int most = std::max(0, static_cast<int>(events.size()) - rows);
    eventsScroll = std::clamp(eventsScroll + lines, 0, most);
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
    // An event with the same key as the last one updates that line's text and count. No line is
    // added, so the offset stays put.
    if (!events.empty() && events.back().key == key) {
        events.back().text = describeEvent(e, start);
        ++events.back().repeats;
        return;
    }
    events.push_back(EventLine{std::move(key), describeEvent(e, start), 1, e.native});
    if (eventsScroll > 0) ++eventsScroll;
    keepLast(events, kKeptEvents);
    eventsScroll = std::min(eventsScroll, static_cast<int>(events.size()));
}

void DeskState::openMenu() {
    // A source may have no pen; where there is one, it leaves before the menu opens.
    if (source.pen) source.pen->leave(now());
    systemOpen = false;
    helpOpen = false;
    if (menu.open()) menu.place(layout.statusCol, layout.cols, layout.rows);
}

}  // namespace desk
