// The synthetic pen events as their builders make them: numbering, button bits, deltas, point
// fields, the trace line's pressure, the marker and the private event source.
#include "pen/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/state.h"
#include "pen_test_util.h"
#include "platform/event_kinds.h"

namespace pentest {
namespace {

using namespace platform;
using helper::state;

using PenEvents = PenFixture;

// The only event applications received since the last look.
sim::EventData onlyEvent(std::vector<sim::ReceivedEvent> got) {
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? sim::EventData{} : got.front().event;
}

struct DeltaCase {
    const char* name;
    EventType type;
    Point from;
    Point to;
    int64_t dx;
    int64_t dy;
};

void PrintTo(const DeltaCase& c, std::ostream* os) {
    *os << c.name;
}

class PenEventDeltas : public PenFixture, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(PenEventDeltas, RoundedHalfAwayFromZero) {
    const DeltaCase& c = GetParam();
    state.lastPt = c.from;
    helper::mouse(c.type, c.to, kMouseButtonLeft, 0.5, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kMouseEventDeltaX), c.dx);
    EXPECT_EQ(e.integer(kMouseEventDeltaY), c.dy);
    EXPECT_EQ(state.penDragCount, 1);
    expectNothingElse();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenEventDeltas,
    ::testing::Values(
        DeltaCase{"Halves", kEventLeftMouseDragged, {100, 100}, {100.5, 99.5}, 1, -1},
        DeltaCase{"BelowHalves", kEventLeftMouseDragged, {100, 100}, {101.49, 98.51}, 1, -1},
        DeltaCase{"OneAndAHalf", kEventLeftMouseDragged, {0, 0}, {-1.5, 2.5}, -2, 3},
        DeltaCase{"InPlace", kEventLeftMouseDragged, {10, 10}, {10, 10}, 0, 0},
        DeltaCase{"RightDrag", kEventRightMouseDragged, {50, 50}, {47.5, 52.25}, -3, 2},
        // The largest double below a half, which adding a half would carry to 1.
        DeltaCase{"JustBelowAHalf",
                  kEventLeftMouseDragged,
                  {0, 0},
                  {0.49999999999999994, -0.49999999999999994},
                  0,
                  0},
        DeltaCase{"LargeHalves",
                  kEventLeftMouseDragged,
                  {0, 0},
                  {2251799813685247.5, -2251799813685247.5},
                  2251799813685248,
                  -2251799813685248},
        DeltaCase{"AllWhole",
                  kEventLeftMouseDragged,
                  {0, 0},
                  {4503599627370497.0, -4503599627370497.0},
                  4503599627370497,
                  -4503599627370497},
        DeltaCase{"Saturated",
                  kEventLeftMouseDragged,
                  {0, 0},
                  {1e19, -1e19},
                  std::numeric_limits<int64_t>::max(),
                  std::numeric_limits<int64_t>::min()},
        DeltaCase{
            "NotANumber", kEventLeftMouseDragged, {std::nan(""), 0}, {0, std::nan("")}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PenEvents, PointThatIsNotANumberGivesZero) {
    helper::mouse(kEventMouseMoved, {std::nan(""), 5}, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kTabletEventPointX), 0);
    EXPECT_EQ(e.integer(kTabletEventPointY), 5);
}

TEST_F(PenEvents, NoDeltasOutsideDrags) {
    state.lastPt = {10, 10};
    helper::mouse(kEventMouseMoved, {20, 30}, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_FALSE(e.has(kMouseEventDeltaX));
    EXPECT_FALSE(e.has(kMouseEventDeltaY));
    EXPECT_EQ(state.penDragCount, 0);
}

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

struct PointCase {
    const char* name;
    Point at;
    int64_t x;
    int64_t y;
};

void PrintTo(const PointCase& c, std::ostream* os) {
    *os << c.name << " (" << c.at.x << ", " << c.at.y << ")";
}

class PenEventPoint : public PenFixture, public ::testing::WithParamInterface<PointCase> {};

TEST_P(PenEventPoint, TruncatedTowardZero) {
    helper::mouse(kEventMouseMoved, GetParam().at, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.location, GetParam().at);
    EXPECT_EQ(e.integer(kTabletEventPointX), GetParam().x);
    EXPECT_EQ(e.integer(kTabletEventPointY), GetParam().y);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenEventPoint,
    ::testing::Values(PointCase{"Fractions", {719.52, 449.51}, 719, 449},
                      PointCase{"Negative", {-0.7, -3.2}, 0, -3},
                      PointCase{"JustBelowWhole", {2019.999, 0.0}, 2019, 0},
                      // Far beyond any display the integers saturate from
                      // 9.2e18 on, short of the 64-bit range.
                      PointCase{"InsideTheLimit",
                                {9.15e18, -9.15e18},
                                9'150'000'000'000'000'000,
                                -9'150'000'000'000'000'000},
                      PointCase{"AtTheLimit", {9.2e18, -9.2e18}, kMost, kLeast},
                      PointCase{"PastTheLimit", {9.21e18, -9.21e18}, kMost, kLeast},
                      PointCase{"BeyondTheRange", {1e19, -1e19}, kMost, kLeast}),
    [](const auto& info) { return std::string(info.param.name); });

// Number, click state and button number by type, and the pen's button bits from the flags as
// they stand when the event is built.
struct ButtonsCase {
    const char* name;
    EventType type;
    bool tipDown;
    bool barrelDown;
    int64_t bits;
    int64_t number;  // with left press 1500, right press 1600 and the sequence at 1700
    bool numbered;   // number, click state and button number set by the helper
};

void PrintTo(const ButtonsCase& c, std::ostream* os) {
    *os << c.name;
}

class PenEventButtons : public PenFixture, public ::testing::WithParamInterface<ButtonsCase> {};

TEST_P(PenEventButtons, BitsAndNumbers) {
    const ButtonsCase& c = GetParam();
    state.leftPenNumber = 1500;
    state.rightPenNumber = 1600;
    state.penEventSequence = 1700;
    state.tipDown = c.tipDown;
    state.barrelDown = c.barrelDown;
    MouseButton button = eventKind(c.type)->button.value_or(kMouseButtonLeft);
    helper::mouse(c.type, {10, 20}, button, 0.25, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kTabletEventPointButtons), c.bits);
    EXPECT_EQ(e.integer(kMouseEventNumber), c.number);
    EXPECT_EQ(e.has(kMouseEventClickState), c.numbered);
    if (c.numbered) {
        EXPECT_EQ(e.integer(kMouseEventClickState), 1);
        EXPECT_EQ(e.integer(kMouseEventButtonNumber), static_cast<int64_t>(button));
    }
    bool down = hasEdge(c.type, EventEdge::Press);
    EXPECT_EQ(state.penEventSequence, down ? 1701 : 1700);
    EXPECT_EQ(state.leftPenNumber, c.type == kEventLeftMouseDown ? 1701 : 1500);
    EXPECT_EQ(state.rightPenNumber, c.type == kEventRightMouseDown ? 1701 : 1600);
    // The flags are the state machine's: building an event leaves them alone.
    EXPECT_EQ(state.tipDown, c.tipDown);
    EXPECT_EQ(state.barrelDown, c.barrelDown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenEventButtons,
    ::testing::Values(
        ButtonsCase{"LeftDown", kEventLeftMouseDown, false, false, 1, 1701, true},
        ButtonsCase{"LeftDownBarrelHeld", kEventLeftMouseDown, false, true, 3, 1701, true},
        ButtonsCase{"LeftDragged", kEventLeftMouseDragged, true, false, 1, 1500, true},
        ButtonsCase{"LeftUp", kEventLeftMouseUp, true, false, 0, 1500, true},
        ButtonsCase{"LeftUpBarrelHeld", kEventLeftMouseUp, true, true, 2, 1500, true},
        ButtonsCase{"RightDown", kEventRightMouseDown, false, false, 2, 1701, true},
        ButtonsCase{"RightDownTipHeld", kEventRightMouseDown, true, false, 3, 1701, true},
        ButtonsCase{"RightDraggedTipUp", kEventRightMouseDragged, false, false, 2, 1600, true},
        ButtonsCase{"RightUpTipHeld", kEventRightMouseUp, true, true, 1, 1600, true},
        ButtonsCase{"RightUp", kEventRightMouseUp, false, true, 0, 1600, true},
        ButtonsCase{"MovedNothingHeld", kEventMouseMoved, false, false, 0, 0, false},
        ButtonsCase{"MovedBarrelHeld", kEventMouseMoved, false, true, 2, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PenEvents, MouseEventCarriesPressureTiltAndTabletFields) {
    helper::mouse(kEventLeftMouseDown, {10, 20}, kMouseButtonLeft, 0.75, -0.25, 0.5);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.type, kEventLeftMouseDown);
    EXPECT_EQ(e.integer(kMouseEventSubtype), kEventMouseSubtypeTabletPoint);
    EXPECT_EQ(e.real(kMouseEventPressure), 0.75);
    EXPECT_EQ(e.real(kTabletEventPointPressure), 0.75);
    EXPECT_EQ(e.real(kTabletEventTiltX), -0.25);
    EXPECT_EQ(e.real(kTabletEventTiltY), 0.5);
    EXPECT_EQ(e.integer(kTabletEventDeviceID), 1095975473);
    EXPECT_EQ(e.integer(kEventSourceUserData), 0x5155494C4C4F4E) << "\"QUILLON\"";
    EXPECT_EQ(state.posted, 1);
}

struct PressureTextCase {
    const char* name;
    double pressure;
    const char* text;
};

void PrintTo(const PressureTextCase& c, std::ostream* os) {
    *os << c.name << " " << c.text;
}

class PenEventTrace : public PenFixture, public ::testing::WithParamInterface<PressureTextCase> {};

TEST_P(PenEventTrace, PressureInShortestFormWithFraction) {
    helper::mouse(kEventMouseMoved, {1, 1}, kMouseButtonLeft, GetParam().pressure, 0, 0);
    std::vector<std::string> lines = traceTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("OUT type=5 n=0 p=") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenEventTrace,
    ::testing::Values(PressureTextCase{"Zero", 0.0, "0.0"}, PressureTextCase{"One", 1.0, "1.0"},
                      PressureTextCase{"TwoDigits", 0.95, "0.95"},
                      PressureTextCase{"Half", 0.5, "0.5"},
                      PressureTextCase{"SumOfTenths", 0.1 + 0.2, "0.30000000000000004"},
                      PressureTextCase{"Two", 2.0, "2.0"}, PressureTextCase{"Tiny", 1e-7, "1e-07"},
                      PressureTextCase{"Huge", 1e22, "1e+22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PenEvents, ProximityAnnouncesTheTablet) {
    state.activePID = 61456;
    helper::proximity(true);
    helper::proximity(false);
    Expected enter = enterProximity();
    enter.tabletID = 61456;
    Expected exit = exitProximity();
    exit.tabletID = 61456;
    expectEvents(received(), {enter, exit}, "proximity");
    EXPECT_EQ(state.posted, 2);
    EXPECT_TRUE(state.penTrace.empty());
    expectNothingElse();
}

TEST_F(PenEvents, PostStampsTheMarkerOverAnyValue) {
    EventRef event = eventCreate(nullptr);
    ASSERT_TRUE(event);
    eventSetType(*event, kEventMouseMoved);
    eventSetIntegerField(*event, kEventSourceUserData, 7);
    helper::post(event);
    EXPECT_EQ(onlyEvent(received()).integer(kEventSourceUserData), helper::MAGIC);
    EXPECT_EQ(state.posted, 1);
}

TEST_F(PenEvents, PostingNothingHasNoEffect) {
    helper::post(nullptr);
    EXPECT_EQ(state.posted, 0);
    expectNothingElse();
}

TEST_F(PenEvents, PrivateSourceMadeOnceAtFirstUse) {
    EXPECT_FALSE(state.src.has_value());
    helper::proximity(true);
    ASSERT_TRUE(state.src.has_value());
    ASSERT_TRUE(*state.src);
    EXPECT_EQ((*state.src)->state, EventSourceState::Private);
    const EventSource* first = state.src->get();
    helper::mouse(kEventMouseMoved, {1, 1}, kMouseButtonLeft, 0, 0, 0);
    EXPECT_EQ(helper::eventSource(), first);
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(PenEvents, RefusedSourceIsNotAskedForAgain) {
    events().failNext(sim::Fault::EventSourceCreate, 1);
    helper::proximity(true);
    ASSERT_TRUE(state.src.has_value());
    EXPECT_FALSE(*state.src);
    // The next creation would succeed; the helper keeps going without a source instead.
    helper::mouse(kEventMouseMoved, {1, 1}, kMouseButtonLeft, 0, 0, 0);
    EXPECT_FALSE(*state.src);
    std::vector<sim::ReceivedEvent> got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event.type, kEventTabletProximity);
    EXPECT_EQ(got[1].event.type, kEventMouseMoved);
    expectNothingElse();
}

TEST_F(PenEvents, FailedMouseEventChangesNothing) {
    events().failNext(sim::Fault::EventCreate, 1);
    state.lastPt = {0, 0};
    helper::mouse(kEventLeftMouseDown, {1, 1}, kMouseButtonLeft, 0.5, 0, 0);
    helper::mouse(kEventLeftMouseDragged, {2, 1}, kMouseButtonLeft, 0.5, 0, 0);
    std::vector<sim::ReceivedEvent> got = received();
    ASSERT_EQ(got.size(), 1u);  // the drag only
    EXPECT_EQ(got[0].event.integer(kMouseEventNumber), 0);
    EXPECT_EQ(state.penEventSequence, 1000);
    EXPECT_EQ(state.leftPenNumber, 0);
    EXPECT_EQ(state.posted, 1);
    EXPECT_EQ(state.penDragCount, 1);
    EXPECT_EQ(traceTexts(), std::vector<std::string>{"OUT type=6 n=0 p=0.5"});
}

}  // namespace
}  // namespace pentest
