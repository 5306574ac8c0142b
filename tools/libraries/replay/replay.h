#pragma once

// Replay: a hid-recorder recording played through the whole helper on a fresh simulated
// desktop, and what the system saw written as JSON Lines (docs/replay.md has the schema).
//
// The desktop gets a main display, the recorded devices on its HID bus and the permissions
// granted; then the helper is launched through its real entry point. While the helper runs, the
// host lets the run loop settle, sends each report at its recorded time relative to the first,
// lets one more second pass, and chooses the helper's Quit entry from its status menu the way a
// user does. Everything applications received, every standard-error and system-log line and
// every change of the menu's status line is written in the order it happened, then a summary.
//
// The program pen-replay is the command line over it (tools/programs/pen-replay).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recording/stream.h"
#include "replay/delivery.h"
#include "sim/hid_bus.h"
#include "sim/native_input.h"

namespace replay {

enum class Permission { Accessibility, PostEvents, InputMonitoring };
inline constexpr std::array<Permission, 3> kPermissions = {
    Permission::Accessibility, Permission::PostEvents, Permission::InputMonitoring};
// As the command line names it: "accessibility", "post-events", "input-monitoring".
std::string_view permissionName(Permission permission);

// A button edge the system's own input handling loses from the device's mouse reports.
struct EdgeLoss {
    int64_t button = 0;  // 0 left, 1 right, 2 middle
    bool down = true;
    int nth = 0;  // only the nth such edge (1 the first); 0 every one
};
// The buttons whose edges can be lost: left, right, middle.
inline constexpr int64_t kEdgeLossButtons = 3;

// As the command line names it: "left-down", "right-up:2".
std::string edgeLossName(const EdgeLoss& loss);

// The system's ways with the device's two mouse reports, in the order the help lists them.
inline constexpr std::array<sim::ButtonSources, 3> kButtonSources = {
    sim::ButtonSources::Combined, sim::ButtonSources::Separate, sim::ButtonSources::RelativeOnly};
// As --native-buttons names it: "combined", "separate", "relative-only".
std::string_view buttonSourcesName(sim::ButtonSources sources);

// The recorded device leaves the bus, or joins it again.
struct Plug {
    double at = 0;  // seconds after the first report
    bool in = false;
    std::optional<int> device;  // the D: index; the recording's first device when none
};

// How long a silence in the recording may last at most in real time, in seconds.
inline constexpr double kDefaultMaxGap = 2.0;

struct Options {
    double displayWidth = 1440;
    double displayHeight = 900;
    bool native = true;  // the system's own input handling
    std::vector<Permission> deny;
    std::optional<double> floor;  // stored as the light-pressure setting before launch
    // The user's home folder; a fresh temporary one (with a Documents folder) when none is given.
    std::optional<std::filesystem::path> home;
    bool saveDiagnostics = false;    // chosen from the menu just before Quit
    bool realtime = false;           // the recorded pace in real time instead of virtual time
    double maxGap = kDefaultMaxGap;  // in real time, a longer silence is cut to this, in seconds

    // Faults on demand.
    // Seconds from the helper's report callback to the system's own events for that report;
    // negative: the system's events come that long before the callback.
    double nativeDelay = 0;
    std::vector<EdgeLoss> nativeDrops;
    bool nativeDropAll = false;  // every button edge of the mouse reports is lost
    // How the system makes the device's buttons from its two mouse reports.
    sim::ButtonSources nativeButtons = sim::ButtonSources::Combined;
    // Seconds the main thread comes to each piece of its work late: each report callback, each
    // event through the taps, each deferred task and timer. The device and the system keep their
    // pace: the helper's events reach applications twice this after their report (its callback
    // late, then its events through the taps), the system's own once.
    double mainLatency = 0;
    // The independent paths at each instant in a seeded order instead of the one they were
    // scheduled in; `order` (for tests that try every order) wins over the seed.
    std::optional<std::uint64_t> orderSeed;
    sim::Order order;
    // In any order; at one time unplugging comes before plugging, each in the order given.
    std::vector<Plug> plugs;

    // Asked between steps: true when the host wants the replay to stop early (pen-replay asks
    // for an ending signal). The replay then stops at its next step, quits the helper, hands
    // over what it had and removes its temporary home.
    std::function<bool()> stopRequested;
};

struct Outcome {
    bool ok = false;
    std::string error;      // why the replay could not be completed, when not ok
    std::size_t lines = 0;  // records handed to the views: the JSON Lines' lines
    // Where the diagnostics were saved (with --save-diagnostics, when the file was written).
    std::optional<std::filesystem::path> diagnostics;
    // The recording was refused part-way through: the lines before the refused one were played
    // and written, nothing after it, and no summary.
    std::optional<rec::ReadError> refused;
    // Ended early, without a summary: the output could not be written, or the host asked it to
    // stop (Options::stopRequested). The host says which.
    bool stopped = false;
    // Silences longer than the longest one played, and the seconds left out of them.
    std::size_t silencesCut = 0;
    double secondsCut = 0;
    // Things the user should know that are not the output: a device the helper does not take,
    // an option that found nothing to act on.
    std::vector<std::string> notes;
    // The summary's delivery account, when the replay came to its summary.
    std::optional<DeliveryCounts> delivery;
};

// In virtual time a silence (between two reports, or before an unplugging or plugging) longer
// than this is cut to it: nothing the helper or the desktop does waits that long, so what follows
// is what it would be after the whole silence, only sooner. In real time --max-gap is the limit.
inline constexpr double kLongestVirtualSilence = 600;

class View;

// Only one simulated desktop may exist at a time; this builds and ends its own. The reports are
// asked for as they are played, so a streamed recording is never held whole. What the replay
// saw is handed to each view in the order it happened (replay/view.h); the views are not
// finished here, since after a stop nothing more is wanted of them.
Outcome replay(rec::ReportSource& source, const Options& options, std::span<View* const> views);
// The same written as JSON Lines to `out`.
Outcome replay(rec::ReportSource& source, const Options& options, std::ostream& out);
Outcome replayRecording(const rec::Recording& recording, const Options& options, std::ostream& out);

}  // namespace replay
