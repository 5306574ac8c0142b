// Replays under the conditions the options set up: unusable devices, withdrawn permissions, the
// stored light-pressure floor, the display size, the diagnostics export, real time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "examples/examples.h"
#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"
#include "support/wall_clock.h"

namespace replaytest {
namespace {

constexpr const char* kDescriptorWarning =
    "[warn] Quillon pen descriptor missing or unsupported (check USB mode)";

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

class ReplayUnusableDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(ReplayUnusableDevice, ShowsPenUnavailableAndPostsNoPenEvents) {
    Replayed replayed = replayFile(GetParam());
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_EQ(replayed.statusTexts(), std::vector<std::string>{kPenUnavailable});
    EXPECT_TRUE(contains(replayed.logTexts(), kDescriptorWarning));
    EXPECT_TRUE(replayed.helperEvents().empty());
    EXPECT_EQ(replayed.summary().at("status"), kWaiting);
    EXPECT_EQ(replayed.summary().at("counters").get<std::string>().rfind("HID 0 ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, ReplayUnusableDevice,
                         ::testing::Values("tests/data/replay/pressure-0-2047.hid",
                                           "tests/data/replay/truncated-descriptor.hid"),
                         [](const auto& info) { return caseName(info.param, info.index); });

// Only USB attachments of the device are matched; the same device over Bluetooth is not.
TEST(ReplayDevices, ADeviceOnAnotherBusIsNotMatched) {
    rec::Recording recording = examples::detail::drawing();
    recording.devices.front().bus = 5;
    Replayed replayed = replayRecording(recording);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_EQ(replayed.statusTexts(), std::vector<std::string>{kWaiting});
    EXPECT_TRUE(replayed.helperEvents().empty());
    EXPECT_FALSE(replayed.nativeEvents().empty());
}

// Two recorded devices: each report goes to its own device. The first has a descriptor the
// helper cannot use; the second becomes the active one, and the first one's reports are dropped.
TEST(ReplayDevices, ReportsGoToTheirOwnDevice) {
    rec::Recording unusable = examples::detail::truncatedDescriptor();
    rec::Recording drawing = examples::detail::drawing();
    rec::Recording both;
    both.devices = {unusable.devices.front(), drawing.devices.front()};
    both.devices[1].index = 1;
    std::size_t u = 0;
    std::size_t d = 0;
    while (u < unusable.reports.size() || d < drawing.reports.size()) {
        bool takeUnusable =
            d == drawing.reports.size() ||
            (u < unusable.reports.size() && unusable.reports[u].time <= drawing.reports[d].time);
        const rec::Recording& from = takeUnusable ? unusable : drawing;
        const rec::Report& report = from.reports[takeUnusable ? u++ : d++];
        both.addReport(report.time, takeUnusable ? 0 : 1, from.reportBytes(report));
    }
    Replayed replayed = replayRecording(both);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<std::string> logs = replayed.logTexts();
    EXPECT_TRUE(contains(logs, kDescriptorWarning));
    EXPECT_TRUE(contains(logs, "[ok] Quillon USB · 8192 levels"));
    EXPECT_EQ(collapsedTypes(replayed.helperEvents()),
              (std::vector<int>{kProximity, kMoved, kLeftDown, kLeftDragged, kLeftUp, kMoved,
                                kProximity}));
    EXPECT_EQ(replayed.summary().at("counters").get<std::string>().rfind("HID 49 ", 0), 0u);
}

struct DenyCase {
    std::vector<replay::Permission> deny;
    const char* status;
};

void PrintTo(const DenyCase& c, std::ostream* os) {
    *os << c.deny.size() << " denied: " << c.status;
}

class ReplayDeny : public ::testing::TestWithParam<DenyCase> {};

// The helper stays stopped: its status says which permission, no pen events, and it still quits.
TEST_P(ReplayDeny, HelperStaysStoppedWithTheMissingPermission) {
    replay::Options options;
    options.deny = GetParam().deny;
    Replayed replayed = replayFile("examples/drawing.hid", options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_EQ(replayed.statusTexts(), std::vector<std::string>{GetParam().status});
    EXPECT_TRUE(replayed.helperEvents().empty());
    EXPECT_FALSE(replayed.nativeEvents().empty());
}

const DenyCase kDenyCases[] = {
    {{replay::Permission::Accessibility}, "需辅助功能权限 / Need Accessibility"},
    {{replay::Permission::PostEvents}, "需辅助功能权限 / Need Accessibility"},
    {{replay::Permission::InputMonitoring}, "需输入监控权限 / Need Input Monitoring"},
    {{replay::Permission::InputMonitoring, replay::Permission::Accessibility},
     "需辅助功能权限 / Need Accessibility"},
};
INSTANTIATE_TEST_SUITE_P(Permissions, ReplayDeny, ::testing::ValuesIn(kDenyCases),
                         [](const auto& info) {
                             std::string status = info.param.status;
                             return caseName(status.substr(status.find('/')), info.index);
                         });

struct FloorCase {
    std::optional<double> stored;
    double applied;  // what the helper makes of it at launch
};

void PrintTo(const FloorCase& c, std::ostream* os) {
    if (c.stored) {
        *os << "stored " << *c.stored;
    } else {
        *os << "nothing stored";
    }
    *os << ", applied " << c.applied;
}

class ReplayFloor : public ::testing::TestWithParam<FloorCase> {};

// The touch-down of the drawing has raw pressure 150 of 8191; the helper maps it onto
// floor..1 with the floor it read at launch.
TEST_P(ReplayFloor, TheStoredFloorShapesTheTouchDownPressure) {
    replay::Options options;
    options.floor = GetParam().stored;
    std::vector<json> events = replayFile("examples/drawing.hid", options).helperEvents();
    const json* down = nullptr;
    for (const json& e : events) {
        if (e.at("type") == kLeftDown) down = &e;
    }
    ASSERT_NE(down, nullptr);
    double q = 150.0 / 8191.0;
    double f = GetParam().applied;
    EXPECT_DOUBLE_EQ(down->at("fields").at(kPressure).get<double>(), (1 - f) * q + f);
}

const FloorCase kFloorCases[] = {
    {std::nullopt, 0.05}, {0.0, 0.0}, {0.02, 0.02}, {0.5, 0.1}, {-0.2, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Floors, ReplayFloor, ::testing::ValuesIn(kFloorCases),
                         [](const auto& info) {
                             const FloorCase& c = info.param;
                             return caseName(c.stored ? "Stored " + std::to_string(*c.stored)
                                                      : std::string("NothingStored"),
                                             info.index);
                         });

struct DisplayCase {
    double width;
    double height;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

class ReplayDisplay : public ::testing::TestWithParam<DisplayCase> {};

// The drawing's first report is at device (8000, 13280) of 32767: the first hover point maps
// onto the display the replay was given.
TEST_P(ReplayDisplay, PenPositionsMapOntoTheGivenDisplay) {
    replay::Options options;
    options.displayWidth = GetParam().width;
    options.displayHeight = GetParam().height;
    std::vector<json> events = replayFile("examples/drawing.hid", options).helperEvents();
    const json* moved = nullptr;
    for (const json& e : events) {
        if (moved == nullptr && e.at("type") == kMoved) moved = &e;
        EXPECT_LE(e.at("x").get<double>(), GetParam().width - 1);
        EXPECT_LE(e.at("y").get<double>(), GetParam().height - 1);
    }
    ASSERT_NE(moved, nullptr);
    EXPECT_DOUBLE_EQ(moved->at("x").get<double>(), (GetParam().width - 1) * (8000 / 32767.0));
    EXPECT_DOUBLE_EQ(moved->at("y").get<double>(), (GetParam().height - 1) * (13280 / 32767.0));
}

INSTANTIATE_TEST_SUITE_P(Displays, ReplayDisplay,
                         ::testing::Values(DisplayCase{1440, 900}, DisplayCase{1920, 1080},
                                           DisplayCase{800, 600}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.width)) + "x" +
                                    std::to_string(static_cast<int>(info.param.height));
                         });

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ReplaySaveDiagnostics, WritesTheFileIntoTheGivenHomeBeforeQuitting) {
    testsupport::TempDir home;
    std::filesystem::create_directory(home.path() / "Documents");
    replay::Options options;
    options.home = home.path();
    options.saveDiagnostics = true;
    Replayed replayed = replayFile("examples/drawing.hid", options);
    std::filesystem::path file = home.path() / "Documents/Quillon-024-pen-diagnostics.txt";
    ASSERT_TRUE(replayed.outcome.diagnostics.has_value());
    EXPECT_EQ(*replayed.outcome.diagnostics, file);
    EXPECT_EQ(replayed.summary().at("diagnostics"), file.string());
    std::vector<std::string> lines = fileLines(file);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "USB · 8192 levels");
    EXPECT_EQ(lines[1], replayed.summary().at("counters"));
    std::size_t reportLines = 0;
    for (const std::string& line : lines) {
        if (line.find(" IN tip=") != std::string::npos) ++reportLines;
    }
    EXPECT_EQ(reportLines, 49u) << "one trace line per pen report";
}

TEST(ReplaySaveDiagnostics, KeepsTheTemporaryHomeThatHoldsTheFile) {
    replay::Options options;
    options.saveDiagnostics = true;
    Replayed replayed = replayFile("examples/product-61456.hid", options);
    ASSERT_TRUE(replayed.outcome.diagnostics.has_value());
    std::filesystem::path file = *replayed.outcome.diagnostics;
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(fileLines(file).front(), "USB · 4096 levels");
    std::filesystem::remove_all(file.parent_path().parent_path());
}

// A home without a Documents folder: the helper's failed write goes to the system log only.
TEST(ReplaySaveDiagnostics, AFailedWriteShowsAsASystemLogLine) {
    testsupport::TempDir home;
    replay::Options options;
    options.home = home.path();
    options.saveDiagnostics = true;
    Replayed replayed = replayFile("examples/drawing.hid", options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_FALSE(replayed.outcome.diagnostics.has_value());
    EXPECT_TRUE(replayed.summary().at("diagnostics").is_null());
    EXPECT_EQ(replayed.ofKind("syslog").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Documents"));
}

// The helper's moves, and when the replay began: the launch's first line is written before any
// report is played, so no report is due before it.
struct RealTimeMoves {
    double began = 0;
    std::vector<double> at;
};

RealTimeMoves realTimeMoves(const Replayed& replayed) {
    RealTimeMoves moves;
    moves.began = replayed.lines.front().at("t").get<double>();
    for (const json& e : replayed.helperEvents()) {
        if (e.at("type") == kMoved) moves.at.push_back(e.at("t").get<double>());
    }
    return moves;
}

// The uptime's ticks round a recorded time by less than this.
constexpr double kTickRounding = 1e-6;  // seconds

// Three hover reports 50 ms apart, played at their pace on the machine's clock. A busy machine
// makes a report late, never early; a late one lets the next catch up, so the pace is held from
// below against the start and from above against the first move seen.
TEST(ReplayRealTime, PlaysReportsAtTheirRecordedPace) {
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    for (int i = 0; i < 3; ++i) {
        b.pen(examples::detail::kHover, 8000 + 500 * i, 9000, 0, 0, 0);
        b.wait(45);
    }
    replay::Options options;
    options.realtime = true;
    auto started = std::chrono::steady_clock::now();
    Replayed replayed = replayRecording(b.take(), options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_GE(took.count(), 0.1 + 1.0);
    RealTimeMoves moves = realTimeMoves(replayed);
    constexpr double kReportSpacing = 0.05;  // seconds, as recorded
    const double late = testsupport::lateAtMost(0.04);
    ASSERT_EQ(moves.at.size(), 3u);
    ASSERT_LE(moves.began, moves.at[0]);
    for (std::size_t i = 1; i < moves.at.size(); ++i) {
        const double due = static_cast<double>(i) * kReportSpacing;
        EXPECT_GE(moves.at[i] - moves.began, due - kTickRounding) << i << ": early";
        EXPECT_LE(moves.at[i] - moves.at[0], due + late) << i << ": late";
    }
    EXPECT_GE(replayed.summary().at("t").get<double>() - moves.at[2], 1.0);
}

// A long silence in real time is cut to --max-gap; the reports after it keep their spacing.
TEST(ReplayRealTime, ALongSilenceIsCutShort) {
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(examples::detail::kHover, 8000, 9000, 0, 0, 0);
    b.wait(3000);
    b.pen(examples::detail::kHover, 8500, 9000, 0, 0, 0);
    b.wait(45);
    b.pen(examples::detail::kHover, 9000, 9000, 0, 0, 0);
    replay::Options options;
    options.realtime = true;
    options.maxGap = 0.1;
    auto started = std::chrono::steady_clock::now();
    Replayed replayed = replayRecording(b.take(), options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    const double late = testsupport::lateAtMost(0.04);
    // Played in full, the silence alone would take 3 s. Under valgrind the helper's own work
    // takes seconds of the machine's time too; there the moves below tell the cut.
    if (!testsupport::underValgrind()) {
        EXPECT_LT(took.count(), 3.0);
    }
    RealTimeMoves moves = realTimeMoves(replayed);
    ASSERT_EQ(moves.at.size(), 3u);
    ASSERT_LE(moves.began, moves.at[0]);
    EXPECT_GE(moves.at[1] - moves.began, 0.1 - kTickRounding) << "the cut silence is kept";
    EXPECT_GE(moves.at[2] - moves.began, 0.1 + 0.05 - kTickRounding);
    EXPECT_LE(moves.at[1] - moves.at[0], 0.1 + late);
    EXPECT_LE(moves.at[2] - moves.at[0], 0.1 + 0.05 + late);
}

}  // namespace
}  // namespace replaytest
