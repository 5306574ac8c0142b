/*
 * Runs the helper's own entry point on a simulated desktop and turns the result into an Outcome.
 * The overloads for a recording and for a stream wrap their argument and end in the one that takes
 * views. That one prepares the desktop, registers the session as the application's run driver, and
 * calls helperMain. Once it returns, the desktop runs until idle, the timeline writes its summary,
 * and only then are the counts, notes and errors gathered. The name functions give options their
 * command-line spelling.
 */
#include "replay/replay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_delegate.h"
#include "app/main.h"
#include "core/process.h"
#include "diagnostics/diagnostics.h"
#include "platform/hid.h"
#include "replay/explain.h"
#include "replay/json_lines.h"
#include "replay/output.h"
#include "replay/session.h"
#include "replay/view.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/native_input.h"
#include "toolkit/event_names.h"

namespace replay {

namespace {

constexpr const char* kNoMatchingDevice =
    "no recorded device is one the helper looks for (vendor 0x2E8A, product 62998 or 61456, on "
    "USB); --explain says what it makes of each";

constexpr const char* kNoUsableDevice =
    "no recorded device is one the helper can use (it matches one, but cannot read its pen); "
    "--explain says why";

Outcome failed(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

// "left button press", "left button presses", and so on.
std::string edgeWords(std::int64_t button, bool down, bool many) {
    // The clamp keeps the look-up within the buttons that can be lost: a button of 7 is worded as
    // button 2.
    return std::string(toolkit::mouseButtonName(
               std::clamp<std::int64_t>(button, 0, kEdgeLossButtons - 1))) +
           " button " + (down ? (many ? "presses" : "press") : (many ? "releases" : "release"));
}

// A lost edge asked for that the recording never had: the option did nothing, and says so.
void noteEdgeLosses(const sim::NativeInput& native, const Options& options,
                    std::vector<std::string>& notes) {
    if (options.nativeDropAll) {
        std::int64_t seen = 0;
        for (std::int64_t button = 0; button < sim::kNativeButtonCount; ++button) {
            seen += native.mouseEdgesSeen(button, true) + native.mouseEdgesSeen(button, false);
        }
        if (seen == 0) {
            notes.push_back(
                "--native-drop all did nothing: the recording's mouse reports have no button "
                "edge for the system to lose");
        }
    }
    for (const EdgeLoss& loss : options.nativeDrops) {
        const std::int64_t seen = native.mouseEdgesSeen(loss.button, loss.down);
        // An nth of 0 means every edge, so it needs at least one, just as 1 does. With nth 3 and
        // two edges seen the loss found nothing to act on and gets a note; with three seen it does
        // not.
        if (seen >= std::max(loss.nth, 1)) continue;
        // Options holding just this one loss make optionsInWords word it apart from the others.
        Options only;
        only.nativeDrops = {loss};
        const std::string asked = optionsInWords(only);
        const std::string one = edgeWords(loss.button, loss.down, false);
        const std::string many = edgeWords(loss.button, loss.down, true);
        notes.push_back(asked + " did nothing: the recording's mouse reports have " +
                        (seen == 0
                             ? "no " + one
                             : "only " + counted(static_cast<std::uint64_t>(seen), one, many)) +
                        " for the system to lose");
    }
}

}  // namespace

std::string_view permissionName(Permission permission) {
    switch (permission) {
        case Permission::Accessibility:
            return "accessibility";
        case Permission::PostEvents:
            return "post-events";
        case Permission::InputMonitoring:
            return "input-monitoring";
    }
    return {};
}

std::string edgeLossName(const EdgeLoss& loss) {
    // A button outside the range has no name, so the result is empty.
    if (loss.button < 0 || loss.button >= kEdgeLossButtons) return {};
    std::string name(toolkit::mouseButtonName(loss.button));
    name += loss.down ? "-down" : "-up";
    // An nth of 1 still gets its suffix, since a name without one stands for every edge.
    if (loss.nth > 0) name += ":" + std::to_string(loss.nth);
    return name;
}

std::string_view buttonSourcesName(sim::ButtonSources sources) {
    switch (sources) {
        case sim::ButtonSources::Combined:
            return "combined";
        case sim::ButtonSources::Separate:
            return "separate";
        case sim::ButtonSources::RelativeOnly:
            return "relative-only";
    }
    return {};
}

Outcome replayRecording(const rec::Recording& recording, const Options& options,
                        std::ostream& out) {
    rec::RecordingSource source(recording);
    return replay(source, options, out);
}

Outcome replay(rec::ReportSource& source, const Options& options, std::ostream& out) {
    // JsonLines holds lines in memory and does not write them when destroyed; the flush that ends
    // Timeline::summary brings the last ones to the stream.
    JsonLines lines(out);
    View* views[] = {&lines};
    return replay(source, options, views);
}

Outcome replay(rec::ReportSource& source, const Options& options, std::span<View* const> views) {
    if (sim::Desktop::exists()) return failed("another simulated desktop is running");
    // Declared before the desktop and the process, so the home is destroyed after both.
    Home home(options.home);
    if (!home.ready()) return failed("cannot make a temporary home folder");

    sim::Desktop desktop;
    helper::Process process;
    prepareDesktop(desktop, options, home);
    Delivery delivery;
    Timeline output(desktop, views, options.realtime, delivery);
    Session session(desktop, process, output, source, options, delivery);
    // Must be set before helperMain, which is the call that launches the helper; session.driven()
    // tells afterwards whether the application was run.
    desktop.apps().setRunDriver([&session] { session.drive(); });

    char name[] = "pen-helper";
    char* argv[] = {name, nullptr};
    helper::helperMain(process, 1, argv);
    // Read before endProcess and the last run, so it tells how things stood when helperMain
    // returned.
    bool terminated = desktop.apps().terminated();

    // The process is gone; what it posted on the way out still reaches applications.
    desktop.endProcess();
    desktop.runUntilIdle();
    std::vector<std::string> notes = session.notes();
    // Asked only after the desktop is idle, so edges handled in that last run count as seen.
    if (options.native) noteEdgeLosses(desktop.native(), options, notes);
    const std::optional<std::filesystem::path>& saved = session.diagnostics();
    // The diagnostics pointer has three states: null when saving was not asked for, an empty
    // optional when no file was written, otherwise the path. JsonLines leaves the key out for the
    // first and writes null for the second.
    output.summary({session.statusBeforeQuit(), options.saveDiagnostics ? &saved : nullptr,
                    session.silencesCut(), session.secondsCut(), desktop.events().tapsTimedOut(),
                    helper::counterValues(process)});

    Outcome outcome;
    // Read after the summary, which counts as a record itself unless the timeline is muted.
    outcome.lines = output.records();
    outcome.diagnostics = saved;
    outcome.notes = std::move(notes);
    // Has to follow output.summary, since that is where the account is finished.
    if (!session.refused()) outcome.delivery = delivery.finished();
    outcome.silencesCut = session.silencesCut();
    outcome.secondsCut = session.secondsCut();
    const std::vector<rec::Device>& devices = source.devices();
    if (!devices.empty() && std::none_of(devices.begin(), devices.end(), matchesHelper)) {
        outcome.notes.push_back(kNoMatchingDevice);
    } else if (!devices.empty() &&
               std::none_of(devices.begin(), devices.end(), [](const rec::Device& device) {
                   return explainDevice(device).taken;
               })) {
        outcome.notes.push_back(kNoUsableDevice);
    }
    // Done before the returns below, so saved diagnostics keep their home however the replay
    // ended.
    if (saved) home.keep();
    // The first cause found wins: a refused recording is reported ahead of a stop or a failed
    // output, and these ahead of what the helper did not do. Both of these early returns keep the
    // counts and notes gathered so far.
    if (const rec::ReadError* refused = session.refused()) {
        outcome.refused = *refused;
        outcome.error = formatError(*refused);
        return outcome;
    }
    if (session.stopped() || output.failed()) {
        outcome.stopped = true;
        outcome.error = output.failed() ? "the output could not be written" : "stopped by its host";
        return outcome;
    }
    // From here on a failure returns a new Outcome that holds the error alone.
    if (!session.driven()) return failed("the helper did not run its application");
    if (!session.quitChosen()) {
        return failed("the helper's menu has no usable \"" + std::string(helper::text::quit) +
                      "\"");
    }
    if (!terminated) return failed("the helper did not terminate after Quit");
    outcome.ok = true;
    return outcome;
}

}  // namespace replay
