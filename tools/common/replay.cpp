/*
 * Replays recorded pen reports through the helper's real entry point on a simulated desktop and
 * writes what happens as JSON lines. A recording in memory is wrapped as a source, so both entry
 * points share one path: prepare desktop and home, run the helper with the session as its run
 * driver, end the process, drain the desktop, then judge the run. Process state is reset before
 * and after, so one replay does not inherit the last one's.
 */
#include "common/replay.h"

#include <array>
#include <cstdint>
#include <utility>

#include "app/app_delegate.h"
#include "app/main.h"
#include "common/replay_output.h"
#include "common/replay_session.h"
#include "core/state.h"
#include "platform/hid.h"
#include "sim/app_model.h"
#include "sim/desktop.h"

namespace replay {

namespace {

// Linux bus numbers as hid-recorder writes them, and the transport the HID manager names.
struct Bus {
    std::uint32_t number;
    const char* transport;
};
constexpr std::array<Bus, 6> kBuses = {{
    {0x03, platform::kIOHIDTransportUSBValue},
    {0x05, "Bluetooth"},
    {0x06, "Virtual"},
    {0x18, "I2C"},
    {0x19, "Host"},
    {0x1C, "SPI"},
}};
constexpr const char* kUnknownTransport = "Unknown";

// Linear search by bus number: 0x05 gives "Bluetooth", while an unlisted 0x04 falls through to
// "Unknown" instead of failing.
const char* transportOf(std::uint32_t bus) {
    for (const Bus& known : kBuses) {
        if (known.number == bus) return known.transport;
    }
    return kUnknownTransport;
}

Outcome failed(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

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
    // Checked before the home folder or desktop is made, so a nested replay is turned away without
    // side effects.
    if (sim::Desktop::exists()) return failed("another simulated desktop is running");
    Home home(options.home);
    if (!home.ready()) return failed("cannot make a temporary home folder");

    sim::Desktop desktop;
    helper::resetProcessState();
    prepareDesktop(desktop, options, home);
    JsonLines output(desktop, out, options.realtime);
    Session session(desktop, output, source, options);
    // Must be set before helperMain; the lambda holds session by reference, so session has to
    // outlive the run.
    desktop.apps().setRunDriver([&session] { session.drive(); });

    char name[] = "pen-helper";
    char* argv[] = {name, nullptr};
    helper::helperMain(1, argv);
    // Sampled before endProcess and the idle run, so the last check below judges the helper's own
    // exit.
    bool terminated = desktop.apps().terminated();

    // The process is gone; what it posted on the way out still reaches applications.
    desktop.endProcess();
    desktop.runUntilIdle();
    const std::optional<std::filesystem::path>& saved = session.diagnostics();
    // A null pointer means diagnostics were not requested; a pointer to an empty optional means
    // they were, but none were saved.
    output.summary({session.statusBeforeQuit(), options.saveDiagnostics ? &saved : nullptr});
    helper::resetProcessState();  // the helper's handles go before the desktop that made them

    Outcome outcome;
    outcome.lines = output.lines();
    outcome.diagnostics = saved;
    if (saved) home.keep();
    // A refused recording outranks the other failures and keeps the lines and diagnostics gathered
    // so far, whereas failed() returns a fresh outcome with only the error.
    if (const rec::ReadError* refused = session.refused()) {
        outcome.refused = *refused;
        outcome.error = formatError(*refused);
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
