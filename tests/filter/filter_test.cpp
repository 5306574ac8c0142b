// The native tablet filter on the simulated desktop: which events it drops, when its window opens
// and closes, what a whole stroke looks like to applications with the system's own tablet events
// switched on, and how it copes with the system switching it off or refusing it.
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/display.h"
#include "core/process.h"
#include "mouse/assist.h"
#include "pen/events.h"
#include "pen/state_machine.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "support/connected_desktop.h"

namespace {

using namespace platform;
using taptest::helperEvent;
using taptest::nativeEvent;

constexpr Point kSomewhere{500, 600};
constexpr const char* kUnavailable = "[warn] native tablet filter unavailable";
constexpr const char* kEnabled = "[ok] native tablet filter enabled";
// What the connection says when it takes up the device.
constexpr const char* kLevels = "[ok] Quillon USB · 1024 levels";

// An event as the system's own input handling makes it; a proximity event is an enter unless
// `enter` says otherwise, and says it is the drawing device unless `vendor` names another.
sim::EventData systemEvent(EventType type, std::optional<int64_t> subtype, bool enter = true,
                           int64_t tablet = sim::kNativeTabletDeviceID,
                           int64_t vendor = sim::kQuillonVendorID) {
    sim::EventData e;
    e.type = type;
    e.location = kSomewhere;
    if (subtype) e.setInteger(kMouseEventSubtype, *subtype);
    e.setInteger(kTabletEventDeviceID, tablet);
    if (type == kEventTabletProximity) {
        e.setInteger(kTabletProximityEventEnterProximity, enter ? 1 : 0);
        e.setInteger(kTabletProximityEventDeviceID, tablet);
        e.setInteger(kTabletProximityEventVendorID, vendor);
        e.setInteger(kTabletProximityEventTabletID, sim::kQuillonProductWithMouse);
    }
    return e;
}

// The same event built by a process through the platform layer, not yet marked or posted.
EventRef processEvent(EventType type, std::optional<int64_t> subtype) {
    EventRef event = eventCreate(nullptr);
    if (!event) return event;
    eventSetType(*event, type);
    sim::eventSetLocation(*event, kSomewhere);
    if (subtype) eventSetIntegerField(*event, kMouseEventSubtype, *subtype);
    eventSetIntegerField(*event, kTabletEventDeviceID, sim::kNativeTabletDeviceID);
    return event;
}

// The same event built and posted by the helper, with its marker.
void postAsHelper(helper::EventOutlet& outlet, EventType type, std::optional<int64_t> subtype) {
    EventRef event = processEvent(type, subtype);
    ASSERT_TRUE(event);
    helper::post(outlet, event);
}

// The stroke window as the pen state leaves it: no stroke, the tip held, or the tip lifted
// 0.1 s ago.
enum class Window { Closed, TipHeld, JustReleased };

class FilterTest : public taptest::ConnectedDesktop {
  protected:
    // For tables of cases: each case on a desktop and a process of its own.
    void freshDesktop() {
        TearDown();
        SetUp();
        held_.clear();
    }

    // The pen is brought to the window by its own state machine, as reports of the device the
    // connection has would bring it (the system makes nothing of them: the tests post the
    // system's events themselves); a stroke ends with resetPen, which forgets its last tip.
    void setWindow(Window window) {
        helper::Pen& pen = process().pen;
        const auto feed = [&](uint8_t switches) {
            std::vector<uint8_t> report = taptest::pen(switches, 1000, 1000, 500);
            helper::handle(pen, report.data(), static_cast<int64_t>(report.size()),
                           sim::kQuillonPenReportID);
        };
        switch (window) {
            case Window::Closed:
                helper::resetPen(pen);
                break;
            case Window::TipHeld:
                if (!helper::tipDown(pen)) feed(taptest::kPenTip);
                ASSERT_TRUE(helper::tipDown(pen)) << "the pen draws with the device only";
                break;
            case Window::JustReleased:
                if (!helper::tipDown(pen)) feed(taptest::kPenTip);
                desk().advanceBy(0.1);
                feed(taptest::kPenHover);
                ASSERT_DOUBLE_EQ(helper::lastTipReportTime(pen), desk().now() - 0.1);
                break;
        }
        keepSystemEvents();
    }

    // The device is there, or has gone.
    void setDevice(bool active) {
        if (active == helper::hasActiveDevice(process().connection.device)) return;
        if (active) {
            plugIn();
        } else {
            unplug();
        }
        keepSystemEvents();
        ASSERT_EQ(helper::hasActiveDevice(process().connection.device), active);
    }

    // What applications received since the last look, but for the helper's own events of the
    // pen and the device driven there above: the tests look at what the system's events
    // became, and at what the helper posts itself.
    std::vector<sim::ReceivedEvent> received() {
        std::vector<sim::ReceivedEvent> got = std::exchange(held_, {});
        for (sim::ReceivedEvent& r : DesktopTest::received()) got.push_back(std::move(r));
        return got;
    }

  private:
    void keepSystemEvents() {
        for (sim::ReceivedEvent& r : DesktopTest::received())
            if (r.native) held_.push_back(std::move(r));
    }

    std::vector<sim::ReceivedEvent> held_;
};

// --- The rule ---

struct RuleCase {
    const char* what;
    EventType type;
    std::optional<int64_t> subtype;
    bool fromHelper;
    Window window;
    bool deviceActive;
    bool blocked;
    std::optional<int64_t> otherMarker = std::nullopt;  // posted by another process, so marked
    bool enter = true;                                  // a proximity event's direction
};

// Another process's marker one off the helper's: the same double, but not the helper's event.
constexpr int64_t kMarkerOneOff = helper::MAGIC + 1;

// The event built and posted by another process with its own marker.
void postAsOther(EventType type, std::optional<int64_t> subtype, int64_t marker) {
    EventRef event = processEvent(type, subtype);
    ASSERT_TRUE(event);
    eventSetIntegerField(*event, kEventSourceUserData, marker);
    eventPost(EventTapLocation::HID, event);
}

// Each event alone, the first the filter sees: a drag or release whose press it never saw
// (nor an exit whose enter) passed no press to follow, so it passes too.
const RuleCase kRuleCases[] = {
    {"tablet left down during a stroke", kEventLeftMouseDown, 1, false, Window::TipHeld, true,
     true},
    {"tablet left down marked one off the helper's marker", kEventLeftMouseDown, 1, false,
     Window::TipHeld, true, true, kMarkerOneOff},
    {"plain left down during a stroke", kEventLeftMouseDown, 0, false, Window::TipHeld, true,
     false},
    {"the helper's own tablet left down", kEventLeftMouseDown, 1, true, Window::TipHeld, true,
     false},
    {"tablet left down, no stroke", kEventLeftMouseDown, 1, false, Window::Closed, true, true},
    {"tablet right down while hovering", kEventRightMouseDown, 1, false, Window::Closed, true,
     true},
    {"tablet left down, no active device", kEventLeftMouseDown, 1, false, Window::Closed, false,
     false},
    {"tablet left up whose press passed unseen", kEventLeftMouseUp, 1, false, Window::JustReleased,
     true, false},
    {"proximity-subtype right down", kEventRightMouseDown, 2, false, Window::TipHeld, true, true},
    {"tablet move during a stroke", kEventMouseMoved, 1, false, Window::TipHeld, true, true},
    {"tablet move just after the stroke", kEventMouseMoved, 1, false, Window::JustReleased, true,
     true},
    {"tablet move, no stroke", kEventMouseMoved, 1, false, Window::Closed, true, false},
    {"tablet move, no active device", kEventMouseMoved, 1, false, Window::Closed, false, false},
    {"plain move just after the stroke", kEventMouseMoved, 0, false, Window::JustReleased, true,
     false},
    {"tablet left drag whose press passed unseen", kEventLeftMouseDragged, 1, false,
     Window::TipHeld, true, false},
    {"plain left drag", kEventLeftMouseDragged, 0, false, Window::TipHeld, true, false},
    {"proximity-subtype other down", kEventOtherMouseDown, 2, false, Window::TipHeld, true, true},
    {"tablet other down, no stroke", kEventOtherMouseDown, 1, false, Window::Closed, true, true},
    {"plain other up", kEventOtherMouseUp, 0, false, Window::TipHeld, true, false},
    {"move of an unknown subtype", kEventMouseMoved, 3, false, Window::TipHeld, true, false},
    {"tablet pointer", kEventTabletPointer, std::nullopt, false, Window::TipHeld, true, true},
    {"tablet pointer just after", kEventTabletPointer, std::nullopt, false, Window::JustReleased,
     true, true},
    {"tablet pointer, no stroke", kEventTabletPointer, std::nullopt, false, Window::Closed, true,
     false},
    {"tablet proximity enter", kEventTabletProximity, std::nullopt, false, Window::TipHeld, true,
     true},
    {"tablet proximity enter, no stroke", kEventTabletProximity, std::nullopt, false,
     Window::Closed, true, true},
    {"tablet proximity enter, no active device", kEventTabletProximity, std::nullopt, false,
     Window::Closed, false, false},
    {"tablet proximity exit whose enter passed unseen", kEventTabletProximity, std::nullopt, false,
     Window::TipHeld, true, false, std::nullopt, false},
    {"the helper's own proximity", kEventTabletProximity, std::nullopt, true, Window::TipHeld, true,
     false},
};

bool isLeftOrRightEdge(EventType type) {
    return namedButton(type).has_value() && isButtonEdge(type);
}

TEST_F(FilterTest, TheBlockingRule) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        freshDesktop();
        start();
        setDevice(c.deviceActive);
        setWindow(c.window);

        if (c.fromHelper) {
            postAsHelper(process().outlet, c.type, c.subtype);
        } else {
            if (c.otherMarker) {
                postAsOther(c.type, c.subtype, *c.otherMarker);
            } else {
                events().postNative(systemEvent(c.type, c.subtype, c.enter));
            }
        }
        auto got = received();
        if (c.blocked) {
            taptest::expectReceived(got, {});
        } else {
            taptest::expectReceived(got,
                                    {c.fromHelper ? helperEvent(c.type) : nativeEvent(c.type)});
        }
        bool edge = c.blocked && isLeftOrRightEdge(c.type);
        EXPECT_EQ(process().filter.nativeBlocked, c.blocked ? 1 : 0);
        EXPECT_EQ(process().filter.nativeBlockedEdges, edge ? 1 : 0);
        std::vector<std::string> want;
        if (edge) {
            want.push_back("BLOCK native type=" + std::to_string(c.type) +
                           " subtype=" + std::to_string(*c.subtype) +
                           " device=" + std::to_string(sim::kNativeTabletDeviceID));
        }
        EXPECT_EQ(traceLines("BLOCK"), want);
        expectNothingElse();
    }
}

// --- Pairs ---

// One of the system's events, and what the filter makes of it given the window and the device
// when it comes.
struct PairStep {
    EventType type;
    Window window;
    bool deviceActive;
    bool blocked;
    int64_t subtype = kEventMouseSubtypeTabletPoint;  // mouse events only
    bool enter = true;                                // proximity events only
    int64_t tablet = sim::kNativeTabletDeviceID;
    double wait = 0;  // seconds that pass before the event
};

struct PairCase {
    const char* what;
    std::vector<PairStep> steps;
};

constexpr bool kActive = true;
constexpr bool kGone = false;
constexpr bool kDropped = true;
constexpr bool kPassed = false;
constexpr int64_t kSecondTablet = sim::kNativeTabletDeviceID + 1;

const PairCase kPairCases[] = {
    {"a press dropped in a stroke takes its drag and release, after the window closed",
     {{kEventLeftMouseDown, Window::TipHeld, kActive, kDropped},
      {kEventLeftMouseDragged, Window::Closed, kActive, kDropped},
      {kEventLeftMouseUp, Window::Closed, kActive, kDropped},
      {kEventMouseMoved, Window::Closed, kActive, kPassed},
      {kEventLeftMouseDragged, Window::TipHeld, kActive, kPassed}}},
    {"a barrel press dropped in hover takes its release after the device left",
     {{kEventRightMouseDown, Window::Closed, kActive, kDropped},
      {kEventRightMouseDragged, Window::Closed, kGone, kDropped},
      {kEventRightMouseUp, Window::Closed, kGone, kDropped},
      {kEventRightMouseDown, Window::Closed, kGone, kPassed}}},
    {"a press that passed before the device came takes its drag and release through the stroke",
     {{kEventLeftMouseDown, Window::Closed, kGone, kPassed},
      {kEventLeftMouseDragged, Window::TipHeld, kActive, kPassed},
      {kEventLeftMouseUp, Window::TipHeld, kActive, kPassed},
      {kEventLeftMouseDown, Window::TipHeld, kActive, kDropped}}},
    {"other buttons are one pair",
     {{kEventOtherMouseDown, Window::TipHeld, kActive, kDropped},
      {kEventOtherMouseDragged, Window::Closed, kGone, kDropped},
      {kEventOtherMouseUp, Window::Closed, kGone, kDropped}}},
    {"buttons are pairs of their own",
     {{kEventLeftMouseDown, Window::Closed, kGone, kPassed},
      {kEventRightMouseDown, Window::Closed, kActive, kDropped},
      {kEventLeftMouseUp, Window::TipHeld, kActive, kPassed},
      {kEventRightMouseUp, Window::Closed, kActive, kDropped}}},
    {"a mouse's release is never one of the pen's",
     {{kEventLeftMouseDown, Window::TipHeld, kActive, kDropped},
      {kEventLeftMouseUp, Window::TipHeld, kActive, kPassed, kEventMouseSubtypeDefault},
      {kEventLeftMouseUp, Window::Closed, kActive, kDropped}}},
    {"a proximity enter dropped takes its exit after the device left",
     {{kEventTabletProximity, Window::Closed, kActive, kDropped},
      {kEventTabletProximity, Window::Closed, kGone, kDropped, 0, false}}},
    // Long after the device left, when nothing else of it is judged any more.
    {"a press dropped takes its release longer than the system may lag after the device left",
     {{kEventLeftMouseDown, Window::TipHeld, kActive, kDropped},
      {kEventLeftMouseUp, Window::Closed, kGone, kDropped, kEventMouseSubtypeTabletPoint, true,
       sim::kNativeTabletDeviceID, 2 * helper::kSystemLagBound}}},
    {"an enter dropped takes its exit longer than the system may lag after the device left",
     {{kEventTabletProximity, Window::Closed, kActive, kDropped},
      {kEventTabletProximity, Window::Closed, kGone, kDropped, 0, false, sim::kNativeTabletDeviceID,
       2 * helper::kSystemLagBound}}},
    {"a proximity enter that passed takes its exit through the stroke",
     {{kEventTabletProximity, Window::Closed, kGone, kPassed},
      {kEventTabletProximity, Window::TipHeld, kActive, kPassed, 0, false}}},
    {"each tablet's press owns its own release, interleaved with another's",
     {{kEventLeftMouseDown, Window::TipHeld, kActive, kDropped},
      {kEventLeftMouseDown, Window::Closed, kGone, kPassed, kEventMouseSubtypeTabletPoint, true,
       kSecondTablet},
      {kEventLeftMouseUp, Window::Closed, kActive, kDropped},
      {kEventLeftMouseUp, Window::Closed, kActive, kPassed, kEventMouseSubtypeTabletPoint, true,
       kSecondTablet}}},
    {"each tablet's enter owns its own exit",
     {{kEventTabletProximity, Window::Closed, kGone, kPassed, 0, true},
      {kEventTabletProximity, Window::Closed, kActive, kDropped, 0, true, kSecondTablet},
      {kEventTabletProximity, Window::TipHeld, kActive, kPassed, 0, false},
      {kEventTabletProximity, Window::Closed, kGone, kDropped, 0, false, kSecondTablet}}},
};

TEST_F(FilterTest, APressOwnsItsDragsAndReleaseAndAnEnterItsExit) {
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.what);
        freshDesktop();
        start();
        int64_t blocked = 0;
        std::vector<std::string> traced;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const PairStep& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            setDevice(step.deviceActive);
            setWindow(step.window);
            desk().advanceBy(step.wait);
            events().postNative(systemEvent(step.type, step.subtype, step.enter, step.tablet));
            auto got = received();
            if (step.blocked) {
                taptest::expectReceived(got, {});
            } else {
                taptest::expectReceived(got, {nativeEvent(step.type)});
            }
            if (!step.blocked) continue;
            ++blocked;
            if (isLeftOrRightEdge(step.type)) {
                traced.push_back("BLOCK native type=" + std::to_string(step.type) +
                                 " subtype=" + std::to_string(step.subtype) +
                                 " device=" + std::to_string(step.tablet));
            }
        }
        EXPECT_EQ(process().filter.nativeBlocked, blocked);
        EXPECT_EQ(process().filter.nativeBlockedEdges, static_cast<int64_t>(traced.size()));
        EXPECT_EQ(traceLines("BLOCK"), traced);
        expectNothingElse();
    }
}

// The filter follows only what it saw: a press it dropped before a stop, whose release went by
// while it was away, says nothing about the press that passed meanwhile; nor does an enter it
// dropped about the enter that passed meanwhile.
struct RestartCase {
    const char* what;
    EventType opens;
    EventType closes;
    std::optional<int64_t> subtype;
};

const RestartCase kRestartCases[] = {
    {"a press and its release", kEventLeftMouseDown, kEventLeftMouseUp,
     kEventMouseSubtypeTabletPoint},
    {"a proximity enter and its exit", kEventTabletProximity, kEventTabletProximity, std::nullopt},
};

TEST_F(FilterTest, AfterARestartTheFilterFollowsOnlyWhatItSaw) {
    for (const RestartCase& c : kRestartCases) {
        SCOPED_TRACE(c.what);
        freshDesktop();
        const auto opening = [&] { return systemEvent(c.opens, c.subtype, true); };
        const auto closing = [&] { return systemEvent(c.closes, c.subtype, false); };
        start();
        // The press or enter is of a report the helper had (with nothing to post for it).
        helper::filterReportHad(process().filter, desk().now(), true, true);
        events().postNative(opening());
        taptest::expectReceived(received(), {});
        helper::penStop(process().connection);
        desk().advanceBy(0.01);
        events().postNative(closing());
        events().postNative(opening());
        start();
        setWindow(Window::TipHeld);
        events().postNative(closing());
        taptest::expectReceived(
            received(), {nativeEvent(c.closes), nativeEvent(c.opens), nativeEvent(c.closes)});
        EXPECT_EQ(process().filter.nativeBlocked, 1);
        expectNothingElse();
    }
}

// The system switches the filter's tap off for a while: an exit of an enter the filter dropped
// goes by unseen. The next enter, of a report the helper no longer takes (the device went),
// passes, and so does its exit: what the filter followed of the first pair ends with it.
TEST_F(FilterTest, AnEnterThatPassedAfterAnExitTheFilterMissedTakesItsExit) {
    start();
    events().postNative(systemEvent(kEventTabletProximity, std::nullopt, true));
    taptest::expectReceived(received(), {});
    events().disableTap(process().filter.filterTap, kEventTapDisabledByTimeout);
    events().postNative(systemEvent(kEventTabletProximity, std::nullopt, false));
    desk().runUntilIdle();
    ASSERT_TRUE(sim::eventTapIsEnabled(*process().filter.filterTap));
    setDevice(kGone);
    desk().advanceBy(0.01);
    events().postNative(systemEvent(kEventTabletProximity, std::nullopt, true));
    events().postNative(systemEvent(kEventTabletProximity, std::nullopt, false));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventTabletProximity),
                             nativeEvent(kEventTabletProximity)});
    EXPECT_EQ(process().filter.nativeBlocked, 1);
    expectNothingElse();
}

// The system is behind; the helper stops and starts again while the system's events of a report
// made in between, which the helper never had, are still on their way: they are the only copy
// applications get, and pass.
TEST_F(FilterTest, TheSystemsEventsOfAReportMadeWhileTheHelperWasStoppedPass) {
    native().setDelay(0.05);
    start();
    helper::penStop(process().connection);
    desk().advanceBy(0.01);
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    desk().advanceBy(0.01);
    start();
    desk().advanceBy(0.1);
    taptest::expectReceived(received(),
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(process().filter.nativeBlocked, 0);
    expectNothingElse();
}

// A report that comes to the helper with a failure code is one the system read all the same:
// the helper refuses it, and the system's events of it are the only ones applications get.
TEST_F(FilterTest, TheSystemsEventsOfAReportThatCameWithAFailureCodePass) {
    native().setDelay(0.002);
    start();
    bus().sendReport(device(), taptest::pen(taptest::kPenTip, 1000, 2000, 500), 0, kIOReturnError);
    desk().advanceBy(0.01);
    taptest::expectReceived(received(),
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(process().connection.rejectedReports, 1);
    EXPECT_EQ(process().filter.nativeBlocked, 0);
    expectNothingElse();
}

// --- Mouse assist's own presses ---

// While mouse assist holds its own press of a button (the system lost the device's press, or
// never reads the report that made it), a press of that button from the system would come on
// top of it: it goes no further, nor does its release, and the helper's own release lets go.
// The system's drags pass (they move the pointer), and so do its other buttons, and this one's
// once the helper has let go.
TEST_F(FilterTest, TheSystemsPressOfAButtonMouseAssistHoldsGoesNoFurtherNorItsRelease) {
    start();
    native().dropAllEdges(0);  // the system makes no left edge of the device's reports
    const Point at = helper::screenPoint(1000, 2000);
    send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(
        received(), {nativeEvent(kEventMouseMoved, at), helperEvent(kEventLeftMouseDown, at, 1)});

    for (EventType type : {kEventLeftMouseDown, kEventLeftMouseDragged, kEventRightMouseDown,
                           kEventRightMouseUp, kEventLeftMouseUp}) {
        events().postNative(systemEvent(type, kEventMouseSubtypeDefault));
    }
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseDragged), nativeEvent(kEventRightMouseDown),
                             nativeEvent(kEventRightMouseUp)});
    EXPECT_EQ(process().filter.nativeBlocked, 2);
    EXPECT_EQ(process().filter.nativeBlockedEdges, 2);
    const std::string device = " device=" + std::to_string(sim::kNativeTabletDeviceID);
    EXPECT_EQ(traceLines("BLOCK"),
              (std::vector<std::string>{"BLOCK native type=1 subtype=0" + device,
                                        "BLOCK native type=2 subtype=0" + device}));

    // The device lets go (the pointer goes back to it from where the system's drag left it):
    // the helper's own release lets go of its press.
    send(taptest::absoluteMouse(taptest::kNoButton, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDragged, at),
                                         helperEvent(kEventLeftMouseUp, at, 1)});
    for (EventType type : {kEventLeftMouseDown, kEventLeftMouseUp})
        events().postNative(systemEvent(type, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().filter.nativeBlocked, 2);
    expectNothingElse();
}

// The system's pairs stay whole: a press of its that reached applications before the helper
// took its own keeps its release, and a release whose press never reached them (the system
// lost it) goes no further while the helper holds its own, which the helper's release lets go.
TEST_F(FilterTest, TheSystemsMousePairsStayWholeBesideMouseAssistsOwn) {
    start();
    native().dropAllEdges(0);
    events().postNative(systemEvent(kEventLeftMouseDown, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
    // Long enough ago that it is not the system's copy of the device's press.
    desk().advanceBy(0.1);
    const Point at = helper::screenPoint(1000, 2000);
    send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(
        received(), {nativeEvent(kEventMouseMoved, at), helperEvent(kEventLeftMouseDown, at, 1)});
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseUp)});
    send(taptest::absoluteMouse(taptest::kNoButton, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(received(), {helperEvent(kEventLeftMouseUp, at, 1)});
    EXPECT_EQ(process().filter.nativeBlockedEdges, 1);
    expectNothingElse();
}

// A restart forgets the system's mouse presses the filter dropped: the release of one that
// passed while the filter was away passes too.
TEST_F(FilterTest, AfterARestartTheSystemsMouseReleasePassesWithItsPress) {
    start();
    native().dropAllEdges(0);
    send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(received(),
                            {nativeEvent(kEventMouseMoved), helperEvent(kEventLeftMouseDown)});
    events().postNative(systemEvent(kEventLeftMouseDown, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(), {});
    helper::penStop(process().connection);
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    events().postNative(systemEvent(kEventLeftMouseDown, kEventMouseSubtypeDefault));
    start();
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(),
                            {helperEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp),
                             nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().filter.nativeBlockedEdges, 1);
    expectNothingElse();
}

// The system's press the filter dropped beside mouse assist's own takes its release however late
// that comes, after the device left and the helper let go of its own.
TEST_F(FilterTest, TheSystemsReleaseOfAMousePressDroppedGoesLongAfterTheDeviceLeft) {
    start();
    native().dropAllEdges(0);
    send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
    desk().advanceBy(0.05);
    events().postNative(systemEvent(kEventLeftMouseDown, kEventMouseSubtypeDefault));
    unplug();
    desk().runUntilIdle();
    taptest::expectReceived(received(),
                            {nativeEvent(kEventMouseMoved), helperEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseUp)});
    desk().advanceBy(2 * helper::kSystemLagBound);
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(), {});
    EXPECT_EQ(process().filter.nativeBlockedEdges, 2);
    expectNothingElse();
}

// What the system held before a restart is not known to the restarted helper: a lone release of
// the system's while mouse assist holds its own press goes no further, though the system had
// held the button before the helper stopped.
TEST_F(FilterTest, AfterARestartWhatTheSystemHeldBeforeIsForgotten) {
    start();
    events().postNative(systemEvent(kEventLeftMouseDown, kEventMouseSubtypeDefault));
    desk().runUntilIdle();
    ASSERT_TRUE(helper::systemHolds(process().assist, platform::kMouseButtonLeft));
    helper::penStop(process().connection);
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    desk().runUntilIdle();
    start();
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseUp)});
    desk().advanceBy(0.1);
    native().dropAllEdges(0);
    send(taptest::absoluteMouse(taptest::kLeft, 1000, 2000));
    desk().advanceBy(0.05);
    events().postNative(systemEvent(kEventLeftMouseUp, kEventMouseSubtypeDefault));
    send(taptest::absoluteMouse(taptest::kNoButton, 1000, 2000));
    desk().advanceBy(0.05);
    taptest::expectReceived(received(),
                            {nativeEvent(kEventMouseMoved), helperEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().filter.nativeBlockedEdges, 1);
    expectNothingElse();
}

// The device goes while the helper holds its own press, with the system's press of the same
// button, made just before, still on its way: it goes by what held when it was made, so it goes
// no further. A press the system makes after the device went is its own.
TEST_F(FilterTest, ASystemPressMadeBeforeTheDeviceWentGoesByWhatHeldThen) {
    start();
    native().setButtonSources(sim::ButtonSources::RelativeOnly);
    native().setDelay(0.01);
    const Point at = helper::screenPoint(1000, 2000);
    send(taptest::absoluteMouse(taptest::kRight, 1000, 2000));
    desk().advanceBy(0.035);
    taptest::expectReceived(
        received(), {nativeEvent(kEventMouseMoved, at), helperEvent(kEventRightMouseDown, at, 1)});
    send(taptest::relativeMouse(taptest::kRight));
    bus().detach(device());
    desk().advanceBy(0.05);
    // The helper's drag for the relative report, then its release as the device goes.
    taptest::expectReceived(
        received(), {helperEvent(kEventRightMouseDragged, at, 1), helperEvent(kEventRightMouseUp)});
    EXPECT_EQ(process().filter.nativeBlockedEdges, 1);

    events().postNative(systemEvent(kEventRightMouseDown, kEventMouseSubtypeDefault));
    taptest::expectReceived(received(), {nativeEvent(kEventRightMouseDown)});
    expectNothingElse();
}

// --- The window after the last tip report ---

struct WindowEdge {
    double after;  // seconds after the last report with the tip pressed
    bool blocked;
};

TEST_F(FilterTest, TheWindowClosesExactlyAtItsLengthAfterTheLastTipReport) {
    const WindowEdge edges[] = {
        {0.1, true}, {0.149, true}, {0.1499, true}, {0.15, false}, {0.2, false}};
    // Two starting times, so that the edge does not depend on where the clock happens to be.
    for (double start : {0.0, 0.37}) {
        for (const WindowEdge& edge : edges) {
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(edge.after) +
                         " s after");
            freshDesktop();
            native().setEnabled(false);
            this->start();
            desk().advanceBy(start);
            send(taptest::pen(taptest::kPenTip, 1000, 1000, 500));
            send(taptest::pen(taptest::kPenHover, 1000, 1000));
            taptest::expectReceived(
                received(), {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseUp)});

            // A tablet move: the motion follows the window, where presses and their followers
            // follow the device.
            events().postNative(systemEvent(kEventMouseMoved, kEventMouseSubtypeTabletPoint),
                                edge.after);
            desk().advanceBy(edge.after);
            auto got = received();
            if (edge.blocked) {
                taptest::expectReceived(got, {});
            } else {
                taptest::expectReceived(got, {nativeEvent(kEventMouseMoved)});
            }
            EXPECT_EQ(process().filter.nativeBlocked, edge.blocked ? 1 : 0);
            expectNothingElse();
        }
    }
}

// --- A whole stroke with the system's own tablet events ---

// The system's handling of a report and the helper's report callback are independent paths:
// the system's events may follow the helper's (by a pass of the run loop, or later) or come
// before the helper has the report.
struct NativeOrder {
    const char* name;
    double delay;  // of the system's events after the report; negative: ahead of the helper
    bool ahead() const { return delay < 0; }
};

void PrintTo(const NativeOrder& order, std::ostream* os) {
    *os << order.name << " (" << order.delay << " s)";
}

const NativeOrder kNativeOrders[] = {
    {"SystemBehind", 0.002},
    {"SystemOnePassBehind", 0},
    {"SystemAhead", -0.002},
};

// Reports 5 ms apart, as the device sends them while moving: both paths of a report are done
// before the next one.
constexpr double kReportGap = 0.005;

class FilterOrderTest : public FilterTest, public testing::WithParamInterface<NativeOrder> {
  protected:
    void SetUp() override {
        FilterTest::SetUp();
        native().setDelay(GetParam().delay);
    }

    void sendAndWait(std::vector<uint8_t> bytes) {
        send(std::move(bytes));
        desk().advanceBy(kReportGap);
    }

    // The two versions of one report's event, in the order the paths run.
    std::vector<taptest::Want> both(EventType type, std::optional<Point> at = std::nullopt) const {
        if (GetParam().ahead()) return {nativeEvent(type, at), helperEvent(type, at)};
        return {helperEvent(type, at), nativeEvent(type, at)};
    }
};

TEST_P(FilterOrderTest, AStrokeReachesApplicationsOnceAndNativeEventsPassAgainAfterIt) {
    start();
    sendAndWait(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    sendAndWait(taptest::pen(taptest::kPenTip, 1010, 2000, 520));
    sendAndWait(taptest::pen(taptest::kPenTip, 1020, 2000, 540));
    sendAndWait(taptest::pen(taptest::kPenHover, 1020, 2000));
    sendAndWait(taptest::pen(taptest::kPenHover, 1030, 2000));
    // Only the helper's stroke, in every order: the system's version of it, and its hover just
    // after, are dropped, its press and proximity enter even when they come before the helper
    // has the report.
    taptest::expectReceived(
        received(), {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                     helperEvent(kEventLeftMouseDragged), helperEvent(kEventLeftMouseDragged),
                     helperEvent(kEventLeftMouseUp), helperEvent(kEventMouseMoved)});
    // The proximity, the down, the drags, the up, the move.
    EXPECT_EQ(process().filter.nativeBlocked, 6);
    const std::string device = " device=" + std::to_string(sim::kNativeTabletDeviceID);
    EXPECT_EQ(process().filter.nativeBlockedEdges, 2);
    EXPECT_EQ(traceLines("BLOCK"),
              (std::vector<std::string>{"BLOCK native type=1 subtype=1" + device,
                                        "BLOCK native type=2 subtype=1" + device}));

    // Once the window has closed, the system's hover reaches applications beside the helper's;
    // its proximity exit goes the way of its enter.
    desk().advanceBy(0.2);
    sendAndWait(taptest::pen(taptest::kPenHover, 1040, 2000));
    sendAndWait(taptest::pen(taptest::kPenAway, 0, 0));
    std::vector<taptest::Want> after = both(kEventMouseMoved, Point{1040, 2000});
    after.push_back(helperEvent(kEventTabletProximity));
    taptest::expectReceived(received(), after);
    EXPECT_EQ(process().filter.nativeBlocked, 7);
    expectNothingElse();
}

INSTANTIATE_TEST_SUITE_P(Orders, FilterOrderTest, testing::ValuesIn(kNativeOrders),
                         [](const auto& info) { return std::string(info.param.name); });

int64_t countOf(const std::vector<sim::ReceivedEvent>& got, bool native, EventType type,
                std::optional<int64_t> enter = std::nullopt) {
    int64_t n = 0;
    for (const auto& r : got) {
        if (r.native != native || r.event.type != type) continue;
        if (enter && r.event.integer(kTabletProximityEventEnterProximity) != *enter) continue;
        ++n;
    }
    return n;
}

// Where the system's events overtake the report on its way to the helper, the window is not
// open yet when the stroke's first native events come; they are dropped all the same, since the
// helper has the device, and so are their release and exit: applications see one press, one
// release, one enter and one exit, all the helper's.
TEST_F(FilterTest, WithTheSystemAheadApplicationsStillSeeEachPairOnce) {
    native().setDelay(-0.002);
    start();
    for (uint8_t switches : {taptest::kPenTip, taptest::kPenTip, taptest::kPenHover}) {
        send(taptest::pen(switches, 1000, 2000, 500));
        desk().advanceBy(kReportGap);
    }
    send(taptest::pen(taptest::kPenAway, 0, 0));
    desk().advanceBy(kReportGap);
    const auto got = received();
    taptest::expectReceived(got,
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseDragged), helperEvent(kEventLeftMouseUp),
                             helperEvent(kEventTabletProximity)});
    EXPECT_EQ(countOf(got, false, kEventTabletProximity, 1), 1);
    EXPECT_EQ(countOf(got, false, kEventTabletProximity, 0), 1);
    // The system's enter, press, drag, release and exit.
    EXPECT_EQ(process().filter.nativeBlocked, 5);
    EXPECT_EQ(process().filter.nativeBlockedEdges, 2);
    expectNothingElse();
}

// The system, ahead of the helper, presses the tip where the pen came down, away from where it
// hovered, tilted right and towards the user; the device goes, or the helper stops, before the
// helper has that report. The helper posts the press the system made, where it was made, with
// its pressure and tilt, and lets go of it there.
TEST_F(FilterTest, APressTheHelperNeverHadIsPostedAndReleasedWhereTheSystemMadeIt) {
    struct Way {
        const char* name;
        std::function<void()> end;
    };
    const Way ways[] = {
        {"the device goes", [this] { unplug(); }},
        {"the helper stops", [this] { helper::penStop(process().connection); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        freshDesktop();
        native().setDelay(-0.02);
        start();
        const Point hovered = helper::screenPoint(1000, 2000);
        const Point pressed = helper::screenPoint(1040, 2000);
        send(taptest::pen(taptest::kPenHover, 1000, 2000));
        desk().advanceBy(0.03);  // the helper has the hover report
        bus().sendReport(device(), testsupport::penReport(taptest::kPenTip, 1040, 2000, 500, 30,
                                                          -20, sim::kQuillonPenReportID));
        desk().advanceBy(0.001);
        way.end();
        desk().runUntilIdle();
        const auto got = received();
        taptest::expectReceived(
            got, {nativeEvent(kEventMouseMoved, hovered), helperEvent(kEventTabletProximity),
                  helperEvent(kEventMouseMoved, hovered), helperEvent(kEventLeftMouseDown, pressed),
                  helperEvent(kEventLeftMouseUp, pressed), helperEvent(kEventTabletProximity)});
        ASSERT_EQ(got.size(), 6u);
        const sim::EventData& press = got[3].event;
        EXPECT_GT(press.real(kTabletEventPointPressure), 0.0);
        EXPECT_GT(press.real(kTabletEventTiltX), 0.0);
        EXPECT_LT(press.real(kTabletEventTiltY), 0.0);
        expectNothingElse();
    }
}

// Two devices of the drawing device's own kind say the same vendor and product: to the filter
// they are one, and during the helper's stroke the second one's native events are dropped too.
TEST_F(FilterTest, ASecondDeviceOfTheSameKindIsTheDeviceToTheFilter) {
    start();
    const sim::DeviceID other = bus().attach(
        {sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
         sim::quillonDescriptor(sim::kQuillonProductWithMouse, taptest::kPressureMax)});
    desk().runUntilIdle();
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    bus().sendReport(other, taptest::pen(taptest::kPenTip, 3000, 4000, 500));
    desk().runUntilIdle();
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown)});
    const int64_t second = sim::kNativeTabletDeviceID + 1;
    EXPECT_EQ(native().tabletDeviceID(other), second);
    EXPECT_EQ(process().filter.nativeBlocked, 4);  // each tablet's proximity enter and press
    EXPECT_EQ(
        traceLines("BLOCK"),
        (std::vector<std::string>{
            "BLOCK native type=1 subtype=1 device=" + std::to_string(sim::kNativeTabletDeviceID),
            "BLOCK native type=1 subtype=1 device=" + std::to_string(second)}));
    expectNothingElse();
}

// Another maker's tablet on the desk is the system's alone: its proximity says so (by its
// vendor, even where its product number is the device's), and its clicks and strokes reach
// applications once, from the system, while the device is attached, after the pen left range
// and during the helper's own stroke alike.
TEST_F(FilterTest, AnotherTabletsStrokesReachApplicationsWhileTheDeviceIsAttached) {
    constexpr int64_t kOtherVendor = 0x056A;
    for (int64_t product : {int64_t{0x0374}, sim::kQuillonProductWithMouse}) {
        SCOPED_TRACE(product);
        freshDesktop();
        start();
        const sim::DeviceID other = bus().attach(
            {kOtherVendor, product, "USB", "Other tablet",
             sim::quillonDescriptor(sim::kQuillonProductWithMouse, taptest::kPressureMax)});
        desk().runUntilIdle();
        const auto otherSends = [&](uint8_t switches) {
            bus().sendReport(other, taptest::pen(switches, 3000, 4000, switches & 1 ? 500 : 0));
            desk().runUntilIdle();
            desk().advanceBy(kReportGap);
        };
        // The device's pen comes and goes first, so the system has said which tablet it is.
        send(taptest::pen(taptest::kPenHover, 1000, 2000));
        send(taptest::pen(taptest::kPenAway, 0, 0));
        desk().advanceBy(1.0);
        received();
        for (uint8_t switches :
             {taptest::kPenHover, taptest::kPenTip, taptest::kPenTip, taptest::kPenHover})
            otherSends(switches);
        otherSends(taptest::kPenAway);
        taptest::expectReceived(
            received(), {nativeEvent(kEventTabletProximity), nativeEvent(kEventMouseMoved),
                         nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseDragged),
                         nativeEvent(kEventLeftMouseUp), nativeEvent(kEventTabletProximity)});

        // During the helper's stroke: the device's own events are dropped, the other tablet's
        // pass.
        send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
        otherSends(taptest::kPenTip);
        send(taptest::pen(taptest::kPenHover, 1000, 2000));
        otherSends(taptest::kPenHover);
        otherSends(taptest::kPenAway);
        taptest::expectReceived(
            received(), {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                         nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                         helperEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp),
                         nativeEvent(kEventTabletProximity)});
    }
}

// Until the system has said which tablet is the device, every tablet may be, and the rule holds
// for all of them (a proximity event that names no vendor says nothing); once it has, a tablet
// it has not named is another one.
TEST_F(FilterTest, UntilTheDevicesTabletIsKnownEveryTabletCountsAsIt) {
    constexpr int64_t kUnnamed = 300;
    constexpr int64_t kNoVendor = 0;
    start();
    events().postNative(
        systemEvent(kEventTabletProximity, std::nullopt, true, kUnnamed, kNoVendor));
    events().postNative(
        systemEvent(kEventLeftMouseDown, kEventMouseSubtypeTabletPoint, true, kUnnamed));
    events().postNative(
        systemEvent(kEventLeftMouseUp, kEventMouseSubtypeTabletPoint, true, kUnnamed));
    taptest::expectReceived(received(), {});
    events().postNative(systemEvent(kEventTabletProximity, std::nullopt, true));
    events().postNative(
        systemEvent(kEventLeftMouseDown, kEventMouseSubtypeTabletPoint, true, kUnnamed));
    events().postNative(
        systemEvent(kEventLeftMouseUp, kEventMouseSubtypeTabletPoint, true, kUnnamed));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().filter.nativeBlocked, 4);
    expectNothingElse();
}

// A pen report the helper refuses (switch bits above the three it knows) is one the system may
// still understand: its events of it are the only ones applications get, so none is dropped.
// Each stroke reaches applications once, from the system, with the system behind or ahead.
TEST_F(FilterTest, TheSystemsStrokeOfReportsTheHelperRefusesPasses) {
    constexpr uint8_t kUnknownBit = 0x08;
    for (double delay : {0.0, 0.002, -0.002}) {
        SCOPED_TRACE(delay);
        freshDesktop();
        native().setDelay(delay);
        start();
        for (int stroke = 0; stroke < 2; ++stroke) {
            // A mouse report between the strokes says nothing about the pen's reports.
            if (stroke == 1) {
                send(taptest::relativeMouse(taptest::kNoButton));
                desk().advanceBy(kReportGap);
            }
            for (uint8_t switches : {taptest::kPenHover, taptest::kPenTip, taptest::kPenTip,
                                     taptest::kPenHover, taptest::kPenAway}) {
                send(taptest::pen(switches | kUnknownBit, 1000, 2000, switches & 1 ? 500 : 0));
                desk().advanceBy(kReportGap);
            }
            desk().advanceBy(0.5);
            const bool first = stroke == 0;
            // Ahead of the helper, the system's events of the very first report are judged
            // before the helper has refused any: its proximity enter is dropped, and its exit
            // with it.
            if (delay < 0 && first) {
                taptest::expectReceived(
                    received(),
                    {nativeEvent(kEventMouseMoved), nativeEvent(kEventLeftMouseDown),
                     nativeEvent(kEventLeftMouseDragged), nativeEvent(kEventLeftMouseUp)});
                continue;
            }
            // The pen moves onto its place in the first stroke only.
            std::vector<taptest::Want> want = {
                nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                nativeEvent(kEventLeftMouseDragged), nativeEvent(kEventLeftMouseUp),
                nativeEvent(kEventTabletProximity)};
            if (first) want.insert(want.begin() + 1, nativeEvent(kEventMouseMoved));
            taptest::expectReceived(received(), want);
        }
        EXPECT_EQ(process().pen.reports, 0);
        EXPECT_EQ(process().connection.rejectedReports, 10);
        expectNothingElse();
    }
}

// A device taken up again starts with nothing refused: the system, ahead of the helper, makes
// the first stroke after a replug before the helper has its reports, and its press and enter are
// dropped as the helper's own come, though the last report before the device went was refused.
TEST_F(FilterTest, AfterAReplugTheSystemsStrokeAheadOfTheHelperIsDroppedAgain) {
    constexpr uint8_t kUnknownBit = 0x08;
    native().setDelay(-0.002);
    start();
    send(taptest::pen(taptest::kPenHover | kUnknownBit, 1000, 2000));
    desk().advanceBy(0.5);
    unplug();
    desk().runUntilIdle();
    plugIn();
    desk().runUntilIdle();
    ASSERT_TRUE(helper::hasActiveDevice(process().connection.device));
    received();
    for (uint8_t switches : {taptest::kPenHover, taptest::kPenTip, taptest::kPenTip,
                             taptest::kPenHover, taptest::kPenAway}) {
        send(taptest::pen(switches, 1000, 2000, switches & 1 ? 500 : 0));
        desk().advanceBy(kReportGap);
    }
    const auto got = received();
    EXPECT_EQ(countOf(got, true, kEventLeftMouseDown), 0);
    EXPECT_EQ(countOf(got, true, kEventTabletProximity), 0);
    EXPECT_EQ(countOf(got, false, kEventLeftMouseDown), 1);
    EXPECT_EQ(countOf(got, false, kEventTabletProximity), 2);
    expectNothingElse();
}

TEST_F(FilterTest, WithoutTheFilterApplicationsReceiveTheStrokeTwice) {
    helper::setNoFilter(process().settings, true);
    start();
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(process().filter.nativeBlocked, 0);
    expectNothingElse();
}

// --- The system switching the tap off ---

TEST_F(FilterTest, ADisabledTapIsEnabledAgainAndTheNoticeReturnedUnchanged) {
    for (EventType reason : {kEventTapDisabledByTimeout, kEventTapDisabledByUserInput}) {
        SCOPED_TRACE(reason);
        freshDesktop();
        start();
        events().disableTap(process().filter.filterTap, reason);
        EXPECT_FALSE(sim::eventTapIsEnabled(*process().filter.filterTap));
        desk().runUntilIdle();
        EXPECT_TRUE(sim::eventTapIsEnabled(*process().filter.filterTap));
        ASSERT_EQ(events().tapNotifications().size(), 1u);
        EXPECT_EQ(events().tapNotifications()[0].type, reason);
        EXPECT_TRUE(events().tapNotifications()[0].returnedSame);
        EXPECT_EQ(process().filter.nativeBlocked, 0);

        // It filters again.
        send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
        taptest::expectReceived(
            received(), {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown)});
        EXPECT_EQ(process().filter.nativeBlocked, 2);
        expectNothingElse();
    }
}

// --- Installing ---

TEST_F(FilterTest, TheFilterGoesInFrontOfTheObserverAndSaysSo) {
    start();
    auto taps = events().taps();
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[0], process().filter.filterTap);
    EXPECT_EQ(taps[1], process().assist.observerTap);
    EXPECT_TRUE(process().filter.filterSource);
    EXPECT_TRUE(sim::eventTapIsEnabled(*process().filter.filterTap));
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kEnabled, kLevels}));
}

TEST_F(FilterTest, ARefusedTapCostsOneWarningAndTheSystemsStrokePasses) {
    // An active tap needs the accessibility trust; the listen-only observer does not.
    desk().services().setAccessibilityTrusted(false);
    start();
    EXPECT_FALSE(process().filter.filterTap);
    EXPECT_FALSE(process().filter.filterSource);
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kUnavailable, kLevels}));
    EXPECT_EQ(events().taps(), std::vector<EventTapRef>{process().assist.observerTap});

    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    expectNothingElse();
}

// An active tap that is enabled but on no run loop holds every event it listens to until the
// system gives up on it: kept, the refused filter would stall the whole stroke, the helper's own
// events included. Ended, it is out of the way at once.
TEST_F(FilterTest, ATapWhoseSourceIsRefusedIsEndedAndCostsTheSameWarning) {
    // Start without the filter, then install it as a start with pen isolation does.
    helper::setNoFilter(process().settings, true);
    start();
    helper::setNoFilter(process().settings, false);
    events().failNext(sim::Fault::TapRunLoopSourceCreate, 1);
    helper::installFilter(process().filter);
    EXPECT_FALSE(process().filter.filterTap);
    EXPECT_FALSE(process().filter.filterSource);
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kLevels, kUnavailable}));
    // The tap made before the refusal is gone from the chain.
    EXPECT_EQ(events().taps(), std::vector<EventTapRef>{process().assist.observerTap});

    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(process().filter.nativeBlocked, 0);
    expectNothingElse();
}

}  // namespace
