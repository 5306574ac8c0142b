// pen-desk as a person meets it: in a real terminal (tmux), reading the screen, typing keys and
// moving the terminal's mouse. Each test starts pen-desk from a shell in a fresh session with a
// temporary home folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app_delegate.h"
#include "core/counters.h"
#include "diagnostics/diagnostics.h"
#include "hid/connection.h"
#include "recorded_device.h"
#include "recording/reader.h"
#include "recording/writer.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"
#include "support/wall_clock.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::Spot;
using desktest::TmuxDesk;

// The tests drive pen-desk through TmuxDesk and judge it by captured Screens: they send keys or
// mouse actions, poll with waitFor until a condition on the screen holds, then assert on the
// screen that came back so that a failure prints it. Small parsers turn the screen text into a
// status line, counters, a canvas area and event lines. The Desk fixture gives each test its own
// home and work folder. Waiting after an action matters, because the program reacts on its own
// time. Recordings are fed in or read back as files, and the option tests at the end run the
// program without a terminal.
const std::string kRunningGlyph(helper::text::glyphRunning);
const std::string kStoppedGlyph(helper::text::glyphStopped);
// The connection's own wording, which also names the device. The count is the pressure maximum
// plus one: 8191 gives 8192 levels.
constexpr const char* kLevels8192 = "Quillon USB · 8192 levels";
// The status line after a refresh. It is also a part of the longer text above, so tests compare
// the whole status line with it instead of searching the screen.
constexpr const char* kRunningStatus = "USB · 8192 levels";
const std::string kQuit(helper::text::quit);
const std::string kDiagnosticsFile(helper::kDiagnosticsFile);
const std::string kStopped(helper::text::stopped);
const std::string kNeedAccessibility(helper::text::needAccessibility);
const std::string kNeedInputMonitoring(helper::text::needInputMonitoring);
const std::string kStart(helper::text::start);
const std::string kStop(helper::text::stop);
const std::string kLaunchAtLogin(helper::text::launchAtLogin);
const std::string kLightPressure(helper::text::lightPressure);
const std::string kLightPressureOff(helper::text::lightPressureOff);
const std::string kAccessibilityEntry(helper::text::accessibility);
const std::string kInputMonitoringEntry(helper::text::inputMonitoring);
const std::string kPenIsolation(helper::text::penIsolation);
const std::string kSaveDiagnostics(helper::text::saveDiagnostics);
const std::string kWaiting(helper::kWaitingText);
// The headings of the desk's overlays.
constexpr const char* kHelpHeading = "help · ↑↓ Space scroll";
// Seeing this heading is how the tests know that the system menu is open, and its absence that it
// is closed.
constexpr const char* kSystemHeading = "system · 1-7";
// A canvas cell counts as ink when it holds one of these glyphs; different glyphs stand for
// different pressure.
const std::set<std::string> kShades = {"░", "▒", "▓", "█"};

// The pen's area inside the canvas frame, found on the screen by its heading.
struct CanvasArea {
    // Screen position of the first cell inside the frame, counted from 0.
    int top = 0;
    int left = 0;
    int rows = 0;
    int cols = 0;
    // Turns a position inside the canvas into one on the screen. It does not check bounds, so
    // callers keep within rows and cols.
    Spot at(int row, int col) const { return Spot{top + row, left + col}; }
};

// Measures the canvas from its frame: the heading gives the top row, the corner glyph the right
// edge, and the first later line that starts with the lower left corner the bottom. Returns
// nothing while the heading or the right corner is not on the screen, which lets waits use it as a
// condition.
std::optional<CanvasArea> findCanvas(const Screen& screen) {
    std::optional<Spot> heading = screen.find("main display");
    if (!heading) return std::nullopt;
    int frameTop = heading->row;
    std::string top = screen.line(frameTop);
    std::size_t right = top.find("┐");
    if (right == std::string::npos) return std::nullopt;
    int bottom = frameTop + 1;
    // The bound on the line count ends the search when no lower corner is on the screen; the area
    // then reaches to the last line.
    while (bottom < static_cast<int>(screen.lines().size()) &&
           screen.line(bottom).rfind("└", 0) != 0) {
        ++bottom;
    }
    CanvasArea area;
    area.top = frameTop + 1;
    area.left = 1;
    // The two frame rows are left out. With the heading in row 1 and the lower corner in row 20,
    // the canvas starts in row 2 and has 18 rows.
    area.rows = bottom - frameTop - 1;
    // The corner's position is a byte offset, and frame glyphs take several bytes each, so the
    // text before it is measured in cells. A corner in cell column 81 leaves 80 cells after the
    // left border is taken off.
    area.cols = desktest::cellWidth(std::string_view(top).substr(0, right)) - 1;
    return area;
}

// The line of the screen that holds the text, or an empty one.
std::string lineWith(const Screen& screen, const std::string& text) {
    std::optional<Spot> at = screen.find(text);
    return at ? screen.line(at->row) : std::string();
}

// The value after a counter's label in the menu's counter lines ("Down 3" gives 3); -1 when
// the screen does not show it. On a narrow screen a line goes on in the rows below it.
long counter(const Screen& screen, const std::string& label) {
    // Joins the indented lines under the menu line into one string and looks for the label
    // followed by digits. Because a counter that is not shown gives -1, a wait for "at least 0"
    // means that the counter lines have been drawn.
    std::optional<Spot> menu = screen.find("menu ▸ ");
    if (!menu) return -1;
    std::string lines;
    // The counter block ends at the first line that does not begin with three spaces.
    for (int row = menu->row + 1; screen.line(row).rfind("   ", 0) == 0; ++row) {
        // Separators are added at both ends of each row, so the first and last counters of a row
        // look like those in the middle and one pattern fits them.
        lines += " · " + screen.line(row) + " ·";
    }
    std::smatch m;
    // The label must follow a space and the number must end at a separator. "Up" is therefore not
    // found inside a longer word, and the whole number is taken. The digits are the second group,
    // since the first holds what precedes the label.
    std::regex pattern("(· | )" + label + " (\\d+) ·");
    if (std::regex_search(lines, m, pattern)) return std::stol(m[2]);
    return -1;
}

// The menu's status line, as the desk shows it under the canvas.
std::string statusLine(const Screen& screen) {
    // Gives what follows the menu marker, without trailing blanks, so that tests can compare it
    // with == and notice extra text. It is empty when the marker is not on the screen.
    std::string line = lineWith(screen, "menu ▸ ");
    std::size_t at = line.find("menu ▸ ");
    if (at == std::string::npos) return {};
    // The marker's length is taken in bytes, nine here, because its arrow is a three-byte
    // character and find counts bytes too.
    std::string rest = line.substr(at + std::string("menu ▸ ").size());
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return rest;
}

std::string menuBar(const Screen& screen) {
    return screen.line(0);
}

// The stopped glyph must be absent as well, so a screen can never count as running and stopped at
// once. A menu bar that shows neither glyph is neither.
bool showsRunning(const Screen& screen) {
    return menuBar(screen).find(kRunningGlyph) != std::string::npos &&
           menuBar(screen).find(kStoppedGlyph) == std::string::npos;
}

bool showsStopped(const Screen& screen) {
    return menuBar(screen).find(kStoppedGlyph) != std::string::npos;
}

// Quit's key equivalent shows only on the menu (and in the key line while it is open).
bool menuOpen(const Screen& screen) {
    return screen.contains("⌘Q");
}

// Looks at the canvas one cell at a time, since a shade takes three bytes but a single cell and a
// byte count would not give cells.
int inkCells(const Screen& screen, const CanvasArea& area) {
    int ink = 0;
    for (int r = 0; r < area.rows; ++r) {
        for (int c = 0; c < area.cols; ++c) {
            if (kShades.contains(screen.cells(area.top + r, area.left + c, 1))) ++ink;
        }
    }
    return ink;
}

// Collects the distinct shades. Two or more in one stroke show that the pressure changed while it
// was drawn.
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

// A file that cannot be opened gives an empty string, so a check on the content fails in the
// caller.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final newline does not add an empty last line: "a\nb\n" gives two lines. The last element is
// therefore the last real line of a program's output.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class Desk : public ::testing::Test {
  protected:
    // Both the skip and the fatal assertion keep the test body from running. A machine without
    // tmux skips, while a pen-desk that was not built fails.
    void SetUp() override {
        if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(fs::exists(desktest::penDeskBinary())) << desktest::penDeskBinary();
        // A home given with --home gets its Documents folder here, before pen-desk starts.
        // DeskSave removes it again for one case, and DeskHome checks that pen-desk creates it for
        // a default home.
        fs::create_directories(home() / "Documents");
        fs::create_directories(work());
    }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path work() const { return temp_.path() / "work"; }

    // Starts pen-desk in the work folder with this test's home added to the arguments. Two
    // launches within one test therefore share the same home, which the tests of kept settings
    // rely on.
    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args = {},
                                     const std::string& environment = "") {
        args.push_back("--home");
        args.push_back(home().string());
        return std::make_unique<TmuxDesk>(args, work(), environment);
    }

    // As a user starts it: no --home, so the desk finds its home from the environment.
    std::unique_ptr<TmuxDesk> launchWithDefaultHome(const std::string& environment) {
        return std::make_unique<TmuxDesk>(std::vector<std::string>{}, work(), environment);
    }

    // Quits from the helper's menu with its key equivalent and waits for the exit status. A menu
    // left open (or its submenu) is closed first, as a user would.
    std::optional<int> quit(const TmuxDesk& desk) {
        // One Escape may close only the submenu, so a second one follows for the menu itself.
        desk.keys({"Escape"});
        desk.keys({"Escape"});
        desk.waitFor([](const Screen& s) { return !menuOpen(s); });
        // "q" means Quit only while the menu is open, so the key is sent after the menu has been
        // seen. An empty result means no exit was seen, and comparing it with 0 fails.
        openMenuWithKey(desk);
        desk.keys({"q"});
        return desk.waitForExit();
    }

    // Started, with the built-in device found and the first refresh done.
    Screen waitUntilRunning(const TmuxDesk& desk) {
        // Three signs are needed together: the refreshed status line, the running glyph and the
        // counter lines. Tests that read counters right afterwards depend on the last one.
        return desk.waitFor([](const Screen& s) {
            return statusLine(s) == kRunningStatus && showsRunning(s) && counter(s, "HID") >= 0;
        });
    }

    // Returns once the menu is on the screen, so that keys sent next reach the menu and not the
    // desk.
    Screen openMenuWithKey(const TmuxDesk& desk) {
        desk.keys({"m"});
        return desk.waitFor(menuOpen);
    }

    // A stroke as a hand draws it: hover in, press, drag in small steps, release, move away.
    void drawStroke(const TmuxDesk& desk, const CanvasArea& area, Spot from, Spot to) {
        // The path is a straight line in whole cells. Multiplying before dividing keeps the
        // integer steps even: from row 3 to row 12, step 8 gives 3 + 9 * 8 / 24 = 6. Step 24 lands
        // exactly on the end cell.
        constexpr int kSteps = 24;
        std::vector<Spot> path;
        for (int i = 1; i <= kSteps; ++i) {
            path.push_back(Spot{from.row + (to.row - from.row) * i / kSteps,
                                from.col + (to.col - from.col) * i / kSteps});
        }
        desk.mouseMove(from);
        // Twenty-four moves at 20 ms hold the tip down for about half a second. Tests that look
        // for several shades or rising bars need that time.
        desk.mouseStroke(from, path, std::chrono::milliseconds(20));
        // Nothing here waits for the desk to catch up. Callers wait for the Up counter or the exit
        // event before they read the screen.
        desk.mouseRelease(to);
        desk.mouseMove(Spot{area.top + area.rows + 2, 2});  // off the canvas: out of range
    }

    desktest::ScratchDir temp_;
};

// --- Starting up ---

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    // Variable settings placed before the command; empty leaves the environment as it is.
    std::string environment;
    std::string levels;  // what the device connection reports when the device arrives
    std::string device;  // how the menu bar names the built-in device
};

// Gives GoogleTest a readable name for the parameter in its messages. The other case types below
// do the same.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskStart : public Desk, public ::testing::WithParamInterface<StartCase> {};

TEST_P(DeskStart, StatusLineReachesTheDevicesPressureLevels) {
    const StartCase& c = GetParam();
    auto desk = launch(c.args, c.environment);
    // This waits for the connection's text anywhere on the screen, which comes before the refresh
    // puts the shorter form into the status line.
    Screen screen =
        desk->waitFor([&](const Screen& s) { return s.contains(c.levels) && showsRunning(s); });
    EXPECT_TRUE(screen.contains("status  " + c.levels)) << screen.text();
    EXPECT_NE(menuBar(screen).find(c.device), std::string::npos) << menuBar(screen);
    EXPECT_NE(menuBar(screen).find(kRunningGlyph), std::string::npos) << menuBar(screen);
    // The refresh then puts the device status into the status line.
    std::string levelsOnly = c.levels.substr(std::string("Quillon ").size());
    // Dropping the eight bytes of "Quillon " leaves, for a maximum of 4095, "USB · 4096 levels".
    // The status line must equal it exactly.
    screen = desk->waitFor([&](const Screen& s) { return statusLine(s) == levelsOnly; });
    EXPECT_EQ(statusLine(screen), levelsOnly) << screen.text();

    // The pen reaches the helper from this device too: hovering comes in as proximity.
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    // The first move brings the pen onto the canvas and the second changes its position, so both
    // an entry and a movement can be expected.
    desk->mouseMove(area->at(5, 10));
    desk->mouseMove(area->at(6, 12));
    screen = desk->waitFor([](const Screen& s) {
        return s.contains("helper moved") && s.contains("helper proximity-enter");
    });
    EXPECT_TRUE(screen.contains("helper moved")) << screen.text();
    EXPECT_TRUE(screen.contains("helper proximity-enter")) << screen.text();
}

// The cases vary one thing at a time: the product, the pressure maximum, or the locale. Only the
// changed maximum alters the number of levels.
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
        StartCase{"CLocale", {}, "LC_ALL=C LANG=C", kLevels8192, "Quillon 62998"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DenyCase {
    const char* permission;
    const char* status;
};

void PrintTo(const DenyCase& c, std::ostream* os) {
    *os << c.permission;
}

class DeskDeny : public Desk, public ::testing::WithParamInterface<DenyCase> {};

// With a permission missing the helper must end up stopped, name the right permission in its
// status line, and never show the device's pressure levels.
TEST_P(DeskDeny, MissingPermissionStopsTheHelperWithItsText) {
    auto desk = launch({"--deny", GetParam().permission});
    Screen screen = desk->waitFor([](const Screen& s) { return showsStopped(s); });
    // The glyph may be there before the counter lines. Waiting for a counter makes sure the menu
    // block has been drawn before the status line is judged.
    screen = desk->waitFor([](const Screen& s) { return counter(s, "HID") >= 0; });
    EXPECT_EQ(statusLine(screen), GetParam().status) << screen.text();
    EXPECT_TRUE(showsStopped(screen)) << menuBar(screen);
    EXPECT_FALSE(screen.contains(kLevels8192)) << screen.text();
}

// Accessibility and post-events are denied separately but lead to the same message. The texts are
// passed as bare pointers through data(), so they must be null-terminated and live as long as the
// program.
INSTANTIATE_TEST_SUITE_P(
    Permissions, DeskDeny,
    ::testing::Values(DenyCase{"accessibility", helper::text::needAccessibility.data()},
                      DenyCase{"post-events", helper::text::needAccessibility.data()},
                      DenyCase{"input-monitoring", helper::text::needInputMonitoring.data()}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "post-events"
        // becomes "postevents".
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
    // The starting values are pinned to 0, so the later counts of 1 belong to this stroke alone.
    EXPECT_EQ(counter(screen, "Down"), 0) << screen.text();
    EXPECT_EQ(counter(screen, "Pen"), 0) << screen.text();
    ASSERT_EQ(inkCells(screen, *area), 0);

    Spot from = area->at(3, 5);
    Spot to = area->at(12, 46);
    drawStroke(*desk, *area, from, to);

    // Counters and event lines need not appear in the same frame. The wait asks for both, and the
    // exit event shows that the whole gesture, including the move away, has been handled.
    screen = desk->waitFor([&](const Screen& s) {
        return counter(s, "Down") == 1 && counter(s, "Up") == 1 && s.contains("helper left-up") &&
               s.contains("helper proximity-exit");
    });
    EXPECT_EQ(counter(screen, "Down"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Up"), 1) << screen.text();
    // The drag alone has 24 steps, and the hover, press and release come on top.
    EXPECT_GT(counter(screen, "Pen"), 24) << "every motion is a pen report";
    EXPECT_GT(counter(screen, "Drag"), 0);
    // The stroke also produces events that are not drags, such as the press and the lift, so more
    // must go out than were dragged.
    EXPECT_GT(counter(screen, "Out"), counter(screen, "Drag"));

    // The stroke runs from the press to the release, and a held tip firms up on the way.
    EXPECT_TRUE(kShades.contains(screen.cells(from.row, from.col, 1))) << screen.text();
    EXPECT_TRUE(kShades.contains(screen.cells(to.row, to.col, 1))) << screen.text();
    // The stroke crosses 41 columns, from 5 to 46, and must leave at least that many cells inked.
    // A gap in the line would bring the count down.
    EXPECT_GE(inkCells(screen, *area), to.col - from.col) << screen.text();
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
        screen = desk->waitForText("system moved");
        EXPECT_TRUE(screen.contains("system moved")) << screen.text();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        screen = desk->capture();
        EXPECT_FALSE(screen.contains("system moved")) << screen.text();
        EXPECT_FALSE(screen.contains("system proximity-enter")) << screen.text();
    }
    EXPECT_TRUE(screen.contains("helper moved")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(Native, DeskNative,
                         ::testing::Values(NativeCase{"On", {}, true, "system input on"},
                                           NativeCase{
                                               "Off", {"--no-native"}, false, "system input off"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a recording in memory, writes it to a file and lets pen-desk play it. The input is fixed,
// so exact counts can be expected where the mouse tests only set lower bounds.
TEST_F(Desk, ReplayPlaysARecordingThroughTheHelper) {
    rec::Recording recording;
    recording.devices.push_back(desktest::recordedQuillon());
    double t = 0;
    // Appends one report and moves the time on by 8 ms, which keeps the times in ascending order.
    // The lambda returns nothing because ASSERT_TRUE needs that; a failure leaves only the lambda,
    // not the test.
    auto add = [&](uint8_t switches, uint16_t x, uint16_t y, uint16_t pressure) {
        std::vector<uint8_t> bytes = testsupport::penReport(switches, x, y, pressure);
        ASSERT_TRUE(recording.addReport(t, 0, bytes));
        t += 0.008;
    };
    add(sim::kQuillonPenHover, 4000, 4000, 0);
    // Forty-one tip reports move from (4000, 4000) to (24000, 16000) while the pressure climbs
    // from 1000 to 7000, inside the device's range and wide enough for more than one shade.
    for (int i = 0; i <= 40; ++i) {
        add(sim::kQuillonPenTip, static_cast<uint16_t>(4000 + 500 * i),
            static_cast<uint16_t>(4000 + 300 * i), static_cast<uint16_t>(1000 + 150 * i));
    }
    // The tip lifts at the place where it last touched, and a separate report then takes the pen
    // out of range.
    add(sim::kQuillonPenHover, 24000, 16000, 0);
    add(sim::kQuillonPenAway, 24000, 16000, 0);
    fs::path file = work() / "stroke.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // pen-desk opens it.
    std::ofstream(file) << rec::writeRecording(recording);

    auto desk = launch({"--replay", file.string()});
    // The replay can be finished before the counters have been refreshed, so the wait asks for
    // both.
    Screen screen = desk->waitFor(
        [](const Screen& s) { return s.contains("replay  finished") && counter(s, "Up") == 1; });
    EXPECT_EQ(counter(screen, "Down"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Up"), 1) << screen.text();
    // One hover, 41 tip reports, one lift and one report out of range make 44.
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
    // The glyph has to be in the top row, since the click below is meant for the menu bar.
    ASSERT_TRUE(item && item->row == 0) << screen.text();
    desk->click(*item);
    screen = desk->waitFor(menuOpen);
    ASSERT_TRUE(menuOpen(screen)) << screen.text();

    // Top to bottom, as the helper added them.
    std::vector<std::string> entries = {"USB · 8192 levels",
                                        "HID ",
                                        "Down ",
                                        kLightPressure,
                                        kStop,
                                        kLaunchAtLogin,
                                        kAccessibilityEntry,
                                        kInputMonitoringEntry,
                                        kPenIsolation,
                                        kSaveDiagnostics,
                                        kQuit};
    // The search starts in the row after this one, so the menu bar itself is not searched.
    int previousRow = 0;
    // Quit, the last entry, marks both the menu's last row and the column where its texts begin.
    std::optional<Spot> quit = screen.find(kQuit);
    ASSERT_TRUE(quit);
    for (const std::string& entry : entries) {
        // The menu's rows: those that also hold its right-hand column of entries.
        std::optional<Spot> at;
        // Each search begins below the previous match, so an entry that is present but out of
        // order is not found.
        for (int row = previousRow + 1; row <= quit->row && !at; ++row) {
            // Only the cells from the menu's text column to the right edge are read. The desk's
            // own status line, which holds some of the same text further left, cannot stand in for
            // an entry.
            std::string text = screen.cells(row, quit->col, TmuxDesk::kCols - quit->col);
            if (text.find(entry) != std::string::npos) at = Spot{row, quit->col};
        }
        ASSERT_TRUE(at) << entry << "\n" << screen.text();
        previousRow = at->row;
    }
    EXPECT_NE(lineWith(screen, kPenIsolation).find("✓ " + kPenIsolation), std::string::npos)
        << "pen isolation starts checked";
    EXPECT_NE(lineWith(screen, kStop).find("⌘S"), std::string::npos);
    EXPECT_NE(lineWith(screen, kQuit).find("⌘Q"), std::string::npos);
    EXPECT_NE(lineWith(screen, kLightPressure).find("▸"), std::string::npos);

    // A click beside the menu closes it and does nothing else.
    desk->click(Spot{TmuxDesk::kRows - 3, 2});
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    EXPECT_FALSE(menuOpen(screen));
    // The helper still runs, so the click that closed the menu did not also choose something in
    // it.
    EXPECT_TRUE(showsRunning(screen));
}

// Reads the check mark, chooses another value and opens the submenu again. The mark must have
// moved, not merely been added, so both lines are checked each time.
TEST_F(Desk, LightPressureSubmenuMovesTheCheckMark) {
    auto desk = launch();
    waitUntilRunning(*desk);
    openMenuWithKey(*desk);
    // The first Down lands on the light-pressure entry, because the status and counter lines above
    // it are not selectable. Right then opens its submenu.
    desk->keys({"Down", "Right"});
    Screen screen = desk->waitForText(kLightPressureOff);
    // The blank before the number keeps a value such as 15% from matching.
    EXPECT_NE(lineWith(screen, " 5% ").find("✓ 5%"), std::string::npos) << screen.text();
    EXPECT_EQ(lineWith(screen, " 10% ").find("✓"), std::string::npos) << screen.text();

    // Three steps down reach 10%, and Enter both chooses it and closes the whole menu.
    desk->keys({"Down", "Down", "Down", "Enter"});
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    ASSERT_FALSE(menuOpen(screen));
    openMenuWithKey(*desk);
    desk->keys({"Down", "Right"});
    screen = desk->waitForText(kLightPressureOff);
    EXPECT_NE(lineWith(screen, " 10% ").find("✓ 10%"), std::string::npos) << screen.text();
    EXPECT_EQ(lineWith(screen, " 5% ").find("✓"), std::string::npos) << screen.text();
}

// Stops with the key equivalent and starts with a click, so both ways of choosing an entry are
// covered.
TEST_F(Desk, StopAndStartChangeTheGlyphAndTheStatusLine) {
    auto desk = launch();
    waitUntilRunning(*desk);
    openMenuWithKey(*desk);

    desk->keys({"s"});  // the Stop entry's key equivalent, while the menu is open
    // Glyph, status line and closing menu may change in different frames, so the wait holds out
    // for a screen that has the three together.
    Screen screen = desk->waitFor([](const Screen& s) {
        return showsStopped(s) && statusLine(s) == kStopped && !menuOpen(s);
    });
    EXPECT_TRUE(showsStopped(screen)) << screen.text();
    EXPECT_EQ(statusLine(screen), kStopped) << screen.text();
    EXPECT_FALSE(menuOpen(screen));

    // The key equivalent only works with the menu open.
    desk->keys({"s"});
    // The key must have no effect, which no condition can wait for, so a fixed pause comes before
    // the look at the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(showsStopped(desk->capture()));

    screen = openMenuWithKey(*desk);
    // The entry is called Start only while the helper is stopped, so finding it also shows that
    // the menu follows the state.
    std::optional<Spot> start = screen.find(kStart);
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
    // Without the folder the write has nowhere to go, which is how this case brings about the
    // failure.
    if (!GetParam().documentsFolder) fs::remove_all(home() / "Documents");
    auto desk = launch();
    waitUntilRunning(*desk);
    Screen screen = openMenuWithKey(*desk);
    // Down from the top: the light-pressure entry, then each command in turn.
    desk->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    // The constant is a path below the home folder, not a bare file name; the check for the name
    // on the screen takes its last part.
    fs::path file = home() / kDiagnosticsFile;

    if (GetParam().documentsFolder) {
        screen = desk->waitForText(fs::path(kDiagnosticsFile).filename().string());
        ASSERT_TRUE(fs::exists(file)) << screen.text();
        std::vector<std::string> lines = splitLines(readFile(file));
        ASSERT_GE(lines.size(), 3u);
        // The saved file opens with the same three lines the menu shows: the status and the two
        // lines of counters. The size check above must come first, or these indexes could run past
        // the end.
        EXPECT_EQ(lines[0], kRunningStatus);
        EXPECT_EQ(lines[1].rfind("HID ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("Down ", 0), 0u) << lines[2];
        EXPECT_TRUE(screen.contains("shows   " + file.string())) << screen.text();
    } else {
        // The write fails; the helper says so only in the system log, which the desk shows.
        screen = desk->waitForText("syslog  ");
        EXPECT_TRUE(screen.contains("syslog  ")) << screen.text();
        // A failed save must leave nothing behind at the target path.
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
    // A null pointer here means that no log line is checked.
    const char* logged;           // what the desk's log shows afterwards, if anything
    // Left empty, the menu is not opened a second time. Otherwise it is the state after one click:
    // the login item starts off and becomes true, while pen isolation starts on and becomes false.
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
    // The pointer moves onto the entry before the click, as a real mouse would.
    desk->mouseMove(*entry);
    desk->click(*entry);
    screen = desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    ASSERT_FALSE(menuOpen(screen)) << screen.text();
    if (c.logged != nullptr) {
        screen = desk->waitForText(c.logged);
        EXPECT_TRUE(screen.contains(c.logged)) << screen.text();
    }
    if (c.checked) {
        // Choosing an entry closed the menu, and the mark can be read only from a menu that is
        // open again.
        screen = openMenuWithKey(*desk);
        std::string line = lineWith(screen, c.entry);
        // The mark has to stand directly before the entry's text, so one elsewhere on the same
        // screen line does not count.
        EXPECT_EQ(line.find(std::string("✓ ") + c.entry) != std::string::npos, *c.checked) << line;
    }
    EXPECT_TRUE(showsRunning(screen)) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DeskCommand,
    ::testing::Values(
        CommandCase{
            "Accessibility", helper::text::accessibility.data(), helper::kAccessibilityPane, {}},
        CommandCase{"InputMonitoring",
                    helper::text::inputMonitoring.data(),
                    helper::kInputMonitoringPane,
                    {}},
        CommandCase{"LaunchAtLogin", helper::text::launchAtLogin.data(), nullptr, true},
        CommandCase{"PenIsolation", helper::text::penIsolation.data(), nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Leaving ---

TEST_F(Desk, QuitEndsWithStatusZeroAndLeavesTheTerminalUsable) {
    auto desk = launch();
    waitUntilRunning(*desk);
    // This baseline gives the checks after the exit a meaning: the modes were on and have to be
    // switched off again.
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}"), "111")
        << "while running: mouse motion reporting in SGR form, on the alternate screen";

    Screen screen = openMenuWithKey(*desk);
    std::optional<Spot> quit = screen.find(kQuit);
    ASSERT_TRUE(quit) << screen.text();
    desk->click(*quit);

    std::optional<int> status = desk->waitForExit();
    // An empty status means that no exit was seen. The assertion must come before the value is
    // read.
    ASSERT_TRUE(status) << desk->capture().text();
    EXPECT_EQ(*status, 0);
    // Compares the terminal modes recorded around the run, which are separate from the mouse and
    // screen flags that tmux reports below.
    EXPECT_EQ(desk->modesAfter(), desk->modesBefore()) << "terminal modes restored";
    // Five zeros for the mouse modes and the alternate screen, then a 1 for a cursor that is
    // visible again.
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"
                               "#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "000001");
    // Seen on the normal screen, this line also proves that the shell can write to the terminal
    // again.
    screen = desk->waitForText("pen-desk exited 0");
    EXPECT_TRUE(screen.contains("pen-desk exited 0")) << screen.text();
}

TEST_F(Desk, InterruptEndsCleanlyAndRestoresTheTerminal) {
    auto desk = launch();
    waitUntilRunning(*desk);
    desk->keys({"C-c"});
    std::optional<int> status = desk->waitForExit();
    ASSERT_TRUE(status) << desk->capture().text();
    // A shell reports death by a signal as 128 plus its number, and SIGINT is 2, so 130 is
    // expected. An ordinary exit would give another status.
    EXPECT_EQ(*status, 128 + 2) << "ended by SIGINT";
    EXPECT_EQ(desk->modesAfter(), desk->modesBefore());
    EXPECT_EQ(desk->paneFormat("#{mouse_any_flag}#{mouse_sgr_flag}#{alternate_on}#{cursor_flag}"),
              "0001");
}

// --- The events panel ---

// The events panel's rows that name an event of the helper's, top to bottom, without the
// panel's frame.
std::vector<std::string> helperEventLines(const Screen& screen) {
    // Keeps the order of the panel, top to bottom, so a test can compare sequences and look at the
    // last events through back().
    std::vector<std::string> lines;
    for (const std::string& line : screen.lines()) {
        std::size_t at = line.find(" helper ");
        // The line must also begin with the frame glyph, which leaves out other screen lines that
        // happen to mention the helper.
        if (at == std::string::npos || line.rfind("│", 0) != 0) continue;
        // Starts after the blank, so the text begins with "helper". Cutting at the next frame
        // glyph and trimming the padding then leaves the bare event, which can be compared
        // exactly.
        std::string text = line.substr(at + 1);
        text = text.substr(0, text.find("│"));
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}

TEST_F(Desk, EveryProximityExitAndEnterHasItsOwnLineWithoutAPosition) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    // Two rows below the canvas frame's last inner row, the same spot that drawStroke uses to
    // leave range.
    Spot outside{area->top + area->rows + 2, 2};
    // Enters and leaves the canvas twice, at different columns each time. The short pause gives
    // the exit time to be handled before the pen comes back.
    for (int visit = 0; visit < 2; ++visit) {
        desk->mouseMove(area->at(4, 10 + 8 * visit));
        desk->mouseMove(area->at(5, 12 + 8 * visit));
        desk->waitFor([&](const Screen& s) { return s.contains("helper moved"); });
        desk->mouseMove(outside);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Counts the exit lines instead of looking for one, since the first visit already left one on
    // the screen.
    screen = desk->waitFor([](const Screen& s) {
        std::vector<std::string> lines = helperEventLines(s);
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("proximity-exit") != std::string::npos;
               }) == 2;
    });
    std::vector<std::string> kinds;
    for (const std::string& line : helperEventLines(screen)) {
        // Takes the word after "helper ", so "helper moved ..." gives "moved".
        std::string name = line.substr(std::string("helper ").size());
        name = name.substr(0, name.find(' '));
        // Neighbouring lines of one kind are folded into one entry, because the number of movement
        // lines is not fixed. The order of the kinds is what is compared.
        if (kinds.empty() || kinds.back() != name) kinds.push_back(name);
        if (name.rfind("prox", 0) == 0) {
            // The whole line must be the name alone; a count or a position after it makes the
            // comparison fail.
            EXPECT_EQ(line, "helper " + name) << "no count, no position";
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"proximity-enter", "moved", "proximity-exit",
                                               "proximity-enter", "moved", "proximity-exit"}))
        << screen.text();
}

TEST_F(Desk, PenLinesShowTiltAndClicksTheirCount) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    // Two steps right (10 degrees) and one towards the user (5), as applications read tilt.
    desk->keys({"Right", "Right", "Down"});
    desk->mouseMove(area->at(6, 20));
    desk->click(area->at(6, 20));
    // A click sends press and release close together, so the wait asks for both lines and the
    // hover before either is read.
    screen = desk->waitFor([](const Screen& s) {
        return s.contains("helper left-up") && s.contains("helper left-down") &&
               s.contains("helper moved");
    });
    std::string down = lineWith(screen, "helper left-down");
    std::string up = lineWith(screen, "helper left-up");
    // Tilt is shown as a fraction of 90 degrees: 10 / 90 rounds to 0.11 and 5 / 90 to 0.06.
    EXPECT_NE(down.find(" t+0.11,+0.06"), std::string::npos) << down;
    EXPECT_NE(down.find(" click 1"), std::string::npos) << down;
    EXPECT_NE(up.find(" click 1"), std::string::npos) << up;
    EXPECT_NE(lineWith(screen, "helper moved").find(" t+0.11,+0.06"), std::string::npos)
        << screen.text();
    // The pen label leans the same way: right and a little down.
    EXPECT_NE(lineWith(screen, "pen hover").find("tilt ↘ +10,+5"), std::string::npos)
        << lineWith(screen, "pen hover");
}

// --- Paste and stray keys ---

struct PasteCase {
    const char* name;
    bool bracketed;  // as a terminal that brackets pastes sends them
    bool menuOpen;   // with the helper's menu open, where "q" is Quit
    const char* logged;
};

void PrintTo(const PasteCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskPaste : public Desk, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(DeskPaste, PastedTextChoosesNothing) {
    const PasteCase& c = GetParam();
    auto desk = launch();
    waitUntilRunning(*desk);
    if (c.menuOpen) openMenuWithKey(*desk);
    // Every key that means something to the desk or the menu is in it.
    desk->paste("some notes: mq s e n b o ? S\nquit\n", c.bracketed);
    Screen screen = desk->waitForText(c.logged);
    EXPECT_TRUE(screen.contains(c.logged)) << screen.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = desk->capture();
    EXPECT_FALSE(desk->waitForExit(std::chrono::milliseconds(0))) << "the paste quit the desk";
    EXPECT_TRUE(showsRunning(screen)) << screen.text();
    EXPECT_EQ(menuOpen(screen), c.menuOpen) << screen.text();
    EXPECT_NE(menuBar(screen).find("system input on"), std::string::npos) << menuBar(screen);
    EXPECT_FALSE(screen.contains(kHelpHeading)) << screen.text();
    EXPECT_FALSE(screen.contains(kSystemHeading)) << screen.text();
    // Typed one at a time, keys still work.
    if (c.menuOpen) desk->keys({"Escape"});
    desk->keys({"n"});
    screen = desk->waitFor(
        [](const Screen& s) { return menuBar(s).find("system input off") != std::string::npos; });
    EXPECT_NE(menuBar(screen).find("system input off"), std::string::npos) << screen.text();
}

// Bracketed pastes are reported with their length: the 28 characters of the first line, "quit" and
// two newlines make 34 bytes. A raw paste is recognised only by its characters arriving together,
// so its notice differs.
INSTANTIATE_TEST_SUITE_P(
    Pastes, DeskPaste,
    ::testing::Values(
        PasteCase{"Bracketed", true, false, "pasted text ignored (34 bytes)"},
        PasteCase{"BracketedIntoTheMenu", true, true, "pasted text ignored (34 bytes)"},
        PasteCase{"Raw", false, false, "characters came at once, as pasted text does: ignored"},
        PasteCase{"RawIntoTheMenu", false, true,
                  "characters came at once, as pasted text does: ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Help ---

TEST_F(Desk, QuestionMarkShowsTheHelpOverEverythingUntilEscape) {
    auto desk = launch();
    waitUntilRunning(*desk);
    desk->keys({"?"});
    Screen screen = desk->waitForText(kHelpHeading);
    for (const char* text : {"PANELS", "\"×N\" means N", "since the helper started", "CANVAS",
                             "Red: a cell that both", "KEYS"}) {
        EXPECT_TRUE(screen.contains(text)) << text << "\n" << screen.text();
    }
    // Keys that mean something elsewhere do nothing here but scroll or close.
    desk->keys({"m", "s"});
    for (int i = 0; i < 40; ++i) desk->keys({"Down"});
    screen = desk->waitFor([](const Screen& s) { return s.contains("Edges: the button"); });
    // Every counter of the helper is explained, by the label its menu line gives it ("Down, Up:"
    // explains two).
    for (const helper::Counter& counter : helper::kCounters) {
        const std::string label(counter.label);
        EXPECT_TRUE(screen.contains(label + ":") || screen.contains(label + ", ")) << label << "\n"
                                                                                   << screen.text();
    }
    EXPECT_FALSE(menuOpen(screen));
    EXPECT_TRUE(showsRunning(screen));
    desk->keys({"Escape"});
    screen = desk->waitFor([](const Screen& s) { return !s.contains(kHelpHeading); });
    EXPECT_FALSE(screen.contains(kHelpHeading)) << screen.text();
    EXPECT_TRUE(findCanvas(screen).has_value()) << screen.text();
}

// --- Home ---

TEST_F(Desk, SettingsAndTheLoginItemOutliveTheSessionUnlessFresh) {
    {
        // The inner scope destroys this desk before another one is started on the same home.
        auto desk = launch();
        waitUntilRunning(*desk);
        openMenuWithKey(*desk);
        desk->keys({"Down", "Right"});
        desk->waitForText(kLightPressureOff);
        desk->keys({"Down", "Down", "Down", "Enter"});  // 10%
        desk->waitFor([](const Screen& s) { return !menuOpen(s); });
        Screen screen = openMenuWithKey(*desk);
        std::optional<Spot> login = screen.find(kLaunchAtLogin);
        ASSERT_TRUE(login) << screen.text();
        desk->click(*login);
        desk->waitFor([](const Screen& s) { return !menuOpen(s); });
        // Ends through the menu, so the session closes in the ordinary way before the next one
        // reads the home.
        ASSERT_EQ(quit(*desk), 0);
    }
    // Runs one whole session with the given arguments and returns the screen with the
    // light-pressure submenu open. The main menu is visible beside it, so one screen serves for
    // the login item too.
    auto menuWith = [&](std::vector<std::string> args) {
        auto desk = launch(std::move(args));
        waitUntilRunning(*desk);
        openMenuWithKey(*desk);
        desk->keys({"Down", "Right"});
        Screen screen = desk->waitForText(kLightPressureOff);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(quit(*desk), 0);
        return screen;
    };
    Screen again = menuWith({});
    EXPECT_NE(lineWith(again, " 10% ").find("✓ 10%"), std::string::npos) << again.text();
    EXPECT_EQ(lineWith(again, " 5% ").find("✓"), std::string::npos) << again.text();
    EXPECT_NE(lineWith(again, kLaunchAtLogin).find("✓ " + kLaunchAtLogin), std::string::npos)
        << again.text();

    // The fresh session must show the defaults, 5% and no login item, although the home still
    // holds other values.
    Screen fresh = menuWith({"--fresh"});
    EXPECT_NE(lineWith(fresh, " 5% ").find("✓ 5%"), std::string::npos) << fresh.text();
    EXPECT_EQ(lineWith(fresh, kLaunchAtLogin).find("✓"), std::string::npos) << fresh.text();

    // A fresh session that changed nothing leaves what the home kept.
    Screen after = menuWith({});
    EXPECT_NE(lineWith(after, " 10% ").find("✓ 10%"), std::string::npos) << after.text();
}

TEST_F(Desk, UnreadableStateIsReportedAndTheSessionStartsWithoutIt) {
    // The path must be the one where pen-desk keeps its state under the home. The folder is
    // created first because no session has run here yet.
    fs::path state = home() / "Library" / "pen-desk" / "system.json";
    fs::create_directories(state.parent_path());
    std::ofstream(state) << "{\"defaults\": {\"lightPressureFloor\": ";  // cut off
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    // The damaged file must not keep the helper from running, and the user has to be told about
    // it.
    EXPECT_TRUE(screen.contains("is not the desk's state: moved aside to")) << screen.text();
    openMenuWithKey(*desk);
    desk->keys({"Down", "Right"});
    screen = desk->waitForText(kLightPressureOff);
    // None of the broken file is used, so the default of 5% applies.
    EXPECT_NE(lineWith(screen, " 5% ").find("✓ 5%"), std::string::npos) << screen.text();
    desk->keys({"Down", "Down", "Down", "Enter"});  // 10%
    desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    // The file is read only after the program has ended, when the session's settings have been
    // written. The chosen 10% is kept as the fraction 0.1.
    ASSERT_EQ(quit(*desk), 0);
    // What the session set is what the home keeps now.
    EXPECT_NE(readFile(state).find("\"double\": 0.1"), std::string::npos) << readFile(state);
}

struct HomeCase {
    const char* name;
    const char* variable;  // XDG_STATE_HOME or HOME
    // Relative to the folder the variable names. Under HOME the state folder comes in between, as
    // the XDG rules have it when XDG_STATE_HOME is unset.
    const char* below;     // where pen-desk's home is under it
};

void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskHome : public Desk, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(DeskHome, DefaultHomeIsCreatedWithDocumentsAndSavesThereWithTheFullPath) {
    fs::path base = temp_.path() / "base";
    fs::create_directories(base);
    std::string environment = std::string(GetParam().variable) + "=" + base.string();
    // An XDG_STATE_HOME inherited from whoever runs the tests would decide the place instead of
    // HOME, so it is removed for this case.
    if (std::string(GetParam().variable) == "HOME")
        environment = "-u XDG_STATE_HOME " + environment;
    auto desk = launchWithDefaultHome(environment);
    waitUntilRunning(*desk);
    fs::path expected = base / GetParam().below;
    // The test made only the base folder, so the home and its Documents folder were created by
    // pen-desk.
    EXPECT_TRUE(fs::is_directory(expected / "Documents")) << expected;
    openMenuWithKey(*desk);
    // Seven steps down pass light pressure, Stop, the login item, the two permission entries and
    // pen isolation, and end on the entry that saves diagnostics. A new selectable entry above it
    // changes this count, here and in the save test.
    desk->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"});
    fs::path file = expected / kDiagnosticsFile;
    Screen screen = desk->waitForText("shows   " + file.string());
    EXPECT_TRUE(screen.contains("shows   " + file.string())) << screen.text();
    EXPECT_TRUE(fs::exists(file));
    // A failed save would be reported through the system log, so its absence confirms the write.
    EXPECT_FALSE(screen.contains("syslog")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(Homes, DeskHome,
                         ::testing::Values(HomeCase{"StateHome", "XDG_STATE_HOME", "pen-desk"},
                                           HomeCase{"UsersHome", "HOME", ".local/state/pen-desk"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The system menu ---

struct GrantCase {
    const char* permission;
    const char* entry;  // its key in the system menu
    const char* missing;
};

void PrintTo(const GrantCase& c, std::ostream* os) {
    *os << c.permission;
}

class DeskGrant : public Desk, public ::testing::WithParamInterface<GrantCase> {};

// Starts with one permission denied, grants it in the system menu and then chooses Start. This
// covers a refused start followed by a good one in the same session.
TEST_P(DeskGrant, PermissionGrantedInTheSystemMenuLetsStartWork) {
    const GrantCase& c = GetParam();
    auto desk = launch({"--deny", c.permission});
    Screen screen = desk->waitFor([&](const Screen& s) { return statusLine(s) == c.missing; });
    ASSERT_EQ(statusLine(screen), c.missing) << screen.text();

    // A capital S opens the system menu; the small one is the helper's Stop key and works only in
    // its own menu.
    desk->keys({"S"});
    screen = desk->waitForText(kSystemHeading);
    ASSERT_TRUE(screen.contains(kSystemHeading)) << screen.text();
    // The digit switches the permission at once, so Escape can follow directly and only has to
    // close the overlay.
    desk->keys({c.entry, "Escape"});
    screen = desk->waitFor([](const Screen& s) { return !s.contains(kSystemHeading); });
    EXPECT_TRUE(screen.contains("granted")) << screen.text();

    screen = openMenuWithKey(*desk);
    // The entry still reads Start after the grant: the permission alone has not started the
    // helper.
    std::optional<Spot> start = screen.find(kStart);
    ASSERT_TRUE(start) << screen.text();
    desk->click(*start);
    screen =
        desk->waitFor([](const Screen& s) { return showsRunning(s) && s.contains(kLevels8192); });
    EXPECT_TRUE(showsRunning(screen)) << screen.text();
    EXPECT_TRUE(screen.contains("status  " + std::string(kLevels8192))) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, DeskGrant,
    ::testing::Values(GrantCase{"accessibility", "1", helper::text::needAccessibility.data()},
                      GrantCase{"post-events", "2", helper::text::needAccessibility.data()},
                      GrantCase{"input-monitoring", "3", helper::text::needInputMonitoring.data()}),
    [](const auto& info) {
        std::string name = info.param.permission;
        std::erase(name, '-');
        return name;
    });

TEST_F(Desk, SystemMenuUnplugsAndPlugsTheDeviceAndSwitchesNativeHandling) {
    auto desk = launch();
    waitUntilRunning(*desk);
    // A click on the desk's name at the left of the menu bar opens it too.
    desk->click(Spot{0, 2});
    Screen screen = desk->waitForText(kSystemHeading);
    EXPECT_NE(lineWith(screen, "4 Quillon plugged in").find("✓ 4"), std::string::npos)
        << screen.text();
    desk->keys({"4"});
    screen = desk->waitFor([](const Screen& s) {
        return statusLine(s) == kWaiting && menuBar(s).find("unplugged") != std::string::npos;
    });
    EXPECT_EQ(statusLine(screen), kWaiting) << screen.text();
    EXPECT_EQ(lineWith(screen, "4 Quillon plugged in").find("✓"), std::string::npos)
        << screen.text();
    desk->keys({"4"});
    screen = desk->waitFor([](const Screen& s) { return statusLine(s) == kRunningStatus; });
    EXPECT_EQ(statusLine(screen), kRunningStatus) << screen.text();

    desk->keys({"Down", "Enter"});  // the entry below the device's
    screen = desk->waitFor(
        [](const Screen& s) { return menuBar(s).find("system input off") != std::string::npos; });
    EXPECT_NE(menuBar(screen).find("system input off"), std::string::npos) << screen.text();
    desk->keys({"Escape"});
    screen = desk->waitFor([](const Screen& s) { return !s.contains(kSystemHeading); });
    EXPECT_FALSE(screen.contains(kSystemHeading));
}

TEST_F(Desk, SystemMenuLosesTheNextPressOfTheSystemsOwnEvents) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    // With pen isolation off the system's own events of a click reach applications.
    screen = openMenuWithKey(*desk);
    std::optional<Spot> isolation = screen.find(kPenIsolation);
    ASSERT_TRUE(isolation) << screen.text();
    desk->click(*isolation);
    desk->waitFor([](const Screen& s) { return !menuOpen(s); });
    desk->keys({"S", "6", "Escape"});
    desk->waitFor([](const Screen& s) { return s.contains("lose the next left button press"); });
    desk->mouseMove(area->at(8, 20));
    desk->click(area->at(8, 20));
    screen = desk->waitFor([](const Screen& s) {
        return s.contains("system left-up") && s.contains("helper left-up") &&
               s.contains("helper left-down");
    });
    EXPECT_TRUE(screen.contains("system left-up")) << screen.text();
    EXPECT_FALSE(screen.contains("system left-down")) << screen.text();
    EXPECT_TRUE(screen.contains("helper left-down")) << screen.text();
}

// --- The pen, the strip, the recording ---

// The heights of the strip's bars, 0 to 7; blanks (no event in that slice) left out.
std::vector<int> barLevels(const std::string& glyphs) {
    // The position in this list is the level, so "▁ ▃█" gives 0, 2 and 7.
    static const std::vector<std::string> kBars = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    std::vector<int> levels;
    for (std::size_t i = 0; i < glyphs.size();) {
        if (glyphs[i] == ' ') {
            ++i;
            continue;
        }
        std::string glyph = glyphs.substr(i, 3);  // each bar is three bytes of UTF-8
        auto at = std::find(kBars.begin(), kBars.end(), glyph);
        // Something that is not a bar, such as a cut-off glyph at the end of the text, is passed
        // over without adding a level.
        if (at != kBars.end()) levels.push_back(static_cast<int>(at - kBars.begin()));
        i += 3;
    }
    return levels;
}

// Checks one stroke three ways: its pressure strip on the screen, its counters, and a replay of
// its recording through pen-replay. The replay has to give the same counts and the same place for
// the lift.
TEST_F(Desk, StrokeShowsItsPressureStripAndItsRecordingReplaysToTheSameCounts) {
    fs::path recording = work() / "session.hid";
    auto desk = launch({"--record", recording.string()});
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    EXPECT_TRUE(screen.contains("stroke: no pressure yet")) << screen.text();
    drawStroke(*desk, *area, area->at(3, 5), area->at(10, 40));
    screen = desk->waitFor([](const Screen& s) {
        return counter(s, "Up") == 1 && s.contains("helper proximity-exit");
    });
    // The strip: the held tip firms up, so its bars rise from the first to the last.
    std::string strip = lineWith(screen, " stroke ");
    std::smatch bars;
    // On a char string std::regex compares single bytes, so the bracket accepts a run of the bytes
    // the bars are made of. barLevels puts them back together in threes.
    ASSERT_TRUE(std::regex_search(strip, bars, std::regex("stroke +[0-9.]+ s ([▁▂▃▄▅▆▇█ ]+)")))
        << strip;
    std::vector<int> levels = barLevels(bars[1]);
    ASSERT_GE(levels.size(), 5u) << strip;
    // Only the first and last bars are compared, so small dips on the way do not matter.
    EXPECT_LT(levels.front(), levels.back()) << strip;
    std::string upLine = lineWith(screen, "helper left-up");
    std::smatch at;
    // Keeps the position shown for the lift, to be compared with the replay at the end.
    ASSERT_TRUE(std::regex_search(upLine, at, std::regex("left-up +(\\d+), *(\\d+)"))) << upLine;

    // Counters settle once the pen is away; the quit comes after. On a busy machine the desk may
    // still be catching up, so they are read until two readings half a second apart agree.
    auto countersShown = [&] {
        // Each entry is label and value, such as "Down 1", taken from a single capture so that the
        // values belong together. The same strings are searched for in the replay's summary.
        Screen now = desk->capture();
        std::vector<std::string> shown;
        for (const char* label : {"HID", "Pen", "Out", "Down", "Up", "Drag", "Block", "Edges"}) {
            shown.push_back(std::string(label) + " " + std::to_string(counter(now, label)));
        }
        return shown;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<std::string> shown = countersShown();
    // At most 20 readings half a second apart, so the wait ends after about ten seconds even if
    // the counters never settle.
    for (int reading = 0; reading < 20; ++reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<std::string> again = countersShown();
        if (again == shown) break;
        shown = std::move(again);
    }
    ASSERT_EQ(quit(*desk), 0);
    ASSERT_TRUE(fs::exists(recording));

    // The tool is looked up in the build folder given to the compiler as PEN_BINARY_DIR.
    desktest::RunResult replay = desktest::runProgram(
        {(fs::path(PEN_BINARY_DIR) / "tools" / "pen-replay").string(), recording.string()});
    ASSERT_EQ(replay.status, 0) << replay.output;
    std::vector<std::string> lines = splitLines(replay.output);
    ASSERT_FALSE(lines.empty());
    // The summary with the final counters is the last line of the output, which is why an empty
    // output is ruled out first.
    const std::string& summary = lines.back();
    for (const std::string& count : shown) {
        // A count must be bounded by separators or quotes on both sides. Otherwise "Down 1" would
        // also be found in "Down 12".
        std::regex whole("\"" + count + " ·|· " + count + "( ·|\")");
        EXPECT_TRUE(std::regex_search(summary, whole)) << count << "\n" << summary;
    }
    // The lift lands where the desk showed it.
    std::regex lift("\"kind\":\"event\".*\"type\":2,\"x\":([0-9.]+),\"y\":([0-9.]+)");
    bool found = false;
    for (const std::string& line : lines) {
        std::smatch m;
        // The system's own events are left out, because the position on the screen came from the
        // helper's line.
        if (line.find("\"native\":true") != std::string::npos) continue;
        if (!std::regex_search(line, m, lift)) continue;
        found = true;
        // The screen shows whole numbers and the replay prints fractions, so the replayed value is
        // rounded before the comparison.
        EXPECT_EQ(std::lround(std::stod(m[1])), std::stol(at[1])) << line;
        EXPECT_EQ(std::lround(std::stod(m[2])), std::stol(at[2])) << line;
        break;
    }
    // Without a matching line the loop would compare nothing and pass, so a match is required.
    EXPECT_TRUE(found) << replay.output;
}

// A pen report's switches and position, from a recording's bytes.
struct PenPoint {
    uint8_t switches;
    int x;
    int y;
};

// Picks the pen reports out of a recording in their order, leaving out reports with another ID.
std::vector<PenPoint> penPoints(const rec::Recording& recording) {
    std::vector<PenPoint> points;
    for (const rec::Report& report : recording.reports) {
        auto bytes = recording.reportBytes(report);
        // Six bytes reach from the ID to the high byte of y, so the length must be checked before
        // any of them is read.
        if (bytes.size() < 6 || bytes[0] != sim::kQuillonPenReportID) continue;
        // Both coordinates are stored low byte first: 0x34 followed by 0x12 gives 0x1234.
        points.push_back(
            PenPoint{bytes[1], bytes[2] | (bytes[3] << 8), bytes[4] | (bytes[5] << 8)});
    }
    return points;
}

// Resizes the terminal in the middle of a drag and goes on dragging. The same cell then stands for
// another place on the canvas, and the recording must show that the pen moved on from where it was
// instead of jumping.
TEST_F(Desk, ResizeDuringAStrokeKeepsThePenWhereItWasInDeviceUnits) {
    fs::path file = work() / "resized.hid";
    auto desk = launch({"--record", file.string()});
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    Spot at = area->at(6, 40);
    desk->mouseMove(at);
    desk->mousePress(at);
    for (int i = 1; i <= 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desk->mouseDrag(Spot{at.row, at.col + i});
    }
    // Lets the first drags be handled under the old layout before the size changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    desk->resize(100, 30);  // the canvas gets far narrower and shorter
    // The line count and the narrower canvas together show that the desk has redrawn itself;
    // either could change first.
    screen = desk->waitFor([&](const Screen& s) {
        std::optional<CanvasArea> now = findCanvas(s);
        return s.lines().size() == 30 && now && now->cols < area->cols - 10;
    });
    std::optional<CanvasArea> smaller = findCanvas(screen);
    ASSERT_TRUE(smaller) << screen.text();
    ASSERT_LT(smaller->cols, area->cols - 10) << screen.text();
    // The mouse goes on from the cell it is in, which now stands for another place.
    Spot now{smaller->top + 5, smaller->left + 20};
    for (int i = 0; i <= 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desk->mouseDrag(Spot{now.row, now.col + i});
    }
    desk->mouseRelease(Spot{now.row, now.col + 6});
    desk->waitFor([](const Screen& s) { return counter(s, "Up") == 1; });
    // The recording is read after the program has ended, so it is complete.
    ASSERT_EQ(quit(*desk), 0);

    auto read = rec::readRecordingFile(file.string());
    ASSERT_TRUE(std::holds_alternative<rec::Recording>(read));
    std::vector<PenPoint> points = penPoints(std::get<rec::Recording>(read));
    // One cell of the wider canvas is about 600 device units; a jump to the new layout's
    // mapping of the mouse's cell would be thousands.
    constexpr int kLargestStep = 1500;
    int tipReports = 0;
    // Compares each report with the one before it, and only when the tip is down in both. Hovering
    // to the start and lifting at the end are not part of the stroke.
    for (std::size_t i = 1; i < points.size(); ++i) {
        if ((points[i].switches & sim::kQuillonSwitchTip) == 0) continue;
        if ((points[i - 1].switches & sim::kQuillonSwitchTip) == 0) continue;
        ++tipReports;
        EXPECT_LE(std::abs(points[i].x - points[i - 1].x), kLargestStep) << "report " << i;
        EXPECT_LE(std::abs(points[i].y - points[i - 1].y), kLargestStep) << "report " << i;
    }
    // Six drags before the resize and seven after it make 13 steps with the tip down. Fewer would
    // mean that part of the stroke was missing and had not been compared.
    EXPECT_GT(tipReports, 12);
}

// Suspends pen-desk in the middle of a stroke. The terminal must go back to the shell, and after
// resuming the stroke must be over, with one press, one lift and the pen out of range.
TEST_F(Desk, CtrlZLiftsThePenAndLeavesRangeThenResumesCleanly) {
    auto desk = launch();
    Screen screen = waitUntilRunning(*desk);
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    Spot at = area->at(6, 10);
    desk->mouseMove(at);
    desk->mousePress(at);
    for (int i = 1; i <= 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desk->mouseDrag(Spot{at.row, at.col + i});
    }
    // The press must have been counted before Ctrl-Z, or there would be no stroke to end.
    desk->waitFor([](const Screen& s) { return counter(s, "Down") == 1; });
    desk->keys({"C-z"});
    // Stopped: the terminal is the shell's again, without mouse reporting.
    std::string modes = "#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}";
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(testsupport::lateAtMost(10.0));
    // While pen-desk is stopped it draws nothing to wait for, so the terminal's modes are polled
    // instead, up to the deadline.
    while (desk->paneFormat(modes) != "000" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(desk->paneFormat(modes), "000");
    // kill treats 0 and negative numbers as process groups, so a missing process ID must end the
    // test before the signal is sent.
    ASSERT_GT(desk->pid(), 0);
    ::kill(desk->pid(), SIGCONT);
    screen = desk->waitFor([](const Screen& s) {
        return s.contains("continued after Ctrl-Z") && counter(s, "Up") == 1;
    });
    EXPECT_EQ(desk->paneFormat(modes), "111");
    EXPECT_EQ(counter(screen, "Down"), 1) << screen.text();
    EXPECT_EQ(counter(screen, "Up"), 1) << screen.text();
    std::vector<std::string> lines = helperEventLines(screen);
    // The next check looks at the last line but one, which needs at least two.
    ASSERT_GE(lines.size(), 2u) << screen.text();
    // The order matters: the tip is lifted first, and only then does the pen leave range.
    EXPECT_NE(lines[lines.size() - 2].find("helper left-up"), std::string::npos) << screen.text();
    EXPECT_NE(lines.back().find("helper proximity-exit"), std::string::npos) << screen.text();
    EXPECT_NE(lineWith(screen, " pen ").find("pen away"), std::string::npos) << screen.text();
}

struct SizeCase {
    const char* name;
    int cols;
    int rows;
    // Selects which half of the test applies: a stroke on the full layout, or the notice that the
    // terminal is too small.
    bool fits;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class DeskSize : public Desk, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DeskSize, BelowTheMinimumSaysWhatItIsAndHowToQuitAtItEverythingShows) {
    const SizeCase& c = GetParam();
    auto desk = launch();
    Screen before = waitUntilRunning(*desk);
    std::optional<CanvasArea> hovered = findCanvas(before);
    ASSERT_TRUE(hovered) << before.text();
    if (!c.fits) {
        desk->mouseMove(hovered->at(4, 10));
        desk->waitForText("helper moved");
    }
    desk->resize(c.cols, c.rows);
    Screen screen = desk->waitFor([&](const Screen& s) {
        if (static_cast<int>(s.lines().size()) != c.rows) return false;
        return c.fits ? findCanvas(s).has_value() : s.contains("at least");
    });
    if (!c.fits) {
        std::string text;
        for (const std::string& line : screen.lines()) text += line + " ";
        text = std::regex_replace(text, std::regex(" +"), " ");
        EXPECT_NE(text.find("at least 80×24"), std::string::npos) << screen.text();
        EXPECT_NE(text.find("this one is " + std::to_string(c.cols) + "×" + std::to_string(c.rows)),
                  std::string::npos)
            << screen.text();
        EXPECT_NE(text.find("Ctrl-C to quit"), std::string::npos) << screen.text();
        desk->resize(TmuxDesk::kCols, TmuxDesk::kRows);
        screen = desk->waitFor([](const Screen& s) { return findCanvas(s).has_value(); });
        EXPECT_TRUE(findCanvas(screen).has_value()) << screen.text();
        // With the canvas gone the pen had left range.
        std::vector<std::string> lines = helperEventLines(screen);
        ASSERT_FALSE(lines.empty()) << screen.text();
        EXPECT_NE(lines.back().find("helper proximity-exit"), std::string::npos) << screen.text();
        return;
    }
    std::optional<CanvasArea> area = findCanvas(screen);
    ASSERT_TRUE(area) << screen.text();
    drawStroke(*desk, *area, area->at(1, 2), area->at(area->rows - 2, area->cols - 3));
    screen = desk->waitFor([](const Screen& s) { return counter(s, "Up") == 1; });
    // Every counter, and the widest event lines whole.
    for (const char* label : {"HID", "Fallback", "Down", "Edges"}) {
        EXPECT_GE(counter(screen, label), 0) << label << "\n" << screen.text();
    }
    EXPECT_NE(lineWith(screen, "helper left-up").find(" click 1"), std::string::npos)
        << screen.text();
    // The tilt where there is room for it; on a narrow screen the pen label has it.
    EXPECT_EQ(lineWith(screen, "helper left-dragged").find(" t+0.00,+0.00") != std::string::npos,
              c.cols >= 100)
        << screen.text();
    EXPECT_NE(lineWith(screen, " pen ").find("tilt ○ +0,+0"), std::string::npos) << screen.text();
    EXPECT_EQ(screen.text().find("…"), std::string::npos) << screen.text();
    for (const char* legend : {"░▒▓█ pen", "◦ barrel", "⊙ added click", "× system press",
                               "· system move", "+ pen now"}) {
        EXPECT_TRUE(screen.contains(legend)) << legend << "\n" << screen.text();
    }
    EXPECT_TRUE(screen.contains("? help")) << screen.text();
    EXPECT_TRUE(screen.contains("Ctrl-C abort")) << screen.text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeskSize,
                         ::testing::Values(SizeCase{"TheMinimum", 80, 24, true},
                                           SizeCase{"FullLines", 100, 24, true},
                                           SizeCase{"TooNarrow", 79, 30, false},
                                           SizeCase{"TooShort", 120, 23, false},
                                           SizeCase{"Tiny", 30, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Arguments ---

TEST(DeskHelp, NamesEveryOption) {
    // Needs neither tmux nor a home folder, so this is a plain test outside the Desk fixture.
    desktest::RunResult result =
        desktest::runProgram({desktest::penDeskBinary().string(), "--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option : {"--replay", "--deny", "--no-native", "--product", "--pressure-max",
                               "--home", "--fresh", "--record"}) {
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
    // The case table is built before the temporary folder exists, so "BAD" stands in it for the
    // file's path. The copy made by the loop is what gets replaced.
    for (std::string a : GetParam().args) {
        if (a == "BAD") a = (dir.path() / "bad.txt").string();
        argv.push_back(a);
    }
    desktest::RunResult result = desktest::runProgram(argv, true);
    EXPECT_EQ(result.status, GetParam().status) << result.output;
    EXPECT_NE(result.output.find(GetParam().output), std::string::npos) << result.output;
}

// Refused options end with status 2, and the missing terminal alone with 1. The case that combines
// recording and replaying passes the unreadable file too, yet the message must be about --record.
INSTANTIATE_TEST_SUITE_P(
    Options, DeskArguments,
    ::testing::Values(
        ArgumentCase{"UnknownPermission", {"--deny", "camera"}, 2, "camera"},
        ArgumentCase{"UnknownProduct", {"--product", "1234"}, 2, "1234"},
        ArgumentCase{"MissingRecording",
                     {"--replay", "/nonexistent/recording.txt"},
                     2,
                     "/nonexistent/recording.txt"},
        ArgumentCase{"BadRecording", {"--replay", "BAD"}, 2, "bad.txt:1: "},
        ArgumentCase{"MissingHome", {"--home", "/nonexistent/home"}, 2, "/nonexistent/home"},
        ArgumentCase{
            "RecordWhileReplaying", {"--replay", "BAD", "--record", "out.hid"}, 2, "--record"},
        ArgumentCase{"NoTerminal", {}, 1, "needs a terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
