// What the desk shows of what happened, and how its command line answers: fallback clicks and
// the system's hover on the canvas, pen isolation in the log, counters that keep up, a replay
// paused, sped up and restarted, a live stream, scrolling panels, a screen without colours, the
// narrowest screen and the too-small one; and pen-desk's options, help and errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_delegate.h"
#include "recorded_device.h"
#include "recording/writer.h"
#include "sim/quillon_device.h"
#include "support/desktop_fixture.h"
#include "tmux_driver.h"

namespace {

namespace fs = std::filesystem;
using desktest::Screen;
using desktest::Spot;
using desktest::TmuxDesk;
using Clock = std::chrono::steady_clock;

// This is the helper's own wording, not a second copy, so the tests that switch pen isolation find
// the menu entry by the same string the menu shows.
const std::string kPenIsolation(helper::text::penIsolation);
// Each shade is a string and not a char because its glyph takes several bytes in UTF-8. The order
// does not matter here, since cellsWith accepts a match with any of them.
const std::vector<std::string> kShades = {"░", "▒", "▓", "█"};

// The pen's area: the cells inside the frame under the "main display" heading.
struct Area {
    // Column 0 holds the frame's left side, so the canvas starts at column 1. canvasOf fills in
    // the other three.
    int top = 0, left = 1, rows = 0, cols = 0;
    // Turns a canvas position into a screen position, which is what the mouse calls of TmuxDesk
    // take. With top 3 and left 1, at(3, 4) is screen row 6, column 5.
    Spot at(int row, int col) const { return Spot{top + row, left + col}; }
};

// Measures the canvas from the frame as drawn, so the tests hold no fixed layout. An empty result
// means that the heading or the frame's corner is not on the screen yet; running() polls on that
// to know when the desk is drawn.
std::optional<Area> canvasOf(const Screen& screen) {
    std::optional<Spot> heading = screen.find("main display");
    if (!heading) return std::nullopt;
    std::string top = screen.line(heading->row);
    std::size_t corner = top.find("┐");
    if (corner == std::string::npos) return std::nullopt;
    Area area;
    area.top = heading->row + 1;
    // The corner is a byte offset, and the frame's glyphs take several bytes each, so the text
    // before it is measured in cells. One is taken off for the left side: a corner in column 80
    // leaves columns 1 to 79, which is 79.
    area.cols = desktest::cellWidth(std::string_view(top).substr(0, corner)) - 1;
    // Counts the rows down to the first line that begins with the frame's bottom corner. The size
    // check ends the count at the last line of the capture when no such corner is there.
    while (area.top + area.rows < static_cast<int>(screen.lines().size()) &&
           screen.line(area.top + area.rows).rfind("└", 0) != 0) {
        ++area.rows;
    }
    return area;
}

// How many cells of the canvas hold one of these glyphs.
int cellsWith(const Screen& screen, const Area& area, const std::vector<std::string>& glyphs) {
    int found = 0;
    for (int r = 0; r < area.rows; ++r) {
        for (int c = 0; c < area.cols; ++c) {
            // Reads by cell and not by byte, because a row mixes glyphs of different byte lengths.
            std::string cell = screen.cells(area.top + r, area.left + c, 1);
            if (std::find(glyphs.begin(), glyphs.end(), cell) != glyphs.end()) ++found;
        }
    }
    return found;
}

// A counter's value in the counter lines ("HID 12"), or -1 when not shown.
long counterOf(const Screen& screen, const std::string& label) {
    // The label goes into the pattern as it is, so it must not contain characters that mean
    // something in a regular expression.
    std::smatch m;
    // The label must follow the start of the line, a separator or three spaces, and its number
    // must end the line or be followed by a separator. In "   HID 12 · Fallback 0" the label HID
    // gives 12, while the same word inside a sentence of the log is not taken for a counter.
    std::regex pattern("(^|· |   )" + label + " (\\d+)( ·|\\s*$)");
    for (const std::string& line : screen.lines()) {
        // Group 1 is what stands before the label, so the number is group 2. The first line that
        // matches wins.
        if (std::regex_search(line, m, pattern)) return std::stol(m[2]);
    }
    return -1;
}

// The replay's progress in the menu bar ("· 12/300 ·"): reports sent so far, or -1.
long sentOf(const Screen& screen) {
    std::smatch m;
    // The bar needs a name of its own: the match keeps iterators into the searched string, and
    // regex_search does not accept a temporary together with a match.
    std::string bar = screen.line(0);
    if (std::regex_search(bar, m, std::regex(" (\\d+)/(\\d+) · "))) return std::stol(m[1]);
    return -1;
}

// The rows the log takes: from under the counter lines to the key line.
std::vector<std::string> logLines(const Screen& screen) {
    // Stays empty when the counter line is not on the screen, so a caller that needs log rows has
    // to check for that.
    std::vector<std::string> rows;
    std::optional<Spot> penLine = screen.find("   Down ");
    if (!penLine) return rows;
    // The key line is the last line, so the log ends one above it: a capture of 40 lines has the
    // keys at index 39 and the log's last row at 38.
    int last = static_cast<int>(screen.lines().size()) - 2;
    for (int row = penLine->row + 1; row <= last; ++row) rows.push_back(screen.line(row));
    return rows;
}

// The text of the events panel's rows (between its frame's sides).
std::vector<std::string> eventRows(const Screen& screen) {
    std::vector<std::string> rows;
    std::optional<Spot> heading = screen.find("applications received");
    if (!heading) return rows;
    for (int row = heading->row + 1; row < static_cast<int>(screen.lines().size()); ++row) {
        const std::string line = screen.line(row);
        // The panel has no fixed height. It ends at the first row that mentions a stroke, or at
        // the first row without the two frame sides next to each other.
        if (line.find(" stroke") != std::string::npos) break;
        std::size_t at = line.find("│ │");
        if (at == std::string::npos) break;
        // Cuts the row where the canvas's right side meets the panel's left side, so that two
        // results compare the events alone and not what is drawn on the canvas.
        rows.push_back(line.substr(at));
    }
    return rows;
}

// Looks at one row at a time and only inside the log. The same words elsewhere on the screen do
// not count, and a text that wraps onto a second row is not found.
bool hasLog(const Screen& screen, const std::string& text) {
    for (const std::string& row : logLines(screen)) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

// A recording of the built-in kind of device: `hover` reports 0.01 s apart moving across the
// surface in range, then the pen leaves.
rec::Recording hoverRecording(int hover) {
    // The result holds hover + 1 reports, because the pen's leaving is a report too. That is why
    // tests that ask for 400 wait for 401.
    rec::Recording recording;
    recording.devices.push_back(desktest::recordedQuillon());
    for (int i = 0; i < hover; ++i) {
        // The remainders keep the pen on the surface however long the recording is: x stays within
        // 4000 to 27999 and y within 4000 to 15999, both inside 16 bits. Report 300 has x = 4000 +
        // 29100 % 24000 = 9100.
        auto x = static_cast<uint16_t>(4000 + (i * 97) % 24000);
        auto y = static_cast<uint16_t>(4000 + (i * 53) % 12000);
        std::vector<uint8_t> bytes = testsupport::penReport(sim::kQuillonPenHover, x, y, 0);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
        // has to return a recording.
        EXPECT_TRUE(recording.addReport(0.01 * i, 0, bytes));
    }
    std::vector<uint8_t> away = testsupport::penReport(sim::kQuillonPenAway, 4000, 4000, 0);
    EXPECT_TRUE(recording.addReport(0.01 * hover, 0, away));
    return recording;
}

class DeskView : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so a machine without tmux
        // reports skipped tests and not failures.
        if (!desktest::tmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(fs::exists(desktest::penDeskBinary())) << desktest::penDeskBinary();
        // pen-desk refuses a home that does not exist, so the folder has to be there before
        // launch().
        fs::create_directories(temp_.path() / "home" / "Documents");
        fs::create_directories(work());
    }

    // Holds the recordings and pipes of a test as well as what the driver's shell writes, such as
    // the exit status. Two desks running at once in one test would share those files.
    fs::path work() const { return temp_.path() / "work"; }

    std::unique_ptr<TmuxDesk> launch(std::vector<std::string> args = {},
                                     const std::string& environment = "",
                                     const fs::path& input = {}) {
        // Every desk of this fixture runs with the temporary home and not the user's own. A test
        // must not pass --home itself, because pen-desk refuses the option when it is given twice.
        args.push_back("--home");
        args.push_back((temp_.path() / "home").string());
        return std::make_unique<TmuxDesk>(args, work(), environment, input);
    }

    fs::path writeRecording(const rec::Recording& recording, const std::string& name) {
        fs::path file = work() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before pen-desk can be started on it.
        std::ofstream(file) << rec::writeRecording(recording);
        return file;
    }

    // Waits until the device's status and the whole canvas frame are drawn. On a timeout it still
    // returns the last screen, so callers that need the canvas check canvasOf again.
    static Screen running(const TmuxDesk& desk) {
        return desk.waitFor([](const Screen& s) {
            return s.contains("status  USB · 8192 levels") && canvasOf(s).has_value();
        });
    }

    desktest::ScratchDir temp_;
};

// --- The canvas ---

// The system loses a press of the device's mouse reports; the helper adds the click. It is a
// place on the canvas, not a stroke: no shade, no pressure strip.
TEST_F(DeskView, FallbackClickIsDrawnAsAClickWithoutAStroke) {
    fs::path recording = fs::path(PEN_SOURCE_DIR) / "examples" / "mouse-buttons.hid";
    auto desk = launch({"--replay", recording.string()});
    desk->waitForText("replay  finished");
    // Sent only after the first pass has finished, so that the press to be lost is one of the
    // second pass. The next wait makes sure the loss is set before the replay starts again.
    desk->keys({"e", "S", "6", "Escape"});
    desk->waitForText("lose the next left button press");
    desk->keys({"r"});
    // "finished" from the first pass can still be in the log, so the other conditions are needed
    // to tell the second pass from it. The HID counter runs on over a restart, so 42 takes in the
    // reports of both passes.
    Screen screen = desk->waitFor([](const Screen& s) {
        return s.contains("replay  finished") && s.contains("from the start") &&
               counterOf(s, "Fallback") >= 1 && counterOf(s, "HID") == 42;
    });
    ASSERT_GE(counterOf(screen, "Fallback"), 1) << screen.text();
    std::optional<Area> area = canvasOf(screen);
    ASSERT_TRUE(area) << screen.text();
    EXPECT_GE(cellsWith(screen, *area, {"⊙"}), 1) << screen.text();
    EXPECT_EQ(cellsWith(screen, *area, kShades), 0) << screen.text();
    EXPECT_TRUE(screen.contains("stroke: no pressure yet")) << screen.text();
    EXPECT_TRUE(screen.contains("⊙ added click")) << "the legend names it\n" << screen.text();
}

// One run of the hover test: the extra arguments for pen-desk, and whether the system's own moves
// should leave dots. The name becomes part of the test's name, so it may hold only letters and
// digits.
struct HoverCase {
    const char* name;
    std::vector<std::string> args;
    bool drawn;
};

class DeskHover : public DeskView, public ::testing::WithParamInterface<HoverCase> {};

// The system's own hover moves reach applications; the canvas shows where they went.
TEST_P(DeskHover, SystemsHoverMovesAreDrawnWhenTheyReachApplications) {
    auto desk = launch(GetParam().args);
    Screen screen = running(*desk);
    std::optional<Area> area = canvasOf(screen);
    ASSERT_TRUE(area) << screen.text();
    for (int i = 0; i < 10; ++i) {
        desk->mouseMove(area->at(area->rows / 2, 4 + 3 * i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    desk->mouseMove(area->at(area->rows / 2 + 4, 40));
    screen = desk->waitFor([&](const Screen& s) {
        return counterOf(s, "Pen") >= 11 && (!GetParam().drawn || s.contains("system moved"));
    });
    ASSERT_GE(counterOf(screen, "Pen"), 11) << screen.text();
    int dots = cellsWith(screen, *area, {"·"});
    if (GetParam().drawn) {
        EXPECT_GE(dots, 5) << screen.text();
    } else {
        EXPECT_EQ(dots, 0) << screen.text();
    }
}

// The name function puts On or Off in the test names where gtest would otherwise put an index.
INSTANTIATE_TEST_SUITE_P(Native, DeskHover,
                         ::testing::Values(HoverCase{"On", {}, true},
                                           HoverCase{"Off", {"--no-native"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without colours a stroke the system's own events doubled is told from a clean one by its
// glyph; with them, by its colour (the glyph is the pressure shade).
struct ColourCase {
    const char* name;
    std::string environment;
    bool colours;
};

class DeskColour : public DeskView, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(DeskColour, DuplicatedStrokeKeepsItsOwnLookWithoutColours) {
    auto desk = launch({}, GetParam().environment);
    Screen screen = running(*desk);
    std::optional<Area> area = canvasOf(screen);
    ASSERT_TRUE(area) << screen.text();
    // Pen isolation off: the system's own drags come through during the stroke.
    desk->keys({"m"});
    screen = desk->waitForText("⌘Q");
    std::optional<Spot> isolation = screen.find(kPenIsolation);
    ASSERT_TRUE(isolation) << screen.text();
    desk->click(*isolation);
    desk->waitFor([](const Screen& s) { return !s.contains("⌘Q"); });
    Spot from = area->at(3, 4);
    desk->mouseMove(from);
    desk->mousePress(from);
    for (int i = 1; i <= 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desk->mouseDrag(Spot{from.row, from.col + i});
    }
    desk->mouseRelease(Spot{from.row, from.col + 20});
    screen = desk->waitFor([](const Screen& s) { return counterOf(s, "Up") == 1; });
    ASSERT_EQ(counterOf(screen, "Up"), 1) << screen.text();
    int doubled = cellsWith(screen, *area, {"▚"});
    if (GetParam().colours) {
        EXPECT_EQ(doubled, 0) << screen.text();
        EXPECT_GE(cellsWith(screen, *area, kShades), 10) << screen.text();
    } else {
        EXPECT_GE(doubled, 10) << screen.text();
        EXPECT_TRUE(screen.contains("▚ pen and system")) << screen.text();
    }
}

// NO_COLOR works only when it has a value, so "NO_COLOR=" keeps the colours. TERM=vt220 turns them
// off through the terminal type alone, without that variable.
INSTANTIATE_TEST_SUITE_P(Terminals, DeskColour,
                         ::testing::Values(ColourCase{"Colours", "", true},
                                           ColourCase{"EmptyNoColorCounts", "NO_COLOR=", true},
                                           ColourCase{"NoColor", "NO_COLOR=1", false},
                                           ColourCase{"MonochromeTerminal", "TERM=vt220", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The log and the counters ---

TEST_F(DeskView, SwitchingPenIsolationIsLogged) {
    auto desk = launch();
    running(*desk);
    // Isolation is on at the start and each click flips it, so the order has to be off and then
    // on. The first message does not contain the second, so an old log line cannot satisfy the
    // second wait.
    for (const char* expected : {"pen isolation off", "pen isolation on"}) {
        desk->keys({"m"});
        Screen screen = desk->waitForText("⌘Q");
        // Searched for again in each pass, since the menu is opened anew.
        std::optional<Spot> isolation = screen.find(kPenIsolation);
        ASSERT_TRUE(isolation) << screen.text();
        desk->click(*isolation);
        screen = desk->waitFor([&](const Screen& s) { return hasLog(s, expected); });
        EXPECT_TRUE(hasLog(screen, expected)) << expected << "\n" << screen.text();
    }
}

// The counters and the menu bar's progress are drawn from one moment: however the frames
// fall, the helper has counted every report but those handed over in the last few
// milliseconds. The menu's own lines, renewed twice a second, lag by up to 50 reports here.
TEST_F(DeskView, CountersKeepUpWithTheReportsPlayed) {
    constexpr int kReports = 300;  // 3 s at 100 reports a second
    fs::path file = writeRecording(hoverRecording(kReports), "hover.hid");
    auto desk = launch({"--replay", file.string()});
    // Sampling starts once the replay is clearly under way. From report 20 on, about 2.8 s of the
    // recording are left to watch.
    desk->waitFor([](const Screen& s) { return sentOf(s) > 20; });
    int samples = 0;
    while (samples < 40) {
        Screen screen = desk->capture();
        // Both numbers come from one capture and so from the same screen. A bar at 120 with HID at
        // 115 is a lag of 5 and passes; HID at 105 would fail.
        long sent = sentOf(screen);
        long hid = counterOf(screen, "HID");
        // Stops at the end of the hover reports, or when the bar no longer shows any progress.
        if (sent >= kReports || sent < 0) break;
        ++samples;
        EXPECT_LE(sent - hid, 10) << screen.text();
        EXPECT_GE(sent, hid) << screen.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Without a minimum of samples the test could pass when the replay ended before the loop had
    // checked anything.
    EXPECT_GE(samples, 5) << "the replay ended before it could be watched";
    // The one extra report is the pen's leaving. When the bar has reached the end, the HID counter
    // gets two seconds to show the same total.
    Screen screen = desk->waitFor([&](const Screen& s) { return sentOf(s) == kReports + 1; });
    screen = desk->waitFor([&](const Screen& s) { return counterOf(s, "HID") == kReports + 1; },
                           std::chrono::seconds(2));
    EXPECT_EQ(counterOf(screen, "HID"), kReports + 1) << screen.text();
}

// --- Replay controls ---

TEST_F(DeskView, SpeedGoesFromAQuarterToSixteenTimesAndSaysWhenItCannotGoFurther) {
    fs::path file = writeRecording(hoverRecording(400), "long.hid");
    auto desk = launch({"--replay", file.string()});
    desk->waitFor([](const Screen& s) { return s.line(0).find(" · 1x") != std::string::npos; });
    // Each key press doubles the speed. The loop waits for the log line of one step before it
    // sends the next, and checks that the menu bar shows the same speed.
    for (const char* speed : {"2x", "4x", "8x", "16x"}) {
        desk->keys({">"});
        Screen screen = desk->waitForText(std::string("replay  speed ") + speed);
        EXPECT_NE(screen.line(0).find(std::string(" · ") + speed), std::string::npos)
            << screen.line(0);
    }
    desk->keys({">"});
    Screen screen = desk->waitForText("speed stays 16x");
    EXPECT_TRUE(hasLog(screen, "from 0.25x to 16x")) << screen.text();
    // Six halvings lead from 16x to the lower end: 8, 4, 2, 1, 0.5 and 0.25. The single press
    // after them meets the limit.
    for (int i = 0; i < 6; ++i) desk->keys({"<"});
    screen = desk->waitForText("replay  speed 0.25x");
    EXPECT_NE(screen.line(0).find(" · 0.25x"), std::string::npos) << screen.line(0);
    desk->keys({"<"});
    screen = desk->waitForText("speed stays 0.25x");
    EXPECT_TRUE(screen.contains("speed stays 0.25x")) << screen.text();
}

// 4 s of reports at 16 times their pace take a quarter of a second; at their own pace they
// would take four. Measured from the first report seen.
TEST_F(DeskView, FasterReplayFinishesSooner) {
    fs::path file = writeRecording(hoverRecording(400), "long.hid");
    auto desk = launch({"--replay", file.string()});
    // Four doublings take the replay from 1x to 16x.
    for (int i = 0; i < 4; ++i) desk->keys({">"});
    desk->waitForText("replay  speed 16x");
    desk->waitFor([](const Screen& s) { return counterOf(s, "HID") > 0; });
    // Taken after the first report is on the screen, so the time to start tmux and pen-desk is not
    // measured.
    Clock::time_point first = Clock::now();
    Screen screen = desk->waitFor([](const Screen& s) { return counterOf(s, "HID") == 401; });
    double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    EXPECT_EQ(counterOf(screen, "HID"), 401) << screen.text();
    // The limit lies well between the quarter of a second expected at 16x and the four seconds at
    // 1x, which leaves room for polling the screen.
    EXPECT_LT(seconds, 2.0);
}

TEST_F(DeskView, SpacePausesAndGoesOnAndRestartPlaysFromTheFirstReport) {
    fs::path file = writeRecording(hoverRecording(400), "long.hid");
    auto desk = launch({"--replay", file.string()});
    desk->waitFor([](const Screen& s) { return sentOf(s) > 30; });
    desk->keys({"Space"});
    Screen paused = desk->waitFor(
        [](const Screen& s) { return s.line(0).find("paused") != std::string::npos; });
    ASSERT_NE(paused.line(0).find("paused"), std::string::npos) << paused.text();
    // Read from the very screen that says "paused", so any report sent after it would show up as a
    // difference.
    long at = sentOf(paused);
    // At 0.01 s between reports, a replay that had not stopped would send about 60 more in this
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Screen later = desk->capture();
    EXPECT_EQ(sentOf(later), at) << later.text();
    // Equal, and not merely close: while paused, nothing that was sent is still waiting to be
    // counted.
    EXPECT_EQ(counterOf(later, "HID"), at) << later.text();

    desk->keys({"Space"});
    Screen going = desk->waitFor([&](const Screen& s) { return sentOf(s) > at + 10; });
    EXPECT_GT(sentOf(going), at + 10) << going.text();
    EXPECT_TRUE(hasLog(going, "replay  goes on")) << going.text();

    desk->keys({"r"});
    Screen again = desk->waitForText("replay  from the start");
    EXPECT_LT(sentOf(again), sentOf(going) + 5) << again.text();
    // Played through from its first report: every report a second time.
    again = desk->waitFor([](const Screen& s) { return s.contains("replay  finished"); },
                          std::chrono::seconds(15));
    // The progress starts again with a restart and ends at 401, while the HID counter keeps the
    // reports from before it and so ends higher.
    EXPECT_EQ(sentOf(again), 401) << again.text();
    EXPECT_GT(counterOf(again, "HID"), 401) << again.text();
}

// --- What the canvas leaves out ---

// The system's moves are dots where each came: none between the last one before a stroke and
// the first one after it, where pen isolation held the system's events back.
TEST_F(DeskView, SystemMovesAreDotsWhereTheyCameNeverALineAcrossAStroke) {
    auto desk = launch();
    Screen screen = running(*desk);
    std::optional<Area> area = canvasOf(screen);
    ASSERT_TRUE(area) << screen.text();
    for (int col = 4; col <= 8; ++col) {
        desk->mouseMove(area->at(2, col));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Around three sides of a box below the hover's row, so that a line from the last move
    // before it to the first after it would run along that row.
    std::vector<Spot> path;
    for (int row = 3; row <= 8; ++row) path.push_back(area->at(row, 9));
    for (int col = 10; col <= 40; col += 2) path.push_back(area->at(8, col));
    for (int row = 7; row >= 2; --row) path.push_back(area->at(row, 40));
    desk->mouseStroke(area->at(2, 9), path, std::chrono::milliseconds(20));
    desk->mouseRelease(area->at(2, 40));
    screen = desk->waitFor([](const Screen& s) { return counterOf(s, "Up") == 1; });
    // After pen isolation's window, the system's moves reach applications again.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int col = 41; col <= 45; ++col) {
        desk->mouseMove(area->at(2, col));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    screen = desk->waitFor([&](const Screen& s) {
        return s.cells(area->top + 2, area->left + 44, 1) == "·" ||
               s.cells(area->top + 2, area->left + 45, 1) == "·";
    });
    ASSERT_GE(cellsWith(screen, *area, {"·"}), 4) << screen.text();
    for (int col = 12; col <= 37; ++col) {
        EXPECT_NE(screen.cells(area->top + 2, area->left + col, 1), "·")
            << "a system move drawn at column " << col << " where none came\n"
            << screen.text();
    }
}

// An overlay over a line of wide characters leaves none of them cut in half when it closes,
// and Ctrl-L sends the whole screen again, over whatever else wrote on the terminal.
TEST_F(DeskView, OverlaysLeaveWideCharactersWholeAndCtrlLRedrawsEverything) {
    auto desk = launch();
    running(*desk);
    // "已停止 / Stopped" in the log, its first character where the help's left edge falls.
    desk->keys({"m"});
    desk->waitForText("⌘Q");
    desk->keys({"s"});
    Screen screen = desk->waitFor([](const Screen& s) { return hasLog(s, "status  已停止"); });
    std::optional<Spot> stopped = screen.find("status  已停止 / Stopped");
    ASSERT_TRUE(stopped) << screen.text();
    desk->keys({"?"});
    screen = desk->waitForText("help · ↑↓");
    ASSERT_TRUE(screen.contains("help · ↑↓")) << screen.text();
    desk->keys({"Escape"});
    screen = desk->waitFor([](const Screen& s) { return !s.contains("help · ↑↓"); });
    EXPECT_NE(screen.line(stopped->row).find("status  已停止 / Stopped"), std::string::npos)
        << screen.line(stopped->row);

    // Something else writes on the desk's terminal, as a stray background job would.
    {
        std::ofstream tty(desk->paneFormat("#{pane_tty}"));
        tty << "\x1b[6;6HSCRIBBLED-OVER-THE-DESK" << std::flush;
    }
    screen = desk->waitForText("SCRIBBLED-OVER-THE-DESK");
    ASSERT_TRUE(screen.contains("SCRIBBLED-OVER-THE-DESK")) << screen.text();
    desk->keys({"C-l"});
    screen = desk->waitFor([](const Screen& s) { return !s.contains("SCRIBBLED"); });
    EXPECT_FALSE(screen.contains("SCRIBBLED")) << screen.text();
    EXPECT_TRUE(canvasOf(screen).has_value()) << screen.text();
}

// --- The events panel: its ends and its filter ---

// The first text of each of the events panel's rows, without the frame.
std::vector<std::string> panelRows(const Screen& screen) {
    std::vector<std::string> rows = eventRows(screen);
    for (std::string& row : rows) {
        std::size_t end = row.rfind("│");
        row = row.substr(std::string("│ │").size(), end - std::string("│ │").size());
    }
    return rows;
}

TEST_F(DeskView, EventsPanelGoesToItsEndsAndShowsEdgesOrOneSource) {
    fs::path recording = fs::path(PEN_SOURCE_DIR) / "examples" / "barrel.hid";
    auto desk = launch({"--replay", recording.string()});
    Screen newest = desk->waitForText("replay  finished");
    ASSERT_FALSE(panelRows(newest).empty()) << newest.text();

    desk->keys({"Home"});
    Screen oldest = desk->waitForText("newer below, End");
    std::vector<std::string> rows = panelRows(oldest);
    ASSERT_FALSE(rows.empty()) << oldest.text();
    EXPECT_NE(rows.front().find("helper proximity-enter"), std::string::npos) << oldest.text();
    desk->keys({"End"});
    Screen back = desk->waitFor([](const Screen& s) { return !s.contains("newer below"); });
    EXPECT_EQ(panelRows(back), panelRows(newest)) << back.text();

    struct Filter {
        const char* heading;
        std::function<bool(const std::string&)> shows;
    };
    const auto edge = [](const std::string& row) {
        return row.find("-down") != std::string::npos || row.find("-up") != std::string::npos ||
               row.find("proximity-") != std::string::npos;
    };
    const Filter filters[] = {
        {"edges only", edge},
        {"the helper's only",
         [](const std::string& row) { return row.find(" helper ") != std::string::npos; }},
        {"the system's only",
         [](const std::string& row) { return row.find(" system ") != std::string::npos; }},
    };
    for (const Filter& filter : filters) {
        desk->keys({"f"});
        Screen screen = desk->waitForText(std::string("applications received · ") + filter.heading);
        std::vector<std::string> shown = panelRows(screen);
        std::size_t lines = 0;
        for (const std::string& row : shown) {
            if (row.find_first_not_of(' ') == std::string::npos) continue;
            ++lines;
            EXPECT_TRUE(filter.shows(row)) << filter.heading << ": " << row << "\n"
                                           << screen.text();
        }
        EXPECT_GE(lines, 1u) << filter.heading << "\n" << screen.text();
    }
    desk->keys({"f"});
    Screen all =
        desk->waitFor([](const Screen& s) { return !s.contains("applications received ·"); });
    EXPECT_EQ(panelRows(all), panelRows(newest)) << all.text();
}

// r plays the recording again on a clean canvas, not over the first play.
TEST_F(DeskView, RestartingAReplayStartsOnACleanCanvas) {
    rec::Recording recording = hoverRecording(150);  // 1.5 s in range before the stroke
    recording.reports.pop_back();                    // no leaving range yet
    for (int i = 0; i < 30; ++i) {
        auto x = static_cast<uint16_t>(6000 + 600 * i);
        EXPECT_TRUE(recording.addReport(
            1.5 + 0.01 * i, 0,
            testsupport::penReport(sim::kQuillonPenTip, x, 20000, static_cast<uint16_t>(3000))));
    }
    EXPECT_TRUE(
        recording.addReport(1.8, 0, testsupport::penReport(sim::kQuillonPenAway, 4000, 4000, 0)));
    fs::path file = writeRecording(recording, "stroke.hid");
    auto desk = launch({"--replay", file.string()});
    Screen played = desk->waitForText("replay  finished");
    std::optional<Area> area = canvasOf(played);
    ASSERT_TRUE(area) << played.text();
    ASSERT_GT(cellsWith(played, *area, kShades), 10) << played.text();
    desk->keys({"r"});
    Screen again = desk->waitForText("replay  from the start");
    EXPECT_EQ(cellsWith(again, *area, kShades), 0) << again.text();
    EXPECT_FALSE(again.contains("helper left-up")) << again.text();
}

// --- A live stream ---

// Lines written into a pipe one at a time are played while the pipe stays open; the keys
// come from the terminal meanwhile.
TEST_F(DeskView, LiveStreamIsPlayedLineByLineAsItArrives) {
    fs::path fifo = work() / "live";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: opening does not wait for pen-desk to open its end. Not inherited by the
    // tmux processes, or the stream would never end.
    int feed = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::string text = rec::writeRecording(hoverRecording(12));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    auto write = [&](const std::string& line) {
        ASSERT_EQ(::write(feed, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    std::size_t firstReport = 0;
    while (lines[firstReport].rfind("E:", 0) != 0) write(lines[firstReport++]);

    // The device is plugged in from its description, before any report has come: the helper
    // has it, and says so, while the stream has sent nothing else.
    auto desk = launch({"--replay", "-"}, "", fifo);
    Screen screen = desk->waitFor(
        [](const Screen& s) { return hasLog(s, "status  Quillon USB · 8192 levels"); });
    ASSERT_TRUE(hasLog(screen, "status  Quillon USB · 8192 levels")) << screen.text();
    EXPECT_TRUE(screen.contains("live standard input · 0 reports")) << screen.text();
    std::vector<double> delays;
    for (std::size_t i = firstReport; i < lines.size(); ++i) {
        long reports = static_cast<long>(i - firstReport + 1);
        write(lines[i]);
        Clock::time_point written = Clock::now();
        screen = desk->waitFor([&](const Screen& s) { return counterOf(s, "HID") == reports; });
        ASSERT_EQ(counterOf(screen, "HID"), reports) << screen.text();
        delays.push_back(std::chrono::duration<double>(Clock::now() - written).count());
    }
    // Seen through tmux's screen, polled every 0.05 s: most lines show within a few polls.
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[delays.size() / 2], 0.5);
    // The keys are the terminal's: the help opens while the stream is still open.
    desk->keys({"?"});
    screen = desk->waitForText("help · ");
    EXPECT_TRUE(screen.contains("help · ")) << screen.text();
    desk->keys({"Escape"});
    ::close(feed);
    screen = desk->waitForText("standard input ended after 13 reports");
    EXPECT_TRUE(screen.contains("live standard input · 13 reports · ended")) << screen.text();
}

// --- Scrolling ---

TEST_F(DeskView, EventsPanelAndLogScrollBackAndReturnToTheNewest) {
    fs::path file = writeRecording(hoverRecording(150), "hover.hid");
    auto desk = launch({"--replay", file.string()});
    desk->waitFor([](const Screen& s) { return counterOf(s, "HID") == 151; });
    // More log lines than the log shows: each switch of native handling says so.
    desk->keys(std::vector<std::string>(12, "n"));
    Screen newest = desk->waitFor([](const Screen& s) {
        std::vector<std::string> rows = logLines(s);
        int switches = static_cast<int>(std::count_if(rows.begin(), rows.end(), [](auto& row) {
            return row.find("pen handling is") != std::string::npos;
        }));
        return switches == static_cast<int>(rows.size()) && !rows.empty() &&
               rows.back().find("is on") != std::string::npos;
    });
    // Twelve switches came in one read; nothing more is to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    newest = desk->capture();
    std::vector<std::string> rows = eventRows(newest);
    ASSERT_GE(rows.size(), 5u) << newest.text();

    struct Way {
        const char* name;
        std::function<void()> back;
        std::function<void()> forth;
    };
    std::optional<Spot> panel = newest.find("applications received");
    ASSERT_TRUE(panel) << newest.text();
    Spot overPanel{panel->row + 3, panel->col + 5};
    for (const Way& way :
         {Way{"PgUp", [&] { desk->keys({"PageUp"}); }, [&] { desk->keys({"PageDown"}); }},
          Way{"wheel",
              [&] {
                  for (int i = 0; i < 3; ++i) desk->wheel(overPanel, true);
              },
              [&] {
                  for (int i = 0; i < 3; ++i) desk->wheel(overPanel, false);
              }}}) {
        way.back();
        Screen back = desk->waitForText("newer below, End");
        EXPECT_TRUE(back.contains("newer below, End")) << way.name << "\n" << back.text();
        EXPECT_NE(eventRows(back), rows) << way.name << "\n" << back.text();
        way.forth();
        Screen forth = desk->waitFor([](const Screen& s) { return !s.contains("newer below"); });
        EXPECT_EQ(eventRows(forth), rows) << way.name << "\n" << forth.text();
    }

    // The log: Shift-PgUp (xterm's "5;2~") shows its first lines again.
    std::vector<std::string> log = logLines(newest);
    ASSERT_FALSE(hasLog(newest, "desk    home")) << "the first line has scrolled away\n"
                                                 << newest.text();
    for (int i = 0; i < 4; ++i) desk->bytes("\x1b[5;2~");
    Screen back = desk->waitFor([](const Screen& s) { return hasLog(s, "desk    home"); });
    EXPECT_TRUE(hasLog(back, "desk    home")) << back.text();
    EXPECT_TRUE(back.contains("newer below, Shift-PgDn")) << back.text();
    for (int i = 0; i < 4; ++i) desk->bytes("\x1b[6;2~");
    Screen forth = desk->waitFor([](const Screen& s) { return !s.contains("newer below"); });
    EXPECT_EQ(logLines(forth), log) << forth.text();
}

// --- Sizes ---

// At the narrowest width the desk takes, each counter line is one row.
TEST_F(DeskView, CounterLinesFitOnOneRowAtTheMinimumWidth) {
    auto desk = launch();
    running(*desk);
    desk->resize(100, 24);
    // The line count shows that the capture has the new size; the canvas and the counter line show
    // that the desk has drawn itself for it.
    Screen screen = desk->waitFor([](const Screen& s) {
        return s.lines().size() == 24u && canvasOf(s).has_value() && s.contains("   Down ");
    });
    std::optional<Spot> pen = screen.find("   Down ");
    ASSERT_TRUE(pen) << screen.text();
    // Edges has to be on the same row as Down. If the line had wrapped, it would be found on the
    // row below and this check would fail.
    EXPECT_NE(screen.line(pen->row).find("· Edges 0"), std::string::npos) << screen.text();
    std::optional<Spot> flow = screen.find("   HID ");
    ASSERT_TRUE(flow) << screen.text();
    EXPECT_NE(screen.line(flow->row).find("· Fallback 0"), std::string::npos) << screen.text();
}

TEST_F(DeskView, TooSmallScreenOffersTheHelpersQuit) {
    auto desk = launch();
    running(*desk);
    desk->resize(60, 12);
    Screen screen = desk->waitForText("at least");
    std::string text;
    // The message wraps on so narrow a screen, so the rows are joined and runs of spaces reduced
    // to one before the sentence is searched for.
    for (const std::string& line : screen.lines()) text += line + " ";
    text = std::regex_replace(text, std::regex(" +"), " ");
    EXPECT_NE(text.find("press q for the helper's Quit"), std::string::npos) << screen.text();
    desk->keys({"q"});
    // The result is empty when pen-desk has not exited in time, and an empty optional does not
    // equal 0, so a hang fails here too.
    EXPECT_EQ(desk->waitForExit(), 0);
}

// --- The command line ---

TEST(DeskCommandLine, HelpNamesEveryValueRangeAndExitStatus) {
    desktest::RunResult help = desktest::runProgram({desktest::penDeskBinary().string(), "--help"});
    EXPECT_EQ(help.status, 0);
    // The help breaks its lines to fit a width. With all white space reduced to single spaces, a
    // phrase is found even when it runs over a line end.
    std::string text = std::regex_replace(help.output, std::regex("\\s+"), " ");
    for (const char* wanted :
         {"accessibility", "post-events", "input-monitoring", "62998", "61456", "1 to 65535",
          "default 8191", "- reads a live stream", "/dev/tty", "0.25x to 16x", "NO_COLOR", "PgUp",
          "Exit status: 0", "1 when", "2 for", "130 for Ctrl-C", "--version"}) {
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << help.output;
    }
    desktest::RunResult version =
        desktest::runProgram({desktest::penDeskBinary().string(), "--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output has to match, so anything printed besides the one version line fails.
    EXPECT_TRUE(std::regex_match(version.output, std::regex("pen-desk \\d+\\.\\d+\n")))
        << version.output;
}

// One command line that pen-desk must refuse. DIR in the arguments and in the expected line stands
// for the test's temporary folder, whose path is known only when the test runs.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // all that pen-desk says
};

// gtest finds this by the argument's type and prints the case's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Does not build on DeskView, because these runs end at once and need neither tmux nor a home.
class DeskRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal is one line in pen-desk's own words, with status 2.
TEST_P(DeskRefusal, SaysInOneLineWhatIsWrong) {
    testsupport::TempDir dir;
    // Announces two bytes but gives one, which is the mistake BadRecordingLine expects to be named
    // together with its line number.
    std::ofstream(dir.path() / "bad.hid") << "R: 2 05\n";
    std::ofstream(dir.path() / "words.txt") << "not a recording at all\n";
    std::vector<std::string> argv = {desktest::penDeskBinary().string()};
    for (std::string a : GetParam().args) {
        a = std::regex_replace(a, std::regex("DIR"), dir.path().string());
        argv.push_back(a);
    }
    // Standard error is collected too, so the comparison below covers everything pen-desk says on
    // either stream.
    desktest::RunResult result = desktest::runProgram(argv, true);
    EXPECT_EQ(result.status, 2) << result.output;
    std::string expected =
        std::regex_replace(GetParam().line, std::regex("DIR"), dir.path().string());
    EXPECT_EQ(result.output, expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DeskRefusal,
    ::testing::Values(
        RefusalCase{"UnknownOption",
                    {"--bogus"},
                    "pen-desk: unknown option --bogus (pen-desk --help lists them)"},
        RefusalCase{"Argument",
                    {"stray"},
                    "pen-desk: 'stray': pen-desk takes options only (pen-desk --help lists them)"},
        RefusalCase{"MissingValue", {"--pressure-max"}, "pen-desk: --pressure-max needs a value"},
        RefusalCase{"NotANumber",
                    {"--pressure-max", "abc"},
                    "pen-desk: --pressure-max abc: not a whole number from 1 to 65535"},
        RefusalCase{"OutOfRange",
                    {"--pressure-max", "65536"},
                    "pen-desk: --pressure-max 65536: not a whole number from 1 to 65535"},
        RefusalCase{"UnknownProduct",
                    {"--product", "1234"},
                    "pen-desk: --product 1234: not a product of the built-in device (62998 with "
                    "mouse reports, 61456 pen only)"},
        RefusalCase{"UnknownPermission",
                    {"--deny", "camera"},
                    "pen-desk: --deny camera: not a permission (accessibility, post-events or "
                    "input-monitoring)"},
        RefusalCase{"GivenTwice",
                    {"--home", "DIR", "--home", "DIR"},
                    "pen-desk: --home is given more than once; give it once"},
        RefusalCase{"RecordWhileReplaying",
                    {"--replay", "DIR/bad.hid", "--record", "DIR/out.hid"},
                    "pen-desk: --record records the built-in device, which --replay replaces; "
                    "give one or the other"},
        RefusalCase{"ProductWhileReplaying",
                    {"--replay", "-", "--product", "61456"},
                    "pen-desk: --product chooses the built-in device, which --replay replaces; "
                    "give one or the other"},
        RefusalCase{"PressureMaximumWhileReplaying",
                    {"--pressure-max", "4095", "--replay", "DIR/bad.hid"},
                    "pen-desk: --pressure-max sets up the built-in device, which --replay "
                    "replaces; give one or the other"},
        RefusalCase{"MissingHome",
                    {"--home", "DIR/none"},
                    "pen-desk: --home DIR/none: no such folder (the home must exist)"},
        RefusalCase{"BadRecordingLine",
                    {"--replay", "DIR/bad.hid"},
                    "pen-desk: DIR/bad.hid:1: R: says 2 bytes but has 1"},
        RefusalCase{"MissingRecording",
                    {"--replay", "DIR/none.hid"},
                    "pen-desk: DIR/none.hid: cannot open it: No such file or directory"},
        // What the arguments hold is echoed so that it cannot drive the terminal, as pen-replay
        // echoes it: control bytes, DEL and the C1 controls as \xHH.
        RefusalCase{"ControlBytesInAValue",
                    {"--deny", "\x1b]0;owned\x07"},
                    "pen-desk: --deny \\x1b]0;owned\\x07: not a permission (accessibility, "
                    "post-events or input-monitoring)"},
        RefusalCase{"ControlBytesInAnOption",
                    {"--\x1b[2J"},
                    "pen-desk: unknown option --\\x1b[2J (pen-desk --help lists them)"},
        RefusalCase{"ControlBytesInAnArgument",
                    {"a\x7f\x1b[Hb"},
                    "pen-desk: 'a\\x7f\\x1b[Hb': pen-desk takes options only (pen-desk --help "
                    "lists them)"},
        RefusalCase{"C1ControlInAPath",
                    {"--home",
                     "DIR/\xc2\x9b"
                     "31m"},
                    "pen-desk: --home DIR/\\xc2\\x9b31m: no such folder (the home must exist)"},
        RefusalCase{"ControlBytesInARecordingsName",
                    {"--replay", "DIR/\x1b[1m.hid"},
                    "pen-desk: DIR/\\x1b[1m.hid: cannot open it: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard input that is the terminal itself has no recording to give.
TEST_F(DeskView, LiveStreamFromTheTerminalItselfIsRefused) {
    // No input file is given here, so pen-desk's standard input is the terminal of the tmux
    // session.
    auto desk = launch({"--replay", "-"});
    std::optional<int> status = desk->waitForExit();
    EXPECT_EQ(status, 2);
    // The shell that started pen-desk is still there after it exits, so its message can be read
    // from the pane.
    Screen screen = desk->capture();
    EXPECT_TRUE(screen.contains("pen-desk: --replay - plays what is piped into standard input"))
        << screen.text();
}

}  // namespace
