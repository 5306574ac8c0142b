// What the home, recording and signal tests do with a running pen-desk: wait until the helper
// runs, change a setting from the helper's menu, quit from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A test of pen-desk with a home (its Documents folder made) and a working folder for the shell
// that starts it, both in a scratch folder of the test's own.
class DeskFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        std::filesystem::create_directories(home() / "Documents");
        std::filesystem::create_directories(work());
    }
    std::filesystem::path home() const { return temp_.path() / "home"; }
    std::filesystem::path work() const { return temp_.path() / "work"; }

    ScratchDir temp_;
};

// The light-pressure submenu as it opens, the helper's menu closed again after.
inline Screen lightPressureMenu(const TmuxDesk& desk) {
    desk.keys({"m"});
    desk.waitFor(menuOpen);
    desk.keys({"Down", "Right"});
    Screen screen = desk.waitForText(helper::text::lightPressureOff);
    desk.keys({"Escape"});
    desk.keys({"Escape"});
    desk.waitFor([](const Screen& s) { return !menuOpen(s); });
    return screen;
}

// The row of the screen that holds the text; empty when none does.
inline std::string rowWith(const Screen& screen, const std::string& text) {
    for (const std::string& line : screen.lines()) {
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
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

// Permission checks do not bind root, which the tests may run as: a test of what the desk does
// with a file it may not use then runs the desk as `nobody` through setpriv, and gives it the
// files it may use. Run as anyone else, the desk runs as it is and the files' modes bind it.
inline constexpr int kNobody = 65534;

inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Why the desk cannot be run without privileges here; none when it can.
inline std::optional<std::string> noUnprivilegedRun() {
    if (!runningAsRoot()) return std::nullopt;
    RunResult probe =
        runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"});
    if (probe.status != 0) return "running as root, and setpriv cannot drop to nobody here";
    return std::nullopt;
}

// What the desk is run through: setpriv as root, nothing otherwise.
inline std::vector<std::string> unprivileged() {
    if (!runningAsRoot()) return {};
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// The folder and everything in it become the unprivileged desk's (when it runs as nobody).
inline void giveToTheDesk(const std::filesystem::path& folder) {
    if (!runningAsRoot()) return;
    (void)::chown(folder.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
    }
}

}  // namespace desktest
