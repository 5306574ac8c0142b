// The pen state machine, driven by pen reports as the device connection hands them over, and
// judged by what applications received on the simulated desktop.
#include "pen/state_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "pen_test_util.h"
#include "sim/scheduler.h"

namespace pentest {
namespace {

using namespace platform;

// The number sequence stands at 1000 on a fresh pen, so the first press gets 1001. Expected
// numbers are written relative to it: N + 1 is the second press, whichever button made it.
constexpr int64_t N = kFirstPress;

// Pressure is fixed at 0 and both switches are clear, but tilt can still be given, because a
// button released by this report may carry the report's tilt.
Report away(uint16_t x, uint16_t y, int8_t tx = 0, int8_t ty = 0) {
    return {kAway, x, y, 0, tx, ty};
}
Report hover(uint16_t x, uint16_t y, int8_t tx = 0, int8_t ty = 0) {
    return {kHover, x, y, 0, tx, ty};
}
Report hoverBarrel(uint16_t x, uint16_t y, int8_t tx = 0, int8_t ty = 0) {
    return {kHoverBarrel, x, y, 0, tx, ty};
}
// The pressure is the raw device value, out of 1000 by default; the expected events hold the
// mapped one. Raw 500 reaches applications as 0.525.
Report draw(uint16_t x, uint16_t y, uint16_t p, int8_t tx = 0, int8_t ty = 0) {
    return {kTip, x, y, p, tx, ty};
}
Report drawBarrel(uint16_t x, uint16_t y, uint16_t p) {
    return {kTipBarrel, x, y, p, 0, 0};
}

// Pressure, buttons and number keep their defaults of 0, so expecting a move also checks that it
// carries no press number.
Expected moved(Point at, double tx = 0, double ty = 0) {
    return {.type = kEventMouseMoved, .at = at, .tiltX = tx, .tiltY = ty};
}
// The button mask has 1 for the tip and 2 for the barrel, so a tip event posted while the barrel
// is held expects 3.
Expected leftDown(Point at, double p, int64_t n, int64_t buttons = 1) {
    return {.type = kEventLeftMouseDown, .at = at, .pressure = p, .buttons = buttons, .number = n};
}
// The deltas count from the last point the pen remembered, not from the press. A drag from (100,
// 100) to (103, 98) expects 3 and -2.
Expected leftDrag(Point at, double p, int64_t n, int64_t dx, int64_t dy, int64_t buttons = 1) {
    return {.type = kEventLeftMouseDragged,
            .at = at,
            .pressure = p,
            .buttons = buttons,
            .number = n,
            .dx = dx,
            .dy = dy};
}
// The mask is what remains held after the release: 0 normally, 2 when the barrel is still down.
// Pressure is back to 0, even though a drag just before it may carry the stroke's last pressure.
Expected leftUp(Point at, int64_t n, int64_t buttons = 0) {
    return {.type = kEventLeftMouseUp, .at = at, .buttons = buttons, .number = n};
}
// Pressure stays 0 in right-button events, even when the tip is pressing at the same moment; there
// only the mask changes, from 2 to 3.
Expected rightDown(Point at, int64_t n, int64_t buttons = 2) {
    return {.type = kEventRightMouseDown, .at = at, .buttons = buttons, .number = n};
}
Expected rightDrag(Point at, int64_t n, int64_t dx, int64_t dy, int64_t buttons = 2) {
    return {.type = kEventRightMouseDragged,
            .at = at,
            .buttons = buttons,
            .number = n,
            .dx = dx,
            .dy = dy};
}
// A mask of 1 is for a barrel released in mid-stroke, where the tip stays down and the left drags
// go on afterwards.
Expected rightUp(Point at, int64_t n, int64_t buttons = 0) {
    return {.type = kEventRightMouseUp, .at = at, .buttons = buttons, .number = n};
}
// Takes the event by value and returns the changed copy, so it can wrap any of the builders above.
// An event left unwrapped expects a tilt of 0, unless it is a move given its own.
Expected tilted(Expected e, double tx, double ty) {
    e.tiltX = tx;
    e.tiltY = ty;
    return e;
}

// --- The transition table ---

struct Step {
    // Fed to the same pen as the steps before it, so what it causes depends on the tip, barrel,
    // proximity and last point they left behind.
    Report report;
    // Order counts here: a release comes before the proximity exit, and a final drag before its
    // left up. An empty list means the report is accepted but posts nothing.
    std::vector<Expected> events;  // what this report makes applications receive
};

struct Scenario {
    // Also serves as the test's name suffix, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, or GoogleTest rejects the suite.
    std::string name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing case
// would show up as a dump of bytes or members.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

// Pressures with the initial floor 0.05 and maximum 1000: 0.95 * raw / 1000 + 0.05. Tilt bytes
// 45 and 9 are 0.5 and 0.1 of lying flat.
std::vector<Scenario> transitions() {
    // A barrel edge in mid-stroke takes the place of that report's drag, yet still moves the last
    // point. In DrawingBarrelPressAndRelease the stroke starts at x 100, the barrel report at 105
    // posts only the right down, and the drag at 110 therefore has a dx of 5, not 10. The right up
    // at 115 does the same for the drag at 120. Lifting the tip with the barrel held hands the
    // movement over to right drags, which keep the barrel's own number N + 1.
    return {
        {"AwayHoverMovesThenStaysStill",
         {{hover(100, 200), {enterProximity(), moved({100, 200})}},
          {hover(100, 200), {}},
          {hover(110, 190, 45, -45), {moved({110, 190}, 0.5, -0.5)}}}},
        // A pen hovering straight up or down, or straight across, still moves.
        {"HoverAlongOneAxisMoves",
         {{hover(100, 200), {enterProximity(), moved({100, 200})}},
          {hover(100, 150), {moved({100, 150})}},
          {hover(100, 250), {moved({100, 250})}},
          {hover(60, 250), {moved({60, 250})}}}},
        // The last point starts at the origin: a pen first seen there has not moved.
        {"FirstHoverAtTheOriginOnlyEnters",
         {{hover(0, 0), {enterProximity()}}, {hover(0, 1), {moved({0, 1})}}}},
        {"AwayOutOfRangeStaysAway", {{away(500, 500), {}}, {away(600, 500), {}}}},
        {"AwayTipEntersAndPresses",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}}}},
        {"AwayTipBitAloneCountsInRange",
         {{{kTipOnly, 100, 100, 500}, {enterProximity(), leftDown({100, 100}, 0.525, N)}}}},
        {"HoverTipPressesAtTheFloor",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {draw(100, 100, 0), {leftDown({100, 100}, 0.05, N)}}}},
        {"HoverOutOfRangeExits",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {away(100, 100), {exitProximity()}},
          {away(300, 300), {}}}},
        // Every right-button event carries the report's tilt, each axis its own.
        {"HoverBarrelPressDragRelease",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {hoverBarrel(100, 100, 45, -9), {tilted(rightDown({100, 100}, N), 0.5, -0.1)}},
          {hoverBarrel(100, 100), {}},
          {hoverBarrel(130, 90, -9, 45), {tilted(rightDrag({130, 90}, N, 30, -10), -0.1, 0.5)}},
          {hover(130, 90, 9, -45), {tilted(rightUp({130, 90}, N), 0.1, -0.5)}}}},
        // The report's own tilt goes with a barrel edge ...
        {"HoverBarrelLeavesWithBarrelClear",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {hoverBarrel(100, 100), {rightDown({100, 100}, N)}},
          {away(100, 100, 45, -45), {tilted(rightUp({100, 100}, N), 0.5, -0.5), exitProximity()}}}},
        // ... while the release on leaving range carries no tilt.
        {"HoverBarrelLeavesWithBarrelHeld",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {hoverBarrel(100, 100), {rightDown({100, 100}, N)}},
          {{kBarrelAway, 100, 100, 0, 45, -45}, {rightUp({100, 100}, N), exitProximity()}}}},
        {"DrawingDragsEveryReportInPlace",
         {{draw(100, 100, 200), {enterProximity(), leftDown({100, 100}, 0.24, N)}},
          {draw(100, 100, 400, 45, -9), {tilted(leftDrag({100, 100}, 0.43, N, 0, 0), 0.5, -0.1)}},
          {draw(100, 100, 600), {leftDrag({100, 100}, 0.62, N, 0, 0)}},
          {draw(103, 98, 1000), {leftDrag({103, 98}, 1.0, N, 3, -2)}}}},
        // Released 50 points away: the stroke is carried there with its last pressure and tilt.
        {"DrawingLiftsNearby",
         {{draw(100, 100, 500, 9, 18),
           {enterProximity(), tilted(leftDown({100, 100}, 0.525, N), 0.1, 0.2)}},
          {hover(130, 140, 45, -45),
           {tilted(leftDrag({130, 140}, 0.525, N, 30, 40), 0.1, 0.2),
            tilted(leftUp({130, 140}, N), 0.5, -0.5)}},
          {hover(130, 140), {}}}},
        {"DrawingLiftsFarAway",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {hover(160, 180), {leftUp({160, 180}, N)}}}},
        {"DrawingLiftsInPlace",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {hover(100, 100), {leftUp({100, 100}, N)}}}},
        // Leaving range mid-stroke ends the stroke where it was last drawn.
        {"DrawingLeavesRange",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {draw(120, 100, 500), {leftDrag({120, 100}, 0.525, N, 20, 0)}},
          {away(900, 900), {leftUp({120, 100}, N), exitProximity()}}}},
        {"DrawingBarrelPressAndRelease",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {drawBarrel(105, 100, 500), {rightDown({105, 100}, N + 1, 3)}},
          {drawBarrel(110, 100, 600), {leftDrag({110, 100}, 0.62, N, 5, 0, 3)}},
          {draw(115, 100, 600), {rightUp({115, 100}, N + 1, 1)}},
          {draw(120, 100, 600), {leftDrag({120, 100}, 0.62, N, 5, 0)}}}},
        {"DrawingWithBarrelLiftsInRange",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {drawBarrel(100, 100, 500), {rightDown({100, 100}, N + 1, 3)}},
          {hoverBarrel(110, 100),
           {leftDrag({110, 100}, 0.525, N, 10, 0, 3), leftUp({110, 100}, N, 2)}},
          {hoverBarrel(120, 100), {rightDrag({120, 100}, N + 1, 10, 0)}},
          {hover(120, 100), {rightUp({120, 100}, N + 1)}}}},
        {"DrawingWithBarrelLeavesRange",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {drawBarrel(100, 100, 500), {rightDown({100, 100}, N + 1, 3)}},
          {away(900, 900, 45, -45),
           {tilted(leftUp({100, 100}, N, 2), 0.5, -0.5),
            tilted(rightUp({100, 100}, N + 1), 0.5, -0.5), exitProximity()}}}},
        {"DrawingWithBarrelLeavesRangeBarrelHeld",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {drawBarrel(100, 100, 500), {rightDown({100, 100}, N + 1, 3)}},
          {{kBarrelAway, 900, 900, 0, 45, -45},
           {tilted(leftUp({100, 100}, N, 2), 0.5, -0.5), rightUp({100, 100}, N + 1),
            exitProximity()}}}},
        // Tip edge first, barrel edge after it.
        {"HoverTipAndBarrelAtOnce",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {drawBarrel(100, 100, 500),
           {leftDown({100, 100}, 0.525, N), rightDown({100, 100}, N + 1, 3)}}}},
        // Out of proximity the barrel works on its own.
        {"BarrelWhileAway",
         {{{kBarrelAway, 200, 200, 0, 0, 0}, {rightDown({200, 200}, N)}},
          {{kBarrelAway, 210, 200, 0, 0, 0}, {}},
          {away(210, 200), {rightUp({210, 200}, N)}}}},
        {"BarrelOutOfRangeWhileHovering",
         {{hover(100, 100), {enterProximity(), moved({100, 100})}},
          {{kBarrelAway, 100, 100, 0, 0, 0},
           {rightDown({100, 100}, N), rightUp({100, 100}, N), exitProximity()}}}},
        // One sequence of numbers for both buttons; a move belongs to no press.
        {"NumbersAcrossPresses",
         {{draw(100, 100, 500), {enterProximity(), leftDown({100, 100}, 0.525, N)}},
          {hover(100, 100), {leftUp({100, 100}, N)}},
          {hoverBarrel(100, 100), {rightDown({100, 100}, N + 1)}},
          {hover(100, 100), {rightUp({100, 100}, N + 1)}},
          {draw(100, 100, 500), {leftDown({100, 100}, 0.525, N + 2)}},
          {draw(101, 100, 500), {leftDrag({101, 100}, 0.525, N + 2, 1, 0)}},
          {hover(101, 100), {leftUp({101, 100}, N + 2)}},
          {hover(150, 100), {moved({150, 100})}}}},
    };
}

// PenFixture already brings GoogleTest's Test base along, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class PenTransitions : public PenFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PenTransitions, ApplicationsReceive) {
    const Scenario& s = GetParam();
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        // Events are compared after each report and not at the end, so one that comes a report too
        // early or too late fails at the index named here, counted from 0.
        expectEvents(feed(s.steps[i].report), s.steps[i].events, "report " + std::to_string(i));
    }
    // Reports that post nothing still count as accepted, such as the second hover at an unchanged
    // point.
    EXPECT_EQ(pen().reports, static_cast<int64_t>(s.steps.size()));
    EXPECT_EQ(refused(), 0);
    expectNothingElse();
}

INSTANTIATE_TEST_SUITE_P(Table, PenTransitions, ::testing::ValuesIn(transitions()),
                         [](const auto& info) { return info.param.name; });

// --- Refused reports ---

using PenRefusal = PenFixture;

// A maximum of 0 leaves nothing to scale the raw pressure by. The refusal comes before any state
// changes: no trace line, no proximity, no time stamp.
TEST_F(PenRefusal, WithoutPressureRangeEveryReportIsRefused) {
    // This builds a fresh pen, so it has to come before the first report; state from earlier
    // reports would be gone.
    useInputs({.pressureMaximum = 0});
    // A hover has no pressure to scale, yet it is refused too: the check is on the device's range,
    // not on what the report holds.
    EXPECT_TRUE(feed(hover(100, 100)).empty());
    EXPECT_TRUE(feed(draw(100, 100, 500)).empty());
    EXPECT_EQ(refused(), 2);
    EXPECT_EQ(pen().reports, 0);
    EXPECT_TRUE(trace().empty());
    EXPECT_FALSE(pen().inProx);
    EXPECT_FALSE(pen().tipDown);
    EXPECT_EQ(pen().lastPenTime, 0);
    EXPECT_EQ(pen().penDownCount, 0);
    expectNothingElse();
}

// The stroke must survive input the decoder turns down, so the test opens one, sends three bad
// reports and then draws on.
TEST_F(PenRefusal, BadReportsLeaveTheStrokeAsItWas) {
    expectEvents(feed(draw(100, 100, 500)), {enterProximity(), leftDown({100, 100}, 0.525, N)},
                 "press");
    // Well-formed and saying that the pen is away at (300, 300). If the shortened or the wrong-ID
    // variant got through, the stroke would end with a left up and a proximity exit.
    std::vector<uint8_t> good = testsupport::penReport(kAway, 300, 300, 0);
    std::vector<uint8_t> shortReport(good.begin(), good.end() - 2);
    std::vector<uint8_t> mouseReport = testsupport::penReport(kAway, 300, 300, 0, 0, 0, 2);
    std::vector<uint8_t> badSwitches = testsupport::penReport(0x08, 300, 300, 0);
    for (const auto& bytes : {shortReport, mouseReport, badSwitches}) {
        EXPECT_TRUE(feedBytes(bytes).empty());
    }
    EXPECT_EQ(refused(), 3);
    EXPECT_EQ(pen().reports, 1);
    EXPECT_EQ(trace().size(), 2u);  // the press's IN and OUT lines only
    EXPECT_TRUE(pen().tipDown);
    // The dx of 10 counts from (100, 100), which shows that the refused position (300, 300) never
    // became the last point.
    expectEvents(feed(draw(110, 100, 500)), {leftDrag({110, 100}, 0.525, N, 10, 0)}, "drag");
    expectNothingElse();
}

// --- Counters ---

using PenCounters = PenFixture;

// Five reports, each checked for the counters it may and may not move: a hover, a press at raw 0,
// two drags in place and a lift in place.
TEST_F(PenCounters, PressLightTouchesAndRelease) {
    feed(hover(100, 100));
    feed(draw(100, 100, 0));
    EXPECT_EQ(pen().penDownCount, 1);
    EXPECT_EQ(pen().lowPressureCount, 1);
    EXPECT_EQ(pen().lastTipReportTime, desk().now());
    // The light-touch threshold applies to the normalised pressure before the floor is added. Even
    // raw 0 is mapped to 0.05, so a test on the mapped value would not count these touches.
    feed(draw(100, 100, 49));         // 0.049: still light
    feed(draw(100, 100, 50, 9, -9));  // 0.05: not below the threshold
    EXPECT_EQ(pen().lowPressureCount, 2);
    EXPECT_EQ(pen().penDownCount, 1);
    // Kept so that the lift below can be shown to leave the tip time alone, while the general pen
    // time does move on with it.
    double lastTip = desk().now();
    feed(hover(100, 100));
    EXPECT_EQ(pen().penUpCount, 1);
    EXPECT_EQ(pen().lastTipReportTime, lastTip);
    // The pen remembered is the last one that touched.
    EXPECT_DOUBLE_EQ(pen().lastPenPressure, 0.0975);
    // The lifting hover reported a tilt of 0; what is remembered are the bytes 9 and -9 of the
    // last touching report, each divided by 90.
    EXPECT_DOUBLE_EQ(pen().lastPenTiltX, 0.1);
    EXPECT_DOUBLE_EQ(pen().lastPenTiltY, -0.1);
    EXPECT_EQ(pen().lastPenTime, desk().now());
    EXPECT_EQ(pen().reports, 5);
    // Drags in place count as well, and the lift adds none because it happened at the last drawn
    // point.
    EXPECT_EQ(pen().penDragCount, 2);
    EXPECT_EQ(outlet().posted, 6);  // enter, move, down, two drags, up
    EXPECT_EQ(pen().penGapCount, 0);
    expectNothingElse();
}

struct GapCase {
    const char* name;
    // Seconds of silence between two reports that both have the tip down.
    double pause;
    int64_t gaps;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name << " (" << c.pause << " s)";
}

class PenGap : public PenFixture, public ::testing::WithParamInterface<GapCase> {};

// A pause is merely counted. The stroke goes on under the same number with an ordinary drag, here
// with zero deltas since the pen has not moved.
TEST_P(PenGap, HeldTipAfterAPause) {
    // The first report comes at uptime 0.05 s, so that a pause of 0.05 s ends at 0.1 s and the
    // silence the helper computes is exactly 0.05 s, not a rounding away from it.
    desk().scheduler().setUptime(sim::kTicksPerSecond / 1000 * 45);
    feed(draw(100, 100, 500));
    // Exact comparison of doubles is intended. The limit case hangs on a silence of precisely 0.05
    // s, so with any other start time the checks below would prove nothing, and the test stops
    // here.
    ASSERT_EQ(desk().now(), 0.05);
    expectEvents(feed(draw(100, 100, 500), GetParam().pause),
                 {leftDrag({100, 100}, 0.525, N, 0, 0)}, "after the pause");
    EXPECT_EQ(pen().penGapCount, GetParam().gaps);
    expectNothingElse();
}

// The silence has to be longer than 50 ms to count: 0.051 gives one gap, 0.050 gives none.
INSTANTIATE_TEST_SUITE_P(Table, PenGap,
                         ::testing::Values(GapCase{"Long", 0.080, 1}, GapCase{"Longer", 0.060, 1},
                                           GapCase{"OneMillisecondOver", 0.051, 1},
                                           GapCase{"ExactlyTheLimit", 0.050, 0},
                                           GapCase{"Shorter", 0.040, 0},
                                           GapCase{"ReportInterval", 0.005, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Silence counts as a gap only if the tip was already down before it. Here a whole second passes,
// but the pen was hovering.
TEST_F(PenCounters, PressAfterLongHoverIsNoGap) {
    feed(hover(100, 100));
    feed(draw(100, 100, 500), 1.0);
    EXPECT_EQ(pen().penGapCount, 0);
    EXPECT_EQ(pen().penDownCount, 1);
    expectNothingElse();
}

// The refused report falls halfway through 80 ms of silence. If it refreshed the pen's time, the
// last report would see only 40 ms, below the 50 ms limit, and no gap would be counted.
TEST_F(PenCounters, RefusedReportsDoNotBridgeAGap) {
    feed(draw(100, 100, 500));
    feedBytes(testsupport::penReport(kTip, 100, 100, 500, 0, 0, 2), 0.040);  // wrong report ID
    expectEvents(feed(draw(100, 100, 500), 0.040), {leftDrag({100, 100}, 0.525, N, 0, 0)},
                 "80 ms after the last accepted report");
    EXPECT_EQ(pen().penGapCount, 1);
    EXPECT_EQ(refused(), 1);
    expectNothingElse();
}

// The offsets run from the last drawn point to the point of the lift, in display points.
struct FinalDragCase {
    const char* name;
    int dx;
    int dy;
    bool finalDrag;
};

void PrintTo(const FinalDragCase& c, std::ostream* os) {
    *os << c.name;
}

class PenFinalDrag : public PenFixture, public ::testing::WithParamInterface<FinalDragCase> {};

// On the unit display, device units and points agree, so the release point can be fed back as a
// raw position. Starting at (1000, 2000) keeps it positive for the upward case, as the report's
// fields are unsigned.
TEST_P(PenFinalDrag, OnlyWithinReach) {
    const FinalDragCase& c = GetParam();
    feed(draw(1000, 2000, 500));
    // Changes pressure and tilt without moving, so that the final drag's 1.0, 0.1 and 0.2 can only
    // come from the last drawn report, not from the press.
    feed(draw(1000, 2000, 1000, 9, 18));
    Point release{1000.0 + c.dx, 2000.0 + c.dy};
    std::vector<Expected> want;
    // The drag must come first: it carries the stroke to the release point while the button is
    // still down.
    if (c.finalDrag) want.push_back(tilted(leftDrag(release, 1.0, N, c.dx, c.dy), 0.1, 0.2));
    want.push_back(leftUp(release, N));
    expectEvents(feed(hover(static_cast<uint16_t>(release.x), static_cast<uint16_t>(release.y))),
                 want, c.name);
    EXPECT_EQ(pen().finalDragCount, c.finalDrag ? 1 : 0);
    EXPECT_EQ(pen().penUpCount, 1);
    expectNothingElse();
}

// Reach is the straight distance, up to and including 64. (30, 40) is 50 away and passes. (46, 46)
// is about 65.05 away and fails, though each axis alone is well within 64, and (64, 1) fails at
// about 64.008. At distance 0 there is nothing to bridge, so no drag is added.
INSTANTIATE_TEST_SUITE_P(Table, PenFinalDrag,
                         ::testing::Values(FinalDragCase{"ThirtyByForty", 30, 40, true},
                                           FinalDragCase{"ExactlyReach", 64, 0, true},
                                           FinalDragCase{"ReachUpward", 0, -64, true},
                                           FinalDragCase{"JustBeyond", 46, 46, false},
                                           FinalDragCase{"JustBeyondAlongAnAxis", 64, 1, false},
                                           FinalDragCase{"SixtyByEighty", 60, 80, false},
                                           FinalDragCase{"InPlace", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CentreCase {
    const char* name;
    // The report that takes the pen out of range; its position must not show up in the release.
    Report leave;
    int64_t centreReleases;
};

void PrintTo(const CentreCase& c, std::ostream* os) {
    *os << c.name;
}

class PenCentreRelease : public PenFixture, public ::testing::WithParamInterface<CentreCase> {};

// The second report moves the stroke off its starting point, so a release at (120, 110) is told
// apart from one at the press.
TEST_P(PenCentreRelease, EndsWhereTheStrokeWasDrawn) {
    feed(draw(100, 100, 500));
    feed(draw(120, 110, 500));
    expectEvents(feed(GetParam().leave), {leftUp({120, 110}, N), exitProximity()}, "leave");
    EXPECT_EQ(pen().centerReleaseCount, GetParam().centreReleases);
    EXPECT_EQ(pen().penUpCount, 1);
    // The leaving report's position is not taken over as the last point either.
    EXPECT_EQ(pen().lastPt, (Point{120, 110}));
    EXPECT_FALSE(pen().inProx);
    expectNothingElse();
}

// A difference in one axis is enough to count, which is why x and y are each varied alone. Leaving
// at (120, 110) itself replaces no position and counts nothing.
INSTANTIATE_TEST_SUITE_P(Table, PenCentreRelease,
                         ::testing::Values(CentreCase{"ElsewhereCounts", away(16384, 16384), 1},
                                           CentreCase{"SameXOtherY", away(120, 0), 1},
                                           CentreCase{"SameYOtherX", away(0, 110), 1},
                                           CentreCase{"SamePointDoesNot", away(120, 110), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The pen trace ---

using PenTraceLines = PenFixture;

// The tip is still down when the pen leaves, so the last report writes an OUT line for the left
// up. The proximity enter on the first hover writes none, just like the exit.
TEST_F(PenTraceLines, OneLinePerReportAndPerPenMouseEvent) {
    useInputs({.lightPressureFloor = 0});  // pressures are then the plain fractions
    feed(hover(1, 2));
    feed(draw(1, 2, 123));
    feed(draw(40000, 2, 1000));
    feed(away(7, 8));
    std::vector<std::string> want = {
        "IN tip=false range=true p=0 x=1 y=2",
        "OUT type=5 n=0 p=0.0",
        "IN tip=true range=true p=123 x=1 y=2",
        "OUT type=1 n=1001 p=0.123",
        "IN tip=true range=true p=1000 x=40000 y=2",  // raw values, not clamped
        "OUT type=6 n=1001 p=1.0",
        "IN tip=false range=false p=0 x=7 y=8",
        "OUT type=2 n=1001 p=0.0",  // the proximity exit writes no line
    };
    EXPECT_EQ(traceTexts(), want);
    // Virtual time starts at 1000 s; the first report came one interval later.
    EXPECT_EQ(trace().line(0).substr(0, 12), "1000.005000 ");
}

TEST_F(PenTraceLines, TipBitAloneIsInRange) {
    feed({kTipOnly, 5, 6, 7, 0, 0});
    // Stops the test on an empty trace, since front() on an empty vector is undefined.
    ASSERT_FALSE(traceTexts().empty());
    EXPECT_EQ(traceTexts().front(), "IN tip=true range=true p=7 x=5 y=6");
}

// --- Screen mapping ---

struct MappingCase {
    const char* name;
    uint16_t x;
    uint16_t y;
    Point want;
};

void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

class PenScreenMapping : public PenFixture, public ::testing::WithParamInterface<MappingCase> {};

// A main display whose origin is not the global origin, as with a rearranged arrangement.
constexpr Rect kOffsetDisplay{{100, 50}, 1920, 1080};

// The display is changed before the first report, so the enter and the move are the only events
// and no point from the unit display is left to compare with.
TEST_P(PenScreenMapping, OntoTheMainDisplay) {
    const MappingCase& c = GetParam();
    events().setMainDisplay(kOffsetDisplay);
    expectEvents(feed(hover(c.x, c.y)), {enterProximity(), moved(c.want)}, c.name);
    expectNothingElse();
}

// A point is the origin plus (size - 1) * raw / 32767, with raw held to 32767. For Middle, x is
// 100 + 1919 * 16384 / 32767, about 1059.529, and y is 50 + 1079 * 8192 / 32767, about 319.758.
// Full scale gives 100 + 1919 = 2019.
INSTANTIATE_TEST_SUITE_P(
    Table, PenScreenMapping,
    ::testing::Values(MappingCase{"Origin", 0, 0, {100, 50}},
                      // Full scale is the last point of the display, not one past it.
                      MappingCase{"FullScale", 32767, 32767, {2019, 1129}},
                      MappingCase{"BeyondFullScale", 40000, 65535, {2019, 1129}},
                      MappingCase{"Middle", 16384, 8192, {1059.5292825098422, 319.75823236793116}}),
    [](const auto& info) { return std::string(info.param.name); });

using PenScreen = PenFixture;

// The position is about (1059.529, 319.758). Rounding would give 1060 and 320, so both axes tell
// truncation from rounding.
TEST_F(PenScreen, TruncatedPointFields) {
    events().setMainDisplay(kOffsetDisplay);
    std::vector<sim::ReceivedEvent> got = feed(hover(16384, 8192));
    // Guards the index below: the first event is the proximity enter, the second the move that
    // holds the point fields.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event.integer(kTabletEventPointX), 1059);
    EXPECT_EQ(got[1].event.integer(kTabletEventPointY), 319);
}

// The same raw position is sent twice and still produces a move: the display is read anew for the
// report, and movement is judged on mapped points, here from x 32767 to 1439.
TEST_F(PenScreen, DisplayChangeAppliesToTheNextReport) {
    expectEvents(feed(hover(32767, 0)), {enterProximity(), moved({32767, 0})}, "unit display");
    events().setMainDisplay({{0, 0}, 1440, 900});
    expectEvents(feed(hover(32767, 0)), {moved({1439, 0})}, "smaller display");
    expectNothingElse();
}

// --- Events that cannot be created ---

using PenEventFailure = PenFixture;

TEST_F(PenEventFailure, PressThatFailsStillStartsTheStroke) {
    feed(hover(100, 100));
    // One creation fails, and the next one to be asked for is the left down.
    events().failNext(sim::Fault::EventCreate, 1);
    EXPECT_TRUE(feed(draw(100, 100, 500)).empty());
    EXPECT_TRUE(pen().tipDown);
    EXPECT_EQ(pen().penDownCount, 1);
    EXPECT_EQ(pen().penEventSequence, 1000);  // no number given out
    // The enter and the move of the first hover; an event that could not be created is not counted
    // as posted.
    EXPECT_EQ(outlet().posted, 2);
    // The last line is still the IN line: without an event there is no OUT line.
    EXPECT_EQ(traceTexts().back(), "IN tip=true range=true p=500 x=100 y=100");
    // The stroke goes on; its press never got a number.
    expectEvents(feed(draw(110, 100, 500)), {leftDrag({110, 100}, 0.525, 0, 10, 0)}, "drag");
    expectEvents(feed(hover(110, 100)), {leftUp({110, 100}, 0)}, "lift");
    EXPECT_EQ(pen().penUpCount, 1);
    expectNothingElse();
}

// The enter is the first event created, so it is the one lost. The pen still counts as in
// proximity, which is why no second enter is tried and the exit is posted as usual.
TEST_F(PenEventFailure, FailedEnterStillCountsAsInProximity) {
    events().failNext(sim::Fault::EventCreate, 1);
    expectEvents(feed(hover(100, 100)), {moved({100, 100})}, "hover");
    EXPECT_TRUE(pen().inProx);
    expectEvents(feed(away(100, 100)), {exitProximity()}, "leave");
    EXPECT_FALSE(pen().inProx);
    expectNothingElse();
}

TEST_F(PenEventFailure, StateFollowsTheReportsWhileNothingCanBeCreated) {
    // With -1 creation keeps failing until the fault is set back to 0 further down.
    events().failNext(sim::Fault::EventCreate, -1);
    EXPECT_TRUE(feed(drawBarrel(100, 100, 500)).empty());
    EXPECT_TRUE(pen().inProx && pen().tipDown && pen().barrelDown);
    EXPECT_TRUE(feed(away(100, 100)).empty());
    EXPECT_FALSE(pen().inProx || pen().tipDown || pen().barrelDown);
    EXPECT_EQ(outlet().posted, 0);
    EXPECT_EQ(pen().penDragCount, 0);
    EXPECT_EQ(pen().penEventSequence, 1000);
    EXPECT_EQ(traceTexts().size(), 2u);  // the two IN lines
    events().failNext(sim::Fault::EventCreate, 0);
    // An enter without a move: the last point had followed the reports to (100, 100) although
    // nothing was posted, so this hover has not moved.
    expectEvents(feed(hover(100, 100)), {enterProximity()}, "events again");
    expectNothingElse();
}

// --- resetPen ---

using PenReset = PenFixture;

TEST_F(PenReset, WhileDrawingWithBarrelHeld) {
    // Differs from the default product, so the tablet ID in the exit and in the later enter shows
    // that it comes from the active device.
    useInputs({.product = 61456});
    feed(draw(100, 100, 500, 45, 9));
    feed(drawBarrel(120, 100, 500));
    // Has to be a copy; a reference would show the values after the reset and the comparisons
    // would hold trivially.
    const helper::Pen before = pen();
    const int64_t postedBefore = outlet().posted;

    // Posts by itself, without a report, so the events are fetched with received() and not
    // returned by feed().
    helper::resetPen(pen());
    Expected exit = exitProximity();
    exit.tabletID = 61456;
    // Built while the flags still hold: the left up still shows the barrel, the right up the tip.
    expectEvents(received(), {leftUp({120, 100}, N, 2), rightUp({120, 100}, N + 1, 1), exit},
                 "reset");
    EXPECT_FALSE(pen().tipDown || pen().barrelDown || pen().inProx);
    EXPECT_EQ(pen().lastPt, (Point{0, 0}));
    EXPECT_EQ(pen().lastPenTime, 0);
    EXPECT_EQ(pen().lastPenPressure, 0);
    EXPECT_EQ(pen().lastTipReportTime, -100.0);
    EXPECT_EQ(pen().leftPenNumber, 0);
    EXPECT_EQ(pen().rightPenNumber, 0);
    // Kept: tilt, the number sequence and every counter.
    EXPECT_EQ(pen().lastPenTiltX, before.lastPenTiltX);
    EXPECT_EQ(pen().penEventSequence, N + 1);
    EXPECT_EQ(pen().reports, before.reports);
    EXPECT_EQ(pen().penDownCount, before.penDownCount);
    // The left up posted by the reset is not counted as a pen lift.
    EXPECT_EQ(pen().penUpCount, before.penUpCount);
    EXPECT_EQ(outlet().posted, postedBefore + 3);

    // A new press continues the sequence.
    exit.enter = true;
    expectEvents(feed(draw(100, 100, 500)), {exit, leftDown({100, 100}, 0.525, N + 2)},
                 "next press");
    expectNothingElse();
}

// With neither button held there is nothing to release, so the exit stands alone.
TEST_F(PenReset, HoveringOnlyLeavesProximity) {
    feed(hover(100, 100));
    helper::resetPen(pen());
    expectEvents(received(), {exitProximity()}, "reset");
    expectNothingElse();
}

// Covers both ways to have nothing open: a pen that has had no report yet, and one that has
// already left range.
TEST_F(PenReset, NothingOpenPostsNothing) {
    helper::resetPen(pen());
    feed(hover(100, 100));
    feed(away(100, 100));
    received();
    helper::resetPen(pen());
    expectNothingElse();
    // Enter, move and exit from the two reports; neither reset added to them.
    EXPECT_EQ(outlet().posted, 3);
}

}  // namespace
}  // namespace pentest
