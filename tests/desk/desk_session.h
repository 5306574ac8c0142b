// What the home, recording and signal tests do with a running pen-desk: wait until the helper
// runs, change a setting from the helper's menu, quit from it.
#pragma once

#include <optional>
#include <string>

#include "app/app_delegate.h"
#include "tmux_driver.h"

namespace desktest {

// The helper has found the built-in device and set its status line.
inline Screen waitUntilRunning(const TmuxDesk& desk) {
    return desk.waitFor([](const Screen& s) {
        return s.contains("menu ▸ USB · 8192 levels") &&
               s.line(0).find(helper::text::glyphRunning) != std::string::npos;
    });
}

inline bool menuOpen(const Screen& screen) {
    return screen.contains("⌘Q");
}

// The light-pressure floor set to 10 % from its submenu, as a user chooses it.
inline void chooseTenPercent(const TmuxDesk& desk) {
    desk.keys({"m"});
    desk.waitFor(menuOpen);
    desk.keys({"Down", "Right"});
    desk.waitForText(helper::text::lightPressureOff);
    desk.keys({"Down", "Down", "Down", "Enter"});
    desk.waitFor([](const Screen& s) { return !menuOpen(s); });
}

// The login item switched, from the helper's menu.
inline void switchLoginItem(const TmuxDesk& desk) {
    desk.keys({"m"});
    Screen screen = desk.waitFor(menuOpen);
    if (auto entry = screen.find(helper::text::launchAtLogin)) desk.click(*entry);
    desk.waitFor([](const Screen& s) { return !menuOpen(s); });
}

inline std::optional<int> quitFromMenu(const TmuxDesk& desk) {
    desk.keys({"Escape"});
    desk.keys({"Escape"});
    desk.waitFor([](const Screen& s) { return !menuOpen(s); });
    desk.keys({"m"});
    desk.waitFor(menuOpen);
    desk.keys({"q"});
    return desk.waitForExit();
}

}  // namespace desktest
