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

#include "pen_test_util.h"
#include "platform/event_kinds.h"

namespace pentest {
namespace {

using namespace platform;

using PenEvents = PenFixture;

// The only event applications received since the last look.
sim::EventData onlyEvent(std::vector<sim::ReceivedEvent> got) {
    // This is EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a
    // function returning void. On a wrong count the failure is recorded and the test goes on: an
    // empty list gives a default event, so front() is never called on an empty vector.
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? sim::EventData{} : got.front().event;
}

// One drag: the pen was last at from, the event is built at to, and dx and dy are the whole-number
// deltas expected in the event.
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

// WithParamInterface adds only the parameter, because PenFixture already brings in the gtest base
// class; TestWithParam would bring it in a second time.
class PenEventDeltas : public PenFixture, public ::testing::WithParamInterface<DeltaCase> {};

// The pen hovers at `from` (device units are points on the test's display), then a drag is
// built to `to`.
TEST_P(PenEventDeltas, RoundedHalfAwayFromZero) {
    const DeltaCase& c = GetParam();
    feed({kHover, static_cast<uint16_t>(c.from.x), static_cast<uint16_t>(c.from.y)});
    ASSERT_EQ(pen().lastPt, c.from);
    helper::mouse(pen(), c.type, c.to, kMouseButtonLeft, 0.5, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kMouseEventDeltaX), c.dx);
    EXPECT_EQ(e.integer(kMouseEventDeltaY), c.dy);
    EXPECT_EQ(pen().penDragCount, 1);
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
            "NotANumber", kEventLeftMouseDragged, {0, 0}, {std::nan(""), std::nan("")}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PenEvents, PointThatIsNotANumberGivesZero) {
    helper::mouse(pen(), kEventMouseMoved, {std::nan(""), 5}, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kTabletEventPointX), 0);
    EXPECT_EQ(e.integer(kTabletEventPointY), 5);
}

TEST_F(PenEvents, NoDeltasOutsideDrags) {
    feed({kHover, 10, 10});
    helper::mouse(pen(), kEventMouseMoved, {20, 30}, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_FALSE(e.has(kMouseEventDeltaX));
    EXPECT_FALSE(e.has(kMouseEventDeltaY));
    EXPECT_EQ(pen().penDragCount, 0);
}

// The values that point coordinates saturate to, upward and downward.
constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();

// One point and the integers expected in the tablet point fields; at is also the location the
// event must keep unchanged.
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
    helper::mouse(pen(), kEventMouseMoved, GetParam().at, kMouseButtonLeft, 0, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.location, GetParam().at);
    EXPECT_EQ(e.integer(kTabletEventPointX), GetParam().x);
    EXPECT_EQ(e.integer(kTabletEventPointY), GetParam().y);
}

// -0.7 giving 0 rules out rounding down, and 2019.999 giving 2019 rules out rounding to nearest.
// The values at 9.15e18 must still come through exactly, which pins the saturation point from
// below as well as from above.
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
enum class Number { Drawn, Left, Right, None };

struct ButtonsCase {
    const char* name;
    EventType type;
    bool tipDown;
    bool barrelDown;
    int64_t bits;
    Number number;  // a new one drawn, the left or right press's, or none at all
};

void PrintTo(const ButtonsCase& c, std::ostream* os) {
    *os << c.name;
}

class PenEventButtons : public PenFixture, public ::testing::WithParamInterface<ButtonsCase> {};

// The pen is brought to the case's flags by its reports, then the event is built.
TEST_P(PenEventButtons, BitsAndNumbers) {
    const ButtonsCase& c = GetParam();
    feed({kHover, 10, 20});
    if (c.tipDown) feed({kTip, 10, 20, 500});
    if (c.barrelDown) feed({c.tipDown ? kTipBarrel : kHoverBarrel, 10, 20, 500});
    ASSERT_EQ(helper::tipDown(pen()), c.tipDown);
    ASSERT_EQ(pen().barrelDown, c.barrelDown);
    const int64_t left = pen().leftPenNumber;
    const int64_t right = pen().rightPenNumber;
    const int64_t sequence = pen().penEventSequence;

    MouseButton button = eventKind(c.type)->button.value_or(kMouseButtonLeft);
    helper::mouse(pen(), c.type, {10, 20}, button, 0.25, 0, 0);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.integer(kTabletEventPointButtons), c.bits);
    const int64_t number[] = {sequence + 1, left, right, 0};
    EXPECT_EQ(e.integer(kMouseEventNumber), number[static_cast<int>(c.number)]);
    const bool numbered = c.number != Number::None;
    EXPECT_EQ(e.has(kMouseEventClickState), numbered);
    if (numbered) {
        EXPECT_EQ(e.integer(kMouseEventClickState), 1);
        EXPECT_EQ(e.integer(kMouseEventButtonNumber), static_cast<int64_t>(button));
    }
    const bool drawn = c.number == Number::Drawn;
    EXPECT_EQ(pen().penEventSequence, drawn ? sequence + 1 : sequence);
    EXPECT_EQ(pen().leftPenNumber, c.type == kEventLeftMouseDown ? sequence + 1 : left);
    EXPECT_EQ(pen().rightPenNumber, c.type == kEventRightMouseDown ? sequence + 1 : right);
    // The flags are the state machine's: building an event leaves them alone.
    EXPECT_EQ(helper::tipDown(pen()), c.tipDown);
    EXPECT_EQ(pen().barrelDown, c.barrelDown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PenEventButtons,
    ::testing::Values(
        ButtonsCase{"LeftDown", kEventLeftMouseDown, false, false, 1, Number::Drawn},
        ButtonsCase{"LeftDownBarrelHeld", kEventLeftMouseDown, false, true, 3, Number::Drawn},
        ButtonsCase{"LeftDragged", kEventLeftMouseDragged, true, false, 1, Number::Left},
        ButtonsCase{"LeftUp", kEventLeftMouseUp, true, false, 0, Number::Left},
        ButtonsCase{"LeftUpBarrelHeld", kEventLeftMouseUp, true, true, 2, Number::Left},
        ButtonsCase{"RightDown", kEventRightMouseDown, false, false, 2, Number::Drawn},
        ButtonsCase{"RightDownTipHeld", kEventRightMouseDown, true, false, 3, Number::Drawn},
        ButtonsCase{"RightDraggedTipUp", kEventRightMouseDragged, false, false, 2, Number::Right},
        ButtonsCase{"RightUpTipHeld", kEventRightMouseUp, true, true, 1, Number::Right},
        ButtonsCase{"RightUp", kEventRightMouseUp, false, true, 0, Number::Right},
        ButtonsCase{"MovedNothingHeld", kEventMouseMoved, false, false, 0, Number::None},
        ButtonsCase{"MovedBarrelHeld", kEventMouseMoved, false, true, 2, Number::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PenEvents, MouseEventCarriesPressureTiltAndTabletFields) {
    helper::mouse(pen(), kEventLeftMouseDown, {10, 20}, kMouseButtonLeft, 0.75, -0.25, 0.5);
    sim::EventData e = onlyEvent(received());
    EXPECT_EQ(e.type, kEventLeftMouseDown);
    EXPECT_EQ(e.integer(kMouseEventSubtype), kEventMouseSubtypeTabletPoint);
    EXPECT_EQ(e.real(kMouseEventPressure), 0.75);
    EXPECT_EQ(e.real(kTabletEventPointPressure), 0.75);
    EXPECT_EQ(e.real(kTabletEventTiltX), -0.25);
    EXPECT_EQ(e.real(kTabletEventTiltY), 0.5);
    EXPECT_EQ(e.integer(kTabletEventDeviceID), 1095975473);
    EXPECT_EQ(e.integer(kEventSourceUserData), 0x5155494C4C4F4E) << "\"QUILLON\"";
    EXPECT_EQ(outlet().posted, 1);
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
    helper::mouse(pen(), kEventMouseMoved, {1, 1}, kMouseButtonLeft, GetParam().pressure, 0, 0);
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
    useInputs({.product = 61456});
    helper::proximity(pen(), true);
    helper::proximity(pen(), false);
    Expected enter = enterProximity();
    enter.tabletID = 61456;
    Expected exit = exitProximity();
    exit.tabletID = 61456;
    expectEvents(received(), {enter, exit}, "proximity");
    EXPECT_EQ(outlet().posted, 2);
    EXPECT_TRUE(trace().empty());
    expectNothingElse();
}

TEST_F(PenEvents, PostStampsTheMarkerOverAnyValue) {
    EventRef event = eventCreate(nullptr);
    ASSERT_TRUE(event);
    eventSetType(*event, kEventMouseMoved);
    eventSetIntegerField(*event, kEventSourceUserData, 7);
    helper::post(outlet(), event);
    EXPECT_EQ(onlyEvent(received()).integer(kEventSourceUserData), helper::MAGIC);
    EXPECT_EQ(outlet().posted, 1);
}

TEST_F(PenEvents, PostingNothingHasNoEffect) {
    helper::post(outlet(), nullptr);
    EXPECT_EQ(outlet().posted, 0);
    expectNothingElse();
}

TEST_F(PenEvents, PrivateSourceMadeOnceAtFirstUse) {
    EXPECT_FALSE(outlet().src.has_value());
    helper::proximity(pen(), true);
    ASSERT_TRUE(outlet().src.has_value());
    ASSERT_TRUE(*outlet().src);
    EXPECT_EQ((*outlet().src)->state, EventSourceState::Private);
    const EventSource* first = outlet().src->get();
    helper::mouse(pen(), kEventMouseMoved, {1, 1}, kMouseButtonLeft, 0, 0, 0);
    EXPECT_EQ(helper::eventSource(outlet()), first);
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(PenEvents, RefusedSourceIsNotAskedForAgain) {
    events().failNext(sim::Fault::EventSourceCreate, 1);
    helper::proximity(pen(), true);
    ASSERT_TRUE(outlet().src.has_value());
    EXPECT_FALSE(*outlet().src);
    // The next creation would succeed; the helper keeps going without a source instead.
    helper::mouse(pen(), kEventMouseMoved, {1, 1}, kMouseButtonLeft, 0, 0, 0);
    EXPECT_FALSE(*outlet().src);
    std::vector<sim::ReceivedEvent> got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event.type, kEventTabletProximity);
    EXPECT_EQ(got[1].event.type, kEventMouseMoved);
    expectNothingElse();
}

TEST_F(PenEvents, FailedMouseEventChangesNothing) {
    events().failNext(sim::Fault::EventCreate, 1);
    helper::mouse(pen(), kEventLeftMouseDown, {1, 1}, kMouseButtonLeft, 0.5, 0, 0);
    helper::mouse(pen(), kEventLeftMouseDragged, {2, 1}, kMouseButtonLeft, 0.5, 0, 0);
    std::vector<sim::ReceivedEvent> got = received();
    ASSERT_EQ(got.size(), 1u);  // the drag only
    EXPECT_EQ(got[0].event.integer(kMouseEventNumber), 0);
    EXPECT_EQ(pen().penEventSequence, 1000);
    EXPECT_EQ(pen().leftPenNumber, 0);
    EXPECT_EQ(outlet().posted, 1);
    EXPECT_EQ(pen().penDragCount, 1);
    EXPECT_EQ(traceTexts(), std::vector<std::string>{"OUT type=6 n=0 p=0.5"});
}

}  // namespace
}  // namespace pentest
