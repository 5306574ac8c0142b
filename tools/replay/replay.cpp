#include "replay/replay.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/app_delegate.h"
#include "app/main.h"
#include "core/state.h"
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

volatile std::sig_atomic_t caughtSignal = 0;

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// Only what is safe in a signal handler: the flag, and for a second signal its default action.
extern "C" void onEndingSignal(int signal) {
    if (caughtSignal != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    caughtSignal = signal;
}

Outcome failed(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

void catchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    // Interrupted reads and writes carry on: the replay looks at the flag between its steps.
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals) sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int endingSignal() {
    return caughtSignal;
}

void endBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the default action of these signals ends the process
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
    helper::resetProcessState();
    prepareDesktop(desktop, options, home);
    Delivery delivery;
    JsonLines output(desktop, out, options.realtime, delivery);
    Session session(desktop, output, source, options, delivery);
    desktop.apps().setRunDriver([&session] { session.drive(); });

    char name[] = "pen-helper";
    char* argv[] = {name, nullptr};
    helper::helperMain(1, argv);
    bool terminated = desktop.apps().terminated();

    // The process is gone; what it posted on the way out still reaches applications.
    desktop.endProcess();
    desktop.runUntilIdle();
    const std::optional<std::filesystem::path>& saved = session.diagnostics();
    output.summary({session.statusBeforeQuit(), options.saveDiagnostics ? &saved : nullptr,
                    session.silencesCut(), session.secondsCut(), desktop.events().tapsTimedOut()});
    helper::resetProcessState();  // the helper's handles go before the desktop that made them

    Outcome outcome;
    outcome.lines = output.lines();
    outcome.diagnostics = saved;
    outcome.notes = session.notes();
    if (!session.refused()) outcome.delivery = delivery.finished();
    outcome.silencesCut = session.silencesCut();
    outcome.secondsCut = session.secondsCut();
    const std::vector<rec::Device>& devices = source.devices();
    if (!devices.empty() && std::none_of(devices.begin(), devices.end(), matchesHelper)) {
        outcome.notes.push_back(kNoMatchingDevice);
    }
    if (saved) home.keep();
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
