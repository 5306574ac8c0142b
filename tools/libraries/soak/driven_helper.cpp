/*
 * Drives the helper on a simulated desktop from a script of bytes and checks it after each step.
 * step() takes one byte to choose an operation, perform() passes the script to that operation's
 * method, which draws its parameters from it, and settle() runs the pending work and hands what
 * was newly seen to the checks. The desktop is made once, while the helper process is replaced at
 * each launch. finish() quits the helper, so it belongs after the last step.
 */
#include "soak/driven_helper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_delegate.h"
#include "app/main.h"
#include "hid/connection.h"
#include "sim/app_model.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/scheduler.h"
#include "sim/services.h"

namespace soak {

namespace {

// How often each operation comes up, in the order of Op: mostly device input and time, now and
// then a menu command or a failure, rarely a quit.
constexpr std::array<uint8_t, 17> kOpWeights = {4, 2, 6, 8, 8, 6, 6, 8, 4, 1, 1, 1, 1, 2, 1, 2, 3};

}  // namespace

// Walks the weights, taking each off until the rest falls inside one. They add up to 64, so byte
// 70 becomes 6; less 4 and less 2 leaves 0, which falls in the third entry. As 64 divides 256,
// each unit of weight gets exactly four byte values. Changing a weight changes which operations an
// existing script performs.
Op opFrom(uint8_t byte) {
    unsigned total = 0;
    for (uint8_t w : kOpWeights) total += w;
    unsigned at = byte % total;
    for (std::size_t i = 0; i < kOpWeights.size(); ++i) {
        if (at < kOpWeights[i]) return static_cast<Op>(i);
        at -= kOpWeights[i];
    }
    // Not reached, because `at` starts below the sum of the weights; it gives the function a value
    // on every path.
    return Op::Advance;
}

const char* opName(Op op) {
    switch (op) {
        case Op::Plug:
            return "plug";
        case Op::Unplug:
            return "unplug";
        case Op::RawReport:
            return "raw report";
        case Op::PenReport:
            return "pen report";
        case Op::Stroke:
            return "stroke";
        case Op::MouseReport:
            return "mouse report";
        case Op::NativeEvent:
            return "native event";
        case Op::Advance:
            return "advance";
        case Op::Menu:
            return "menu";
        case Op::MenuOpenAWhile:
            return "menu open a while";
        case Op::QuitAndRelaunch:
            return "quit and relaunch";
        case Op::ConnectionDirect:
            return "penStart/penStop";
        case Op::DisableTap:
            return "disable tap";
        case Op::SystemInput:
            return "system input";
        case Op::Permissions:
            return "permissions";
        case Op::Faults:
            return "faults";
        case Op::Click:
            return "click";
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators points out
    // an operation without a name.
    return "?";
}

// The transcript is bound to the desktop, which therefore has to be constructed before it. The
// home directory is set before launch(), so the first process already runs with it.
DrivenHelper::DrivenHelper(const std::filesystem::path& home)
    : desktop_(std::make_unique<sim::Desktop>()), transcript_(*desktop_) {
    desktop_->services().setHomeDirectory(home);
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, so a directory that
    // cannot be made does not end the construction.
    std::filesystem::create_directories(home / "Documents", ec);
    launch();
}

DrivenHelper::~DrivenHelper() = default;

std::optional<std::string> DrivenHelper::step(ScriptReader& script) {
    // Stored before the operation runs, so it already names the current one while perform() and
    // settle() are at work.
    lastOp_ = opFrom(script.byte());
    perform(lastOp_, script);
    settle();
    return checks_.violation();
}

std::optional<std::string> DrivenHelper::finish() {
    // Quits through the menu, as a user would, and settles so that the events and lines of the
    // shutdown are checked before the transcript is closed.
    desktop_->apps().choose({std::string(helper::text::quit)});
    settle();
    // A last line the helper left without its line feed is checked too.
    for (const transcript::Line& line : transcript_.finish().log) checks_.takeLog(line.text);
    if (helper::isRunning(process_->connection))
        checks_.fail("the connection is still open after Quit");
    return checks_.violation();
}

void DrivenHelper::launch() {
    // On a relaunch the new Process is constructed before the assignment destroys the old one, so
    // for a moment both exist.
    process_ = std::make_unique<helper::Process>();
    helper::helperMain(*process_, 0, nullptr);
    settle();
}

// The waiting work has to run first, or its results would be missing from what is looked at. The
// log and the events go to the checks before the state of the process is examined. No time is
// added here beyond what the operation itself advanced.
void DrivenHelper::settle() {
    desktop_->runUntilIdle();
    transcript::Seen seen = transcript_.look();
    for (const transcript::Line& line : seen.log) checks_.takeLog(line.text);
    checks_.take(seen.events, desktop_->events().mainDisplay());
    checks_.checkState(*process_);
    checks_.checkStopped(*process_);
}

// The operation's method draws as many bytes as it needs, and some draw fewer when they have
// nothing to act on. The next operation therefore starts wherever the last one stopped reading,
// not at a fixed place in the script.
void DrivenHelper::perform(Op op, ScriptReader& s) {
    switch (op) {
        case Op::Plug:
            return plug(s);
        case Op::Unplug:
            return unplug(s);
        case Op::RawReport:
            return rawReport(s);
        case Op::PenReport:
            return penReport(s);
        case Op::Stroke:
            return stroke(s);
        case Op::MouseReport:
            return mouseReport(s);
        case Op::NativeEvent:
            return nativeEvent(s);
        case Op::Advance:
            return desktop_->advanceBy(advance(s));
        case Op::Menu:
            return menuCommand(s);
        case Op::MenuOpenAWhile:
            return menuOpenAWhile(s);
        case Op::QuitAndRelaunch:
            return quitAndRelaunch(s);
        case Op::ConnectionDirect:
            return connectionDirect(s);
        case Op::DisableTap:
            return disableTap(s);
        case Op::SystemInput:
            return systemInput(s);
        case Op::Permissions:
            return permissions(s);
        case Op::Faults:
            return faults(s);
        case Op::Click:
            return click(s);
    }
}

void DrivenHelper::plug(ScriptReader& s) {
    // With the bus full, nothing more is drawn from the script, so the byte after this one chooses
    // the next operation.
    if (bus().attachedDevices().size() >= kMaxDevices) return;
    static constexpr std::array<int64_t, 5> kMaxima = {1023, 4095, 8191, 16383, 2047};
    static constexpr std::array<int64_t, 3> kProducts = {
        sim::kQuillonProductWithMouse, sim::kQuillonProductPenOnly, kUnknownProduct};
    int64_t product = s.pick(kProducts);
    int64_t maximum = s.pick(kMaxima);
    std::vector<uint8_t> descriptor = sim::quillonDescriptor(
        product == kUnknownProduct ? sim::kQuillonProductWithMouse : product, maximum);
    // One draw in eight keeps only the first half of the descriptor, so that the helper also meets
    // an incomplete one.
    if (s.below(8) == 0) descriptor.resize(descriptor.size() / 2);
    bus().attach({sim::kQuillonVendorID, product, platform::kIOHIDTransportUSBValue, "Quillon",
                  std::move(descriptor)});
}

std::optional<sim::DeviceID> DrivenHelper::anyDevice(ScriptReader& s) {
    std::vector<sim::DeviceID> attached = bus().attachedDevices();
    // Nothing is drawn when no device is attached; callers have to handle the empty result.
    if (attached.empty()) return std::nullopt;
    return attached[s.below(attached.size())];
}

void DrivenHelper::unplug(ScriptReader& s) {
    if (auto id = anyDevice(s)) bus().detach(*id);
}

void DrivenHelper::rawReport(ScriptReader& s) {
    auto id = anyDevice(s);
    // From 0 to 15 bytes, so empty reports occur too. The bytes are drawn even without a device,
    // and the report is then not sent.
    std::size_t length = s.below(16);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = s.byte();
    platform::IOReturn result =
        s.below(8) == 0 ? platform::kIOReturnError : platform::kIOReturnSuccess;
    if (id) send(*id, std::move(bytes), reportDelay(s), result);
}

double DrivenHelper::reportDelay(ScriptReader& s) {
    // Zero is listed twice so that half of the entries mean no delay.
    static constexpr std::array<double, 4> kDelays = {0, 0, 0.002, 0.03};  // seconds
    return s.pick(kDelays);
}

void DrivenHelper::send(sim::DeviceID id, std::vector<uint8_t> bytes, double delay,
                        platform::IOReturn result) {
    bus().sendReport(id, std::move(bytes), delay, result);
}

uint8_t DrivenHelper::penReportIDOf(sim::DeviceID id) {
    auto device = bus().device(id);
    // A device that is gone, or of any product but the pen-only one, gets the ordinary pen report
    // ID.
    return device && device->spec.productID == sim::kQuillonProductPenOnly
               ? sim::kQuillonPenOnlyReportID
               : sim::kQuillonPenReportID;
}

void DrivenHelper::penReport(ScriptReader& s) {
    auto id = anyDevice(s);
    // 0 to 7 covers every combination of the three lowest switch bits, including ones that a real
    // pen might not send.
    uint8_t switches = static_cast<uint8_t>(s.below(8));
    uint16_t x = s.u16();
    uint16_t y = s.u16();
    uint16_t pressure = s.u16();
    // Drawn as unsigned bytes and read as signed ones below: 0xFF is a tilt of -1. Locals fix the
    // order of the draws, which the arguments of a single call would not.
    uint8_t tiltX = s.byte();
    uint8_t tiltY = s.byte();
    if (!id) return;
    send(*id,
         sim::quillonPenReport(penReportIDOf(*id), switches, x, y, pressure,
                               static_cast<int8_t>(tiltX), static_cast<int8_t>(tiltY)),
         reportDelay(s));
}

void DrivenHelper::stroke(ScriptReader& s) {
    auto id = anyDevice(s);
    if (!id) return;
    // Mostly short strokes; now and then a long one, a second or more of drawing.
    std::size_t reports = s.below(8) == 0 ? 200 + 4 * std::size_t{s.byte()} : 3 + s.below(40);
    double interval = 0.002 + 0.001 * static_cast<double>(s.below(10));
    // A stroke with fewer reports than this index has no pause.
    std::size_t pauseAt = s.below(64);
    bool barrel = s.below(4) == 0;
    // The mask starts the pen inside the range that the clamps below keep it in.
    uint16_t x = s.u16() & 0x7FFF;
    uint16_t y = s.u16() & 0x7FFF;
    int dx = static_cast<int8_t>(s.byte());
    int dy = static_cast<int8_t>(s.byte());
    uint8_t reportID = penReportIDOf(*id);
    for (std::size_t i = 0; i < reports; ++i) {
        // The first and last reports hover, so the pen comes down and goes up again within the
        // stroke.
        bool touching = i > 0 && i + 1 < reports;
        uint8_t switches = touching ? sim::kQuillonPenTip : sim::kQuillonPenHover;
        // The switch is set in one report only, so the next one already releases the barrel
        // button.
        if (barrel && i == reports / 2) switches |= sim::kQuillonSwitchBarrel;
        // Pressure rises by 97 a report and stops at 4095: report 42 has 4074, and report 43 would
        // have 4171 and is capped.
        auto pressure = static_cast<uint16_t>(touching ? std::min<std::size_t>(i * 97, 4095) : 0);
        // The sum is made as an int so that a step below zero is clamped to the edge; in 16
        // unsigned bits it would wrap to the far side.
        x = static_cast<uint16_t>(std::clamp(int{x} + dx, 0, 0x7FFF));
        y = static_cast<uint16_t>(std::clamp(int{y} + dy, 0, 0x7FFF));
        send(*id, sim::quillonPenReport(reportID, switches, x, y, pressure, 0, 0), 0);
        // Each report is handled at its own moment before time moves on. The checks see the stroke
        // as a whole, when step() settles after it.
        desktop_->runUntilIdle();
        desktop_->advanceBy(i == pauseAt ? 0.08 : interval);
    }
    // Takes the pen out of range, so that a stroke does not leave it hovering for the next step.
    send(*id, sim::quillonPenReport(reportID, sim::kQuillonPenAway, x, y, 0, 0, 0), 0);
}

void DrivenHelper::mouseReport(ScriptReader& s) {
    auto id = anyDevice(s);
    // Any combination of three buttons, none included. Nothing here releases them afterwards, so
    // unlike in click() they can stay held into later steps.
    uint8_t buttons = static_cast<uint8_t>(s.below(8));
    std::vector<uint8_t> bytes;
    if (s.coin()) {
        auto dx = static_cast<int8_t>(s.byte());
        auto dy = static_cast<int8_t>(s.byte());
        bytes = sim::quillonRelativeMouseReport(buttons, dx, dy);
    } else {
        uint16_t x = s.u16();
        uint16_t y = s.u16();
        bytes = sim::quillonAbsoluteMouseReport(buttons, x, y);
    }
    if (id) send(*id, std::move(bytes), reportDelay(s));
}

void DrivenHelper::click(ScriptReader& s) {
    auto id = anyDevice(s);
    if (!id) return;
    // Starts at 1, so at least one of the three buttons is pressed.
    auto buttons = static_cast<uint8_t>(1 + s.below(7));
    // Seconds, around the settle delay and the match window.
    static constexpr std::array<double, 6> kHolds = {0.005, 0.02, 0.029, 0.031, 0.05, 0.12};
    double hold = s.pick(kHolds);
    // In one draw of four the system loses an edge of each pressed button, with a coin for each:
    // `buttons` of 5 (binary 101) affects buttons 0 and 2. This has to be set up before the press
    // is sent, or the loss could come too late for it.
    if (s.below(4) == 0) {
        for (int64_t button = 0; button < 3; ++button)
            if ((buttons >> button) & 1) desktop_->native().dropEdges(button, s.coin(), 1);
    }
    // Both reports carry no movement, so they differ only in the buttons.
    send(*id, sim::quillonRelativeMouseReport(buttons, 0, 0), 0);
    desktop_->advanceBy(hold);
    send(*id, sim::quillonRelativeMouseReport(0, 0, 0), 0);
    desktop_->advanceBy(0.1);  // seconds: past every decision on the release
}

void DrivenHelper::nativeEvent(ScriptReader& s) {
    static constexpr std::array<platform::EventType, 11> kTypes = {
        platform::kEventLeftMouseDown,    platform::kEventLeftMouseUp,
        platform::kEventRightMouseDown,   platform::kEventRightMouseUp,
        platform::kEventOtherMouseDown,   platform::kEventOtherMouseUp,
        platform::kEventMouseMoved,       platform::kEventLeftMouseDragged,
        platform::kEventTabletPointer,    platform::kEventTabletProximity,
        platform::kEventOtherMouseDragged};
    sim::EventData e;
    e.type = s.pick(kTypes);
    platform::Rect d = desktop_->events().mainDisplay();
    auto across = [](uint16_t raw, double extent) {
        // The fraction stays below 1, so the point stays on the display: 65535 across a width of
        // 1440 gives 1439.
        return std::floor(static_cast<double>(raw) / 65536.0 * extent);
    };
    // A braced list is evaluated from left to right, so x is always drawn before y.
    e.location = {platform::rectMinX(d) + across(s.u16(), platform::rectWidth(d)),
                  platform::rectMinY(d) + across(s.u16(), platform::rectHeight(d))};
    // The subtype and button number are set whatever the type, so the helper also sees them on
    // events they do not belong to.
    e.setInteger(platform::kMouseEventSubtype, static_cast<int64_t>(s.below(3)));
    e.setInteger(platform::kMouseEventButtonNumber, static_cast<int64_t>(s.below(5)));
    if (e.type == platform::kEventTabletProximity)
        e.setInteger(platform::kTabletProximityEventEnterProximity, s.coin() ? 1 : 0);
    static constexpr std::array<double, 4> kDelays = {0, 0.01, 0.03, 0.05};  // seconds
    desktop_->events().postNative(e, s.pick(kDelays));
}

double DrivenHelper::advance(ScriptReader& s) {
    // Several steps stand just before, on and just after one length, such as 0.029, 0.03 and
    // 0.031, so that a timer of about that length is met from both sides.
    static constexpr std::array<double, 16> kSteps = {0,     0.001, 0.004, 0.01, 0.029, 0.03,
                                                      0.031, 0.04,  0.041, 0.05, 0.08,  0.149,
                                                      0.15,  0.151, 0.5,   2.0};
    // One draw in sixteen takes any length up to the longest, which byte 255 reaches exactly; 0
    // moves no time at all.
    if (s.below(16) == 0) return kLongestAdvance * static_cast<double>(s.byte()) / 255.0;
    return s.pick(kSteps);
}

void DrivenHelper::menuCommand(ScriptReader& s) {
    using namespace helper::text;
    sim::AppModel& apps = desktop_->apps();
    switch (s.below(8)) {
        case 0:
        case 1:
            // Start whenever stopped; stop a quarter of the times it runs.
            if (apps.choose({std::string(start)})) return;
            // Reached only when Start could not be chosen, so a script spends this draw only then.
            if (s.below(4) == 0) apps.choose({std::string(stop)});
            return;
        case 2:
            apps.choose({std::string(penIsolation)});
            return;
        case 3: {
            static constexpr std::array<std::string_view, 4> kEntries = {lightPressureOff, "2%",
                                                                         "5%", "10%"};
            apps.choose({std::string(lightPressure), std::string(s.pick(kEntries))});
            return;
        }
        case 4:
            // Writing a file is slow next to everything else; a fraction of the picks.
            if (s.below(4) == 0) apps.choose({std::string(saveDiagnostics)});
            return;
        case 5:
            apps.choose({std::string(launchAtLogin)});
            return;
        case 6:
            apps.choose({std::string(s.coin() ? accessibility : inputMonitoring)});
            return;
        default:
            // Start/Stop by its key equivalent, typed while the menu is open; as above,
            // a stop only a quarter of the times.
            if (helper::isRunning(process_->connection) && s.below(4) != 0) return;
            if (apps.openMenu()) apps.pressKey("s");
            // The key may already have closed the menu, so only one that is still open is closed.
            if (apps.openedMenu() != nullptr) apps.closeMenu();
            return;
    }
}

void DrivenHelper::menuOpenAWhile(ScriptReader& s) {
    sim::AppModel& apps = desktop_->apps();
    // If the menu does not open, no time passes and nothing is drawn.
    if (!apps.openMenu()) return;
    desktop_->advanceBy(advance(s));
    // The menu can be gone by now, since the helper's work and timers ran while it was open.
    if (apps.openedMenu() != nullptr) apps.closeMenu();
}

void DrivenHelper::quitAndRelaunch(ScriptReader& s) {
    // A second draw on top of the operation's own weight makes relaunches sixteen times rarer.
    if (s.below(16) != 0) return;
    desktop_->apps().choose({std::string(helper::text::quit)});
    // The old process is checked for the effects of quitting while it still exists. On a violation
    // the method stops there, before a new launch can change what is being reported.
    settle();
    if (checks_.violation()) return;
    desktop_->endProcess();
    // Has to come before launch(), which settles by itself: the new process's first output would
    // otherwise be checked as if the old one had gone on.
    checks_.processRestarted();
    launch();
}

// Bypasses the menu, and does not ask whether the connection runs, so a stop can meet a stopped
// one and a start a running one. A start is tried only while posting events is allowed, and its
// result is dropped because a failed start is an acceptable outcome here.
void DrivenHelper::connectionDirect(ScriptReader& s) {
    if (s.coin()) {
        helper::penStop(process_->connection);
    } else if (desktop_->services().postEventAllowed()) {
        (void)helper::penStart(process_->connection);
    }
}

void DrivenHelper::disableTap(ScriptReader& s) {
    std::vector<platform::EventTapRef> taps = desktop_->events().taps();
    // Drawn before the list is tested, so this byte is used up even when there is no tap to
    // disable.
    platform::EventType reason =
        s.coin() ? platform::kEventTapDisabledByTimeout : platform::kEventTapDisabledByUserInput;
    if (taps.empty()) return;
    desktop_->events().disableTap(taps[s.below(taps.size())], reason);
}

// Changes how the system side behaves and leaves it so: nothing is put back when the step ends, so
// later steps run under the new setting.
void DrivenHelper::systemInput(ScriptReader& s) {
    sim::NativeInput& native = desktop_->native();
    switch (s.below(7)) {
        case 0:
            native.setEnabled(!native.enabled());
            return;
        case 1: {
            // Negative: the system's events come before the helper's report callback.
            static constexpr std::array<double, 6> kDelays = {-0.02, -0.002, 0,
                                                              0.005, 0.02,   0.06};  // seconds
            native.setDelay(s.pick(kDelays));
            return;
        }
        case 2:
            // The button is 0 to 2, and the last argument runs from -1 to 2.
            native.dropEdges(static_cast<int64_t>(s.below(3)), s.coin(),
                             static_cast<int>(s.below(4)) - 1);
            return;
        case 3:
            native.clearDrops();
            return;
        case 4: {
            static constexpr std::array<sim::ButtonSources, 3> kSources = {
                sim::ButtonSources::Combined, sim::ButtonSources::Separate,
                sim::ButtonSources::RelativeOnly};
            native.setButtonSources(s.pick(kSources));
            return;
        }
        case 5: {
            // Every piece of the helper's main-thread work takes this long.
            static constexpr std::array<sim::Ticks, 4> kMainCosts = {0, 1'000'000, 5'000'000,
                                                                     20'000'000};  // ns
            desktop_->scheduler().setMainThreadCost(s.pick(kMainCosts));
            return;
        }
        default:
            native.setTabletPointerEvents(s.coin());
            return;
    }
}

void DrivenHelper::permissions(ScriptReader& s) {
    sim::Services& services = desktop_->services();
    // The permission to post events changes only while the connection is stopped; a draw that
    // would change it during a run leaves it as it is.
    const bool between = !helper::isRunning(process_->connection);
    // Four values of sixteen take something away or change an answer, and the other twelve grant
    // everything again, so that most of a script runs with a helper that can work.
    switch (s.below(16)) {
        case 0:
            return services.setAccessibilityTrusted(false);
        case 1:
            if (between) services.setPostEventAllowed(false);
            return;
        case 2:
            return services.setInputMonitoring(s.coin() ? platform::HIDAccessType::Denied
                                                        : platform::HIDAccessType::Unknown);
        case 3:
            return services.setInputMonitoringAnswer(s.coin());
        default:
            // The user grants everything again, as the status line asks.
            services.setAccessibilityTrusted(true);
            if (between) services.setPostEventAllowed(true);
            services.setInputMonitoring(platform::HIDAccessType::Granted);
            return;
    }
}

void DrivenHelper::faults(ScriptReader& s) {
    sim::EventSystem& events = desktop_->events();
    // One or two failures in a row, for the three event system calls; the remaining cases do not
    // use the count.
    int count = 1 + static_cast<int>(s.below(2));
    // These only arm a failure. It shows when the helper next makes the call in question, which
    // can be several steps later.
    switch (s.below(6)) {
        case 0:
            return events.failNext(sim::Fault::TapCreate, count);
        case 1:
            return events.failNext(sim::Fault::TapRunLoopSourceCreate, count);
        case 2:
            return events.failNext(sim::Fault::EventSourceCreate, count);
        case 3:
            return bus().failNextOpen(s.coin() ? platform::kIOReturnNotPermitted : 5);
        case 4:
            return desktop_->services().failNextLoginCall("simulated login failure");
        default:
            return desktop_->services().failNextWrite("simulated disk full");
    }
}

}  // namespace soak
