#pragma once

// What the helper showed on a simulated desktop, since the last look: the lines it wrote to
// standard error and to the system log, the events applications received, and its status line
// (the first entry of its status menu). Every host that watches the helper reads it the same
// way: the replay tool, the desk, the soak and the fuzzers.
//
// A look hands each new item to a listener, kind by kind, each kind in the order it happened;
// interleaving the kinds (by time or otherwise) is the host's business. Events applications
// received are consumed: a look clears the event system's list, so a long run does not keep
// every event it ever delivered.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "sim/event_system.h"

namespace sim {
class Desktop;
}

namespace transcript {

// Hears what a look found; every member does nothing unless the host overrides it.
class Listener {
  public:
    virtual ~Listener() = default;
    // A standard-error line without its line feed; `time` is when it was completed: when its line
    // feed was written, or for a last line without one, its last byte.
    virtual void log(double /*time*/, std::string_view /*text*/) {}
    virtual void systemLog(double /*time*/, std::string_view /*text*/) {}
    virtual void received(const sim::ReceivedEvent& /*event*/) {}
    // The status line now reads `text`; `time` is when the look saw the change.
    virtual void status(double /*time*/, std::string_view /*text*/) {}
};

// A line the helper wrote, and when.
struct Line {
    double time = 0;
    std::string text;

    friend bool operator==(const Line&, const Line&) = default;
};

// A look's findings kept, for hosts that would rather hold them than hear them.
struct Seen {
    std::vector<Line> log;
    std::vector<Line> systemLog;
    std::vector<sim::ReceivedEvent> events;
    std::optional<Line> status;  // only when the status line changed
};

class Transcript {
  public:
    explicit Transcript(sim::Desktop& desktop);
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Standard error, then the system log, then the events received, then the status line.
    void look(Listener& listener);
    Seen look();

    // The helper has ended: a last standard-error line without its line feed counts now.
    void finish(Listener& listener);
    Seen finish();

    // The status line as last seen; none before the helper made its menu.
    const std::optional<std::string>& status() const { return status_; }

  private:
    void takeLog(Listener& listener);
    void takeSystemLog(Listener& listener);
    void takeEvents(Listener& listener);
    void takeStatus(Listener& listener);
    const platform::MenuItem* statusLine();

    sim::Desktop& desktop_;
    std::size_t chunksSeen_ = 0;
    std::string partialLog_;
    double partialLogTime_ = 0;
    std::size_t systemLogSeen_ = 0;
    std::weak_ptr<platform::StatusItem> statusItem_;
    const platform::StatusItem* statusItemSeen_ = nullptr;  // valid while statusItem_ lives
    std::optional<std::string> status_;
};

}  // namespace transcript
