// Silences: in virtual time one longer than the longest played is cut to it, so that a replay
// costs what its reports need however long the recording is silent; in real time --max-gap is
// the limit, before an unplugging or plugging as before a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "examples/examples.h"
#include "replay/replay_test_util.h"
#include "sim/quillon_device.h"

namespace replaytest {
namespace {

using examples::detail::kAway;
using examples::detail::kHover;
using examples::detail::kTip;

constexpr double kReportSpacing = 0.005;  // seconds between the reports of one stroke

void addPen(rec::Recording& recording, double time, std::uint8_t switches, int x, int pressure) {
    recording.addReport(
        time, 0,
        sim::quillonPenReport(sim::kQuillonPenReportID, switches, static_cast<std::uint16_t>(x),
                              9000, static_cast<std::uint16_t>(pressure), 0, 0));
}

// Hover, a stroke, hover; `silence` seconds; then the same again, and the pen leaves.
rec::Recording strokesAround(double silence) {
    examples::detail::Builder builder(sim::kQuillonProductWithMouse, 8191,
                                      sim::kQuillonPenReportID);
    rec::Recording recording = builder.take();
    double t = 0;
    for (double start : {0.0, 3 * kReportSpacing + silence}) {
        t = start;
        addPen(recording, t, kHover, 8000, 0);
        addPen(recording, t += kReportSpacing, kTip, 8100, 3000);
        addPen(recording, t += kReportSpacing, kTip, 8200, 3500);
        addPen(recording, t += kReportSpacing, kHover, 8300, 0);
    }
    addPen(recording, t + kReportSpacing, kAway, 8300, 0);
    return recording;
}

std::vector<double> leftDownTimes(const Replayed& replayed) {
    std::vector<double> times;
    for (const json& e : replayed.helperEvents()) {
        if (e.at("type") == kLeftDown) times.push_back(e.at("t").get<double>());
    }
    return times;
}

// A recording's times are whole microseconds, but as seconds in a double: far from zero their
// differences are off by a few nanoseconds, wherever the silence that put them there was cut.
constexpr double kMicrosecond = 1e-6;

std::vector<json> toMicroseconds(std::vector<json> lines) {
    for (json& line : lines) {
        line["t"] = std::round(line.at("t").get<double>() / kMicrosecond) * kMicrosecond;
    }
    return lines;
}

struct SilenceCase {
    double silence;  // as recorded, seconds
    double played;   // as played
};

class ReplaySilence : public ::testing::TestWithParam<SilenceCase> {};

// Up to the longest silence the replay is what it always was, to the nanosecond; past it the
// output is that of the longest silence, and the summary says what was cut.
TEST_P(ReplaySilence, IsPlayedWholeUpToTheLongestAndCutToItBeyond) {
    const SilenceCase& c = GetParam();
    Replayed replayed = replayRecording(strokesAround(c.silence));
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<double> downs = leftDownTimes(replayed);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_NEAR(downs[1] - downs[0], c.played + 3 * kReportSpacing, kMicrosecond);
    EXPECT_EQ(replayed.summary().at("delivery").at("pen").at("tip").at("delivered"),
              json::parse("[0,2,0]"));

    json summary = replayed.summary();
    if (c.played == c.silence) {
        EXPECT_FALSE(summary.contains("cut")) << summary.dump();
        EXPECT_EQ(replayed.outcome.silencesCut, 0u);
        return;
    }
    ASSERT_TRUE(summary.contains("cut")) << summary.dump();
    EXPECT_EQ(summary.at("cut").at("silences"), 1);
    EXPECT_DOUBLE_EQ(summary.at("cut").at("seconds").get<double>(), c.silence - c.played);
    EXPECT_EQ(replayed.outcome.silencesCut, 1u);
    summary.erase("cut");
    Replayed longest = replayRecording(strokesAround(replay::kLongestVirtualSilence));
    std::vector<json> lines = replayed.lines;
    lines.back() = summary;
    EXPECT_EQ(toMicroseconds(lines), toMicroseconds(longest.lines));
}

constexpr double kLongest = replay::kLongestVirtualSilence;
INSTANTIATE_TEST_SUITE_P(Lengths, ReplaySilence,
                         ::testing::Values(SilenceCase{1, 1}, SilenceCase{599.5, 599.5},
                                           SilenceCase{kLongest, kLongest},
                                           SilenceCase{kLongest + 0.5, kLongest},
                                           SilenceCase{1e4, kLongest}, SilenceCase{1e9, kLongest}));

struct FarCase {
    const char* name;
    double gap;  // between the recording's two reports, seconds
    std::vector<replay::Plug> plugs;
    bool realtime;
};

class ReplayFarTime : public ::testing::TestWithParam<FarCase> {};

// Whatever the recording or the options put far away, the helper's time moves on by little more
// than the longest silence (its refresh timer fires twice a second of it, so that bounds the work
// whatever the machine's speed), and the machine's time stays short even on a busy machine.
TEST_P(ReplayFarTime, CostsNoMoreThanTheLongestSilence) {
    const FarCase& c = GetParam();
    rec::Recording recording = strokesAround(0);
    recording.reports.resize(2);
    recording.reports[1].time = c.gap;
    replay::Options options;
    options.plugs = c.plugs;
    options.realtime = c.realtime;
    options.maxGap = 0.1;
    const double longest = c.realtime ? options.maxGap : kLongest;
    auto started = std::chrono::steady_clock::now();
    Replayed replayed = replayRecording(recording, options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    ASSERT_FALSE(replayed.lines.empty());
    const double helperTime =
        replayed.summary().at("t").get<double>() - replayed.lines.front().at("t").get<double>();
    constexpr double kAfterLastReport = 1.0;
    const double lateAtMost = c.realtime ? 1.0 : 0.1;  // a busy machine's scheduling
    EXPECT_LE(helperTime, longest + kAfterLastReport + lateAtMost);
    EXPECT_GE(helperTime, longest);  // the silence was played up to the longest, not dropped
    EXPECT_EQ(replayed.summary().at("cut").at("silences"), 1) << replayed.summary().dump();
    EXPECT_LT(took.count(), 20.0);
    if (!c.plugs.empty()) {
        const bool in = c.plugs.back().in;
        EXPECT_EQ(replayed.statusTexts().back(), in ? "USB · 8192 levels" : kWaiting);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayFarTime,
    ::testing::Values(FarCase{"GapOfA10To9Seconds", 1e9, {}, false},
                      FarCase{"UnplugAt10To9", 0.005, {{1e9, false, std::nullopt}}, false},
                      FarCase{"ReplugAt999999999",
                              0.005,
                              {{0.01, false, std::nullopt}, {999999999, true, std::nullopt}},
                              false},
                      FarCase{"RealTimeUnplugFarAway", 0.005, {{1e9, false, std::nullopt}}, true}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replaytest
