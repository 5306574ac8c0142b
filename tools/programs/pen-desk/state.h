// What the desk holds while it runs: what it plays into the desktop (the built-in pen or a
// recording), what applications received and what the helper said, as the panels show it, and
// the menus and overlays a user has open.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "canvas.h"
#include "layout.h"
#include "menu_view.h"
#include "pen.h"
#include "replay.h"
#include "strip.h"

namespace helper {
struct Process;
}

namespace sim {
class Desktop;
struct ReceivedEvent;
}  // namespace sim

namespace desk {

// What the desk plays into the desktop: the built-in pen, a recording, or a live stream.
struct Source {
    std::unique_ptr<BuiltinPen> pen;
    std::unique_ptr<Replayer> replay;
    std::unique_ptr<LiveReplayer> live;
    std::string replayName;
};

// One line of the events panel: a run of events that look alike, with how many there were.
struct EventLine {
    std::string key;
    std::string text;
    std::string brief;  // without the tilt, for a narrow screen
    int repeats = 1;
    bool native = false;
    bool edge = false;  // a press, a release, or the pen entering or leaving proximity
};

// What the events panel shows of the lines it keeps.
enum class EventFilter { All, Edges, Helper, System };

struct DeskState {
    DeskState(sim::Desktop& desktop, const helper::Process& helper, Source source);

    double now() const;
    // A line for the log panel.
    void note(std::string line);
    // An event applications received: onto the canvas and into the events panel.
    void received(const sim::ReceivedEvent& event);
    // The hand goes to the helper's menu: the pen leaves the surface first.
    void openMenu();
    // Scrolls the events panel or the log by `lines` (up is positive), within what is kept.
    void scrollEvents(int lines);
    void scrollLog(int lines);
    // The kept lines the events panel shows, oldest first.
    std::vector<const EventLine*> shownEvents() const;
    // The next filter: all, edges only, the helper's only, the system's only.
    void nextEventFilter();
    // The canvas, the events panel and the pressure strip start empty again.
    void wipe();

    sim::Desktop& desktop;
    const helper::Process& helper;  // the helper process running on it, whose counters it shows
    Source source;
    Canvas canvas;
    MenuView menu;
    Layout layout;  // as last drawn

    double start = 0;  // the time base of the events panel
    bool dirty = true;
    bool repaint = false;  // the whole screen is to be sent again, not only what changed
    std::deque<EventLine> events;
    EventFilter eventFilter = EventFilter::All;
    std::deque<std::string> log;
    // How many lines back from the newest each panel is scrolled (of the lines the filter
    // shows); 0 follows the newest.
    int eventsScroll = 0;
    int logScroll = 0;
    PressureStrip strip;

    bool systemOpen = false;  // the desk's system menu
    int systemSelected = 0;
    bool helpOpen = false;
    int helpScroll = 0;  // the help's first line shown
};

}  // namespace desk
