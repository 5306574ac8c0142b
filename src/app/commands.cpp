// The menu's commands: what the delegate does when the user chooses an entry.
#include <string>

#include "app/app_delegate.h"
#include "core/process.h"
#include "diagnostics/diagnostics.h"
#include "hid/connection.h"
#include "platform/system.h"

namespace helper {

namespace {

constexpr std::string_view kLoginItemLogPrefix = "login item: ";

}  // namespace

void AppDelegate::perform(std::string_view name, platform::MenuItem* sender) {
    if (name == selector::changePressure) {
        if (sender != nullptr) changePressure(*sender);
    } else if (name == selector::toggleRun) {
        toggleRun();
    } else if (name == selector::toggleLogin) {
        toggleLogin();
    } else if (name == selector::openAccessibility) {
        openAccessibility();
    } else if (name == selector::openPrivacy) {
        openPrivacy();
    } else if (name == selector::toggleIsolation) {
        if (sender != nullptr) toggleIsolation(*sender);
    } else if (name == selector::saveDiagnostics) {
        saveDiagnostics();
    } else if (name == selector::quit) {
        quit();
    }
}

void AppDelegate::toggleRun() {
    if (!running) {
        start();
        return;
    }
    penStop(process.connection);
    setRunning(false, text::stopped);
}

// The check mark shows what the service reports afterwards, not what was asked for.
void AppDelegate::toggleLogin() {
    std::string error;
    bool enabled = platform::loginItemStatus() == platform::LoginItemStatus::Enabled;
    bool done =
        enabled ? platform::loginItemUnregister(&error) : platform::loginItemRegister(&error);
    if (!done) platform::systemLog(std::string(kLoginItemLogPrefix) + error);
    refreshLogin();
}

// Refused during a stroke: the floor must not change under a pen that is down.
void AppDelegate::changePressure(platform::MenuItem& entry) {
    if (tipDown(process.pen)) return;
    setLightPressureFloor(process.settings, static_cast<double>(platform::menuItemTag(entry)) /
                                                kLightPressureTagScale);
    platform::userDefaultsSetDouble(kLightPressureKey, lightPressureFloor(process.settings));
    platform::Menu* menu = platform::menuItemMenu(entry);
    if (menu == nullptr) return;
    for (const platform::MenuItemRef& other : platform::menuItems(*menu)) {
        bool chosen = other.get() == &entry;
        platform::menuItemSetState(
            *other, chosen ? platform::ControlState::On : platform::ControlState::Off);
    }
}

// The answer does not matter: asking makes the system show its prompt when not trusted yet.
void AppDelegate::openAccessibility() {
    platform::accessibilityIsProcessTrusted(true);
    platform::workspaceOpenURL(kAccessibilityPane);
}

void AppDelegate::openPrivacy() {
    platform::workspaceOpenURL(kInputMonitoringPane);
}

// Refused during a stroke; a running connection restarts so the filter follows the flag.
void AppDelegate::toggleIsolation(platform::MenuItem& entry) {
    if (tipDown(process.pen)) return;
    bool wasOff = noFilter(process.settings);
    setNoFilter(process.settings, !wasOff);
    platform::menuItemSetState(entry,
                               wasOff ? platform::ControlState::On : platform::ControlState::Off);
    if (!running) return;
    penStop(process.connection);
    start();
}

void AppDelegate::saveDiagnostics() {
    helper::saveDiagnostics(process);
}

// The stroke ends and the taps go before the application does.
void AppDelegate::quit() {
    penStop(process.connection);
    platform::applicationTerminate(platform::sharedApplication());
}

}  // namespace helper
