/*
 * Builds the status item and its menu at launch, then keeps the menu in step with the device
 * connection. The launch creates the menu entries first, because the status callback, the login
 * check mark, the start and the refresh timer all write to entries kept as members. Building the
 * menu also loads the stored light-pressure floor into the process settings, so the floor is in
 * place before the connection starts. After that the status line has three writers: setRunning,
 * texts queued from the connection, and the periodic refresh while a device is active.
 */
#include "app/app_delegate.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/process.h"
#include "diagnostics/diagnostics.h"
#include "hid/connection.h"
#include "platform/hid.h"
#include "platform/system.h"

namespace helper {

namespace {

// Without a stored setting the floor is kDefaultLightPressureFloor; a stored one is held to this.
constexpr double kMaxLightPressure = 0.1;
// Whole percents of pressure: tag 5 stands for a floor of 0.05, and the last tag, 10, equals
// kMaxLightPressure.
constexpr std::array<int64_t, 4> kLightPressureTags = {0, 2, 5, 10};

constexpr std::string_view kStatusKeyEquivalent = "s";
constexpr std::string_view kQuitKeyEquivalent = "q";

platform::ControlState checkMark(bool on) {
    return on ? platform::ControlState::On : platform::ControlState::Off;
}

// A stored number of any kind counts; a text, or nothing, does not.
std::optional<double> storedNumber(const std::optional<platform::DefaultsValue>& stored) {
    if (!stored) return std::nullopt;
    return std::visit(
        [](const auto& value) -> std::optional<double> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return std::nullopt;
            } else {
                return static_cast<double>(value);
            }
        },
        *stored);
}

// At most the maximum (a value that is not a number becomes the maximum), then at least 0.
double clampLightPressure(double v) {
    // The comparison must stay this way round: NaN fails it and becomes 0.1, whereas v > max ? max
    // : v would let NaN through. 0.25 gives 0.1 and -0.02 gives 0.
    double clamped = v < kMaxLightPressure ? v : kMaxLightPressure;
    return clamped < 0 ? 0 : clamped;
}

std::string entryTitle(int64_t tag) {
    if (tag == 0) return std::string(text::lightPressureOff);
    return std::to_string(tag) + "%";
}

platform::MenuItemRef command(std::string_view title, std::string_view action,
                              std::string_view keyEquivalent = "") {
    return platform::menuItemCreate(title, action, keyEquivalent);
}

// An informational line: no action, never chosen.
platform::MenuItemRef infoLine(std::string_view title) {
    platform::MenuItemRef line = platform::menuItemCreate(title, "", "");
    platform::menuItemSetEnabled(*line, false);
    return line;
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    item = platform::statusBarCreateItem(platform::kVariableStatusItemLength);
    setGlyph(text::glyphRunning);
    platform::statusItemSetMenu(*item, buildMenu());
    // Installed before start() so that texts sent while the connection starts are not lost. They
    // are queued, so they land after start() has set its own status.
    installStatusCallback();
    refreshLogin();
    start();
    scheduleRefresh();
}

platform::MenuRef AppDelegate::buildMenu() {
    platform::MenuRef menu = platform::menuCreate();
    statusLine = infoLine(text::stopped);
    // Its title comes with the first setRunning, at the end of the launch.
    toggle = command("", selector::toggleRun, kStatusKeyEquivalent);
    login = command(text::launchAtLogin, selector::toggleLogin);
    details = infoLine(text::detailsPlaceholder);
    penDetails = infoLine(text::penDetailsPlaceholder);

    platform::MenuItemRef lightPressure = command(text::lightPressure, "");
    platform::menuItemSetSubmenu(*lightPressure, buildLightPressureMenu());
    platform::MenuItemRef isolation = command(text::penIsolation, selector::toggleIsolation);
    // The setting is stored inverted: the entry is checked when noFilter is false.
    platform::menuItemSetState(*isolation, checkMark(!noFilter(process.settings)));

    for (const platform::MenuItemRef& entry : {
             statusLine,
             details,
             penDetails,
             platform::menuItemSeparator(),
             lightPressure,
             platform::menuItemSeparator(),
             toggle,
             login,
             command(text::accessibility, selector::openAccessibility),
             command(text::inputMonitoring, selector::openPrivacy),
             isolation,
             command(text::saveDiagnostics, selector::saveDiagnostics),
             platform::menuItemSeparator(),
             command(text::quit, selector::quit, kQuitKeyEquivalent),
         }) {
        // The target is weak because the delegate itself holds several of these entries.
        // weak_from_this() is empty unless a shared_ptr already owns the delegate, so it must be
        // created that way before launch.
        platform::menuItemSetTarget(*entry, weak_from_this());
        platform::menuAddItem(*menu, entry);
    }
    return menu;
}

// The stored setting, held to its range, becomes the floor; the entry whose tag is the floor
// in whole hundredths is checked (none when it falls between them).
platform::MenuRef AppDelegate::buildLightPressureMenu() {
    std::optional<double> stored = storedNumber(platform::userDefaultsObject(kLightPressureKey));
    setLightPressureFloor(process.settings,
                          clampLightPressure(stored.value_or(kDefaultLightPressureFloor)));
    // Rounding gives a whole number that can be compared exactly with the tags. A floor of 0.048
    // becomes 4.8, then 5, and checks 5%; 0.034 becomes 3 and checks nothing.
    const double checkedTag =
        std::round(lightPressureFloor(process.settings) * kLightPressureTagScale);

    platform::MenuRef submenu = platform::menuCreate();
    for (int64_t tag : kLightPressureTags) {
        platform::MenuItemRef entry = command(entryTitle(tag), selector::changePressure);
        platform::menuItemSetTarget(*entry, weak_from_this());
        platform::menuItemSetTag(*entry, tag);
        platform::menuItemSetState(*entry, checkMark(static_cast<double>(tag) == checkedTag));
        platform::menuAddItem(*submenu, entry);
    }
    return submenu;
}

void AppDelegate::setGlyph(std::string_view glyph) {
    if (platform::StatusBarButton* button = platform::statusItemButton(*item)) {
        platform::statusBarButtonSetTitle(*button, glyph);
    }
}

// Status texts come from inside the connection's callbacks; the menu changes only after they
// returned, in the order the texts came.
void AppDelegate::installStatusCallback() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    setStatusCallback(process.connection, [weak](std::string_view status) {
        // The text is copied into a string because the view may no longer be valid when the queued
        // block runs. The delegate is locked only then, so a block that outlives it does nothing.
        platform::dispatchAsyncMain([weak, status = std::string(status)] {
            if (std::shared_ptr<AppDelegate> self = weak.lock()) {
                platform::menuItemSetTitle(*self->statusLine, status);
            }
        });
    });
}

void AppDelegate::scheduleRefresh() {
    // The delegate keeps the timer, so a strong capture here could keep the delegate alive through
    // its own timer.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    timer = platform::timerScheduleRepeating(kRefreshInterval, [weak] {
        if (std::shared_ptr<AppDelegate> self = weak.lock()) self->refresh();
    });
}

void AppDelegate::refresh() {
    platform::menuItemSetTitle(*details, counters(process));
    platform::menuItemSetTitle(*penDetails, penCounters(process));
    // While stopped or without an active device the line is left alone, so a message such as the
    // missing permission stays readable.
    if (running && hasActiveDevice(process.connection.device))
        platform::menuItemSetTitle(*statusLine, reportStatus(process));
}

void AppDelegate::start() {
    // Posting needs both: the trust (which prompts) and the posting right itself.
    if (!platform::accessibilityIsProcessTrusted(true) || !platform::preflightPostEventAccess()) {
        setRunning(false, text::needAccessibility);
        return;
    }
    // The request's own result is ignored; the check that follows decides whether to go on.
    platform::hidRequestAccess(platform::HIDRequestType::ListenEvent);
    if (platform::hidCheckAccess(platform::HIDRequestType::ListenEvent) !=
        platform::HIDAccessType::Granted) {
        setRunning(false, text::needInputMonitoring);
        return;
    }
    // A returned text means failure. The menu shows a fixed message and the detail goes to the
    // system log.
    if (std::optional<std::string> error = penStart(process.connection)) {
        setRunning(false, text::unableToStart);
        platform::systemLog(*error);
        return;
    }
    setRunning(true, kWaitingText);
}

// The toggle names the action it would perform next, so it reads Stop while running. Needs item,
// toggle and statusLine to exist already.
void AppDelegate::setRunning(bool flag, std::string_view status) {
    running = flag;
    platform::menuItemSetTitle(*toggle, flag ? text::stop : text::start);
    platform::menuItemSetTitle(*statusLine, status);
    setGlyph(flag ? text::glyphRunning : text::glyphStopped);
}

void AppDelegate::refreshLogin() {
    // Any status other than Enabled shows as unchecked.
    bool enabled = platform::loginItemStatus() == platform::LoginItemStatus::Enabled;
    platform::menuItemSetState(*login, checkMark(enabled));
}

}  // namespace helper
