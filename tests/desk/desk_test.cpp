// pen-desk as a person meets it: in a real terminal (tmux), reading the screen, typing keys and
// moving the terminal's mouse. Each test starts pen-desk from a shell in a fresh session with a
// temporary home folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/recording.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::Spot;
using desktest::TmuxDesk;

constexpr const char* kRunningGlyph = "✎";
constexpr const char* kStoppedGlyph = "✎̸";
constexpr const char* kLevels8192 = "Quillon USB · 8192 levels";
constexpr const char* kRunningStatus = "USB · 8192 levels";
constexpr const char* kQuit = "退出 / Quit";
constexpr const char* kDiagnosticsFile = "Documents/Quillon-024-pen-diagnostics.txt";
const std::set<std::string> kShades = {"░", "▒", "▓", "█"};

// The pen's area inside the canvas frame, found on the screen by its heading.
struct CanvasArea {
    int top = 0;
    int left = 0;
    int rows = 0;
    int cols = 0;
    Spot at(int row, int col) const { return Spot{top + row, left + col}; }
};

std::optional<CanvasArea> findCanvas(const Screen& screen) {
    std::optional<Spot> heading = screen.find("main display");
    if (!heading) return std::nullopt;
    int frameTop = heading->row;
    std::string top = screen.line(frameTop);
    std::size_t right = top.find("┐");
    if (right == std::string::npos) return std::nullopt;
    int bottom = frameTop + 1;
    while (bottom < static_cast<int>(screen.lines().size()) &&
           screen.line(bottom).rfind("└", 0) != 0) {
        ++bottom;
    }
    CanvasArea area;
    area.top = frameTop + 1;
    area.left = 1;
    area.rows = bottom - frameTop - 1;
    area.cols = desktest::cellWidth(std::string_view(top).substr(0, right)) - 1;
    return area;
}

// The line of the screen that holds the text, or an empty one.
std::string lineWith(const Screen& screen, const std::string& text) {
    std::optional<Spot> at = screen.find(text);
    return at ? screen.line(at->row) : std::string();
}

// The value after a counter's label in the menu's counter lines ("Down 3" gives 3); -1 when
// the screen does not show it.
long counter(const Screen& screen, const std::string& label) {
    std::smatch m;
    std::regex pattern("(^|· | )" + label + " (\\d+)( ·|$)");
    for (const std::string& line : screen.lines()) {
        if (line.find("· Up ") == std::string::npos && line.find("HID ") == std::string::npos) {
            continue;
        }
        if (std::regex_search(line, m, pattern)) return std::stol(m[2]);
    }
    return -1;
}

// The menu's status line, as the desk shows it under the canvas.
std::string statusLine(const Screen& screen) {
    std::string line = lineWith(screen, "menu ▸ ");
    std::size_t at = line.find("menu ▸ ");
    if (at == std::string::npos) return {};
    std::string rest = line.substr(at + std::string("menu ▸ ").size());
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return rest;
}

std::string menuBar(const Screen& screen) {
    return screen.line(0);
}

bool showsRunning(const Screen& screen) {
    return menuBar(screen).find(kRunningGlyph) != std::string::npos &&
           menuBar(screen).find(kStoppedGlyph) == std::string::npos;
}

bool showsStopped(const Screen& screen) {
    return menuBar(screen).find(kStoppedGlyph) != std::string::npos;
}

bool menuOpen(const Screen& screen) {
    return screen.contains(kQuit);
}

int inkCells(const Screen& screen, const CanvasArea& area) {
    int ink = 0;
    for (int r = 0; r < area.rows; ++r) {
        for (int c = 0; c < area.cols; ++c) {
            if (kShades.contains(screen.cells(area.top + r, area.left + c, 1))) ++ink;
        }
    }
    return ink;
}

std::set<std::string> shadesUsed(const Screen& screen, const CanvasArea& area) {
    std::set<std::string> used;
    for (int r = 0; r < area.rows; ++r) {
        for (int c = 0; c < area.cols; ++c) {
            std::string cell = screen.cells(area.top + r, area.left + c, 1);
            if (kShades.contains(cell)) used.insert(cell);
        }
    }
    return used;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class Desk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(fs::exists(desktest::penDeskBinary())) << desktest::penDeskBinary();
        fs::create_directories(home() / "Documents");
        fs::create_directories(work());
    }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path work() const { return temp_.path() / "work"; }

    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args = {},
                                     const std::string& environment = "") {
        args.push_back("--home");
        args.push_back(home().string());
        return std::make_unique<TmuxDesk>(args, work(), environment);
    }

    // Started, with the built-in device found and the first refresh done.
    Screen waitUntilRunning(const TmuxDesk& desk) {
        return desk.waitFor([](const Screen& s) {
            return statusLine(s) == kRunningStatus && showsRunning(s) && counter(s, "HID") >= 0;
        });
    }

    Screen openMenuWithKey(const TmuxDesk& desk) {
        desk.keys({"m"});
        return desk.waitFor(menuOpen);
    }

    // A stroke as a hand draws it: hover in, press, drag in small steps, release, move away.
    void drawStroke(const TmuxDesk& desk, const CanvasArea& area, Spot from, Spot to) {
        constexpr int kSteps = 24;
        desk.mouseMove(from);
        desk.mousePress(from);
        for (int i = 1; i <= kSteps; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            desk.mouseDrag(Spot{from.row + (to.row - from.row) * i / kSteps,
                                from.col + (to.col - from.col) * i / kSteps});
        }
        desk.mouseRelease(to);
        desk.mouseMove(Spot{area.top + area.rows + 2, 2});  // off the canvas: out of range
    }

    testsupport::TempDir temp_;
};

// --- Starting up ---

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::string environment;
    std::string levels;  // what the device connection reports when the device arrives
    std::string device;  // how the menu bar names the built-in device
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskStart : public Desk, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DeskStart, StatusLineReachesTheDevicesPressureLevels) {
    const StartCase& c = GetParam();
    auto desk = launch(c.args, c.environment);
    Screen screen =
        desk->waitFor([&](const Screen& s) { return s.contains(c.levels) && showsRunning(s); });
    EXPECT_TRUE(screen.contains("status  " + c.levels)) << screen.text();
    EXPECT_NE(menuBar(screen).find(c.device), std::string::npos) << menuBar(screen);
    EXPECT_NE(menuBar(screen).find(kRunningGlyph), std::string::npos) << menuBar(screen);
    // The refresh then puts the device status into the status line.
    std::string levelsOnly = c.levels.substr(std::string("Quillon ").size());
    screen = desk->waitFor([&](const Screen& s) { return statusLine(s) == levelsOnly; });
    EXPECT_EQ(statusLine(screen), levelsOnly) << screen.text();

    // The pen reaches the helper from this device too: hovering comes in as proximity.
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    desk->mouseMove(area->at(5, 10));
    desk->mouseMove(area->at(6, 12));
    screen = desk->waitForText("helper moved");
    EXPECT_TRUE(screen.contains("helper prox-in")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeskStart,
    ::testing::Values(
        StartCase{"Default", {}, "", kLevels8192, "Quillon 62998 · pressure 0..8191"},
        StartCase{"PenOnlyProduct", {"--product", "61456"}, "", kLevels8192, "Quillon 61456"},
        StartCase{"PressureMaximum4095",
                  {"--pressure-max", "4095"},
                  "",
                  "Quillon USB · 4096 levels",
                  "pressure 0..4095"},
        // A bare C locale: pen-desk still draws the glyphs and the Chinese halves.
        StartCase{"CLocale", {}, "env LC_ALL=C LANG=C", kLevels8192, "Quillon 62998"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DenyCase {
    const char* permission;
    const char* status;
};

void PrintTo(const DenyCase& c, std::ostream* os) {
    *os << c.permission;
}

class DeskDeny : public Desk, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(DeskDeny, MissingPermissionStopsTheHelperWithItsText) {
    auto desk = launch({"--deny", GetParam().permission});
    Screen screen = desk->waitFor([](const Screen& s) { return showsStopped(s); });
    screen = desk->waitFor([](const Screen& s) { return counter(s, "HID") >= 0; });
    EXPECT_EQ(statusLine(screen), GetParam().status) << screen.text();
    EXPECT_TRUE(showsStopped(screen)) << menuBar(screen);
    EXPECT_FALSE(screen.contains(kLevels8192)) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, DeskDeny,
    ::testing::Values(DenyCase{"accessibility", "需辅助功能权限 / Need Accessibility"},
                      DenyCase{"post-events", "需辅助功能权限 / Need Accessibility"},
                      DenyCase{"input-monitoring", "需输入监控权限 / Need Input Monitoring"}),
    [](const auto& info) {
        std::string name = info.param.permission;
        std::erase(name, '-');
        return name;
    });

// --- The pen ---

TEST_F(Desk, PressDragReleaseDrawsAStrokeWithItsPressureAndMovesTheCounters) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    EXPECT_EQ(counter(screen, "Down"), 0) << screen.text();
    EXPECT_EQ(counter(screen, "Pen"), 0) << screen.text();
    ASSERT_EQ(inkCells(screen, *area), 0);

    Spot from = area->at(3, 5);
    Spot to = area->at(12, 50);
    drawStroke(*desk, *area, from, to);

    screen = desk->waitFor([&](const Screen& s) {
        return counter(s, "Down") == 1 && counter(s, "Up") == 1 && s.contains("helper up") &&
               s.contains("helper prox-out");
    });
    EXPECT_EQ(counter(screen, "Down"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Up"), 1) << screen.text();
    EXPECT_GT(counter(screen, "Pen"), 24) << "every motion is a pen report";
    EXPECT_GT(counter(screen, "Drag"), 0);
    EXPECT_GT(counter(screen, "Out"), counter(screen, "Drag"));

    // The stroke runs from the press to the release, and a held tip firms up on the way.
    EXPECT_TRUE(kShades.contains(screen.cells(from.row, from.col, 1))) << screen.text();
    EXPECT_TRUE(kShades.contains(screen.cells(to.row, to.col, 1))) << screen.text();
    EXPECT_GE(inkCells(screen, *area), 45) << screen.text();
    EXPECT_GE(shadesUsed(screen, *area).size(), 2u) << screen.text();
}

struct NativeCase {
    const char* name;
    std::vector<std::string> args;
    bool nativeEvents;
    const char* menuBarText;
};

void PrintTo(const NativeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskNative : public Desk, public ::testing::WithParamInterface<NativeCase> {};

TEST_P(DeskNative, HoveringShowsTheSystemsOwnEventsOnlyWhileNativeHandlingIsOn) {
    const NativeCase& c = GetParam();
    auto desk = launch(c.args);
    Screen screen = waitUntilRunning(*desk);
    EXPECT_NE(menuBar(screen).find(c.menuBarText), std::string::npos) << menuBar(screen);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area);
    for (int i = 0; i < 8; ++i) {
        desk->mouseMove(area->at(4, 10 + 3 * i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    screen = desk->waitForText("helper moved");
    if (c.nativeEvents) {
        screen = desk->waitForText("native moved");
        EXPECT_TRUE(screen.contains("native moved")) << screen.text();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        screen = desk->capture();
        EXPECT_FALSE(screen.contains("native moved")) << screen.text();
        EXPECT_FALSE(screen.contains("native prox-in")) << screen.text();
    }
    EXPECT_TRUE(screen.contains("helper moved")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(Native, DeskNative,
                         ::testing::Values(NativeCase{"On", {}, true, "native input on"},
                                           NativeCase{
                                               "Off", {"--no-native"}, false, "native input off"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desk, ReplayPlaysARecordingThroughTheHelper) {
    rec::Recording recording;
    rec::Device device;
    device.name = "Quillon USB";
    device.bus = 3;
    device.vendor = static_cast<std::uint32_t>(sim::kQuillonVendorID);
    device.product = static_cast<std::uint32_t>(sim::kQuillonProductWithMouse);
    device.descriptor = sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191);
    recording.devices.push_back(device);
    double t = 0;
    auto add = [&](uint8_t switches, uint16_t x, uint16_t y, uint16_t pressure) {
        std::vector<uint8_t> bytes = testsupport::penReport(switches, x, y, pressure);
        ASSERT_TRUE(recording.addReport(t, 0, bytes));
        t += 0.008;
    };
    add(0x02, 4000, 4000, 0);
    for (int i = 0; i <= 40; ++i) {
        add(0x03, static_cast<uint16_t>(4000 + 500 * i), static_cast<uint16_t>(4000 + 300 * i),
            static_cast<uint16_t>(1000 + 150 * i));
    }
    add(0x02, 24000, 16000, 0);
    add(0x00, 24000, 16000, 0);
    fs::path file = work() / "stroke.txt";
    std::ofstream(file) << rec::writeRecording(recording);

    auto desk = launch({"--replay", file.string()});
    Screen screen = desk->waitFor(
        [](const Screen& s) { return s.contains("replay  finished") && counter(s, "Up") == 1; });
    EXPECT_EQ(counter(screen, "Down"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Up"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Pen"), 44) << screen.text();
    EXPECT_NE(menuBar(screen).find("replay stroke.txt · 44/44"), std::string::npos)
        << menuBar(screen);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area);
    EXPECT_GE(inkCells(screen, *area), 20) << screen.text();
    EXPECT_GE(shadesUsed(screen, *area).size(), 2u) << screen.text();
}

// --- The menu ---

TEST_F(Desk, StatusItemOpensTheHelpersMenuAsItBuiltIt) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<Spot> item = screen.find(kRunningGlyph);
    ASSERT_TRUE(item && item->row == 0) << screen.text();
    desk->click(*item);
    screen = desk->waitFor(menuOpen);
    ASSERT_TRUE(menuOpen(screen)) << screen.text();

    // Top to bottom, as the helper added them.
    std::vector<std::string> entries = {"USB · 8192 levels",
                                        "HID ",
                                        "Down ",
                                        "轻压补偿 / Light pressure",
                                        "停止 / Stop",
                                        "登录时启动 / Launch at Login",
                                        "辅助功能… / Accessibility…",
                                        "输入监控… / Input Monitoring…",
                                        "笔事件隔离 / Pen isolation",
                                        "导出笔迹诊断 / Save pen diagnostics",
                                        kQuit};
    int previousRow = 0;
    std::optional<Spot> quit = screen.find(kQuit);
    ASSERT_TRUE(quit);
    for (const std::string& entry : entries) {
        // The menu's rows: those that also hold its right-hand column of entries.
        std::optional<Spot> at;
        for (int row = previousRow + 1; row <= quit->row && !at; ++row) {
            std::string text = screen.cells(row, quit->col, TmuxDesk::kCols - quit->col);
            if (text.find(entry) != std::string::npos) at = Spot{row, quit->col};
        }
        ASSERT_TRUE(at) << entry << "\n" << screen.text();
        previousRow = at->row;
    }
    EXPECT_NE(lineWith(screen, "笔事件隔离 / Pen isolation").find("✓ 笔事件隔离"),
              std::string::npos)
        << "pen isolation starts checked";
    EXPECT_NE(lineWith(screen, "停止 / Stop").find("⌘S"), std::string::npos);
    EXPECT_NE(lineWith(screen, kQuit).find("⌘Q"), std::string::npos);
    EXPECT_NE(lineWith(screen, "轻压补偿").find("▸"), std::string::npos);

    // A click beside the menu closes it and does nothing else.
    desk->click(Spot{TmuxDesk::kRows - 3, 2});
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    EXPECT_FALSE(menuOpen(screen));
    EXPECT_TRUE(showsRunning(screen));
}

TEST_F(Desk, LightPressureSubmenuMovesTheCheckMark) {
    auto desk = launch();
    waitUntilRunning(*desk);
    openMenuWithKey(*desk);
    desk->keys({"Down", "Right"});
    Screen screen = desk->waitForText("关闭 / Off");
    EXPECT_NE(lineWith(screen, " 5% ").find("✓ 5%"), std::string::npos) << screen.text();
    EXPECT_EQ(lineWith(screen, " 10% ").find("✓"), std::string::npos) << screen.text();

    desk->keys({"Down", "Down", "Down", "Enter"});
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    ASSERT_FALSE(menuOpen(screen));
    openMenuWithKey(*desk);
    desk->keys({"Down", "Right"});
    screen = desk->waitForText("关闭 / Off");
    EXPECT_NE(lineWith(screen, " 10% ").find("✓ 10%"), std::string::npos) << screen.text();
    EXPECT_EQ(lineWith(screen, " 5% ").find("✓"), std::string::npos) << screen.text();
}

TEST_F(Desk, StopAndStartChangeTheGlyphAndTheStatusLine) {
    auto desk = launch();
    waitUntilRunning(*desk);
    openMenuWithKey(*desk);

    desk->keys({"s"});  // the Stop entry's key equivalent, while the menu is open
    Screen screen = desk->waitFor([](const Screen& s) {
        return showsStopped(s) && statusLine(s) == "已停止 / Stopped" && !menuOpen(s);
    });
    EXPECT_TRUE(showsStopped(screen)) << screen.text();
    EXPECT_EQ(statusLine(screen), "已停止 / Stopped") << screen.text();
    EXPECT_FALSE(menuOpen(screen));

    // The key equivalent only works with the menu open.
    desk->keys({"s"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(showsStopped(desk->capture()));

    screen = openMenuWithKey(*desk);
    std::optional<Spot> start = screen.find("启动 / Start");
    ASSERT_TRUE(start) << screen.text();
    desk->click(*start);
    screen = desk->waitFor([](const Screen& s) {
        return showsRunning(s) && statusLine(s) == kRunningStatus && !menuOpen(s);
    });
    EXPECT_TRUE(showsRunning(screen)) << screen.text();
    EXPECT_EQ(statusLine(screen), kRunningStatus) << screen.text();
}

struct SaveCase {
    const char* name;
    bool documentsFolder;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskSave : public Desk, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DeskSave, SaveDiagnosticsWritesIntoTheHomeFolderGiven) {
    if (!GetParam().documentsFolder) fs::remove_all(home() / "Documents");
    auto desk = launch();
    waitUntilRunning(*desk);
    Screen screen = openMenuWithKey(*desk);
    // Down from the top: the light-pressure entry, then each command in turn.
    desk->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    fs::path file = home() / kDiagnosticsFile;

    if (GetParam().documentsFolder) {
        screen = desk->waitForText("Quillon-024-pen-diagnostics.txt");
        ASSERT_TRUE(fs::exists(file)) << screen.text();
        std::vector<std::string> lines = splitLines(readFile(file));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], kRunningStatus);
        EXPECT_EQ(lines[1].rfind("HID ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("Down ", 0), 0u) << lines[2];
        EXPECT_TRUE(screen.contains("shows   " + file.string())) << screen.text();
    } else {
        // The write fails; the helper says so only in the system log, which the desk shows.
        screen = desk->waitForText("syslog  ");
        EXPECT_TRUE(screen.contains("syslog  ")) << screen.text();
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(menuOpen(screen));
}

INSTANTIATE_TEST_SUITE_P(Homes, DeskSave,
                         ::testing::Values(SaveCase{"WithDocuments", true},
                                           SaveCase{"WithoutDocuments", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    const char* entry;
    const char* logged;           // what the desk's log shows afterwards, if anything
    std::optional<bool> checked;  // the entry's check mark when the menu opens again
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskCommand : public Desk, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(DeskCommand, ClickingAnEntryCarriesOutItsCommand) {
    const CommandCase& c = GetParam();
    auto desk = launch();
    waitUntilRunning(*desk);
    Screen screen = openMenuWithKey(*desk);
    std::optional<Spot> entry = screen.find(c.entry);
    ASSERT_TRUE(entry) << screen.text();
    desk->mouseMove(*entry);
    desk->click(*entry);
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    ASSERT_FALSE(menuOpen(screen)) << screen.text();
    if (c.logged != nullptr) {
        screen = desk->waitForText(c.logged);
        EXPECT_TRUE(screen.contains(c.logged)) << screen.text();
    }
    if (c.checked) {
        screen = openMenuWithKey(*desk);
        std::string line = lineWith(screen, c.entry);
        EXPECT_EQ(line.find(std::string("✓ ") + c.entry) != std::string::npos, *c.checked) << line;
    }
    EXPECT_TRUE(showsRunning(screen)) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DeskCommand,
    ::testing::Values(
        CommandCase{"Accessibility", "辅助功能… / Accessibility…", "Privacy_Accessibility", {}},
        CommandCase{"InputMonitoring", "输入监控… / Input Monitoring…", "Privacy_ListenEvent", {}},
        CommandCase{"LaunchAtLogin", "登录时启动 / Launch at Login", nullptr, true},
        CommandCase{"PenIsolation", "笔事件隔离 / Pen isolation", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Leaving ---

TEST_F(Desk, QuitEndsWithStatusZeroAndLeavesTheTerminalUsable) {
    auto desk = launch();
    waitUntilRunning(*desk);
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}"), "111")
        << "while running: mouse motion reporting in SGR form, on the alternate screen";

    Screen screen = openMenuWithKey(*desk);
    std::optional<Spot> quit = screen.find(kQuit);
    ASSERT_TRUE(quit) << screen.text();
    desk->click(*quit);

    std::optional<int> status = desk->waitForExit();
    ASSERT_TRUE(status) << desk->capture().text();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(desk->modesAfter(), desk->modesBefore()) << "terminal modes restored";
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"
                               "#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "000001");
    screen = desk->waitForText("pen-desk exited 0");
    EXPECT_TRUE(screen.contains("pen-desk exited 0")) << screen.text();
}

TEST_F(Desk, InterruptEndsCleanlyAndRestoresTheTerminal) {
    auto desk = launch();
    waitUntilRunning(*desk);
    desk->keys({"C-c"});
    std::optional<int> status = desk->waitForExit();
    ASSERT_TRUE(status) << desk->capture().text();
    EXPECT_EQ(*status, 128 + 2) << "ended by SIGINT";
    EXPECT_EQ(desk->modesAfter(), desk->modesBefore());
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "0001");
}

// --- Arguments ---

TEST(DeskHelp, NamesEveryOption) {
    desktest::RunResult result =
        desktest::runProgram({desktest::penDeskBinary().string(), "--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--replay", "--deny", "--no-native", "--product", "--pressure-max", "--home"}) {
        EXPECT_NE(result.output.find(option), std::string::npos) << option << "\n" << result.output;
    }
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* output;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(DeskArguments, RefusedOrExplainedWithoutATerminal) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "bad.txt") << "R: 2 05\n";
    std::vector<std::string> argv = {desktest::penDeskBinary().string()};
    for (std::string a : GetParam().args) {
        if (a == "BAD") a = (dir.path() / "bad.txt").string();
        argv.push_back(a);
    }
    desktest::RunResult result = desktest::runProgram(argv, true);
    EXPECT_EQ(result.status, GetParam().status) << result.output;
    EXPECT_NE(result.output.find(GetParam().output), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Options, DeskArguments,
    ::testing::Values(ArgumentCase{"UnknownPermission", {"--deny", "camera"}, 2, "camera"},
                      ArgumentCase{"UnknownProduct", {"--product", "1234"}, 2, "1234"},
                      ArgumentCase{"MissingRecording",
                                   {"--replay", "/nonexistent/recording.txt"},
                                   2,
                                   "/nonexistent/recording.txt"},
                      ArgumentCase{"BadRecording", {"--replay", "BAD"}, 2, "line 1"},
                      ArgumentCase{
                          "MissingHome", {"--home", "/nonexistent/home"}, 2, "/nonexistent/home"},
                      ArgumentCase{"NoTerminal", {}, 1, "needs a terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
