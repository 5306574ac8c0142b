// The example recordings played through the whole helper: what applications receive from each,
// checked on the events (their order, who made them, their fields), and the committed files
// checked against the generator that made them.
#include "examples/examples.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording/writer.h"
#include "replay/replay_test_util.h"

namespace replaytest {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReplayExamples, CommittedFilesAreWhatTheGeneratorWrites) {
    for (const examples::Example& example : examples::all()) {
        SCOPED_TRACE(example.path);
        std::string committed = fileText(sourcePath(example.path));
        ASSERT_FALSE(committed.empty()) << "missing; run make-examples from the source root";
        EXPECT_EQ(committed, rec::writeRecording(example.recording))
            << "out of date; run make-examples from the source root";
    }
}

struct ExampleCase {
    const char* path;
    bool native;
    std::vector<int> helperTypes;  // runs of one type written once
    const char* arrivalStatus;
    const char* refreshedStatus;
};

void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.path;
}

class ReplayExample : public ::testing::TestWithParam<ExampleCase> {};

// Every line has its kind and time, in order of time, and the summary comes last.
TEST_P(ReplayExample, WritesLinesInOrderEndingWithTheSummary) {
    replay::Options options;
    options.native = GetParam().native;
    Replayed replayed = replayFile(GetParam().path, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    ASSERT_FALSE(replayed.lines.empty());
    EXPECT_EQ(replayed.outcome.lines, replayed.lines.size());
    double previous = 0;
    for (const json& line : replayed.lines) {
        ASSERT_TRUE(line.contains("kind") && line.contains("t")) << line.dump();
        EXPECT_GE(line.at("t").get<double>(), previous) << line.dump();
        previous = line.at("t").get<double>();
    }
    EXPECT_EQ(replayed.summary().at("kind"), "summary");
    EXPECT_EQ(replayed.ofKind("summary").size(), 1u);
}

TEST_P(ReplayExample, ApplicationsReceiveTheHelpersEventsInOrder) {
    replay::Options options;
    options.native = GetParam().native;
    Replayed replayed = replayFile(GetParam().path, options);
    EXPECT_EQ(collapsedTypes(replayed.helperEvents()), GetParam().helperTypes);
    for (const json& e : replayed.events()) {
        EXPECT_FALSE(e.at("helper").get<bool>() && e.at("native").get<bool>()) << e.dump();
    }
    EXPECT_EQ(replayed.statusTexts(),
              (std::vector<std::string>{GetParam().arrivalStatus, GetParam().refreshedStatus}));
    EXPECT_EQ(replayed.summary().at("status"), GetParam().refreshedStatus);
}

const ExampleCase kExamples[] = {
    {"examples/drawing.hid",
     true,
     {kProximity, kMoved, kLeftDown, kLeftDragged, kLeftUp, kMoved, kProximity},
     "Quillon USB · 8192 levels",
     "USB · 8192 levels"},
    {"examples/barrel.hid",
     true,
     {kProximity, kMoved, kRightDown, kRightDragged, kRightUp, kLeftDown, kLeftDragged, kRightDown,
      kLeftDragged, kRightUp, kLeftDragged, kLeftUp, kProximity},
     "Quillon USB · 8192 levels",
     "USB · 8192 levels"},
    {"examples/product-61456.hid",
     true,
     {kProximity, kMoved, kLeftDown, kLeftDragged, kLeftUp, kProximity},
     "Quillon USB · 4096 levels",
     "USB · 4096 levels"},
    // With the system's own input handling on, it makes every click itself: no fallbacks.
    {"examples/mouse-buttons.hid", true, {}, "Quillon USB · 8192 levels", "USB · 8192 levels"},
    // Off, the helper makes each of them 0.03 s late, and drags while its button is held.
    {"examples/mouse-buttons.hid",
     false,
     {kLeftDown, kLeftUp, kLeftDown, kLeftUp, kLeftDown, kLeftUp, kRightDown, kRightUp, kLeftDown,
      kLeftDragged, kLeftUp},
     "Quillon USB · 8192 levels",
     "USB · 8192 levels"},
};
INSTANTIATE_TEST_SUITE_P(Examples, ReplayExample, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return caseName(info.param.path, info.index); });

TEST(ReplayDrawing, PressureRisesThroughTheStrokeAndTheLiftHasNone) {
    std::vector<json> events = replayFile("examples/drawing.hid").helperEvents();
    std::vector<double> drags;
    const json* down = nullptr;
    const json* up = nullptr;
    for (const json& e : events) {
        int type = e.at("type").get<int>();
        if (type == kLeftDown) down = &e;
        if (type == kLeftUp) up = &e;
        if (type == kLeftDragged) drags.push_back(e.at("fields").at(kPressure).get<double>());
    }
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(drags.size(), 40u);
    double previous = down->at("fields").at(kPressure).get<double>();
    EXPECT_GT(previous, 0.0);
    for (double pressure : drags) {
        EXPECT_GT(pressure, previous);
        EXPECT_LE(pressure, 1.0);
        previous = pressure;
    }
    EXPECT_EQ(up->at("fields").at(kPressure).get<double>(), 0.0);
}

// Pen isolation: while the helper's stroke is on, no native event reaches applications; before
// it, with the pen hovering, the system's own events do.
TEST(ReplayDrawing, NoNativeEventReachesApplicationsDuringTheStroke) {
    Replayed replayed = replayFile("examples/drawing.hid");
    double downAt = -1;
    double upAt = -1;
    for (const json& e : replayed.helperEvents()) {
        if (e.at("type") == kLeftDown) downAt = e.at("t").get<double>();
        if (e.at("type") == kLeftUp) upAt = e.at("t").get<double>();
    }
    ASSERT_GT(upAt, downAt);
    std::size_t nativeBefore = 0;
    for (const json& e : replayed.nativeEvents()) {
        double t = e.at("t").get<double>();
        EXPECT_FALSE(t >= downAt && t <= upAt) << e.dump();
        if (t < downAt) ++nativeBefore;
    }
    EXPECT_GT(nativeBefore, 0u);
}

struct ProximityCase {
    const char* path;
    int product;
};

void PrintTo(const ProximityCase& c, std::ostream* os) {
    *os << c.path;
}

class ReplayProximity : public ::testing::TestWithParam<ProximityCase> {};

// The helper's tablet comes and goes once, stamped with the product it is.
TEST_P(ReplayProximity, EnterAndExitCarryTheProduct) {
    std::vector<json> proximity;
    for (const json& e : replayFile(GetParam().path).helperEvents()) {
        if (e.at("type") == kProximity) proximity.push_back(e);
    }
    ASSERT_EQ(proximity.size(), 2u);
    EXPECT_EQ(proximity[0].at("fields").at(kEnterProximity), 1);
    EXPECT_EQ(proximity[1].at("fields").at(kEnterProximity), 0);
    for (const json& e : proximity) EXPECT_EQ(e.at("fields").at(kTabletID), GetParam().product);
}

const ProximityCase kProximityCases[] = {
    {"examples/drawing.hid", 62998},
    {"examples/product-61456.hid", 61456},
};
INSTANTIATE_TEST_SUITE_P(Products, ReplayProximity, ::testing::ValuesIn(kProximityCases),
                         [](const auto& info) { return caseName(info.param.path, info.index); });

// Without the system's clicks the helper's fallbacks count clicks themselves: the double click's
// second press and its release carry 2, and each comes 0.03 s after the report.
TEST(ReplayMouseButtons, FallbacksCarryTheirOwnClickCounts) {
    replay::Options options;
    options.native = false;
    Replayed replayed = replayFile("examples/mouse-buttons.hid", options);
    std::vector<int> clicks;
    for (const json& e : replayed.helperEvents()) {
        if (e.at("type") != kLeftDragged)
            clicks.push_back(e.at("fields").at(kClickState).get<int>());
    }
    EXPECT_EQ(clicks, (std::vector<int>{1, 1, 1, 1, 2, 2, 1, 1, 1, 1}));
    EXPECT_TRUE(replayed.nativeEvents().empty());
    // The recording's first press is its second report, 8 ms in; its fallback comes when the
    // wait has ended and the clock has moved one step past it.
    double start = replayed.ofKind("status").front().at("t").get<double>();
    EXPECT_NEAR(replayed.helperEvents().front().at("t").get<double>() - start, 0.008 + 0.03 + 1e-9,
                1e-10);
    EXPECT_NE(replayed.summary().at("counters").get<std::string>().find("Fallback 10"),
              std::string::npos);
}

TEST(ReplayMouseButtons, TheSystemsOwnClicksNeedNoFallback) {
    Replayed replayed = replayFile("examples/mouse-buttons.hid");
    std::vector<int> buttons;
    for (const json& e : replayed.nativeEvents()) {
        int type = e.at("type").get<int>();
        if (type != kMoved && type != kLeftDragged) buttons.push_back(type);
    }
    EXPECT_EQ(buttons, (std::vector<int>{kLeftDown, kLeftUp, kLeftDown, kLeftUp, kLeftDown, kLeftUp,
                                         kRightDown, kRightUp, kLeftDown, kLeftUp}));
    EXPECT_NE(replayed.summary().at("counters").get<std::string>().find("Fallback 0"),
              std::string::npos);
}

}  // namespace
}  // namespace replaytest
