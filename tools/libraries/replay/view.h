#pragma once

// Views of a replay: what the replay saw, handed over one thing at a time in the order it
// happened, to every view alike. The JSON Lines (replay/json_lines.h), the text for a person
// (replay/text.h) and the picture (replay/svg.h) are siblings: each formats from these records,
// none from another's text, so that none shows what the others do not say.
//
// At one instant the order is: standard error, the system log, what applications received,
// the status line (the helper logs from inside the callback that posts; what it posts reaches
// applications from the run loop afterwards; the status text is applied from the main queue).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/counters.h"
#include "replay/delivery.h"
#include "sim/event_system.h"
#include "toolkit/wording.h"

namespace replay {

struct Options;

// What the replay was asked to do, for views that say so: the picture's caption.
struct RunFacts {
    std::string recording;  // as the user named it: its file name, or "standard input"
    std::string options;    // the options that changed the run, as given ("" for none)
    double displayWidth = 1440;
    double displayHeight = 900;
};

// The last record: the account and what the helper's menu said at the end.
struct Summary {
    double time = 0;
    std::string status;  // the helper's device status just before Quit
    // What every counter of the helper stood at once it had ended (helper::kCounters), which
    // the views show as its menu's lines.
    helper::CounterValues counters{};
    DeliveryCounts delivery;
    // Only with --save-diagnostics: where the helper wrote them, or none when its write failed.
    const std::optional<std::filesystem::path>* diagnostics = nullptr;
    // Silences cut to the longest one played, and the seconds left out of them.
    std::size_t silencesCut = 0;
    double secondsCut = 0;
    // How often the system switched one of the helper's taps off for answering too late.
    std::size_t tapsTimedOut = 0;
};

class View {
  public:
    virtual ~View() = default;
    // Before anything else: when the helper was launched (the views for people count time
    // from there).
    virtual void start(double /*launched*/) {}
    virtual void log(double /*time*/, std::string_view /*text*/) {}
    virtual void systemLog(double /*time*/, std::string_view /*text*/) {}
    virtual void received(const sim::ReceivedEvent& /*event*/) {}
    virtual void status(double /*time*/, std::string_view /*text*/) {}
    // Found by the delivery account just after the event that showed it, or at the end.
    virtual void fault(const DeliveryFault& /*fault*/) {}
    virtual void summary(const Summary& /*summary*/) {}
    // The replay has to wait (for its input, or for the recording's pace): what the view has
    // written should reach its reader now.
    virtual void flush() {}
    // The replay has ended, with a summary or without one (cut short by a bad line).
    virtual void finish() {}
    // A write failed: nothing more will reach this view's reader.
    virtual bool failed() const { return false; }
};

// --- What an event is, for the views ---

// A tablet proximity event for a pen that comes into range.
bool entersProximity(const sim::EventData& e);
// The pen's pressure, 0 to 1: the mouse event's pressure, or the tablet event's.
std::optional<double> pressureOf(const sim::EventData& e);
// Made by the helper: it carries the helper's marker.
bool madeByHelper(const sim::EventData& e);

// Who made an event, in the words every view uses: "helper", "system" (the system's own input
// handling) or "other".
std::string_view sourceName(const sim::ReceivedEvent& event);

// The delivery account in sentences, tablets named by whose they are.
std::vector<std::string> deliveryInWords(const DeliveryCounts& delivery);
// How often the system switched the helper's taps off (Summary::tapsTimedOut), in a sentence;
// "" for never.
std::string tapsTimedOutInWords(std::size_t times);
// Whose a tablet device ID is: "the helper's pen" for the helper's own, else "the system's
// tablet" (the system's own input handling gives each recorded device one).
std::string tabletName(std::int64_t device);

// The options of a run that change what it does, as the command line gives them, in one order:
// "--no-native --main-latency 0.05"; "" for a plain replay.
std::string optionsInWords(const Options& options);

using toolkit::counted;

}  // namespace replay
