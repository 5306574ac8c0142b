// The native tablet filter on the simulated desktop: which events it drops, when its window opens
// and closes, what a whole stroke looks like to applications with the system's own tablet events
// switched on, and how it copes with the system switching it off or refusing it.
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/state.h"
#include "pen/events.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "support/connected_desktop.h"

namespace {

using namespace platform;
using helper::state;
using taptest::helperEvent;
using taptest::nativeEvent;

constexpr Point kSomewhere{500, 600};
constexpr const char* kUnavailable = "[warn] native tablet filter unavailable";
constexpr const char* kEnabled = "[ok] native tablet filter enabled";
// What the connection says when it takes up the device.
constexpr const char* kLevels = "[ok] Quillon USB · 1024 levels";

// An event as the system's own input handling makes it.
sim::EventData systemEvent(EventType type, std::optional<int64_t> subtype) {
    sim::EventData e;
    e.type = type;
    e.location = kSomewhere;
    if (subtype) e.setInteger(kMouseEventSubtype, *subtype);
    e.setInteger(kTabletEventDeviceID, sim::kNativeTabletDeviceID);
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
void postAsHelper(EventType type, std::optional<int64_t> subtype) {
    EventRef event = processEvent(type, subtype);
    ASSERT_TRUE(event);
    helper::post(event);
}

class FilterTest : public taptest::ConnectedDesktop {
  protected:
    // For tables of cases: each case on a desktop and a process of its own.
    void freshDesktop() {
        TearDown();
        SetUp();
    }
};

// --- The rule ---

enum class Window { Closed, TipHeld, JustReleased };

struct RuleCase {
    const char* what;
    EventType type;
    std::optional<int64_t> subtype;
    bool fromHelper;
    Window window;
    bool deviceActive;
    bool blocked;
    std::optional<int64_t> otherMarker = std::nullopt;  // posted by another process, so marked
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

const RuleCase kRuleCases[] = {
    {"tablet left down during a stroke", kEventLeftMouseDown, 1, false, Window::TipHeld, true,
     true},
    {"tablet left down marked one off the helper's marker", kEventLeftMouseDown, 1, false,
     Window::TipHeld, true, true, kMarkerOneOff},
    {"plain left down during a stroke", kEventLeftMouseDown, 0, false, Window::TipHeld, true,
     false},
    {"the helper's own tablet left down", kEventLeftMouseDown, 1, true, Window::TipHeld, true,
     false},
    {"tablet left down, no stroke", kEventLeftMouseDown, 1, false, Window::Closed, true, false},
    {"tablet left down, no active device", kEventLeftMouseDown, 1, false, Window::TipHeld, false,
     false},
    {"tablet left up just after the stroke", kEventLeftMouseUp, 1, false, Window::JustReleased,
     true, true},
    {"proximity-subtype right down", kEventRightMouseDown, 2, false, Window::TipHeld, true, true},
    {"tablet right up just after the stroke", kEventRightMouseUp, 1, false, Window::JustReleased,
     true, true},
    {"tablet move just after the stroke", kEventMouseMoved, 1, false, Window::JustReleased, true,
     true},
    {"plain move just after the stroke", kEventMouseMoved, 0, false, Window::JustReleased, true,
     false},
    {"tablet left drag", kEventLeftMouseDragged, 1, false, Window::TipHeld, true, true},
    {"plain left drag", kEventLeftMouseDragged, 0, false, Window::TipHeld, true, false},
    {"proximity-subtype right drag", kEventRightMouseDragged, 2, false, Window::TipHeld, true,
     true},
    {"proximity-subtype other down", kEventOtherMouseDown, 2, false, Window::TipHeld, true, true},
    {"plain other up", kEventOtherMouseUp, 0, false, Window::TipHeld, true, false},
    {"tablet other drag", kEventOtherMouseDragged, 1, false, Window::TipHeld, true, true},
    {"move of an unknown subtype", kEventMouseMoved, 3, false, Window::TipHeld, true, false},
    {"tablet pointer", kEventTabletPointer, std::nullopt, false, Window::TipHeld, true, true},
    {"tablet proximity", kEventTabletProximity, std::nullopt, false, Window::TipHeld, true, true},
    {"tablet proximity just after", kEventTabletProximity, std::nullopt, false,
     Window::JustReleased, true, true},
    {"tablet proximity, no stroke", kEventTabletProximity, std::nullopt, false, Window::Closed,
     true, false},
    {"the helper's own proximity", kEventTabletProximity, std::nullopt, true, Window::TipHeld, true,
     false},
};

bool isLeftOrRightEdge(EventType type) {
    return type >= kEventLeftMouseDown && type <= kEventRightMouseUp;
}

TEST_F(FilterTest, TheBlockingRule) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        freshDesktop();
        start();
        switch (c.window) {
            case Window::Closed:
                break;
            case Window::TipHeld:
                state.tipDown = true;
                state.lastTipReportTime = desk().now();
                break;
            case Window::JustReleased:
                state.lastTipReportTime = desk().now() - 0.1;
                break;
        }
        if (!c.deviceActive) state.activeDevice.reset();

        if (c.fromHelper) {
            postAsHelper(c.type, c.subtype);
        } else {
            if (c.otherMarker) {
                postAsOther(c.type, c.subtype, *c.otherMarker);
            } else {
                events().postNative(systemEvent(c.type, c.subtype));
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
        EXPECT_EQ(state.nativeBlocked, c.blocked ? 1 : 0);
        EXPECT_EQ(state.nativeBlockedEdges, edge ? 1 : 0);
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

            events().postNative(systemEvent(kEventLeftMouseDragged, kEventMouseSubtypeTabletPoint),
                                edge.after);
            desk().advanceBy(edge.after);
            auto got = received();
            if (edge.blocked) {
                taptest::expectReceived(got, {});
            } else {
                taptest::expectReceived(got, {nativeEvent(kEventLeftMouseDragged)});
            }
            EXPECT_EQ(state.nativeBlocked, edge.blocked ? 1 : 0);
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
    // Only the helper's stroke; the system's version of it, and its hover just after, are
    // dropped. A system ahead of the helper gets the stroke's first report's events through
    // before the window is open: see WithTheSystemAheadTheStrokesStartPassesAndItsEndDoesNot.
    std::vector<taptest::Want> stroke;
    if (GetParam().ahead()) {
        stroke = {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)};
    }
    for (const auto& want :
         {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
          helperEvent(kEventLeftMouseDragged), helperEvent(kEventLeftMouseDragged),
          helperEvent(kEventLeftMouseUp), helperEvent(kEventMouseMoved)}) {
        stroke.push_back(want);
    }
    taptest::expectReceived(received(), stroke);
    // The drags, the up, the move; and unless ahead, the proximity and the down.
    const int64_t blocked = GetParam().ahead() ? 4 : 6;
    EXPECT_EQ(state.nativeBlocked, blocked);
    const std::string device = " device=" + std::to_string(sim::kNativeTabletDeviceID);
    std::vector<std::string> blockedEdges = {"BLOCK native type=2 subtype=1" + device};
    if (!GetParam().ahead()) {
        blockedEdges.insert(blockedEdges.begin(), "BLOCK native type=1 subtype=1" + device);
    }
    EXPECT_EQ(state.nativeBlockedEdges, static_cast<int64_t>(blockedEdges.size()));
    EXPECT_EQ(traceLines("BLOCK"), blockedEdges);

    // Once the window has closed, the system's hover and proximity exit reach applications
    // beside the helper's.
    desk().advanceBy(0.2);
    sendAndWait(taptest::pen(taptest::kPenHover, 1040, 2000));
    sendAndWait(taptest::pen(taptest::kPenAway, 0, 0));
    std::vector<taptest::Want> after = both(kEventMouseMoved, Point{1040, 2000});
    for (const auto& want : both(kEventTabletProximity)) after.push_back(want);
    taptest::expectReceived(received(), after);
    EXPECT_EQ(state.nativeBlocked, blocked);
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
// open yet when the stroke's first native events pass, but it is open for the rest of the
// stroke: applications see the press twice and the system's press is never released; a pen
// lifted away within the window leaves the system's proximity enter without its exit.
TEST_F(FilterTest, WithTheSystemAheadTheStrokesStartPassesAndItsEndDoesNot) {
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
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                             helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseDragged), helperEvent(kEventLeftMouseUp),
                             helperEvent(kEventTabletProximity)});
    EXPECT_EQ(countOf(got, true, kEventLeftMouseDown), 1);
    EXPECT_EQ(countOf(got, true, kEventLeftMouseUp), 0) << "the system's press is an orphan";
    EXPECT_EQ(countOf(got, true, kEventTabletProximity, 1), 1);
    EXPECT_EQ(countOf(got, true, kEventTabletProximity, 0), 0) << "its enter too";
    // The stroke's drag, the system's release and its proximity exit were dropped.
    EXPECT_EQ(state.nativeBlocked, 3);
    EXPECT_EQ(state.nativeBlockedEdges, 1);
    expectNothingElse();
}

// The rule does not ask which tablet an event is from: during the helper's stroke a second
// tablet's native events, with that tablet's own device ID, are dropped too.
TEST_F(FilterTest, ASecondTabletsEventsAreDroppedDuringAStroke) {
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
    EXPECT_EQ(state.nativeBlocked, 4);  // each tablet's proximity enter and press
    EXPECT_EQ(
        traceLines("BLOCK"),
        (std::vector<std::string>{
            "BLOCK native type=1 subtype=1 device=" + std::to_string(sim::kNativeTabletDeviceID),
            "BLOCK native type=1 subtype=1 device=" + std::to_string(second)}));
    expectNothingElse();
}

TEST_F(FilterTest, WithoutTheFilterApplicationsReceiveTheStrokeTwice) {
    state.noFilter = true;
    start();
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                             helperEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(state.nativeBlocked, 0);
    expectNothingElse();
}

// --- The system switching the tap off ---

TEST_F(FilterTest, ADisabledTapIsEnabledAgainAndTheNoticeReturnedUnchanged) {
    for (EventType reason : {kEventTapDisabledByTimeout, kEventTapDisabledByUserInput}) {
        SCOPED_TRACE(reason);
        freshDesktop();
        start();
        events().disableTap(state.filterTap, reason);
        EXPECT_FALSE(sim::eventTapIsEnabled(*state.filterTap));
        desk().runUntilIdle();
        EXPECT_TRUE(sim::eventTapIsEnabled(*state.filterTap));
        ASSERT_EQ(events().tapNotifications().size(), 1u);
        EXPECT_EQ(events().tapNotifications()[0].type, reason);
        EXPECT_TRUE(events().tapNotifications()[0].returnedSame);
        EXPECT_EQ(state.nativeBlocked, 0);

        // It filters again.
        send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
        taptest::expectReceived(
            received(), {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown)});
        EXPECT_EQ(state.nativeBlocked, 2);
        expectNothingElse();
    }
}

// --- Installing ---

TEST_F(FilterTest, TheFilterGoesInFrontOfTheObserverAndSaysSo) {
    start();
    auto taps = events().taps();
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(taps[0], state.filterTap);
    EXPECT_EQ(taps[1], state.observerTap);
    EXPECT_TRUE(state.filterSource);
    EXPECT_TRUE(sim::eventTapIsEnabled(*state.filterTap));
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kEnabled, kLevels}));
}

TEST_F(FilterTest, ARefusedTapCostsOneWarningAndTheSystemsStrokePasses) {
    // An active tap needs the accessibility trust; the listen-only observer does not.
    desk().services().setAccessibilityTrusted(false);
    start();
    EXPECT_FALSE(state.filterTap);
    EXPECT_FALSE(state.filterSource);
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kUnavailable, kLevels}));
    EXPECT_EQ(events().taps(), std::vector<EventTapRef>{state.observerTap});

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
    state.noFilter = true;
    start();
    state.noFilter = false;
    events().failNext(sim::Fault::TapRunLoopSourceCreate, 1);
    helper::installFilter();
    EXPECT_FALSE(state.filterTap);
    EXPECT_FALSE(state.filterSource);
    EXPECT_EQ(stderrLines(), (std::vector<std::string>{kLevels, kUnavailable}));
    // The tap made before the refusal is gone from the chain.
    EXPECT_EQ(events().taps(), std::vector<EventTapRef>{state.observerTap});

    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    taptest::expectReceived(received(),
                            {helperEvent(kEventTabletProximity), helperEvent(kEventLeftMouseDown),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    EXPECT_EQ(state.nativeBlocked, 0);
    expectNothingElse();
}

}  // namespace
