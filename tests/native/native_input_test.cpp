// The simulated system's own handling of the device's reports, with no helper running: what
// applications receive from the system alone for pen and mouse reports, and the controls hosts
// and tests use (off, delay, lost edges).
#include "sim/native_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/process.h"
#include "platform/events.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "support/connected_desktop.h"

namespace {

using namespace platform;
using taptest::nativeEvent;
using taptest::Want;

// The expected positions below rest on this size: the last point is (1439, 899), one short of the
// width and height on each axis.
constexpr Rect kDisplay{{0, 0}, 1440, 900};

// Where the system puts a device position on kDisplay: the logical range 0..32767 spread over
// the display's points.
Point onDisplay(int64_t x, int64_t y) {
    // The range spreads over 1439 and 899 rather than 1440 and 900, so 32767 lands exactly on the
    // last point. Device (16000, 8000) gives about (702.66, 219.49). Without the casts the integer
    // division would give 0 for each position below 32767.
    return {1439 * (static_cast<double>(x) / 32767), 899 * (static_cast<double>(y) / 32767)};
}

// Adds a button number and click count to an expected event. The want comes in by value, so the
// call can wrap nativeEvent(...) directly inside a list of expectations.
Want button(Want want, int64_t number, int64_t clicks) {
    want.button = number;
    want.clicks = clicks;
    return want;
}

// A connected tablet on a display of known size. The fixture does not start the helper; a test
// that needs it calls start() itself, as the one with the negative delay does.
class NativeInputTest : public taptest::ConnectedDesktop {
  protected:
    // The base class has to build the desktop first, since events() belongs to it. The display is
    // set before any report is sent, so each position is mapped with the size onDisplay() assumes.
    void SetUp() override {
        ConnectedDesktop::SetUp();
        events().setMainDisplay(kDisplay);
    }
};

// --- Pen reports ---

TEST_F(NativeInputTest, APenStrokeBecomesTabletEvents) {
    // The pen's first report does two things: it brings the pen into range, then moves the
    // pointer. The proximity event comes first.
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    taptest::expectReceived(received(), {nativeEvent(kEventTabletProximity),
                                         nativeEvent(kEventMouseMoved, onDisplay(1000, 2000))});

    // The pen comes down 10 units to the right of where it hovered, with pressure 512 and tilts of
    // 45 and -30. No separate move is expected: the press itself carries the new position.
    send(testsupport::penReport(taptest::kPenTip, 1010, 2000, 512, 45, -30, 4));
    // Kept in a named variable because e below refers into it and is used again after the stroke
    // has ended.
    auto down = received();
    taptest::expectReceived(
        down, {button(nativeEvent(kEventLeftMouseDown, onDisplay(1010, 2000)), 0, 1)});
    // A fatal failure inside a called function ends only that function, so the test has to stop
    // here itself before it indexes events that may not be there.
    ASSERT_FALSE(HasFatalFailure());
    const sim::EventData& e = down[0].event;
    EXPECT_EQ(e.integer(kMouseEventSubtype), kEventMouseSubtypeTabletPoint);
    // The pressure is sent twice, in the mouse field and in the tablet field, both scaled by the
    // device's maximum of 1023: 512 becomes about 0.5005.
    EXPECT_DOUBLE_EQ(e.real(kMouseEventPressure), 512.0 / 1023);
    EXPECT_DOUBLE_EQ(e.real(kTabletEventPointPressure), 512.0 / 1023);
    // Tilt is scaled by 127 and keeps its sign: 45 becomes about 0.354 and -30 about -0.236.
    EXPECT_DOUBLE_EQ(e.real(kTabletEventTiltX), 45.0 / 127);
    EXPECT_DOUBLE_EQ(e.real(kTabletEventTiltY), -30.0 / 127);
    // The tablet point holds raw device units, while the event's location holds display points.
    EXPECT_EQ(e.integer(kTabletEventPointX), 1010);
    EXPECT_EQ(e.integer(kTabletEventPointY), 2000);
    // A bit mask of what is held after the report: 1 for the tip here, 2 for the barrel in the
    // barrel test below.
    EXPECT_EQ(e.integer(kTabletEventPointButtons), 1);
    EXPECT_EQ(e.integer(kTabletEventDeviceID), sim::kNativeTabletDeviceID);
    // The system's tablet and the helper's must have different IDs, or their tablet events could
    // not be told apart by device.
    EXPECT_NE(e.integer(kTabletEventDeviceID), helper::deviceID);

    send(taptest::pen(taptest::kPenTip, 1010, 2000, 600));  // held in place: still a drag
    send(taptest::pen(taptest::kPenTip, 1020, 2000, 600));
    // Lifting the tip in place gives the release alone. The position has not changed since the
    // last drag, so no move follows it.
    send(taptest::pen(taptest::kPenHover, 1020, 2000));
    auto stroke = received();
    taptest::expectReceived(stroke, {nativeEvent(kEventLeftMouseDragged, onDisplay(1010, 2000)),
                                     nativeEvent(kEventLeftMouseDragged, onDisplay(1020, 2000)),
                                     button(nativeEvent(kEventLeftMouseUp), 0, 1)});
    ASSERT_FALSE(HasFatalFailure());
    // The press's events share its number.
    EXPECT_EQ(stroke[0].event.integer(kMouseEventNumber), e.integer(kMouseEventNumber));
    // The release belongs to the same press as the drags, so it has the same number too, although
    // the tip is already up.
    EXPECT_EQ(stroke[2].event.integer(kMouseEventNumber), e.integer(kMouseEventNumber));
    EXPECT_DOUBLE_EQ(stroke[1].event.real(kMouseEventPressure), 600.0 / 1023);
    // The release describes the pen after the change: no pressure and no buttons, not the 600 of
    // the last drag.
    EXPECT_DOUBLE_EQ(stroke[2].event.real(kMouseEventPressure), 0);
    EXPECT_EQ(stroke[2].event.integer(kTabletEventPointButtons), 0);

    // With nothing held, leaving range gives only the proximity event. The zero coordinates of
    // this report must not move the pointer to the corner.
    send(taptest::pen(taptest::kPenAway, 0, 0));
    auto away = received();
    taptest::expectReceived(away, {nativeEvent(kEventTabletProximity)});
    ASSERT_FALSE(HasFatalFailure());
    // 0 means the pen is leaving; the two-tablet test below expects 1 for a pen that enters.
    EXPECT_EQ(away[0].event.integer(kTabletProximityEventEnterProximity), 0);
    EXPECT_EQ(away[0].event.integer(kTabletProximityEventDeviceID), sim::kNativeTabletDeviceID);
    EXPECT_EQ(away[0].event.integer(kTabletProximityEventPointerType), 1);
    expectNothingElse();
}

// The report that takes the pen away must end whatever is still pressed, or applications would be
// left with buttons held down. The releases come before the proximity event, in button order.
TEST_F(NativeInputTest, LeavingRangeLetsGoOfWhatThePenHeldWhereItWas) {
    send(testsupport::penReport(0x07, 1000, 2000, 300, 0, 0, 4));  // tip and barrel at once
    taptest::expectReceived(received(),
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                             nativeEvent(kEventRightMouseDown)});
    // The position here differs on purpose from the last one in range. The releases must come at
    // (1000, 2000), not at (5000, 5000).
    send(taptest::pen(taptest::kPenAway, 5000, 5000));
    Point last = onDisplay(1000, 2000);
    auto leave = received();
    taptest::expectReceived(leave, {button(nativeEvent(kEventLeftMouseUp, last), 0, 1),
                                    button(nativeEvent(kEventRightMouseUp, last), 1, 1),
                                    nativeEvent(kEventTabletProximity)});
    ASSERT_FALSE(HasFatalFailure());
    // The releases carry the pen's last position on the device too.
    EXPECT_EQ(leave[0].event.integer(kTabletEventPointX), 1000);
    EXPECT_EQ(leave[1].event.integer(kTabletEventPointY), 2000);
    expectNothingElse();
}

TEST_F(NativeInputTest, TheBarrelIsTheRightButton) {
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    // Takes the proximity and move events out of the way, so that the check below sees only what
    // the barrel causes.
    received();
    // The tip is not touching: the barrel alone makes the right press. Unlike a tip held in place,
    // which drags on each report, a held barrel needs motion to drag.
    send(taptest::pen(taptest::kPenHoverBarrel, 1000, 2000));
    send(taptest::pen(taptest::kPenHoverBarrel, 1000, 2000));  // no motion: nothing
    send(taptest::pen(taptest::kPenHoverBarrel, 1100, 2000));
    send(taptest::pen(taptest::kPenHover, 1100, 2000));
    auto got = received();
    taptest::expectReceived(got, {button(nativeEvent(kEventRightMouseDown), 1, 1),
                                  nativeEvent(kEventRightMouseDragged, onDisplay(1100, 2000)),
                                  button(nativeEvent(kEventRightMouseUp), 1, 1)});
    ASSERT_FALSE(HasFatalFailure());
    // The mask shows the state after the edge: 2 once the barrel is pressed, 0 once it is
    // released.
    EXPECT_EQ(got[0].event.integer(kTabletEventPointButtons), 2);
    EXPECT_EQ(got[2].event.integer(kTabletEventPointButtons), 0);
    expectNothingElse();
}

TEST_F(NativeInputTest, TabletPointerEventsOnRequest) {
    // Without this call the other tests here get no pointer events. With it, each report's pointer
    // event comes just before the move or press made from the same report.
    native().setTabletPointerEvents(true);
    send(taptest::pen(taptest::kPenHover, 1000, 2000));
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 1023));
    auto got = received();
    taptest::expectReceived(got,
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventTabletPointer),
                             nativeEvent(kEventMouseMoved), nativeEvent(kEventTabletPointer),
                             nativeEvent(kEventLeftMouseDown)});
    ASSERT_FALSE(HasFatalFailure());
    // Index 3 is the pointer event that precedes the press. Full pressure, 1023 of 1023, is
    // exactly 1.
    EXPECT_DOUBLE_EQ(got[3].event.real(kTabletEventPointPressure), 1.0);
    EXPECT_EQ(got[3].event.integer(kTabletEventPointButtons), 1);
    expectNothingElse();
}

// --- Mouse reports ---

TEST_F(NativeInputTest, RelativeMotionMovesOnFromThePointerWithinTheDisplay) {
    events().setPointer({100, 100});
    // The movement is added to the pointer as it stands: (100, 100) plus (10, -5) is (110, 95).
    send(taptest::relativeMouse(taptest::kNoButton, 10, -5));
    auto got = received();
    taptest::expectReceived(got, {nativeEvent(kEventMouseMoved, Point{110, 95})});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(got[0].event.integer(kMouseEventDeltaX), 10);
    EXPECT_EQ(got[0].event.integer(kMouseEventDeltaY), -5);
    EXPECT_EQ(got[0].event.integer(kMouseEventSubtype), kEventMouseSubtypeDefault);

    // Two reports before applications heard of the first: the second moves on from where the
    // system already sent the pointer.
    native().setDelay(0.01);
    // Starting from x = 110, the two reports must reach 120 and then 130. Counting both from the
    // pointer applications last heard of would give 120 twice and lose 10 points.
    send(taptest::relativeMouse(taptest::kNoButton, 10, 0));
    send(taptest::relativeMouse(taptest::kNoButton, 10, 0));
    desk().advanceBy(0.01);
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{120, 95}),
                                         nativeEvent(kEventMouseMoved, Point{130, 95})});
    // Without a delay again, the checks that follow can read the events right after sending.
    native().setDelay(0);

    events().setPointer({5, 890});
    // The sum is (-95, 990), which is held to the display's edges on each axis separately: (0,
    // 899).
    send(taptest::relativeMouse(taptest::kNoButton, -100, 100));
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{0, 899})});
    // The pointer cannot go any further, so this report must give no event. The next check would
    // show one as an extra entry.
    send(taptest::relativeMouse(taptest::kNoButton, -100, 100));  // at the corner already
    events().setPointer({1430, 10});
    // The opposite corner: 1430 + 127 = 1557 is held to 1439, and 10 - 127 = -117 to 0.
    send(taptest::relativeMouse(taptest::kNoButton, 127, -127));
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{1439, 0})});
    expectNothingElse();
}

// Each report is compared with the buttons of the one before it, and only the changes become
// edges. Button numbers are 0 for left, 1 for right and 2 for middle, and a drag takes its type
// and number from the lowest one held.
TEST_F(NativeInputTest, EachButtonEdgeHasItsTypeAndMotionDragsTheLowestHeldButton) {
    events().setPointer({100, 100});
    send(taptest::relativeMouse(taptest::kMiddle));
    send(taptest::relativeMouse(taptest::kMiddle, 1, 0));
    send(taptest::relativeMouse(taptest::kMiddle | taptest::kRight));
    send(taptest::relativeMouse(taptest::kMiddle | taptest::kRight, 1, 0));
    // Motion and a new press in one report. The drag to x = 103 is still the right button's, since
    // the left one goes down only after the move.
    send(taptest::relativeMouse(taptest::kMiddle | taptest::kRight | taptest::kLeft, 1, 0));
    // Three releases from a single report come in button order, left, right, middle, and not in
    // the order the buttons were pressed.
    send(taptest::relativeMouse(taptest::kNoButton));
    taptest::expectReceived(received(),
                            {button(nativeEvent(kEventOtherMouseDown, Point{100, 100}), 2, 1),
                             button(nativeEvent(kEventOtherMouseDragged, Point{101, 100}), 2, 1),
                             button(nativeEvent(kEventRightMouseDown, Point{101, 100}), 1, 1),
                             button(nativeEvent(kEventRightMouseDragged, Point{102, 100}), 1, 1),
                             // Motion comes first, with the buttons held before the report.
                             button(nativeEvent(kEventRightMouseDragged, Point{103, 100}), 1, 1),
                             button(nativeEvent(kEventLeftMouseDown, Point{103, 100}), 0, 1),
                             button(nativeEvent(kEventLeftMouseUp, Point{103, 100}), 0, 1),
                             button(nativeEvent(kEventRightMouseUp, Point{103, 100}), 1, 1),
                             button(nativeEvent(kEventOtherMouseUp, Point{103, 100}), 2, 1)});
    expectNothingElse();
}

TEST_F(NativeInputTest, AbsolutePositionsMapOntoTheDisplay) {
    send(taptest::absoluteMouse(taptest::kNoButton, 16000, 8000));
    // The position is the same as before, so only the press comes.
    send(taptest::absoluteMouse(taptest::kLeft, 16000, 8000));
    // 65535 is twice the logical maximum. It is held to the last point instead of being scaled
    // past the display.
    send(taptest::absoluteMouse(taptest::kLeft, 65535, 65535));  // beyond the range: the last point
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, onDisplay(16000, 8000)),
                                         nativeEvent(kEventLeftMouseDown, onDisplay(16000, 8000)),
                                         nativeEvent(kEventLeftMouseDragged, Point{1439, 899})});
    expectNothingElse();
}

// The second press comes 0.05 + 0.2 = 0.25 s after the first and counts as click 2. The third
// comes 0.05 s more than the system's interval after the second press, so the count starts again
// at 1. A release repeats the count of its press.
TEST_F(NativeInputTest, QuickPressesInOnePlaceCountAsMultipleClicks) {
    events().setPointer({100, 100});
    auto click = [this] {
        send(taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(0.05);
        send(taptest::relativeMouse(taptest::kNoButton));
    };
    click();
    desk().advanceBy(0.2);
    click();
    desk().advanceBy(sim::kSystemDoubleClickInterval);
    click();
    taptest::expectReceived(received(), {button(nativeEvent(kEventLeftMouseDown), 0, 1),
                                         button(nativeEvent(kEventLeftMouseUp), 0, 1),
                                         button(nativeEvent(kEventLeftMouseDown), 0, 2),
                                         button(nativeEvent(kEventLeftMouseUp), 0, 2),
                                         button(nativeEvent(kEventLeftMouseDown), 0, 1),
                                         button(nativeEvent(kEventLeftMouseUp), 0, 1)});
    expectNothingElse();
}

// --- Controls ---

TEST_F(NativeInputTest, SwitchedOffTheSystemMakesNothingOfTheReports) {
    native().setEnabled(false);
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    send(taptest::relativeMouse(taptest::kLeft, 10, 10));
    taptest::expectReceived(received(), {});
    // Switched on again it starts from where it was: the pen was never seen.
    native().setEnabled(true);
    // The same pen report as the one sent while switched off. Had that one been remembered, the
    // pen would already be in range with its tip down, and this would give a drag without
    // proximity or press.
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    expectNothingElse();
}

TEST_F(NativeInputTest, TheDelayHoldsEveryEventBack) {
    native().setDelay(0.04);
    double sent = desk().now();
    send(taptest::relativeMouse(taptest::kLeft));
    taptest::expectReceived(received(), {});
    // The two steps stop 1 ms short of the 0.04 s delay and 1 ms past it, so the check does not
    // depend on hitting the exact moment.
    desk().advanceBy(0.039);
    taptest::expectReceived(received(), {});
    desk().advanceBy(0.002);
    auto got = received();
    taptest::expectReceived(got, {nativeEvent(kEventLeftMouseDown)});
    ASSERT_FALSE(HasFatalFailure());
    // Two different times: when the application received the event, which includes the delay, and
    // the event's own timestamp, which does not.
    EXPECT_DOUBLE_EQ(got[0].time, sent + 0.04);
    EXPECT_DOUBLE_EQ(got[0].event.timestamp, sent);  // made when the report came
    expectNothingElse();
}

// Below 0 the system is ahead: its events enter the stream as the report arrives, and the
// report reaches processes that much later.
TEST_F(NativeInputTest, ANegativeDelayPutsTheSystemAheadOfTheProcesses) {
    // The test wants to see the system's events and the helper's side by side, so the helper runs
    // without its filter.
    helper::setNoFilter(process().settings, true);
    start();
    native().setDelay(-0.01);
    // The negative delay becomes a positive lag for the processes: the system keeps its pace, and
    // the report reaches them 0.01 s later.
    EXPECT_DOUBLE_EQ(native().processLag(), 0.01);
    const double sent = desk().now();
    send(taptest::pen(taptest::kPenTip, 1000, 2000, 500));
    auto first = received();
    taptest::expectReceived(first,
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown)});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_DOUBLE_EQ(first[1].time, sent);
    // Applications already have the system's press while the helper has not yet received the
    // report behind it.
    EXPECT_EQ(process().connection.rawReports, 0);
    desk().advanceBy(0.0099);
    EXPECT_EQ(process().connection.rawReports, 0);
    // Brings the total to 0.0101 s, just past the lag, after 0.0099 s was still too early.
    desk().advanceBy(0.0002);
    EXPECT_EQ(process().connection.rawReports, 1);
    auto second = received();
    // The helper makes its own proximity and press from the same report, so the stroke's start
    // arrives twice, the second time 0.01 s after the first.
    taptest::expectReceived(second, {taptest::helperEvent(kEventTabletProximity),
                                     taptest::helperEvent(kEventLeftMouseDown)});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_DOUBLE_EQ(second[1].time, sent + 0.01);
    expectNothingElse();
}

TEST_F(NativeInputTest, ChosenEdgesAreLost) {
    // Button 0, presses only, the next two of them.
    native().dropEdges(0, true, 2);
    for (int i = 0; i < 3; ++i) {
        send(taptest::relativeMouse(taptest::kLeft));
        // A lost press still changes the system's button state. That is why this release counts as
        // a change and arrives, even though no application saw the press.
        send(taptest::relativeMouse(taptest::kNoButton));
        desk().advanceBy(1);
    }
    // The first two presses are lost; their releases, and the third press, arrive.
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp),
                             nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseUp)});
    EXPECT_EQ(native().droppedEdges(), 2);

    // No direction and no limit this time: presses and releases of the right button are both lost
    // until the drops are cleared.
    native().dropAllEdges(1);
    for (int i = 0; i < 2; ++i) {
        send(taptest::relativeMouse(taptest::kRight));
        send(taptest::relativeMouse(taptest::kNoButton));
    }
    taptest::expectReceived(received(), {});
    // The count runs on from before: 2 lost left presses, plus 2 right clicks of 2 edges each,
    // make 6.
    EXPECT_EQ(native().droppedEdges(), 6);

    // The last lost edge was a release, so the button counts as up and the next press is a change
    // that gets through.
    native().clearDrops();
    send(taptest::relativeMouse(taptest::kRight));
    taptest::expectReceived(received(), {nativeEvent(kEventRightMouseDown)});
    expectNothingElse();
}

// --- Other devices and broken reports ---

// A plain three-button mouse that numbers no reports: buttons, then X and Y movement.
const std::vector<uint8_t> kPlainMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // generic desktop, mouse, application collection
    0x09, 0x01, 0xA1, 0x00,              // pointer, physical collection
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  // buttons 1 to 3
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  // 3 one-bit values
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,                          // 5 bits of padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31,                          // X, Y
    0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  // -127..127, relative
    0xC0, 0xC0,
};

TEST_F(NativeInputTest, AMouseWithoutReportIDs) {
    sim::DeviceID mouse = bus().attach({0x046D, 0xC077, "USB", "Mouse", kPlainMouse});
    // Stops the test if the descriptor was not understood; the checks after it would then fail for
    // a reason that has nothing to do with motion or buttons.
    ASSERT_TRUE(bus().device(mouse)->descriptor);
    events().setPointer({100, 100});
    // With no report ID, the first byte already holds the buttons: left down, X +3, Y +4. The move
    // to (103, 104) comes before the press, which happens there.
    bus().sendReport(mouse, {0x01, 3, 4});
    bus().sendReport(mouse, {0x00, 0, 0});
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{103, 104}),
                                         nativeEvent(kEventLeftMouseDown, Point{103, 104}),
                                         nativeEvent(kEventLeftMouseUp, Point{103, 104})});
    expectNothingElse();
}

// Each report reads its own input values, the first of each usage: the feature value and the
// second X of report 1 and the other report's values are not its motion.
const std::vector<uint8_t> kMouseWithTwoReports = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,                                // mouse collection
    0x85, 0x01,                                                        // report 1
    0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01,  // X, 0..255, 8 bits
    0xB1, 0x02,                                                        // as a feature
    0x05, 0x09, 0x19, 0x01, 0x29, 0x02,                                // buttons 1 and 2
    0x15, 0x00, 0x25, 0x01, 0x95, 0x02, 0x75, 0x01, 0x81, 0x02,        // 2 one-bit values
    0x95, 0x01, 0x75, 0x06, 0x81, 0x03,                                // 6 bits of padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x30,                    // X, Y, X again
    0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06,        // -127..127, relative
    0x85, 0x02,                                                        // report 2
    0x09, 0x31, 0x09, 0x30, 0x95, 0x02, 0x81, 0x06,                    // Y, X, relative
    0xC0,
};

TEST_F(NativeInputTest, EachReportReadsTheFirstInputValueOfEachUsage) {
    const sim::DeviceID mouse =
        bus().attach({0x046D, 0xC077, "USB", "Mouse", kMouseWithTwoReports});
    ASSERT_TRUE(bus().device(mouse)->descriptor);
    events().setPointer({100, 100});
    // Report 1 gives buttons, X 5, Y 6 and a second X of 100 to be ignored, so the pointer goes to
    // (105, 106). Report 2 lists Y first: Y 7 and X 8 lead to (113, 113). It has no buttons, so
    // the left one stays held and the motion is a drag. The last report only releases; its 100
    // must move nothing.
    for (const std::vector<uint8_t>& report :
         std::vector<std::vector<uint8_t>>{{1, 0x01, 5, 6, 100}, {2, 7, 8}, {1, 0x00, 0, 0, 100}}) {
        bus().sendReport(mouse, report);
        desk().runUntilIdle();
    }
    taptest::expectReceived(received(), {nativeEvent(kEventMouseMoved, Point{105, 106}),
                                         nativeEvent(kEventLeftMouseDown, Point{105, 106}),
                                         nativeEvent(kEventLeftMouseDragged, Point{113, 113}),
                                         nativeEvent(kEventLeftMouseUp, Point{113, 113})});
    expectNothingElse();
}

// Each device is its own to the system: two tablets' pens have their own proximity, their own
// switches and their own tablet device IDs.
TEST_F(NativeInputTest, TwoTabletsAreTwoDevicesToTheSystem) {
    const sim::DeviceID a = device();
    const sim::DeviceID b = bus().attach(
        {sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
         sim::quillonDescriptor(sim::kQuillonProductWithMouse, taptest::kPressureMax)});
    // A tablet has no ID with the system until its pen has reported, so attaching the second one
    // is not enough.
    EXPECT_EQ(native().tabletDeviceID(b), std::nullopt) << "not seen yet";
    // send() takes no device, so this names the tablet each report comes from. Running until idle
    // finishes one report before the next, which keeps the order of events fixed.
    auto sendFrom = [this](sim::DeviceID id, std::vector<uint8_t> bytes) {
        bus().sendReport(id, std::move(bytes));
        desk().runUntilIdle();
    };
    sendFrom(a, taptest::pen(taptest::kPenHover, 1000, 2000));
    sendFrom(b, taptest::pen(taptest::kPenHover, 3000, 4000));
    // The first pen leaves while the second still hovers. The second must stay in range, so its
    // press in the next report comes without another proximity event.
    sendFrom(a, taptest::pen(taptest::kPenAway, 0, 0));
    sendFrom(b, taptest::pen(taptest::kPenTip, 3000, 4000, 500));
    // The tip is still down, so leaving gives a release and then the proximity event, both from
    // the second tablet.
    sendFrom(b, taptest::pen(taptest::kPenAway, 0, 0));
    const auto got = received();
    taptest::expectReceived(got,
                            {nativeEvent(kEventTabletProximity), nativeEvent(kEventMouseMoved),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventMouseMoved),
                             nativeEvent(kEventTabletProximity), nativeEvent(kEventLeftMouseDown),
                             nativeEvent(kEventLeftMouseUp), nativeEvent(kEventTabletProximity)});
    ASSERT_FALSE(HasFatalFailure());
    const int64_t first = sim::kNativeTabletDeviceID;
    // The first tablet reported first and has the base ID; the second has the next number.
    const int64_t second = sim::kNativeTabletDeviceID + 1;
    EXPECT_EQ(native().tabletDeviceID(a), first);
    EXPECT_EQ(native().tabletDeviceID(b), second);
    // (event, its device, entering) for the proximity events; the pen events by device.
    const std::vector<std::tuple<std::size_t, int64_t, int64_t>> proximity = {
        {0, first, 1}, {2, second, 1}, {4, first, 0}, {7, second, 0}};
    for (const auto& [i, id, enter] : proximity) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].event.integer(kTabletProximityEventDeviceID), id);
        EXPECT_EQ(got[i].event.integer(kTabletProximityEventEnterProximity), enter);
    }
    EXPECT_EQ(got[1].event.integer(kTabletEventDeviceID), first);
    // The second pen's press and release and its earlier move. Proximity events keep their device
    // ID in another field, which the loop above checks.
    for (std::size_t i : {3U, 5U, 6U})
        EXPECT_EQ(got[i].event.integer(kTabletEventDeviceID), second);
    expectNothingElse();
}

// Two devices' buttons are their own: one holding the left button does not hide the other's
// press or release.
TEST_F(NativeInputTest, TwoDevicesButtonsNeverMerge) {
    const sim::DeviceID mouse = bus().attach({0x046D, 0xC077, "USB", "Mouse", kPlainMouse});
    // The presses and releases of the two devices are interleaved. If their buttons were merged,
    // the second press would be no change, and the first release would seem to end both or be
    // hidden by the button still held.
    bus().sendReport(mouse, {0x01, 0, 0});
    send(taptest::relativeMouse(taptest::kLeft));
    bus().sendReport(mouse, {0x00, 0, 0});
    send(taptest::relativeMouse(taptest::kNoButton));
    taptest::expectReceived(received(),
                            {nativeEvent(kEventLeftMouseDown), nativeEvent(kEventLeftMouseDown),
                             nativeEvent(kEventLeftMouseUp), nativeEvent(kEventLeftMouseUp)});
    expectNothingElse();
}

// A report has to match the descriptor in both ID and length before anything is read from it. A
// part of a report must give neither events nor a change of state.
TEST_F(NativeInputTest, ReportsTheDescriptorDoesNotDescribeAreIgnored) {
    send({2, 1, 5});                 // relative report cut short
    send({9, 1, 0, 0, 0});           // a report ID the device has none of
    send({4, 3, 0, 0, 0, 0, 0, 0});  // pen report cut short
    send({});                        // nothing at all
    taptest::expectReceived(received(), {});
    // The state did not follow them: a whole press afterwards is a press.
    send(taptest::relativeMouse(taptest::kLeft));
    // Had a report cut short left the button marked as held, this press would be no change and the
    // event would be missing.
    taptest::expectReceived(received(), {nativeEvent(kEventLeftMouseDown)});
    expectNothingElse();
}

}  // namespace
