/*
 * Runs the helper's own main against a simulated desktop and turns what came of it into an
 * Outcome. The desktop, process, output and session are built first, and the session is installed
 * as the application's run driver, so that it can play the source while helperMain is running.
 * Once main has returned, the process is ended, the remaining events are drained and the summary
 * is written; only then is the outcome judged.
 */
#include "replay/replay.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/app_delegate.h"
#include "app/main.h"
#include "common/ending_signals.h"
#include "core/process.h"
#include "diagnostics/diagnostics.h"
#include "platform/hid.h"
#include "replay/explain.h"
#include "replay/output.h"
#include "replay/session.h"
#include "sim/app_model.h"
#include "sim/desktop.h"

namespace replay {

namespace {

constexpr const char* kNoMatchingDevice =
    "no recorded device is one the helper looks for (vendor 0x2E8A, product 62998 or 61456, on "
    "USB); --explain says what it makes of each";

// Starts from a fresh Outcome: an error returned this way carries its text and nothing gathered
// before it.
Outcome failed(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

int endingSignal() {
    return toolkit::endingSignal();
}

sim::DeviceSpec recordedDeviceSpec(const rec::Device& device) {
    sim::DeviceSpec spec;
    spec.vendorID = device.vendor;
    spec.productID = device.product;
    spec.transport = transportOf(device.bus);
    spec.product = device.name;
    spec.descriptor = device.descriptor;
    return spec;
}

Outcome replayRecording(const rec::Recording& recording, const Options& options,
                        std::ostream& out) {
    rec::RecordingSource source(recording);
    return replay(source, options, out);
}

Outcome replay(rec::ReportSource& source, const Options& options, std::ostream& out) {
    if (sim::Desktop::exists()) return failed("another simulated desktop is running");
    Home home(options.home);
    if (!home.ready()) return failed("cannot make a temporary home folder");

    sim::Desktop desktop;
    helper::Process process;
    prepareDesktop(desktop, options, home);
    // One account shared by both: the output tells it what applications received, and the session
    // is handed the same object.
    Delivery delivery;
    JsonLines output(desktop, out, options.realtime, delivery);
    Session session(desktop, process, output, source, options, delivery);
    desktop.apps().setRunDriver([&session] { session.drive(); });

    char name[] = "pen-helper";
    char* argv[] = {name, nullptr};
    helper::helperMain(process, 1, argv);
    bool terminated = desktop.apps().terminated();

    // The process is gone; what it posted on the way out still reaches applications.
    desktop.endProcess();
    desktop.runUntilIdle();
    const std::optional<std::filesystem::path>& saved = session.diagnostics();
    // A null pointer leaves "diagnostics" out of the summary line, while a pointer to an empty
    // optional writes it as null, which keeps a failed save apart from one not asked for.
    output.summary({session.statusBeforeQuit(), options.saveDiagnostics ? &saved : nullptr,
                    session.silencesCut(), session.secondsCut(), desktop.events().tapsTimedOut(),
                    helper::counters(process), helper::penCounters(process)});

    Outcome outcome;
    outcome.lines = output.lines();
    outcome.diagnostics = saved;
    outcome.notes = session.notes();
    if (!session.refused()) outcome.delivery = delivery.finished();
    outcome.silencesCut = session.silencesCut();
    outcome.secondsCut = session.secondsCut();
    const std::vector<rec::Device>& devices = source.devices();
    // none_of is true of an empty range, so without the first test a source with no devices would
    // get this note too.
    if (!devices.empty() && std::none_of(devices.begin(), devices.end(), matchesHelper)) {
        outcome.notes.push_back(kNoMatchingDevice);
    }
    if (saved) home.keep();
    // The first check that matches names the error, so causes are tested before their
    // consequences: a refused or stopped replay is reported as such even when Quit was therefore
    // never chosen.
    if (const rec::ReadError* refused = session.refused()) {
        outcome.refused = *refused;
        outcome.error = formatError(*refused);
        return outcome;
    }
    if (session.stopped() || output.failed()) {
        outcome.stopped = true;
        outcome.error = output.failed() ? "the output could not be written" : "stopped by a signal";
        return outcome;
    }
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
