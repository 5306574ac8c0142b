#include "common/replay_session.h"

#include <algorithm>
#include <limits>

#include "app/app_delegate.h"
#include "core/state.h"
#include "diagnostics/diagnostics.h"
#include "platform/app.h"
#include "platform/hid.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "sim/services.h"

namespace replay {

namespace {

// How long the helper runs on after the last report before the user quits, in seconds.
constexpr double kSettleAfterLastReport = 1.0;
// In real time the host looks at what happened this often while it waits, in seconds.
constexpr double kRealTimeLookInterval = 0.01;

}  // namespace

Home::Home(const std::optional<std::filesystem::path>& given) {
    if (given) {
        given_ = *given;
        return;
    }
    temporary_.emplace("pen-replay-", toolkit::TemporaryHome::Documents::Empty);
}

void prepareDesktop(sim::Desktop& desktop, const Options& options, const Home& home) {
    if (options.realtime) desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    platform::Rect display{{0, 0}, options.displayWidth, options.displayHeight};
    desktop.events().setMainDisplay(display);
    desktop.events().setPointer({options.displayWidth / 2, options.displayHeight / 2});
    desktop.native().setEnabled(options.native);

    sim::Services& services = desktop.services();
    for (Permission permission : options.deny) {
        switch (permission) {
            case Permission::Accessibility:
                services.setAccessibilityTrusted(false);
                break;
            case Permission::PostEvents:
                services.setPostEventAllowed(false);
                break;
            case Permission::InputMonitoring:
                services.setInputMonitoring(platform::HIDAccessType::Denied);
                services.setInputMonitoringAnswer(false);
                break;
        }
    }
    if (options.floor) services.setDefaultsObject(helper::kLightPressureKey, *options.floor);
    services.setHomeDirectory(home.path());
}

Session::Session(sim::Desktop& desktop, JsonLines& output, rec::ReportSource& source,
                 const Options& options)
    : desktop_(desktop), output_(output), source_(source), options_(options) {
    attachNewDevices();
}

// A device described after the reports began joins the bus when the recording reaches it.
void Session::attachNewDevices() {
    const std::vector<rec::Device>& devices = source_.devices();
    while (ids_.size() < devices.size()) {
        ids_.push_back(desktop_.hid().attach(recordedDeviceSpec(devices[ids_.size()])));
    }
}

void Session::drive() {
    driven_ = true;
    settle();
    playReports();
    if (refused()) {
        // What follows a refused line would be a guess: nothing more is shown, and the helper
        // is quit so that it ends as it would.
        output_.mute();
        quitChosen_ = chooseFromMenu(helper::text::quit);
        return;
    }
    advanceTo(desktop_.now() + kSettleAfterLastReport);
    if (options_.saveDiagnostics) saveDiagnostics();
    statusBeforeQuit_ = helper::reportStatus();
    quitChosen_ = chooseFromMenu(helper::text::quit);
}

void Session::settle() {
    desktop_.runUntilIdle();
    output_.look();
}

// Each report at its recorded time relative to the first.
void Session::playReports() {
    rec::ReportView report;
    if (!source_.next(report)) return attachNewDevices();
    const double start = desktop_.now();
    const double first = report.time;
    sim::HIDBus& bus = desktop_.hid();
    do {
        attachNewDevices();
        advanceTo(start + (report.time - first));
        bus.sendReport(ids_[static_cast<std::size_t>(report.device)],
                       std::vector<std::uint8_t>(report.bytes.begin(), report.bytes.end()));
        settle();
    } while (source_.next(report));
    attachNewDevices();
}

// Moves time on to `time`, looking after each instant at which something was due, so that
// status changes are written at the time they happened.
void Session::advanceTo(double time) {
    sim::Scheduler& scheduler = desktop_.scheduler();
    if (options_.realtime) {
        while (desktop_.now() < time) {
            scheduler.advanceTo(std::min(time, desktop_.now() + kRealTimeLookInterval));
            output_.look();
        }
        settle();
        return;
    }
    double previous = -std::numeric_limits<double>::infinity();
    for (std::optional<double> due = scheduler.nextDue(); due && *due < time;
         due = scheduler.nextDue()) {
        if (*due <= previous) break;  // due but not running: nothing more to look at
        previous = *due;
        scheduler.advanceTo(*due);
        output_.look();
    }
    scheduler.advanceTo(time);
    output_.look();
}

// As a user does it: click the status item, then the entry in the menu that opened.
bool Session::chooseFromMenu(std::string_view title) {
    sim::AppModel& apps = desktop_.apps();
    platform::MenuItemRef entry = apps.findItem({std::string(title)});
    if (!entry || !apps.openMenu()) return false;
    settle();
    bool sent = apps.choose(entry);
    settle();
    return sent;
}

void Session::saveDiagnostics() {
    const auto& shown = desktop_.services().fileViewerSelections();
    std::size_t before = shown.size();
    chooseFromMenu(helper::text::saveDiagnostics);
    // The helper shows the file it wrote in the file viewer; that is where it went.
    if (shown.size() > before && !shown.back().files.empty()) {
        diagnostics_ = shown.back().files.front();
    }
}

}  // namespace replay
