// The terminal desktop's loop: it runs the simulated desktop in real time while the helper's
// application runs, hands what the terminal sends to the controls, looks at what the desktop
// did, and redraws.
#pragma once

#include <string>
#include <vector>

#include "controls.h"
#include "core/counters.h"
#include "observer.h"
#include "state.h"
#include "terminal.h"
#include "terminal_input.h"

namespace sim {
class Desktop;
}

namespace desk {

class Home;
class SessionRecording;

class Desk {
  public:
    // The home, when there is one, keeps the system's state for the user as it changes; the
    // recording, when there is one, is written as the reports come.
    Desk(sim::Desktop& desktop, const helper::Process& helper, term::Session& terminal,
         Source source, Home* home, SessionRecording* recording);

    // A line for the log panel, before the session runs.
    void note(std::string line) { state_.note(std::move(line)); }

    // Until the helper's application terminates or a signal ends the session.
    void run();

  private:
    void step();
    void suspend();
    void keepHome();
    void keepRecording();
    void watchCounters();
    void readInput(int timeoutMs);
    void ignoreTypedBurst(std::vector<Input>& inputs, bool moreWaiting);
    void tickSources();
    void tickLive(LiveReplayer& live, double now);
    int waitTime() const;
    double nextDraw() const;
    void redraw();

    term::Session& terminal_;
    Home* home_;
    SessionRecording* recording_;
    DeskState state_;
    Controls controls_;
    Observer observer_;
    InputParser parser_;

    double replayAt_ = 0;
    bool replayWasFinished_ = false;
    double lastDraw_ = -1;
    double escapeSince_ = -1;           // bytes of a sequence are waiting since then
    double lastBytes_ = 0;              // when the terminal last sent anything
    helper::CounterValues counters_{};  // the helper's counters as last drawn
    std::size_t burstTyped_ = 0;        // characters of a paste, unbracketed, ignored so far
};

}  // namespace desk
