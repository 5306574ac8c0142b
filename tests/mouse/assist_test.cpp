// Mouse assist on the simulated desktop: the device's mouse reports go over the HID bus to the
// system's own input handling and to the helper; applications should receive each press and
// release once, from the system when it made them and from the helper when it did not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/process.h"
#include "hid/connection.h"
#include "mouse/mouse_reports.h"
#include "mouse/observer.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "support/connected_desktop.h"

namespace {

using namespace platform;
using taptest::helperEvent;
using taptest::nativeEvent;
using taptest::Want;

// Long enough for every pending edge decision to have run.
constexpr double kDecided = 0.05;
// When a decision that found no system edge posts its fallback: the wait and one step of the
// clock past its last instant.
constexpr double kFallbackAfter = helper::kMouseSettleDelay + helper::kDecisionStep;

class MouseAssistTest : public taptest::ConnectedDesktop {
  protected:
    void SetUp() override {
        ConnectedDesktop::SetUp();
        start();
    }

    void freshDesktop() {
        TearDown();
        SetUp();
    }

    // A report now, then time for its edges to be decided.
    std::vector<sim::ReceivedEvent> sendAndSettle(std::vector<uint8_t> bytes) {
        send(std::move(bytes));
        desk().advanceBy(kDecided);
        return received();
    }
};

struct ButtonCase {
    const char* name;
    uint8_t bits;
    int64_t index;
    EventType down;
    EventType up;
};

const ButtonCase kButtons[] = {
    {"left", taptest::kLeft, 0, kEventLeftMouseDown, kEventLeftMouseUp},
    {"right", taptest::kRight, 1, kEventRightMouseDown, kEventRightMouseUp},
    {"middle", taptest::kMiddle, 2, kEventOtherMouseDown, kEventOtherMouseUp},
};

Want withButton(Want want, int64_t button) {
    want.button = button;
    return want;
}

// --- The system made the edge, or lost it, with either path first ---

// The system's handling of a report and the helper's report callback are independent paths;
// either may come first, by less than the decision waits.
struct NativeOrder {
    const char* name;
    double delay;  // of the system's events after the report; negative: ahead of the helper
};

void PrintTo(const NativeOrder& order, std::ostream* os) {
    *os << order.name << " (" << order.delay << " s)";
}

const NativeOrder kNativeOrders[] = {
    {"SystemBehind", 0.002},
    {"SystemOnePassBehind", 0},
    {"SystemAhead", -0.002},
};

// Long enough for both paths of a report to have run.
constexpr double kBothPaths = 0.002;

class MouseAssistOrderTest : public MouseAssistTest,
                             public testing::WithParamInterface<NativeOrder> {
  protected:
    void SetUp() override {
        MouseAssistTest::SetUp();
        native().setDelay(GetParam().delay);
    }

    void freshDesktop() {
        TearDown();
        SetUp();
    }
};

TEST_P(MouseAssistOrderTest, WithTheSystemsEdgesPresentTheHelperAddsNothing) {
    for (const ButtonCase& b : kButtons) {
        SCOPED_TRACE(b.name);
        freshDesktop();
        taptest::expectReceived(sendAndSettle(taptest::relativeMouse(b.bits)),
                                {withButton(nativeEvent(b.down), b.index)});
        taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)),
                                {withButton(nativeEvent(b.up), b.index)});
        EXPECT_EQ(process().assist.mouseFallbacks, 0);
        EXPECT_TRUE(process().assist.nativeEdges.empty());  // both were used up by their decisions
        expectNothingElse();
    }
}

TEST_P(MouseAssistOrderTest, ALostPressGetsExactlyOneFallbackAtTheReportsLocation) {
    for (const ButtonCase& b : kButtons) {
        SCOPED_TRACE(b.name);
        freshDesktop();
        native().dropEdges(b.index, true, 1);
        Point at = helper::screenPoint(1000, 2000);
        send(taptest::absoluteMouse(b.bits, 1000, 2000));
        desk().advanceBy(kBothPaths);
        // The system moves the pointer; the helper's press follows when it has waited.
        taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, at)});
        desk().advanceBy(kFallbackAfter);
        taptest::expectReceived(received(), {withButton(helperEvent(b.down, at, 1), b.index)});
        EXPECT_EQ(process().assist.mouseFallbacks, 1);

        // The system's release lets go of a press that never reached applications: it goes no
        // further, and the helper lets go of its own press with its own release.
        taptest::expectReceived(
            sendAndSettle(taptest::absoluteMouse(taptest::kNoButton, 1000, 2000)),
            {withButton(helperEvent(b.up, at, 1), b.index)});
        EXPECT_EQ(process().assist.syntheticButtons, 0);
        EXPECT_EQ(process().assist.mouseFallbacks, 2);
        EXPECT_EQ(process().filter.nativeBlockedEdges, b.index == 2 ? 0 : 1);
        // So motion afterwards is the system's alone: no fallback drag.
        taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton, 5, 0)),
                                {nativeEvent(kEventMouseMoved, Point{at.x + 5, at.y})});
        expectNothingElse();
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, MouseAssistOrderTest, testing::ValuesIn(kNativeOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The system lost the edge ---

TEST_F(MouseAssistTest, ALostReleaseGetsAFallbackReleaseEvenWithoutAFallbackPress) {
    native().dropEdges(0, false, 1);
    events().setPointer({300, 400});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft)),
                            {nativeEvent(kEventLeftMouseDown, Point{300, 400})});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)),
                            {helperEvent(kEventLeftMouseUp, Point{300, 400}, 1)});
    EXPECT_EQ(process().assist.mouseFallbacks, 1);
    expectNothingElse();
}

TEST_F(MouseAssistTest, TwoButtonsInOneReportAreDecidedLeftFirst) {
    native().dropAllEdges(0);
    native().dropAllEdges(1);
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft | taptest::kRight)),
                            {helperEvent(kEventLeftMouseDown), helperEvent(kEventRightMouseDown)});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)),
                            {helperEvent(kEventLeftMouseUp), helperEvent(kEventRightMouseUp)});
    expectNothingElse();
}

// --- Click counts of fallback presses ---

struct Press {
    double after;  // seconds after the previous press
    Point at;
    int64_t clicks;
};

TEST_F(MouseAssistTest, FallbackPressesCountClicksByTimeAndDistance) {
    constexpr double kHeld = 0.1;
    const std::vector<std::vector<Press>> sequences = {
        // 0.3 s and 5 points apart (3 + 2): 1, 2, 3, then it stays at 3.
        {{0, {100, 100}, 1}, {0.3, {103, 102}, 2}, {0.3, {106, 104}, 3}, {0.3, {109, 106}, 3}},
        // 0.5 s after the previous press starts again; just under it counts on.
        {{0, {100, 100}, 1}, {0.5, {100, 100}, 1}, {0.49, {100, 100}, 2}},
        // 8 points away (5 + 3) starts again; 7.96875 away (5 + 2.96875) counts on.
        {{0, {100, 100}, 1}, {0.3, {105, 103}, 1}, {0.3, {100, 100.03125}, 2}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        SCOPED_TRACE("sequence " + std::to_string(s));
        freshDesktop();
        native().dropAllEdges(0);
        for (const Press& p : sequences[s]) {
            // The previous press was held 0.1 s and its release decided since: wait the rest.
            if (p.after > 0) desk().advanceBy(p.after - kHeld - kFallbackAfter);
            events().setPointer(p.at);
            send(taptest::relativeMouse(taptest::kLeft));
            desk().advanceBy(kHeld);
            send(taptest::relativeMouse(taptest::kNoButton));
            desk().advanceBy(kFallbackAfter);
            // The release carries the count of its press.
            taptest::expectReceived(received(), {helperEvent(kEventLeftMouseDown, p.at, p.clicks),
                                                 helperEvent(kEventLeftMouseUp, p.at, p.clicks)});
        }
        expectNothingElse();
    }
}

// --- How close the system's edge must be ---

// The system made the press `gap` seconds before the helper got the report (its callback ran
// late): within the match window that press is the report's, beyond it the helper adds its own.
TEST_F(MouseAssistTest, ASystemPressUpToTheWindowBeforeTheReportIsTheReportsOwn) {
    struct Case {
        double gap;
        bool fallback;
    };
    for (Case c : {Case{0.02, false}, Case{0.04, false}, Case{0.041, true}, Case{0.1, true}}) {
        SCOPED_TRACE(c.gap);
        freshDesktop();
        // From an uptime of 1 ms the gap the helper computes is exactly the one written here.
        desk().scheduler().setUptime(sim::kTicksPerSecond / 1000);
        events().setPointer({300, 400});
        auto press = taptest::relativeMouse(taptest::kLeft);
        native().handleReport(device(), descriptor(), press.data(), press.size());
        taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown, Point{300, 400})});
        desk().advanceBy(c.gap);
        native().setEnabled(false);
        auto got = sendAndSettle(press);
        if (c.fallback) {
            taptest::expectReceived(got, {helperEvent(kEventLeftMouseDown, Point{300, 400}, 1)});
        } else {
            taptest::expectReceived(got, {});
        }
        EXPECT_EQ(process().assist.mouseFallbacks, c.fallback ? 1 : 0);
        expectNothingElse();
    }
}

// Through the whole helper on a late main thread. Every piece of main-thread work costs `cost`:
// the report callback holds the thread, the system's press (entering the stream 10 ms after the
// report) waits for its taps, so the observer sees it `cost` after the report; the decision, due
// at 30 ms, runs later still. However late the callbacks run, the system stamped its press with
// the time it handled the report, and the report came with that same time: the press is the
// report's, and applications get it once.
TEST_F(MouseAssistTest, ALateMainThreadStillTakesTheSystemsPressForTheReports) {
    for (sim::Ticks cost :
         {sim::Ticks{40'000'000}, sim::Ticks{41'000'000}, sim::Ticks{100'000'000}}) {
        SCOPED_TRACE(cost);
        freshDesktop();
        desk().scheduler().setUptime(0);
        native().setDelay(0.01);
        desk().scheduler().setMainThreadCost(cost);
        send(taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(1.0);
        EXPECT_TRUE(process().assist.nativeEdges.empty());
        taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
        EXPECT_EQ(process().assist.mouseFallbacks, 0);
        expectNothingElse();
    }
}

// The main thread busy for 0.1 s when the press comes: the helper's report callback runs that
// late, the system handled the report at once. The report's time is when the system received
// it, so the system's press still is the report's.
TEST_F(MouseAssistTest, AReportHandledLateIsMatchedByTheTimeTheSystemReceivedIt) {
    desk().scheduler().stallMainThread(sim::ticksFromSeconds(0.1));
    send(taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(1.0);
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(process().assist.mouseFallbacks, 0);
    EXPECT_TRUE(process().assist.nativeEdges.empty());
    expectNothingElse();
}

// --- Fallback drags ---

TEST_F(MouseAssistTest, WhileAFallbackButtonIsHeldMotionIsDraggedByTheHelper) {
    native().dropAllEdges(0);
    events().setPointer({100, 100});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft)),
                            {helperEvent(kEventLeftMouseDown, Point{100, 100}, 1)});
    // The system drags its pointer on; the helper drags where the pointer is as the report
    // arrives, which is where the system's previous motion left it.
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft, 10, 0)),
                            {helperEvent(kEventLeftMouseDragged, Point{100, 100}, 1),
                             nativeEvent(kEventLeftMouseDragged, Point{110, 100})});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft, 10, 0)),
                            {helperEvent(kEventLeftMouseDragged, Point{110, 100}, 1),
                             nativeEvent(kEventLeftMouseDragged, Point{120, 100})});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)),
                            {helperEvent(kEventLeftMouseUp, Point{120, 100}, 1)});
    // Released: motion is the system's only.
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton, 0, 10)),
                            {nativeEvent(kEventMouseMoved, Point{120, 110})});
    EXPECT_EQ(process().assist.relativeReports, 5);
    EXPECT_EQ(process().connection.rejectedReports, 0) << "the reports were good ones";
    expectNothingElse();
}

// The helper drags with the lowest of the fallback buttons it holds, as the type of that button
// (the system, which lost the presses, drags too: the report's buttons are held).
TEST_F(MouseAssistTest, AFallbackDragIsOfTheLowestHeldFallbackButton) {
    struct Case {
        const char* name;
        uint8_t bits;
        std::vector<int64_t> lost;  // the buttons whose edges the system loses
        EventType drag;
        int64_t button;
    };
    const Case cases[] = {
        {"right", taptest::kRight, {1}, kEventRightMouseDragged, 1},
        {"middle", taptest::kMiddle, {2}, kEventOtherMouseDragged, 2},
        {"right and middle",
         taptest::kRight | taptest::kMiddle,
         {1, 2},
         kEventRightMouseDragged,
         1},
        {"left and middle", taptest::kLeft | taptest::kMiddle, {0, 2}, kEventLeftMouseDragged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDesktop();
        for (int64_t button : c.lost) native().dropAllEdges(button);
        events().setPointer({100, 100});
        EXPECT_EQ(sendAndSettle(taptest::relativeMouse(c.bits)).size(), c.lost.size());
        taptest::expectReceived(sendAndSettle(taptest::relativeMouse(c.bits, 10, 0)),
                                {withButton(helperEvent(c.drag, Point{100, 100}, 1), c.button),
                                 nativeEvent(c.drag, Point{110, 100})});
        EXPECT_EQ(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)).size(), c.lost.size());
        EXPECT_EQ(process().assist.syntheticButtons, 0);
        expectNothingElse();
    }
}

// The pen's own press passing the observer is no fallback press of mouse assist's: the system's
// release of the mouse button, still waiting for its decision, stays the release it is.
TEST_F(MouseAssistTest, APenPressLeavesTheSystemsMouseReleaseAlone) {
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft)),
                            {nativeEvent(kEventLeftMouseDown)});
    send(taptest::relativeMouse(taptest::kNoButton));
    send(taptest::pen(taptest::kPenTip, 1000, 1000, 500));
    desk().advanceBy(kDecided);
    int64_t releases = 0;
    for (const sim::ReceivedEvent& r : received()) {
        if (r.event.type == kEventLeftMouseUp) ++releases;
    }
    EXPECT_EQ(releases, 1) << "the system's release, and no fallback one";
    EXPECT_EQ(process().assist.mouseFallbacks, 0);
}

// A reset forgets the buttons held and the system's edges seen: what follows starts afresh.
TEST_F(MouseAssistTest, AResetForgetsHeldButtonsAndTheSystemsEdges) {
    // The system's press of an absolute report is seen; the helper resets before deciding it.
    send(taptest::absoluteMouse(taptest::kLeft, 100, 100));
    helper::resetMouseAssist(process().assist);
    // The next press, from the other report source, is one the system loses: the press seen
    // before the reset is not its, and no button is still held from before.
    native().dropAllEdges(0);
    send(taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{100, 100}),
                                         nativeEvent(kEventLeftMouseDown, Point{100, 100}),
                                         helperEvent(kEventLeftMouseDown, Point{100, 100}, 1)});
    EXPECT_EQ(process().assist.mouseFallbacks, 1);
}

// Event creation refused for the fallback press: nothing is posted, and nothing breaks.
TEST_F(MouseAssistTest, AFallbackPressThatCannotBeBuiltIsLeftOut) {
    native().dropAllEdges(0);
    send(taptest::relativeMouse(taptest::kLeft));
    events().failNext(sim::Fault::EventCreate, 1);
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(), {});
    expectNothingElse();
}

TEST_F(MouseAssistTest, BothReportSourcesFormOneSetOfButtons) {
    native().dropAllEdges(0);
    events().setPointer({100, 100});
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft)),
                            {helperEvent(kEventLeftMouseDown, Point{100, 100})});
    // Left is already held: the absolute report changes no button and drags the helper's
    // button to its own position.
    Point at = helper::screenPoint(1000, 2000);
    taptest::expectReceived(
        sendAndSettle(taptest::absoluteMouse(taptest::kLeft, 1000, 2000)),
        {helperEvent(kEventLeftMouseDragged, at, 1), nativeEvent(kEventLeftMouseDragged, at)});
    // Still held by the absolute source.
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kNoButton)),
                            {helperEvent(kEventLeftMouseDragged, at, 1)});
    taptest::expectReceived(sendAndSettle(taptest::absoluteMouse(taptest::kNoButton, 1000, 2000)),
                            {helperEvent(kEventLeftMouseUp, at, 1)});
    expectNothingElse();
}

// --- The two report sources as the system combines them ---

// How the system makes one device's buttons from its two mouse reports: the OR of both (the
// model's reading), each report its own edges, or only the relative report's (as Linux does).
// Every way applications get each press and release of the device at least once, and the
// helper adds a release only where the system lost the device's only one: on a system that let
// go when the relative report did, nothing is held when the absolute one lets go too.
struct SourcesCase {
    const char* name;
    sim::ButtonSources sources;
    bool loseFirstRelease;
    std::vector<EventType> nativeAfterDrag;  // what the system makes after its drag
    bool fallbackRelease;
};

void PrintTo(const SourcesCase& c, std::ostream* os) {
    *os << c.name;
}

const SourcesCase kSourcesCases[] = {
    {"Combined", sim::ButtonSources::Combined, false, {kEventLeftMouseUp}, false},
    {"Separate",
     sim::ButtonSources::Separate,
     false,
     {kEventLeftMouseDown, kEventLeftMouseUp, kEventLeftMouseUp},
     false},
    {"CombinedLosingTheRelease", sim::ButtonSources::Combined, true, {}, true},
    {"SeparateLosingTheFirstRelease",
     sim::ButtonSources::Separate,
     true,
     {kEventLeftMouseDown, kEventLeftMouseUp},
     false},
    {"RelativeOnly", sim::ButtonSources::RelativeOnly, false, {kEventLeftMouseUp}, false},
    {"RelativeOnlyLosingTheRelease", sim::ButtonSources::RelativeOnly, true, {}, true},
};

class MouseAssistSourcesTest : public MouseAssistTest,
                               public testing::WithParamInterface<SourcesCase> {};

TEST_P(MouseAssistSourcesTest, BothSourcesHoldTheLeftButtonInTurn) {
    const SourcesCase& c = GetParam();
    native().setButtonSources(c.sources);
    if (c.loseFirstRelease) native().dropEdges(0, false, 1);
    events().setPointer({100, 100});
    const Point at = helper::screenPoint(1000, 2000);
    auto got = sendAndSettle(taptest::relativeMouse(taptest::kLeft));
    for (auto bytes : {taptest::absoluteMouse(taptest::kLeft, 1000, 2000),
                       taptest::relativeMouse(taptest::kNoButton),
                       taptest::absoluteMouse(taptest::kNoButton, 1000, 2000)}) {
        for (auto& r : sendAndSettle(bytes)) got.push_back(r);
    }
    std::vector<Want> want = {nativeEvent(kEventLeftMouseDown, Point{100, 100}),
                              nativeEvent(kEventLeftMouseDragged, at)};
    for (EventType type : c.nativeAfterDrag) want.push_back(nativeEvent(type, at));
    if (c.fallbackRelease) want.push_back(helperEvent(kEventLeftMouseUp, at, 1));
    taptest::expectReceived(got, want);
    EXPECT_EQ(process().assist.mouseFallbacks, c.fallbackRelease ? 1 : 0);
    EXPECT_EQ(process().assist.syntheticButtons, 0);
    expectNothingElse();
}

INSTANTIATE_TEST_SUITE_P(Sources, MouseAssistSourcesTest, testing::ValuesIn(kSourcesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A system that reads only the relative report, the right button pressed in the absolute one
// and, 10 ms after the helper's press, in the relative one too. With pen isolation off nothing
// keeps the system's press from coming on top of the helper's; when both reports have let go,
// the system's release lets go of its own press and the helper's of its own, which it would
// otherwise hold for good wherever the system keeps each device's buttons apart.
TEST_F(MouseAssistTest, WithoutTheFilterAHeldFallbackIsStillLetGoByTheHelper) {
    helper::penStop(process().connection);
    helper::setNoFilter(process().settings, true);
    start();
    native().setButtonSources(sim::ButtonSources::RelativeOnly);
    events().setPointer({100, 100});
    const Point at = helper::screenPoint(1000, 2000);
    send(taptest::absoluteMouse(taptest::kRight, 1000, 2000));
    desk().advanceBy(kFallbackAfter + 0.01);
    std::vector<sim::ReceivedEvent> got = received();
    for (auto bytes : {taptest::relativeMouse(taptest::kRight),
                       taptest::absoluteMouse(taptest::kNoButton, 1000, 2000),
                       taptest::relativeMouse(taptest::kNoButton)}) {
        for (auto& r : sendAndSettle(bytes)) got.push_back(r);
    }
    taptest::expectReceived(
        got, {nativeEvent(kEventMouseMoved, at), helperEvent(kEventRightMouseDown, at, 1),
              helperEvent(kEventRightMouseDragged, at, 1), nativeEvent(kEventRightMouseDown, at),
              helperEvent(kEventRightMouseDragged, at, 1), nativeEvent(kEventRightMouseUp, at),
              helperEvent(kEventRightMouseUp, at, 1)});
    EXPECT_EQ(process().assist.syntheticButtons, 0);
    EXPECT_EQ(process().filter.nativeBlocked, 0);
    expectNothingElse();
}

// --- Stopping in the middle ---

TEST_F(MouseAssistTest, ADecisionPendingAtAResetDoesNothing) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    const Way ways[] = {
        {"reset", [this] { helper::resetMouseAssist(process().assist); }},
        {"stop", [this] { helper::penStop(process().connection); }},
        // The press of a device that went is still decided, unless mouse assist stops too.
        {"stop after the device went",
         [this] {
             bus().detach(device());
             desk().runUntilIdle();
             helper::penStop(process().connection);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        freshDesktop();
        native().dropAllEdges(0);
        send(taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(helper::kMouseSettleDelay / 2);
        way.act();
        desk().advanceBy(kDecided);
        taptest::expectReceived(received(), {});
        EXPECT_EQ(process().assist.mouseFallbacks, 0);
        EXPECT_EQ(process().assist.syntheticButtons, 0);
        expectNothingElse();
    }
}

// The device goes while a press of it waits for its decision: the user did press, so the press
// is decided when the wait ends, against what the system made of it before and after the
// device went. One the system did not deliver reaches applications as the helper's click: its
// press, and its release, since the device's buttons came up with it. A release waiting then
// has nothing left to do: the helper's press was let go when the device went.
TEST_F(MouseAssistTest, APressPendingWhenTheDeviceGoesIsStillDecided) {
    struct Case {
        const char* name;
        bool systemLosesIt;
        double systemDelay;
        std::vector<Want> after;  // what applications receive once the device has gone
    };
    const Point at = helper::screenPoint(1000, 2000);
    const Case cases[] = {
        {"the system lost it",
         true,
         0,
         {helperEvent(kEventLeftMouseDown, at, 1), helperEvent(kEventLeftMouseUp, at, 1)}},
        {"the system delivered it", false, 0, {}},
        {"the system's press comes after the device went",
         false,
         0.01,
         {nativeEvent(kEventMouseMoved, at), nativeEvent(kEventLeftMouseDown, at)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshDesktop();
        native().setDelay(c.systemDelay);
        if (c.systemLosesIt) native().dropAllEdges(0);
        send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
        desk().advanceBy(helper::kMouseSettleDelay / 6);
        bus().detach(device());
        received();  // what the system made on time: its motion, and its press
        desk().advanceBy(kDecided);
        taptest::expectReceived(received(), c.after);
        EXPECT_EQ(process().assist.syntheticButtons, 0);
        EXPECT_EQ(process().assist.mouseFallbacks, c.systemLosesIt ? 1 : 0);
        expectNothingElse();
    }
}

TEST_F(MouseAssistTest, AResetReleasesTheHelpersButtonsWhereThePointerIs) {
    native().dropAllEdges(0);
    native().dropAllEdges(2);
    events().setPointer({100, 100});
    taptest::expectReceived(
        sendAndSettle(taptest::relativeMouse(taptest::kLeft | taptest::kMiddle)),
        {helperEvent(kEventLeftMouseDown, Point{100, 100}, 1),
         withButton(helperEvent(kEventOtherMouseDown), 2)});
    events().setPointer({300, 400});
    int64_t generation = process().assist.mouseGeneration;
    helper::resetMouseAssist(process().assist);
    taptest::expectReceived(received(),
                            {helperEvent(kEventLeftMouseUp, Point{300, 400}, 1),
                             withButton(helperEvent(kEventOtherMouseUp, Point{300, 400}, 1), 2)});
    EXPECT_EQ(process().assist.mouseGeneration, generation + 1);
    EXPECT_EQ(process().assist.relativeButtons, 0);
    EXPECT_EQ(process().assist.syntheticButtons, 0);

    // Nothing is held any more: a second reset only moves the generation on.
    helper::resetMouseAssist(process().assist);
    EXPECT_EQ(process().assist.mouseGeneration, generation + 2);
    // The click history stays: the next fallback press close by counts on.
    events().setPointer({100, 100});
    desk().advanceBy(0.1);
    taptest::expectReceived(sendAndSettle(taptest::relativeMouse(taptest::kLeft)),
                            {helperEvent(kEventLeftMouseDown, Point{100, 100}, 2)});
    expectNothingElse();
}

TEST_F(MouseAssistTest, StopOrUnplugReleasesAHeldFallbackButtonWhereThePointerIs) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    const Way ways[] = {
        {"stop", [this] { helper::penStop(process().connection); }},
        {"device removed", [this] { bus().detach(device()); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        freshDesktop();
        native().dropAllEdges(1);
        events().setPointer({100, 100});
        taptest::expectReceived(
            sendAndSettle(taptest::relativeMouse(taptest::kRight)),
            {withButton(helperEvent(kEventRightMouseDown, Point{100, 100}, 1), 1)});
        events().setPointer({300, 400});
        way.act();
        taptest::expectReceived(
            received(), {withButton(helperEvent(kEventRightMouseUp, Point{300, 400}, 1), 1)});
        EXPECT_EQ(process().assist.syntheticButtons, 0);
        expectNothingElse();
    }
}

// --- Reports the helper refuses ---

TEST_F(MouseAssistTest, RefusedReportsAreCountedAndLeaveTheButtonsAlone) {
    native().setEnabled(false);
    send(taptest::relativeMouse(taptest::kLeft));
    const std::vector<std::vector<uint8_t>> refused = {
        {2, 0, 0, 0, 0, 0},  // a byte too many
        {2, 0, 0},           // too short
        {2, 8, 0, 0, 0},     // a button the device does not have
    };
    for (const auto& bytes : refused) send(bytes);
    EXPECT_EQ(process().connection.rejectedReports, 3);
    EXPECT_EQ(process().assist.relativeReports, 1);
    EXPECT_EQ(process().assist.relativeButtons, taptest::kLeft);
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(), {helperEvent(kEventLeftMouseDown)});
    expectNothingElse();
}

}  // namespace
