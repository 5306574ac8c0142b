#pragma once

// The fault sweep: recordings played through the whole helper under a grid of the replay's
// fault options, each play judged by its delivery account (docs/replay.md, "The sweep").
//
// A condition is one set of options; unplugging is placed per recording, in the middle of its
// first stroke or its first click, so a condition that has no such moment in a recording does
// not apply to it. Each cell says whether the helper kept its two promises there: every stroke
// and barrel click once, every mouse click once, each inside its window, which the condition
// says whether it is in.

#include <optional>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "replay/delivery.h"
#include "replay/replay.h"

namespace replay::sweep {

enum class Unplug { None, MidStroke, MidClick };

struct Condition {
    std::string name;
    double nativeDelay = 0;
    std::vector<EdgeLoss> drops;
    bool dropAll = false;
    double mainLatency = 0;
    Unplug unplug = Unplug::None;
    bool replug = false;
    // How the system makes the device's buttons from its two mouse reports.
    sim::ButtonSources buttons = sim::ButtonSources::Combined;

    // Inside the window mouse assist promises to match the system's edges in: the system from
    // 0.04 s ahead to 0.03 s behind, the main thread at most 0.035 s late, no edge lost.
    bool mouseWithinPromise() const;
    // Inside the window the pen's promise holds in: the main thread at most 0.15 s late, the
    // native tablet filter's window after a stroke (the system anywhere from 0.05 s ahead to
    // 0.2 s behind, edges lost or not, unplugged or not).
    bool penWithinPromise() const;
};

// Every condition of the sweep, and the short grid its test runs: each condition as the
// simulated system makes the device's buttons by default (both mouse reports combined), then
// again on a system that reads only the relative report's buttons, as Linux does.
std::vector<Condition> fullGrid();
std::vector<Condition> shortGrid();

struct Cell {
    bool applies = false;  // the recording has the moment the condition unplugs at
    bool played = false;   // the replay completed with its account
    std::string error;     // why not, when it applies but did not play
    DeliveryCounts counts;
    std::string penFaults;    // what broke the pen's promise; empty when it held
    std::string mouseFaults;  // the same for the mouse buttons
    // Shown but not asserted: proximity entered twice, a mouse button the system holds through
    // an unplugging.
    std::string otherFaults;
    bool penKept() const { return played && penFaults.empty(); }
    bool mouseKept() const { return played && mouseFaults.empty(); }
    // The cell as the table shows it: "ok", "-" (does not apply) or the faults.
    std::string text() const;
};

// The seconds after the first report the condition unplugs at in this recording; none when the
// recording has no such moment (or the condition does not unplug).
std::optional<double> unplugTime(const rec::Recording& recording, Unplug unplug);

// The replay's options for the recording under the condition; none when the condition unplugs
// at a moment the recording does not have.
std::optional<Options> optionsFor(const rec::Recording& recording, const Condition& condition);

// The seconds after the first report of every report of the recording's device that changes
// its pen's switches or its mouse buttons.
std::vector<double> edgeTimes(const rec::Recording& recording);

// The recording under the condition, its independent paths in the order given (none: the one
// they were scheduled in).
Cell play(const rec::Recording& recording, const Condition& condition,
          const sim::Order& order = nullptr);
// The recording with these options. With `heldThroughUnplug`, a mouse button the system holds
// through an unplugging is shown, not counted against the helper (see mouseFaultsOf).
Cell play(const rec::Recording& recording, const Options& options, bool heldThroughUnplug);

// The faults of one account, written short: the button (T tip, B barrel, L R M the mouse's
// left, right and middle; T258, B258 another tablet's) or P and the tablet device ID (P? and T?
// the tablets past those followed), then each fault with its count: d doubled, l lone, s stuck,
// m actions delivered no time, x delivered twice or more, u unattributed ("Bd1l1x1"). A cell
// must stay short enough for a table.
std::string penFaultsOf(const DeliveryCounts& counts);
// A mouse button held through an unplugging stays held in the system, and comes down again
// when the device comes back: with `heldThroughUnplug` its stuck and doubled presses are the
// system's to answer and are left out: only the system can release a button of a device that
// is gone, and the helper does not guess.
std::string mouseFaultsOf(const DeliveryCounts& counts, bool heldThroughUnplug);

}  // namespace replay::sweep
