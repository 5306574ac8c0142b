// The native mouse observer: what it records, how it copes with the system switching it off or
// refusing it, and what mouse assist does without it.
#include "mouse/observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/process.h"
#include "hid/connection.h"
#include "mouse/mouse_reports.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "support/connected_desktop.h"

namespace {

using namespace platform;
using helper::MouseEdge;
using taptest::helperEvent;
using taptest::nativeEvent;

constexpr double kDecided = 0.05;
constexpr const char* kUnavailable =
    "[warn] Mouse observer unavailable; native mouse fallback disabled";

sim::EventData systemButton(EventType type, int64_t button) {
    sim::EventData e;
    e.type = type;
    e.location = {50, 60};
    e.setInteger(kMouseEventSubtype, kEventMouseSubtypeDefault);
    e.setInteger(kMouseEventButtonNumber, button);
    return e;
}

bool sameEdges(const std::vector<MouseEdge>& got, const std::vector<MouseEdge>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].button != want[i].button || got[i].down != want[i].down ||
            got[i].time != want[i].time)
            return false;
    }
    return true;
}

class MouseObserverTest : public taptest::ConnectedDesktop {
  protected:
    void freshDesktop() {
        TearDown();
        SetUp();
    }
};

// --- Switched off by the system ---

TEST_F(MouseObserverTest, ADisabledTapIsEnabledAgainAndTheNoticeReturnedUnchanged) {
    for (EventType reason : {kEventTapDisabledByTimeout, kEventTapDisabledByUserInput}) {
        SCOPED_TRACE(reason);
        freshDesktop();
        start();
        events().disableTap(process().assist.observerTap, reason);
        desk().runUntilIdle();
        EXPECT_TRUE(sim::eventTapIsEnabled(*process().assist.observerTap));
        ASSERT_EQ(events().tapNotifications().size(), 1u);
        EXPECT_EQ(events().tapNotifications()[0].type, reason);
        EXPECT_TRUE(events().tapNotifications()[0].returnedSame);
        EXPECT_TRUE(process().assist.nativeEdges.empty());  // the notice is not an edge

        // It records again: the system's press makes the helper add nothing.
        send(taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(kDecided);
        taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
        EXPECT_EQ(process().assist.mouseFallbacks, 0);
        expectNothingElse();
    }
}

// --- Refused by the system ---

TEST_F(MouseObserverTest, WithoutTheObserverMouseAssistPostsNothing) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    // The observer is installed before the filter, so the first refusal is its own.
    for (Case c : {Case{"tap refused", sim::Fault::TapCreate},
                   Case{"source refused", sim::Fault::TapRunLoopSourceCreate}}) {
        SCOPED_TRACE(c.what);
        freshDesktop();
        events().failNext(c.fault, 1);
        start();
        EXPECT_FALSE(process().assist.observerTap);
        EXPECT_FALSE(process().assist.observerSource);
        EXPECT_EQ(stderrLines(),
                  (std::vector<std::string>{kUnavailable, "[ok] native tablet filter enabled",
                                            "[ok] Quillon USB · 1024 levels"}));
        // Only the filter is left in the chain; a refused source took its tap with it.
        EXPECT_EQ(events().taps(), std::vector<EventTapRef>{process().filter.filterTap});

        // The system loses the press and the release: nobody makes up for it.
        native().dropAllEdges(0);
        send(taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(kDecided);
        EXPECT_EQ(process().assist.relativeReports, 1);
        EXPECT_EQ(process().assist.relativeButtons, taptest::kLeft);  // the state still follows
        // The release report moves too: the system drags (its button state followed the
        // report), then loses the release.
        send(taptest::relativeMouse(taptest::kNoButton, 5, 0));
        desk().advanceBy(kDecided);
        taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDragged)});
        EXPECT_EQ(process().assist.mouseFallbacks, 0);
        EXPECT_EQ(process().connection.rejectedReports, 0) << "the reports were good ones";

        // Stopping without an observer only resets mouse assist.
        int64_t generation = process().assist.mouseGeneration;
        helper::stopMouseObserver(process().assist);
        EXPECT_FALSE(process().assist.observerTap);
        EXPECT_FALSE(process().assist.observerSource);
        EXPECT_GT(process().assist.mouseGeneration, generation);
        expectNothingElse();
    }
}

// --- What it records ---

TEST_F(MouseObserverTest, TheHelpersOwnClicksAreNotRecorded) {
    start();
    native().dropAllEdges(0);
    // Quick clicks, all made up by the helper. Were its own press recorded as the system's, the
    // second press would be taken for it and get no fallback.
    send(taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(0.02);
    send(taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(0.02);
    send(taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(0.02);
    send(taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(), {helperEvent(kEventLeftMouseDown, std::nullopt, 1),
                                         helperEvent(kEventLeftMouseUp, std::nullopt, 1),
                                         helperEvent(kEventLeftMouseDown, std::nullopt, 2),
                                         helperEvent(kEventLeftMouseUp, std::nullopt, 2)});
    EXPECT_TRUE(process().assist.nativeEdges.empty());
    expectNothingElse();
}

TEST_F(MouseObserverTest, ButtonEdgesOfOtherButtonsAndMotionAreNotRecorded) {
    start();
    events().postNative(systemButton(kEventOtherMouseDown, 3));
    events().postNative(systemButton(kEventOtherMouseUp, 4));
    events().postNative(systemButton(kEventMouseMoved, 0));
    events().postNative(systemButton(kEventOtherMouseDown, 2));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventOtherMouseDown), nativeEvent(kEventOtherMouseUp),
                             nativeEvent(kEventMouseMoved), nativeEvent(kEventOtherMouseDown)});
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges, {{2, true, desk().now()}}));
    expectNothingElse();
}

// Only the helper's exact marker makes an event its own: one a single unit off reads as the same
// double, and is still the system's.
TEST_F(MouseObserverTest, AnEdgeMarkedOneOffTheHelpersMarkerIsRecorded) {
    start();
    // Posted by another process, with its own marker.
    EventRef press = eventCreateMouseEvent(nullptr, kEventLeftMouseDown, {50, 60}, 0);
    ASSERT_TRUE(press);
    eventSetIntegerField(*press, kEventSourceUserData, helper::MAGIC + 1);
    eventPost(EventTapLocation::HID, press);
    desk().runUntilIdle();
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges, {{0, true, desk().now()}}));
}

// An edge is recorded at the time the system made it, not when the observer hears of it: the
// system's press took 0.1 s through the stream.
TEST_F(MouseObserverTest, AnEdgeIsRecordedAtTheTimeTheSystemMadeIt) {
    start();
    const double made = desk().now();
    events().postNative(systemButton(kEventLeftMouseDown, 0), 0.1);
    desk().advanceBy(0.1);
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges, {{0, true, made}}));
    expectNothingElse();
}

TEST_F(MouseObserverTest, OldEdgesGoWhenTheNextOneIsRecorded) {
    // From an uptime of 1 ms, the ages the observer computes are exactly the ones written here.
    desk().scheduler().setUptime(sim::kTicksPerSecond / 1000);
    start();
    const double t = desk().now();
    ASSERT_EQ(t, 0.001);
    constexpr double kLifetime = 0.15;  // seconds
    events().postNative(systemButton(kEventLeftMouseDown, 0));
    desk().advanceBy(kLifetime);
    events().postNative(systemButton(kEventRightMouseDown, 1));
    desk().runUntilIdle();
    // Exactly the lifetime old: it stays.
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges, {{0, true, t}, {1, true, t + kLifetime}}));

    // A millisecond older, it goes when the next edge is recorded; the younger one stays.
    desk().advanceBy(0.001);
    events().postNative(systemButton(kEventRightMouseUp, 1));
    desk().runUntilIdle();
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges,
                          {{1, true, t + kLifetime}, {1, false, desk().now()}}));

    // Old edges stay while nothing new arrives.
    desk().advanceBy(1.0);
    EXPECT_EQ(process().assist.nativeEdges.size(), 2u);

    // The next edge takes everything older than the lifetime with it.
    events().postNative(systemButton(kEventLeftMouseUp, 0));
    desk().runUntilIdle();
    EXPECT_TRUE(sameEdges(process().assist.nativeEdges, {{0, false, desk().now()}}));
    EXPECT_EQ(received().size(), 4u);
    expectNothingElse();
}

TEST_F(MouseObserverTest, SystemPressesDuringAStrokeAreCountedAndTraced) {
    start();
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    // A mouse press while the pen draws: the system's plain press passes the filter and is
    // recorded; the pen's own tablet press never reached the observer.
    send(taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(process().assist.nativeDuringPen, 1);
    EXPECT_EQ(traceLines("NATIVE"), std::vector<std::string>{"NATIVE during tip type=1 subtype=0"});
    EXPECT_EQ(process().assist.mouseFallbacks, 0);

    // With the tip up the release is only recorded.
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    send(taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(kDecided);
    taptest::expectReceived(received(),
                            {helperEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().assist.nativeDuringPen, 1);
    EXPECT_EQ(traceLines("NATIVE").size(), 1u);
    expectNothingElse();
}

}  // namespace
