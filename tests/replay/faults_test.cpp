// Faults asked for on the command line: the system's own events late or early, button edges it
// loses, the device unplugged and plugged in again. Each is checked on what applications
// received, and on the summary's delivery account, which is computed from the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "examples/examples.h"
#include "replay/replay_test_util.h"

namespace replaytest {
namespace {

constexpr const char* kDrawing = "examples/drawing.hid";
constexpr const char* kMouseButtons = "examples/mouse-buttons.hid";

// The left and right presses and releases of the mouse-buttons example, in order: three left
// clicks, a right click, then a left drag.
const std::vector<int> kExampleClicks = {kLeftDown, kLeftUp,    kLeftDown, kLeftUp,   kLeftDown,
                                         kLeftUp,   kRightDown, kRightUp,  kLeftDown, kLeftUp};

struct Click {
    int type;
    bool helper;
    double t;
};

bool isButton(int type) {
    return type == kLeftDown || type == kLeftUp || type == kRightDown || type == kRightUp;
}

std::vector<Click> clicks(const Replayed& replayed) {
    std::vector<Click> found;
    for (const json& e : replayed.events()) {
        int type = e.at("type").get<int>();
        if (isButton(type)) found.push_back({type, e.at("helper"), e.at("t")});
    }
    return found;
}

std::vector<int> typesOf(const std::vector<Click>& found) {
    std::vector<int> types;
    for (const Click& c : found) types.push_back(c.type);
    return types;
}

const json& delivery(const Replayed& replayed) {
    return replayed.summary().at("delivery");
}

// How many of a button's actions reached applications none, one, two or more times.
json delivered(const Replayed& replayed, const char* group, const char* button) {
    return delivery(replayed).at(group).at(button).at("delivered");
}

// The example's eight left edges and two right ones, each delivered once, nothing doubled,
// lone or stuck.
void expectEveryClickOnce(const Replayed& replayed) {
    EXPECT_EQ(delivered(replayed, "mouse", "left"), json::parse("[0,8,0]"));
    EXPECT_EQ(delivered(replayed, "mouse", "right"), json::parse("[0,2,0]"));
    for (const char* button : {"left", "right"}) {
        const json& b = delivery(replayed).at("mouse").at(button);
        EXPECT_EQ(b.at("doubled"), 0) << button;
        EXPECT_EQ(b.at("lone"), 0) << button;
        EXPECT_EQ(b.at("stuck"), 0) << button;
    }
}

TEST(ReplayFaults, WithoutFaultsEveryClickArrivesOnceNatively) {
    Replayed replayed = replayFile(kMouseButtons);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    EXPECT_EQ(typesOf(found), kExampleClicks);
    for (const Click& c : found) EXPECT_FALSE(c.helper) << c.t;
    expectEveryClickOnce(replayed);
    EXPECT_EQ(delivery(replayed).at("pen").at("tip").at("actions"), 0);
    EXPECT_EQ(delivery(replayed).at("once"), true);
}

// Only the second left press is lost: mouse assist puts in its own, 0.03 s after the report,
// and lets go of it with its own release; the system's release of the press it lost goes no
// further.
TEST(ReplayFaults, OnlyTheNthEdgeIsLostAndMouseAssistFillsIt) {
    replay::Options options;
    options.nativeDrops.push_back({0, true, 2});
    Replayed replayed = replayFile(kMouseButtons, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    ASSERT_EQ(typesOf(found), kExampleClicks);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].helper, i == 2 || i == 3) << i;
    }
    EXPECT_NEAR(found[2].t, 1000.904 + 0.03 + 1e-9,
                1e-10);  // the wait, one step of the clock past it
    EXPECT_NEAR(found[3].t, 1000.972 + 0.03 + 1e-9, 1e-10);
    expectEveryClickOnce(replayed);
}

// Lost edges are the mouse reports' only: the pen's own tip still makes its native left down
// (here with the helper unable to post, so nothing else would).
TEST(ReplayFaults, LostEdgesLeaveThePensOwnEdgesAlone) {
    replay::Options options;
    options.nativeDropAll = true;
    options.deny.push_back(replay::Permission::PostEvents);
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    ASSERT_EQ(typesOf(found), (std::vector<int>{kLeftDown, kLeftUp}));
    for (const Click& c : found) EXPECT_FALSE(c.helper);
}

// A busy main thread: the deferred decision runs late, so the fallback press comes later than
// the 0.03 s mouse assist waits, and the system's own events, which pass the helper's taps on
// the main thread, are late too. Each click still arrives once.
TEST(ReplayFaults, MainThreadLatencyMakesTheFallbackLate) {
    replay::Options options;
    options.nativeDrops.push_back({0, true, 2});
    Replayed prompt = replayFile(kMouseButtons, options);
    options.mainLatency = 0.005;
    Replayed late = replayFile(kMouseButtons, options);
    ASSERT_TRUE(late.outcome.ok) << late.outcome.error;
    std::vector<Click> promptClicks = clicks(prompt);
    std::vector<Click> lateClicks = clicks(late);
    ASSERT_EQ(typesOf(lateClicks), kExampleClicks);
    ASSERT_TRUE(lateClicks[2].helper);
    EXPECT_GT(lateClicks[2].t, promptClicks[2].t + 0.005);
    EXPECT_GT(lateClicks[0].t, promptClicks[0].t);
    expectEveryClickOnce(late);
}

// A busy main thread does not hold the device back: its reports keep their recorded times.
// The system makes its events of each report then, and they reach applications the main
// thread's latency later (they pass the helper's taps on it); the helper's events, posted from
// its report callback, another latency later. Each stays 5 ms after the one before, as the
// reports are.
TEST(ReplayFaults, ReportsKeepTheirRecordedTimesOnABusyMainThread) {
    constexpr double kLatency = 0.016;
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    for (int i = 0; i < 40; ++i) b.pen(examples::detail::kHover, 9000 + 10 * i, 14000, 0, 0, 0);
    replay::Options options;
    options.mainLatency = kLatency;
    Replayed replayed = replayRecording(b.take(), options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<double> system;
    std::vector<double> helper;
    for (const json& e : replayed.events()) {
        if (e.at("type") != kMoved) continue;
        (e.at("native").get<bool>() ? system : helper).push_back(e.at("t"));
    }
    // One move of each for every report.
    ASSERT_EQ(system.size(), 40u);
    ASSERT_EQ(helper.size(), 40u);
    for (std::size_t i = 1; i < system.size(); ++i) {
        EXPECT_NEAR(system[i] - system[i - 1], 0.005, 1e-9) << i;
        EXPECT_NEAR(helper[i] - helper[i - 1], 0.005, 1e-9) << i;
        EXPECT_NEAR(helper[i] - system[i], kLatency, 1e-9) << i;
    }
    EXPECT_EQ(delivery(replayed).at("once"), true);
}

// Past the longest the system waits for an active tap's answer (a second), the system switches
// the filter off: the helper turns it on again each time it hears so, but what came meanwhile
// went by unfiltered. The summary says how often, and the account shows what it cost: the
// system's stroke reached applications beside the helper's.
TEST(ReplayFaults, AMainThreadPastTheSystemsLimitGetsTheFilterSwitchedOff) {
    replay::Options options;
    options.mainLatency = 1.5;
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_GE(replayed.summary().at("tapsTimedOut").get<int>(), 1);
    EXPECT_EQ(delivered(replayed, "pen", "tip"), json::parse("[0,0,1]"));
    EXPECT_EQ(delivery(replayed).at("once"), false);
    // Under the limit, nothing is switched off and the summary does not mention it.
    options.mainLatency = 0.9;
    Replayed under = replayFile(kDrawing, options);
    EXPECT_FALSE(under.summary().contains("tapsTimedOut"));
    EXPECT_EQ(delivery(under).at("once"), true);
}

// The account counts what applications see: the system's own tablet events that reach them
// between the helper's press and release of a stroke (here the system's hover just after the
// lift, on a main thread far behind it) make that stroke reach them twice.
TEST(ReplayFaults, TheSystemsTabletEventsInsideAStrokeBreakItsOnce) {
    replay::Options options;
    options.mainLatency = 0.2;
    options.nativeDelay = 0.19;
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    bool inside = false;
    bool stroke = false;
    for (const json& e : replayed.events()) {
        if (e.at("helper").get<bool>() && e.at("type") == kLeftDown) stroke = true;
        if (e.at("helper").get<bool>() && e.at("type") == kLeftUp) stroke = false;
        if (stroke && e.at("native").get<bool>()) inside = true;
    }
    EXPECT_TRUE(inside);
    EXPECT_EQ(delivered(replayed, "pen", "tip"), json::parse("[0,0,1]"));
    EXPECT_EQ(delivery(replayed).at("once"), false);
}

// An order of the independent paths is a seed: the same seed plays the same replay every time,
// and different seeds put work of one instant in different orders (here the system's hover
// moves before or after the helper's, which the system makes from the same reports).
TEST(ReplayFaults, AnOrderIsASeedThatPlaysTheSameEveryTime) {
    std::set<std::vector<std::string>> outputs;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        replay::Options options;
        options.orderSeed = seed;
        const auto dumped = [&] {
            std::vector<std::string> lines;
            for (const json& l : replayFile(kDrawing, options).lines) lines.push_back(l.dump());
            return lines;
        };
        const std::vector<std::string> once = dumped();
        EXPECT_EQ(dumped(), once) << "seed " << seed;
        outputs.insert(once);
    }
    EXPECT_GT(outputs.size(), 1u);
}

// Another maker's tablet beside the device: the helper does not take it, and the system's events
// of it are its only ones, so its strokes reach applications, while the device is attached and
// after its pen left range. The account keeps that tablet's pen apart from the device's, and
// finds it in step.
TEST(ReplayFaults, AnotherTabletsStrokesReachApplicationsBesideTheDevice) {
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(examples::detail::kHover, 9000, 14000, 0, 0, 0);
    b.pen(examples::detail::kTip, 9000, 14000, 3000, 0, 0);
    b.pen(examples::detail::kHover, 9000, 14000, 0, 0, 0);
    b.pen(examples::detail::kAway, 0, 0, 0, 0, 0);
    rec::Recording recording = b.take();
    rec::Device other = recording.devices.front();
    other.index = 1;
    other.name = "Another Tablet Pen";
    other.vendor = 0x056A;
    other.product = 0x0374;
    recording.devices.front().index = 0;
    recording.devices.push_back(other);
    const auto pen = [](std::uint8_t switches) {
        return sim::quillonPenReport(sim::kQuillonPenReportID, switches, 20000, 20000,
                                     switches == examples::detail::kTip ? 3000 : 0, 0, 0);
    };
    // A second after the device's pen left range, the device still attached.
    double at = 1.02;
    for (std::uint8_t switches :
         {examples::detail::kHover, examples::detail::kTip, examples::detail::kTip,
          examples::detail::kHover, examples::detail::kAway}) {
        recording.addReport(at, 1, pen(switches));
        at += 0.005;
    }
    Replayed replayed = replayRecording(recording);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    int otherDowns = 0;
    int otherUps = 0;
    for (const json& e : replayed.nativeEvents()) {
        if (e.at("type") == kLeftDown) ++otherDowns;
        if (e.at("type") == kLeftUp) ++otherUps;
    }
    EXPECT_EQ(otherDowns, 1);
    EXPECT_EQ(otherUps, 1);
    const json& others = delivery(replayed).at("otherTablets");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].at("tip").at("presses"), 1);
    EXPECT_EQ(others[0].at("tip").at("releases"), 1);
    EXPECT_EQ(delivered(replayed, "pen", "tip"), json::parse("[0,1,0]"));
    EXPECT_EQ(delivery(replayed).at("once"), true);
}

// An unplugging given at a report's time is at that time, however the times are written: the
// unplugging comes first and the report goes nowhere. The difference of the stamps 0.110000 and
// 0.100000 is a hair under 0.01 in doubles; in the recording's whole microseconds it is not.
TEST(ReplayFaults, AnUnplugAtAReportsTimeComesFirstInWholeTicks) {
    rec::Recording recording =
        examples::detail::Builder(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID)
            .take();
    const auto pen = [](std::uint8_t switches) {
        return sim::quillonPenReport(sim::kQuillonPenReportID, switches, 9000, 14000,
                                     switches == examples::detail::kTip ? 3000 : 0, 0, 0);
    };
    recording.addReport(0.100000, 0, pen(examples::detail::kHover));
    recording.addReport(0.110000, 0, pen(examples::detail::kTip));
    recording.addReport(0.115000, 0, pen(examples::detail::kHover));
    for (const auto& [at, actions] : {std::pair{0.01, 0}, std::pair{0.010001, 1}}) {
        SCOPED_TRACE(at);
        replay::Options options;
        options.plugs.push_back({at, false, std::nullopt});
        Replayed replayed = replayRecording(recording, options);
        ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
        EXPECT_EQ(delivery(replayed).at("pen").at("tip").at("actions"), actions);
        EXPECT_EQ(delivery(replayed).at("once"), true);
    }
}

// Every edge lost: every click comes from mouse assist, while the pointer still moves natively.
TEST(ReplayFaults, AllEdgesLostButMotionStays) {
    replay::Options options;
    options.nativeDropAll = true;
    Replayed replayed = replayFile(kMouseButtons, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    EXPECT_EQ(typesOf(found), kExampleClicks);
    for (const Click& c : found) EXPECT_TRUE(c.helper) << c.t;
    bool nativeMotion = false;
    for (const json& e : replayed.nativeEvents()) {
        nativeMotion = nativeMotion || e.at("type") == kMoved || e.at("type") == kLeftDragged;
    }
    EXPECT_TRUE(nativeMotion);
    expectEveryClickOnce(replayed);
}

// Native events later than mouse assist waits: it decides the edge was lost and posts its own.
// The system's press then comes on top of the helper's, which is held, and goes no further,
// nor does its release: each click arrives once, the helper's. A click shorter than the
// system's lateness is over before the system's press comes: that click arrives twice, the
// helper's, then the system's.
TEST(ReplayFaults, NativeEventsLaterThanMouseAssistWaitsComeOnTopOfItsOwn) {
    replay::Options options;
    options.nativeDelay = 0.05;
    Replayed replayed = replayFile(kMouseButtons, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    ASSERT_EQ(typesOf(found), kExampleClicks);
    for (const Click& c : found) EXPECT_TRUE(c.helper) << c.t;
    expectEveryClickOnce(replayed);

    // Clicks of 90 and 8 ms, of each button.
    Replayed shortClicks = replayFile("tests/data/sweep/mouse-clicks.hid", options);
    ASSERT_TRUE(shortClicks.outcome.ok) << shortClicks.outcome.error;
    found = clicks(shortClicks);
    const std::vector<int> left = {kLeftDown, kLeftUp, kLeftDown, kLeftUp, kLeftDown, kLeftUp};
    ASSERT_GE(found.size(), left.size());
    EXPECT_EQ(typesOf({found.begin(), found.begin() + 6}), left);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(found[i].helper, i < 4) << i;
    for (const char* button : {"left", "right", "middle"}) {
        EXPECT_EQ(delivered(shortClicks, "mouse", button), json::parse("[0,2,2]")) << button;
        const json& b = delivery(shortClicks).at("mouse").at(button);
        EXPECT_EQ(b.at("doubled"), 0) << button;
        EXPECT_EQ(b.at("lone"), 0) << button;
        EXPECT_EQ(b.at("stuck"), 0) << button;
    }
}

std::vector<double> nativeTimes(const Replayed& replayed) {
    std::vector<double> times;
    for (const json& e : replayed.nativeEvents()) times.push_back(e.at("t"));
    return times;
}

// A positive delay puts each of the system's events that much later than it would be.
TEST(ReplayFaults, APositiveNativeDelayMovesTheSystemsEventsLater) {
    replay::Options options;
    options.nativeDelay = 0.02;
    std::vector<double> onTime = nativeTimes(replayFile(kMouseButtons));
    std::vector<double> late = nativeTimes(replayFile(kMouseButtons, options));
    ASSERT_EQ(late.size(), onTime.size());
    ASSERT_FALSE(late.empty());
    for (std::size_t i = 0; i < late.size(); ++i) EXPECT_NEAR(late[i] - onTime[i], 0.02, 1e-9);
}

// A negative one puts the helper's report callback that much after the system's events.
TEST(ReplayFaults, ANegativeNativeDelayMovesTheHelperLater) {
    replay::Options options;
    options.nativeDelay = -0.02;
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_NEAR(replayed.nativeEvents().front().at("t").get<double>(), 1000.0, 1e-9);
    EXPECT_NEAR(replayed.helperEvents().front().at("t").get<double>(), 1000.02, 1e-9);
    EXPECT_EQ(nativeTimes(replayFile(kDrawing)).front(), 1000.0);
    EXPECT_EQ(replayFile(kDrawing).helperEvents().front().at("t"), 1000.0);
}

// The account reads the pen's presses and releases from what applications received, whoever
// made them: with the system on time, ahead of the helper, or alone (the helper may not post),
// its counts are the events', and the stroke is once only when exactly one press and one
// release of the tip came, in that order.
TEST(ReplayFaults, TheAccountCountsThePensEdgesAsApplicationsReceivedThem) {
    replay::Options ahead;
    ahead.nativeDelay = -0.02;
    replay::Options unhelped;
    unhelped.deny.push_back(replay::Permission::PostEvents);
    for (const replay::Options& options : {replay::Options{}, ahead, unhelped}) {
        SCOPED_TRACE(options.nativeDelay);
        Replayed replayed = replayFile(kDrawing, options);
        ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
        int downs = 0;
        int ups = 0;
        bool ordered = true;
        for (const json& e : replayed.events()) {
            if (!e.at("fields").contains("7") || e.at("fields").at("7") != 1) continue;
            if (e.at("type") == kLeftDown) {
                ordered = ordered && downs == ups;
                ++downs;
            }
            if (e.at("type") == kLeftUp) {
                ++ups;
                ordered = ordered && ups == downs;
            }
        }
        const json& tip = delivery(replayed).at("pen").at("tip");
        EXPECT_EQ(tip.at("presses"), downs);
        EXPECT_EQ(tip.at("releases"), ups);
        EXPECT_EQ(tip.at("actions"), 1);
        const bool once = downs == 1 && ups == 1 && ordered;
        EXPECT_EQ(tip.at("delivered"),
                  json::array({downs == 0 ? 1 : 0, downs == 1 ? 1 : 0, downs > 1 ? 1 : 0}));
        EXPECT_EQ(
            tip.at("doubled").get<int>() + tip.at("lone").get<int>() + tip.at("stuck").get<int>() ==
                0,
            once);
    }
    // The system's press is dropped while the helper has the device, even before the helper
    // has seen the stroke, and its drags and release with it: once, on time or ahead.
    EXPECT_EQ(delivery(replayFile(kDrawing)).at("once"), true);
    EXPECT_EQ(delivery(replayFile(kDrawing, ahead)).at("once"), true);
}

// Unplugged during the stroke, the device's removal ends it (its left up goes out then), and
// nothing it would have sent reaches applications until it is plugged in again.
TEST(ReplayFaults, UnplugAndPlugAtTheirTimes) {
    replay::Options options;
    options.plugs.push_back({0.2, false, std::nullopt});
    options.plugs.push_back({0.3, true, std::nullopt});
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_EQ(replayed.statusTexts(),
              (std::vector<std::string>{"Quillon USB · 8192 levels", kWaiting,
                                        "Quillon USB · 8192 levels", "USB · 8192 levels"}));
    std::vector<std::string> logs = replayed.logTexts();
    ASSERT_GE(logs.size(), 4u);
    EXPECT_EQ(logs[2], "[..] Quillon disconnected");
    std::vector<Click> found = clicks(replayed);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].type, kLeftUp);
    EXPECT_NEAR(found[1].t, 1000.2, 1e-9);
    for (const json& e : replayed.events()) {
        double t = e.at("t");
        EXPECT_FALSE(t > 1000.2 + 1e-9 && t < 1000.3 - 1e-9) << e.dump();
    }
    EXPECT_EQ(delivered(replayed, "pen", "tip"), json::parse("[0,1,0]"));
    EXPECT_EQ(delivery(replayed).at("pen").at("tip").at("stuck"), 0);
}

// The status change that follows the device's return falls on a report's instant: it ran before
// that report, so its line comes before the report's event.
TEST(ReplayFaults, AStatusChangeAtAReportsInstantComesBeforeItsEvent) {
    examples::detail::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    for (int i = 0; i < 200; ++i) b.pen(examples::detail::kHover, 9000 + 10 * i, 14000, 0, 0, 0);
    replay::Options options;
    options.plugs.push_back({0.2, false, std::nullopt});
    options.plugs.push_back({0.3, true, std::nullopt});
    Replayed replayed = replayRecording(b.take(), options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    const std::vector<json>& lines = replayed.lines;
    std::size_t status = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].at("kind") == "status") status = i;
    }
    ASSERT_LT(status, lines.size());
    const double at = lines[status].at("t");
    ASSERT_GT(at, 1000.3);
    bool eventThen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].at("kind") != "event" || lines[i].at("t") != at) continue;
        eventThen = true;
        EXPECT_GT(i, status) << lines[i].dump();
    }
    EXPECT_TRUE(eventThen) << "no report at " << at;
}

// --- A system that reads only the relative report's buttons ---

constexpr const char* kPressAcross = "tests/data/sweep/press-across-reports.hid";

replay::Options relativeOnly(double delay = 0, double latency = 0) {
    replay::Options options;
    options.nativeButtons = sim::ButtonSources::RelativeOnly;
    options.nativeDelay = delay;
    options.mainLatency = latency;
    return options;
}

// As Debian's kernel was measured: report 3's buttons never reach the system. The left button,
// pressed in report 2 and let go there while report 3 still holds it, is the system's own pair
// from start to end, let go when report 2 let go; the helper adds no release of its own when
// report 3 lets go too. The right button, pressed in report 3 alone for 38 ms, gets the
// helper's press; when report 2 presses it too, the system's press (and later its release) is
// a second copy of a button the helper holds and goes no further: the helper's own release
// lets go when both reports have.
TEST(ReplayFaults, APressAcrossBothReportsOnASystemThatReadsOnlyTheRelativeOne) {
    Replayed replayed = replayFile(kPressAcross, relativeOnly());
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    std::vector<Click> found = clicks(replayed);
    ASSERT_EQ(typesOf(found), (std::vector<int>{kLeftDown, kLeftUp, kRightDown, kRightUp}));
    EXPECT_FALSE(found[0].helper);
    EXPECT_FALSE(found[1].helper);
    EXPECT_NEAR(found[1].t, 1000.104, 1e-9);
    EXPECT_TRUE(found[2].helper);
    EXPECT_NEAR(found[2].t, 1000.960 + 0.03 + 1e-9, 1e-10);
    EXPECT_TRUE(found[3].helper);
    EXPECT_NEAR(found[3].t, 1001.074 + 0.03 + 1e-9, 1e-10);
    EXPECT_EQ(delivery(replayed).at("once"), true) << delivery(replayed).dump();
}

// The same system with the helper's main thread late and the system ahead or behind, inside
// mouse assist's window, over every recording with mouse buttons: each click once, nothing
// doubled, lone or stuck.
struct RelativeOnlyCase {
    double delay;
    double latency;
};

class RelativeOnlySystem : public testing::TestWithParam<RelativeOnlyCase> {};

TEST_P(RelativeOnlySystem, GetsEveryClickOnce) {
    const RelativeOnlyCase& c = GetParam();
    for (const char* recording :
         {kPressAcross, kMouseButtons, "tests/data/sweep/mouse-clicks.hid",
          "tests/data/sweep/double-clicks.hid", "tests/data/sweep/chords.hid"}) {
        SCOPED_TRACE(recording);
        Replayed replayed = replayFile(recording, relativeOnly(c.delay, c.latency));
        ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
        EXPECT_EQ(delivery(replayed).at("once"), true) << delivery(replayed).dump();
    }
}

const RelativeOnlyCase kRelativeOnlyCases[] = {
    {0, 0},     {-0.04, 0}, {-0.01, 0},     {0.01, 0},     {0.03, 0},
    {0, 0.016}, {0, 0.035}, {-0.04, 0.035}, {0.03, 0.035},
};

INSTANTIATE_TEST_SUITE_P(InsideTheWindow, RelativeOnlySystem, testing::ValuesIn(kRelativeOnlyCases),
                         [](const auto& info) {
                             return caseName("delay " + std::to_string(info.param.delay) +
                                                 " latency " + std::to_string(info.param.latency),
                                             info.index);
                         });

// A device index that is not in the recording is not acted on, and the user hears of it.
TEST(ReplayFaults, UnplugOfAnUnknownDeviceIsANote) {
    replay::Options options;
    options.plugs.push_back({0.1, false, 7});
    Replayed replayed = replayFile(kDrawing, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    ASSERT_EQ(replayed.outcome.notes.size(), 1u);
    EXPECT_NE(replayed.outcome.notes[0].find("no device 7"), std::string::npos);
    EXPECT_EQ(replayed.statusTexts().size(), 2u);
}

struct UselessFault {
    const char* recording;
    std::vector<replay::EdgeLoss> drops;
    bool dropAll;
    std::vector<replay::Plug> plugs;
    std::vector<std::string> notes;  // what the user is told; none when every option acted
};

class ReplayUselessFault : public ::testing::TestWithParam<UselessFault> {};

// A fault option that found nothing to act on in the recording is named, with why; one that
// acted says nothing.
TEST_P(ReplayUselessFault, IsNamedInANote) {
    const UselessFault& c = GetParam();
    replay::Options options;
    options.nativeDrops = c.drops;
    options.nativeDropAll = c.dropAll;
    options.plugs = c.plugs;
    Replayed replayed = replayFile(c.recording, options);
    ASSERT_TRUE(replayed.outcome.ok) << replayed.outcome.error;
    EXPECT_EQ(replayed.outcome.notes, c.notes);
}

const UselessFault kUselessFaults[] = {
    {kDrawing,
     {{0, false, 0}},
     false,
     {},
     {"--native-drop left-up did nothing: the recording's mouse reports have no left button "
      "release for the system to lose"}},
    {kDrawing,
     {},
     true,
     {},
     {"--native-drop all did nothing: the recording's mouse reports have no button edge for the "
      "system to lose"}},
    {kMouseButtons,
     {{0, true, 9}, {1, true, 1}},
     false,
     {},
     {"--native-drop left-down:9 did nothing: the recording's mouse reports have only 4 left "
      "button presses for the system to lose"}},
    {kMouseButtons, {{0, true, 4}}, true, {}, {}},
    {kDrawing,
     {},
     false,
     {{0.1, true, std::nullopt}},
     {"--plug-at 0.1 did nothing: device 0 was on the bus already"}},
    {kDrawing, {}, false, {{0.1, false, std::nullopt}, {0.2, true, std::nullopt}}, {}},
};
INSTANTIATE_TEST_SUITE_P(Options, ReplayUselessFault, ::testing::ValuesIn(kUselessFaults),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace replaytest
