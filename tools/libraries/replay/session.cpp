#include "replay/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/app_delegate.h"
#include "diagnostics/diagnostics.h"
#include "platform/app.h"
#include "platform/hid.h"
#include "playback/recorded_device.h"
#include "replay/view.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "sim/services.h"

namespace replay {

namespace {

constexpr sim::Ticks kTicksPerMicro = 1000;

std::int64_t wholeMicros(double seconds) {
    return std::llround(seconds * 1e6);
}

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

void prepareNativeInput(sim::NativeInput& native, const Options& options) {
    native.setEnabled(options.native);
    native.setDelay(options.nativeDelay);
    native.setButtonSources(options.nativeButtons);
    constexpr int kEveryOne = -1;
    if (options.nativeDropAll) {
        for (int64_t button = 0; button < sim::kNativeButtonCount; ++button) {
            native.loseMouseEdges(button, true, 0, kEveryOne);
            native.loseMouseEdges(button, false, 0, kEveryOne);
        }
    }
    for (const EdgeLoss& loss : options.nativeDrops) {
        if (loss.nth == 0) {
            native.loseMouseEdges(loss.button, loss.down, 0, kEveryOne);
        } else {
            native.loseMouseEdges(loss.button, loss.down, loss.nth - 1, 1);
        }
    }
}

void prepareDesktop(sim::Desktop& desktop, const Options& options, const Home& home) {
    if (options.realtime) desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    desktop.scheduler().setMainThreadLatency(sim::ticksFromSeconds(options.mainLatency));
    if (options.order) {
        desktop.scheduler().setOrder(options.order);
    } else if (options.orderSeed) {
        desktop.scheduler().setOrder(sim::seededOrder(*options.orderSeed));
    }
    platform::Rect display{{0, 0}, options.displayWidth, options.displayHeight};
    desktop.events().setMainDisplay(display);
    desktop.events().setPointer({options.displayWidth / 2, options.displayHeight / 2});
    prepareNativeInput(desktop.native(), options);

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

Session::Session(sim::Desktop& desktop, const helper::Process& process, Timeline& output,
                 rec::ReportSource& source, const Options& options, Delivery& delivery)
    : desktop_(desktop),
      process_(process),
      output_(output),
      delivery_(delivery),
      source_(source),
      options_(options) {
    plugs_ = options.plugs;
    std::stable_sort(plugs_.begin(), plugs_.end(),
                     [](const Plug& a, const Plug& b) { return a.at < b.at; });
    // The system names each device's tablet in its own events; which recorded device that is,
    // the bus knows.
    delivery_.setTabletOwner([this](std::int64_t tablet) -> std::optional<std::size_t> {
        for (std::size_t position = 0; position < ids_.size(); ++position) {
            if (attached_[position] && desktop_.native().tabletDeviceID(ids_[position]) == tablet)
                return position;
        }
        for (const auto& [gone, position] : goneTablets_) {
            if (gone == tablet) return position;
        }
        return std::nullopt;
    });
    attachNewDevices();
}

// A device described after the reports began joins the bus when the recording reaches it.
void Session::attachNewDevices() {
    const std::vector<rec::Device>& devices = source_.devices();
    while (ids_.size() < devices.size()) {
        delivery_.attached(ids_.size(), devices[ids_.size()]);
        ids_.push_back(desktop_.hid().attach(playback::recordedDeviceSpec(devices[ids_.size()])));
        attached_.push_back(true);
    }
}

void Session::drive() {
    driven_ = true;
    settle();
    playReports();
    if (refused() || stopping()) {
        // What follows a refused line would be a guess, and after a stop nothing more is
        // wanted: nothing more is shown, and the helper is quit so that it ends as it would.
        output_.mute();
        quitChosen_ = chooseFromMenu(helper::text::quit);
        return;
    }
    advanceTo(desktop_.now() + kSettleAfterLastReport);
    if (options_.saveDiagnostics) saveDiagnostics();
    statusBeforeQuit_ = helper::reportStatus(process_);
    quitChosen_ = chooseFromMenu(helper::text::quit);
}

void Session::settle() {
    desktop_.runUntilIdle();
    output_.look();
}

// What is due now runs, and no more: the main thread may be behind, and the device does not
// wait for it. In real time the clock goes on by itself.
void Session::lookNow() {
    if (options_.realtime) return settle();
    desktop_.scheduler().advanceToTicks(desktop_.scheduler().nowTicks());
    output_.look();
}

// Each report at its recorded time relative to the first; the unplugging and plugging asked
// for at their times, before a report at the same time.
void Session::playReports() {
    rec::ReportView report;
    anchorUptime_ = desktop_.now();
    if (!source_.next(report)) {
        if (refused()) return;
        attachNewDevices();
        return plugUntil(sim::kEndOfClock);
    }
    first_ = report.time;
    firstMicros_ = wholeMicros(report.time);
    // A live input's pace starts when its first report arrived, which may be before the helper
    // was up: the reports that came meanwhile are late, and played at once.
    if (options_.realtime && source_.arrivedAt()) anchorUptime_ = arrivalUptime();
    pace_.start(anchorUptime_);
    // Whoever reads the output while the replay waits for its input has it all by then.
    source_.beforeWaiting([this] { output_.flush(); });
    // In real time, the helper's time goes on while a live input is waited for.
    if (options_.realtime) source_.whileWaiting([this] { settle(); }, kRealTimeLookInterval);
    do {
        if (stopping()) return;
        attachNewDevices();
        const double recorded = report.time - first_;
        // Whole ticks from the stamps' whole microseconds, so that a plugging given at a
        // report's time is at that time, not a rounding off it.
        plugUntil((wholeMicros(report.time) - firstMicros_) * kTicksPerMicro);
        const bool waited = options_.realtime && source_.arrivedLive();
        if (!waited) cutSilenceBefore(recorded);
        if (options_.realtime && source_.arrivedAt()) keepWritersPace(recorded, waited);
        advanceTo(playTime(recorded));
        send(report);
        lookNow();
    } while (source_.next(report));
    if (refused()) return;  // nothing after the refused line is played
    attachNewDevices();
    plugUntil(sim::kEndOfClock);
}

// The host wants it to stop, or the output can take nothing more: playing on would be for no one.
bool Session::stopping() {
    if (!stopped_ && ((options_.stopRequested && options_.stopRequested()) || output_.failed()))
        stopped_ = true;
    return stopped_;
}

// A silence longer than the longest one played is cut to it, and everything after moves up by
// what was cut: in real time so that no one waits for it, in virtual time so that the refresh
// timer's ticks across it cost nothing. A recording that steps back in time has no silence there.
void Session::cutSilenceBefore(double recorded) {
    const double longest = options_.realtime ? options_.maxGap : kLongestVirtualSilence;
    const double silence = recorded - lastPlayed_;
    if (silence > longest) {
        cut_ += silence - longest;
        ++silencesCut_;
        // Times after the cut count from its end, so that they keep their precision however
        // much was cut.
        anchorUptime_ += lastPlayed_ - anchorRecorded_ + longest;
        anchorRecorded_ = recorded;
    }
    lastPlayed_ = std::max(lastPlayed_, recorded);
}

// A live input's pace is the writer's (playback/live_pace.h). A silence before a line that was
// waited for was waited out, never cut.
void Session::keepWritersPace(double recorded, bool waited) {
    if (waited) lastPlayed_ = std::max(lastPlayed_, recorded);
    const double offset = anchorUptime_ - anchorRecorded_;
    const double paced = pace_.after(offset, arrivalUptime(), recorded, waited);
    if (paced < offset) {
        anchorUptime_ = paced + recorded;
        anchorRecorded_ = recorded;
    }
}

// The uptime at which the report the source handed over last arrived: now, unless the source
// says it came earlier.
double Session::arrivalUptime() const {
    const double now = desktop_.now();
    const std::optional<std::chrono::steady_clock::time_point> at = source_.arrivedAt();
    if (!at) return now;
    const double ago =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - *at).count();
    return now - std::max(ago, 0.0);
}

// The uptime at which something `recorded` seconds after the first report happens.
double Session::playTime(double recorded) {
    return std::max(desktop_.now(), anchorUptime_ + (recorded - anchorRecorded_));
}

void Session::plugUntil(sim::Ticks recorded) {
    for (; nextPlug_ < plugs_.size() && sim::ticksFromSeconds(plugs_[nextPlug_].at) <= recorded;
         ++nextPlug_) {
        if (stopping()) return;
        const Plug& next = plugs_[nextPlug_];
        cutSilenceBefore(next.at);
        advanceTo(playTime(next.at));
        plug(next);
        lookNow();
    }
}

void Session::plug(const Plug& plug) {
    const std::vector<rec::Device>& devices = source_.devices();
    const int index = plug.device.value_or(devices.empty() ? 0 : devices.front().index);
    const char* what = plug.in ? "--plug-at" : "--unplug-at";
    std::size_t position = 0;
    while (position < devices.size() && devices[position].index != index) ++position;
    if (position == devices.size()) {
        notes_.push_back(std::string(what) + ": no device " + std::to_string(index) +
                         " in the recording by then");
        return;
    }
    if (attached_[position] == plug.in) {
        Options only;
        only.plugs = {plug};
        notes_.push_back(optionsInWords(only) + " did nothing: device " + std::to_string(index) +
                         (plug.in ? " was on the bus already" : " was off the bus already"));
        return;
    }
    sim::HIDBus& bus = desktop_.hid();
    if (plug.in) {
        delivery_.attached(position, devices[position]);
        ids_[position] = bus.attach(playback::recordedDeviceSpec(devices[position]));
    } else {
        delivery_.detached(position, desktop_.now());
        if (auto tablet = desktop_.native().tabletDeviceID(ids_[position]))
            goneTablets_.emplace_back(*tablet, position);
        bus.detach(ids_[position]);
    }
    attached_[position] = plug.in;
}

// A report of a device that is not on the bus goes nowhere, as the real one would send none.
void Session::send(const rec::ReportView& report) {
    const auto position = static_cast<std::size_t>(report.device);
    if (!attached_[position]) return;
    delivery_.reportSent(desktop_.now(), position, report.bytes);
    desktop_.hid().sendReport(ids_[position], report.bytes.data(), report.bytes.size());
}

// Moves time on to `time`, looking after each instant at which something was due, so that
// status changes are written at the time they happened.
void Session::advanceTo(double time) {
    sim::Scheduler& scheduler = desktop_.scheduler();
    if (options_.realtime) {
        while (desktop_.now() < time && !stopping()) {
            scheduler.advanceTo(std::min(time, desktop_.now() + kRealTimeLookInterval));
            output_.look();
        }
        settle();
        return;
    }
    double previous = -std::numeric_limits<double>::infinity();
    std::optional<sim::Ticks> due = scheduler.nextDueTicks();
    for (; due && sim::secondsFromTicks(*due) < time; due = scheduler.nextDueTicks()) {
        if (stopping()) return;
        const double at = sim::secondsFromTicks(*due);
        if (at <= previous) break;  // due but not running: nothing more to look at
        previous = at;
        scheduler.advanceTo(at);
        output_.look();
    }
    const sim::Ticks until = sim::ticksFromSeconds(time);
    scheduler.advanceToTicks(until);
    // Whatever ran before was looked at then; when nothing was due by `time`, nothing ran now.
    if (!due || *due > until) return;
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
