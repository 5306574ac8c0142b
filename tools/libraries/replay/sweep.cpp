/*
 * Builds the lists of conditions, turns a condition into replay options, plays a recording under
 * them and boils the delivery account down to short fault strings. Control runs from play through
 * optionsFor, which asks unplugTime for a moment in the recording, to replayRecording, whose
 * counts penFaultsOf and mouseFaultsOf then write out. An empty fault string means the promise
 * held, so the helpers that build these strings add nothing for a zero count. Nothing is kept
 * between plays.
 */
#include "replay/sweep.h"

#include <span>
#include <sstream>

#include "filter/filter.h"
#include "mouse/mouse_reports.h"
#include "replay/explain.h"
#include "sim/quillon_device.h"

namespace replay::sweep {

namespace {

// A replugged device comes back this long after it left: soon enough that a long stroke or
// click goes on on the device that came back.
constexpr double kReplugAfter = 0.02;

// The limits of the window mouse assist matches the system's edges in: an edge of the system
// made up to the match window before the report, or by the time the edge is decided after it.
constexpr double kSystemAheadAtMost = helper::kNativeEdgeMatchWindow;
constexpr double kSystemBehindAtMost = helper::kMouseSettleDelay;
// The limit is inclusive: the 0.035 entries of both grids sit exactly on it and count as within
// the promise.
constexpr double kMainLatencyAtMost = 0.035;
// The pen's: the main thread no later than the native tablet filter's window after a stroke.
// Later than that, the system's hover just after a lift, as late, is judged after the window
// has closed but reaches applications before the helper's own release; at a second (the
// longest the system waits for a tap's answer) the system switches the filter off.
constexpr double kPenMainLatencyAtMost = helper::kTipWindow;
// Delays are written with a few digits; a limit compared as written.
constexpr double kSlack = 1e-9;

// alsoRelativeOnly compares against this exact name, so the two must change together.
Condition none() {
    Condition c;
    c.name = "none";
    return c;
}

// std::to_string writes six decimals, and the cut keeps three of them: 0.145000 becomes "0.145",
// and -0.045000 needs a sixth character for its sign. A delay finer than a millisecond would share
// its name with another.
Condition delay(double seconds) {
    Condition c;
    c.name = "delay " + std::to_string(seconds).substr(0, seconds < 0 ? 6 : 5);
    c.nativeDelay = seconds;
    return c;
}

// A native delay of zero means none and adds nothing to the name; latency(0.035, -0.04) is named
// "delay -0.040, latency 0.035".
Condition latency(double seconds, double nativeDelay = 0) {
    Condition c = nativeDelay == 0 ? Condition{} : delay(nativeDelay);
    c.name = (nativeDelay == 0 ? std::string() : c.name + ", ") + "latency " +
             std::to_string(seconds).substr(0, 5);
    c.mainLatency = seconds;
    return c;
}

struct DropName {
    const char* name;
    std::int64_t button;
    bool down;
};
// The grids pick entries by position (0 and 3), so reordering this table changes which edges they
// drop.
constexpr DropName kDrops[] = {{"left-down", 0, true},   {"left-up", 0, false},
                               {"right-down", 1, true},  {"right-up", 1, false},
                               {"middle-down", 2, true}, {"middle-up", 2, false}};

Condition drop(const DropName& edge, int nth = 0) {
    Condition c;
    c.name = std::string("drop ") + edge.name + (nth > 0 ? ":" + std::to_string(nth) : "");
    c.drops.push_back(EdgeLoss{edge.button, edge.down, nth});
    return c;
}

// Leaves the list of drops empty, which is why mouseWithinPromise tests both fields.
Condition dropAll() {
    Condition c;
    c.name = "drop all";
    c.dropAll = true;
    return c;
}

// Anything but MidStroke is named a click, so None must not be passed.
Condition unplug(Unplug where, bool replug) {
    Condition c;
    c.name = std::string("unplug mid-") + (where == Unplug::MidStroke ? "stroke" : "click") +
             (replug ? ", replug" : "");
    c.unplug = where;
    c.replug = replug;
    return c;
}

// Adds four conditions: stroke and click, each left unplugged and then replugged. With a delay the
// name becomes, for example, "delay -0.020, unplug mid-stroke, replug".
void appendUnplugs(std::vector<Condition>& grid, double nativeDelay = 0) {
    for (Unplug where : {Unplug::MidStroke, Unplug::MidClick}) {
        for (bool replug : {false, true}) {
            Condition c = unplug(where, replug);
            if (nativeDelay != 0) {
                c.name = delay(nativeDelay).name + ", " + c.name;
                c.nativeDelay = nativeDelay;
            }
            grid.push_back(c);
        }
    }
}

// `letter` and each nonzero count with its own letter: "Bd3l3".
void appendFaults(std::string& out, const std::string& letter,
                  std::initializer_list<std::pair<char, std::uint64_t>> faults) {
    std::string these;
    for (const auto& [name, count] : faults) {
        if (count == 0) continue;
        these += name;
        these += std::to_string(count);
    }
    // Returning before the separator is written keeps the string empty when there is no fault, and
    // free of stray spaces otherwise.
    if (these.empty()) return;
    if (!out.empty()) out += ' ';
    out += letter + these;
}

// An action delivered exactly once, delivered[1], is the wanted outcome and is not written.
void appendButtonFaults(std::string& out, const std::string& letter, const ButtonAccount& b) {
    appendFaults(out, letter,
                 {{'d', b.doubled},
                  {'l', b.lone},
                  {'s', b.stuck},
                  {'m', b.delivered[0]},
                  {'x', b.delivered[2]},
                  {'u', b.unattributed}});
}

// The grid again on a system that reads only the relative report's buttons.
std::vector<Condition> alsoRelativeOnly(std::vector<Condition> grid) {
    // The count is taken before the loop because the loop appends to the same vector; testing the
    // live size would never end.
    const std::size_t conditions = grid.size();
    for (std::size_t n = 0; n < conditions; ++n) {
        // A copy, not a reference: the original must stay in the grid unchanged, and push_back may
        // move the elements.
        Condition c = grid[n];
        c.name = "relative-only" + (c.name == "none" ? std::string() : ", " + c.name);
        c.buttons = sim::ButtonSources::RelativeOnly;
        grid.push_back(std::move(c));
    }
    return grid;
}

}  // namespace

bool Condition::penWithinPromise() const {
    return mainLatency <= kPenMainLatencyAtMost + kSlack;
}

// Unplugging and the button source play no part here, so an unplug with no delay is still within
// the promise. A delay of 0.03 is inside, 0.035 outside, and on the early side -0.04 is inside,
// -0.045 outside.
bool Condition::mouseWithinPromise() const {
    return drops.empty() && !dropAll && nativeDelay >= -kSystemAheadAtMost - kSlack &&
           nativeDelay <= kSystemBehindAtMost + kSlack &&
           mainLatency <= kMainLatencyAtMost + kSlack;
}

// The values lie on both sides of the promises' limits and on the limits themselves. There are 52
// conditions, doubled to 104 by the relative-only copies, and each one costs a whole replay per
// recording.
std::vector<Condition> fullGrid() {
    std::vector<Condition> grid;
    grid.push_back(none());
    for (double d : {-0.05, -0.045, -0.04, -0.03, -0.02, -0.01, -0.005, 0.005, 0.01, 0.02, 0.03,
                     0.035, 0.05, 0.1, 0.145, 0.15, 0.2}) {
        grid.push_back(delay(d));
    }
    for (const DropName& edge : kDrops) grid.push_back(drop(edge));
    grid.push_back(drop(kDrops[0], 2));
    grid.push_back(dropAll());
    for (double l : {0.005, 0.01, 0.02, 0.03, 0.035, 0.05, 0.1, 0.15, 0.2, 1.0})
        grid.push_back(latency(l));
    // The first two put the mouse at two of its limits at once, the main thread's and the
    // system's; the third is late enough to leave its promise.
    for (double d : {-0.04, 0.03, 0.2}) grid.push_back(latency(0.035, d));
    grid.push_back(latency(0.2, 0.19));
    appendUnplugs(grid);
    for (double d : {-0.02, 0.01}) appendUnplugs(grid, d);
    return alsoRelativeOnly(std::move(grid));
}

// 17 conditions, 34 with the relative-only copies, chosen mostly at or just past a limit.
std::vector<Condition> shortGrid() {
    std::vector<Condition> grid;
    grid.push_back(none());
    for (double d : {-0.05, -0.04, -0.01, 0.03, 0.145, 0.2}) grid.push_back(delay(d));
    grid.push_back(drop(kDrops[0]));
    grid.push_back(drop(kDrops[3]));
    grid.push_back(dropAll());
    grid.push_back(latency(0.035));
    for (double d : {-0.04, 0.03}) grid.push_back(latency(0.035, d));
    appendUnplugs(grid);
    return alsoRelativeOnly(std::move(grid));
}

// The moment is halfway between the first press and the release that follows it. With the first
// report at 10.0, a press at 10.4 and the release at 10.6, the result is 0.5.
std::optional<double> unplugTime(const rec::Recording& recording, Unplug unplug) {
    if (unplug == Unplug::None || recording.devices.empty() || recording.reports.empty()) {
        return std::nullopt;
    }
    const DeviceVerdict verdict = explainDevice(recording.devices.front());
    if (!verdict.taken) return std::nullopt;
    // Time zero is the first report of any device, though the loop below looks at device 0 alone.
    const double first = recording.reports.front().time;
    std::optional<double> pressed;
    for (const rec::Report& report : recording.reports) {
        if (report.device != 0) continue;
        const std::span<const std::uint8_t> bytes(recording.bytes.data() + report.offset,
                                                  report.length);
        // The report's ID and its switches or buttons are the first two bytes, so a shorter report
        // tells nothing here.
        if (bytes.size() < 2) continue;
        bool held = false;
        if (unplug == Unplug::MidStroke) {
            if (bytes[0] != *verdict.penReportID) continue;
            held = (bytes[1] & sim::kQuillonSwitchTip) != 0;
        } else {
            if (recording.devices.front().product != sim::kQuillonProductWithMouse ||
                bytes[0] == *verdict.penReportID ||
                (bytes[0] != sim::kQuillonRelativeMouseReportID &&
                 bytes[0] != sim::kQuillonAbsoluteMouseReportID)) {
                continue;
            }
            // Any button counts, so a second button pressed while the first is held does not end
            // the click.
            held = bytes[1] != 0;
        }
        // Later reports of the same hold must not move the start, or the midpoint would drift
        // towards the release.
        if (held && !pressed) pressed = report.time;
        if (!held && pressed) return (*pressed + report.time) / 2 - first;
    }
    // A press that is never released has no middle, so the condition does not apply to the
    // recording.
    return std::nullopt;
}

std::vector<double> edgeTimes(const rec::Recording& recording) {
    std::vector<double> times;
    if (recording.devices.empty() || recording.reports.empty()) return times;
    const DeviceVerdict verdict = explainDevice(recording.devices.front());
    if (!verdict.taken) return times;
    const bool mouse = recording.devices.front().product == sim::kQuillonProductWithMouse;
    const double first = recording.reports.front().time;
    // The last byte is remembered per report ID, so pen and mouse reports that alternate are not
    // taken for changes. All start at zero: a recording that begins with a button held has an edge
    // at its first such report.
    std::uint8_t switches = 0;
    std::uint8_t relative = 0;
    std::uint8_t absolute = 0;
    for (const rec::Report& report : recording.reports) {
        if (report.device != 0 || report.length < 2) continue;
        const std::uint8_t id = recording.bytes[report.offset];
        const std::uint8_t bits = recording.bytes[report.offset + 1];
        std::uint8_t* was = nullptr;
        if (id == *verdict.penReportID) {
            was = &switches;
        } else if (mouse && id == sim::kQuillonRelativeMouseReportID) {
            was = &relative;
        } else if (mouse && id == sim::kQuillonAbsoluteMouseReportID) {
            was = &absolute;
        }
        // A relative report whose byte runs 0, 1, 1, 0 gives two times; several bits changing in
        // one report give one.
        if (was == nullptr || *was == bits) continue;
        *was = bits;
        times.push_back(report.time - first);
    }
    return times;
}

// A doubled proximity is left out here and goes to otherFaults in play, so it does not break the
// pen's promise.
std::string penFaultsOf(const DeliveryCounts& counts) {
    std::string out;
    appendButtonFaults(out, "T", counts.tip);
    appendButtonFaults(out, "B", counts.barrel);
    for (std::size_t n = 0; n < counts.proximityDevices; ++n) {
        const ProximityAccount& p = counts.proximity[n];
        appendFaults(out, "P" + std::to_string(p.device), {{'l', p.lone}, {'s', p.stuck}});
    }
    appendFaults(out, "P?", {{'u', counts.proximityUntracked}});
    for (std::size_t n = 0; n < counts.otherTabletCount; ++n) {
        const OtherTabletAccount& t = counts.otherTablets[n];
        const std::string id = std::to_string(t.device);
        appendFaults(out, "T" + id, {{'d', t.tip.doubled}, {'l', t.tip.lone}, {'s', t.tip.stuck}});
        appendFaults(out, "B" + id,
                     {{'d', t.barrel.doubled}, {'l', t.barrel.lone}, {'s', t.barrel.stuck}});
    }
    appendFaults(out, "T?", {{'u', counts.otherTabletsUntracked}});
    return out;
}

std::string mouseFaultsOf(const DeliveryCounts& counts, bool heldThroughUnplug) {
    std::string out;
    // In the order of the button numbers, left 0, right 1, middle 2, as in kDrops.
    const char* letters[kMouseButtons] = {"L", "R", "M"};
    for (std::size_t button = 0; button < kMouseButtons; ++button) {
        const ButtonAccount& b = counts.mouse[button];
        if (!heldThroughUnplug) {
            appendButtonFaults(out, letters[button], b);
            continue;
        }
        // Doubled and stuck presses are missing from this list; play writes them to otherFaults,
        // so the table still shows them.
        appendFaults(
            out, letters[button],
            {{'l', b.lone}, {'m', b.delivered[0]}, {'x', b.delivered[2]}, {'u', b.unattributed}});
    }
    return out;
}

// Other faults are shown even when both promises held, so a cell can read "Ls1" while mouseKept is
// true. Code that judges a cell should ask penKept and mouseKept, not compare this text with "ok".
std::string Cell::text() const {
    if (!applies) return "-";
    if (!played) return "failed: " + error;
    std::string out = penFaults;
    if (!mouseFaults.empty()) out += (out.empty() ? "" : " ") + mouseFaults;
    if (!otherFaults.empty()) out += (out.empty() ? "" : " ") + otherFaults;
    return out.empty() ? "ok" : out;
}

// The order of independent paths is not part of a condition; play sets it afterwards.
std::optional<Options> optionsFor(const rec::Recording& recording, const Condition& condition) {
    Options options;
    options.nativeDelay = condition.nativeDelay;
    options.nativeDrops = condition.drops;
    options.nativeDropAll = condition.dropAll;
    options.mainLatency = condition.mainLatency;
    options.nativeButtons = condition.buttons;
    if (condition.unplug != Unplug::None) {
        std::optional<double> at = unplugTime(recording, condition.unplug);
        if (!at) return std::nullopt;
        options.plugs.push_back(Plug{*at, false, std::nullopt});
        // An unplug at 0.5 is followed by the device's return at 0.52.
        if (condition.replug) options.plugs.push_back(Plug{*at + kReplugAfter, true, std::nullopt});
    }
    return options;
}

Cell play(const rec::Recording& recording, const Condition& condition, const sim::Order& order) {
    std::optional<Options> options = optionsFor(recording, condition);
    // The default cell has applies false, which tells a missing moment apart from a replay that
    // failed.
    if (!options) return Cell{};
    options->order = order;
    // After an unplug in mid-stroke, stuck and doubled mouse presses still count against the
    // helper.
    return play(recording, *options, condition.unplug == Unplug::MidClick);
}

Cell play(const rec::Recording& recording, const Options& options, bool heldThroughUnplug) {
    Cell cell;
    cell.applies = true;
    std::ostringstream discarded;
    Outcome outcome = replayRecording(recording, options, discarded);
    // A replay that succeeds without an account cannot be judged, so it counts as not played and
    // neither promise as kept.
    if (!outcome.ok || !outcome.delivery) {
        cell.error = outcome.ok ? "no account" : outcome.error;
        return cell;
    }
    cell.played = true;
    cell.counts = *outcome.delivery;
    cell.penFaults = penFaultsOf(cell.counts);
    cell.mouseFaults = mouseFaultsOf(cell.counts, heldThroughUnplug);
    if (heldThroughUnplug) {
        const char* letters[kMouseButtons] = {"L", "R", "M"};
        for (std::size_t button = 0; button < kMouseButtons; ++button) {
            const ButtonAccount& b = cell.counts.mouse[button];
            appendFaults(cell.otherFaults, letters[button], {{'d', b.doubled}, {'s', b.stuck}});
        }
    }
    for (std::size_t n = 0; n < cell.counts.proximityDevices; ++n) {
        const ProximityAccount& p = cell.counts.proximity[n];
        appendFaults(cell.otherFaults, "P" + std::to_string(p.device), {{'d', p.doubled}});
    }
    return cell;
}

}  // namespace replay::sweep
