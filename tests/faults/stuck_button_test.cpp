// A system release recorded before the helper's own fallback press went out cannot be the release
// of that press. Were it taken for one, the helper would never post its release and would forget
// it holds the button: applications would see the system's release, then the helper's press,
// and the button would stay down for them, even after the helper stops.
#include <string>

#include "faults/fault_fixture.h"
#include "mouse/mouse_reports.h"

namespace {

using namespace faulttest;

class FaultStuckButton : public FaultTest {
  protected:
    // The last left edge applications saw, or none; true when it was a press.
    static std::optional<bool> lastLeftEdge(const std::vector<sim::ReceivedEvent>& events) {
        std::optional<bool> last;
        for (const sim::ReceivedEvent& r : events) {
            if (r.event.type == platform::kEventLeftMouseDown) last = true;
            if (r.event.type == platform::kEventLeftMouseUp) last = false;
        }
        return last;
    }

    // A left release from some other mouse on the desk, entering the stream after `delay`.
    void otherMouseLeftRelease(double delay = 0) {
        sim::EventData otherMouse;
        otherMouse.type = platform::kEventLeftMouseUp;
        otherMouse.location = {300, 300};
        events().postNative(otherMouse, delay);
    }

    // What every case must end in: the click released for applications, and nothing held once
    // the helper stops.
    void expectReleasedAndNothingHeldAfterStop() {
        std::vector<sim::ReceivedEvent> click = seen();
        EXPECT_EQ(lastLeftEdge(click), std::optional<bool>(false)) << "the click ends released";

        EXPECT_TRUE(choose({apptest::kStop}));
        expectNothingHeld();
    }
};

// A click shorter than the settle delay whose press the system lost: the system's release
// arrives at once, the helper's fallback press 0.03 s after the press report.
TEST_F(FaultStuckButton, FastClickWhosePressTheSystemLost) {
    sim::DeviceID device = plug();
    launch();
    desk().native().dropEdges(platform::kMouseButtonLeft, true, 1);
    bus().sendReport(device, taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(0.01);
    bus().sendReport(device, taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(0.2);
    expectReleasedAndNothingHeldAfterStop();
}

// The system lost both edges of the device's click, and another mouse's left release came just
// before the helper's fallback press: that release is matched to the device's release.
TEST_F(FaultStuckButton, OtherMouseReleaseJustBeforeTheFallbackPress) {
    sim::DeviceID device = plug();
    launch();
    desk().native().dropAllEdges(platform::kMouseButtonLeft);
    bus().sendReport(device, taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(0.02);
    otherMouseLeftRelease();
    desk().advanceBy(0.03);
    bus().sendReport(device, taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(0.2);
    expectReleasedAndNothingHeldAfterStop();
}

// Another mouse's left release enters the stream in the same pass as the helper's fallback press,
// just ahead of it: when the press is decided the release is still on its way, so it is recorded
// only after the press went out, and then taken for the release of the device's click (whose
// edges the system lost), unless the helper goes by the order in which the stream carried them.
TEST_F(FaultStuckButton, OtherMouseReleaseOnItsWayAtTheFallbackPress) {
    sim::DeviceID device = plug();
    launch();
    desk().native().dropAllEdges(platform::kMouseButtonLeft);
    otherMouseLeftRelease(helper::kMouseSettleDelay);
    bus().sendReport(device, taptest::relativeMouse(taptest::kLeft));
    desk().advanceBy(0.035);
    bus().sendReport(device, taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(0.2);
    expectReleasedAndNothingHeldAfterStop();
}

// The press and the release of a click reach the helper in one pass (the reports came back to
// back), and the system lost the press: both decisions come due together, 0.03 s later, and the
// release is decided before the helper's fallback press has gone through the stream. The
// system's release, seen before that press was decided, must not settle it.
TEST_F(FaultStuckButton, ClickInOnePassWhosePressTheSystemLost) {
    sim::DeviceID device = plug();
    launch();
    desk().native().dropEdges(platform::kMouseButtonLeft, true, 1);
    bus().sendReport(device, taptest::relativeMouse(taptest::kLeft));
    bus().sendReport(device, taptest::relativeMouse(taptest::kNoButton));
    desk().advanceBy(0.2);
    expectReleasedAndNothingHeldAfterStop();
}

// The system exactly as far behind as the decision waits, on a busy main thread: its press and
// release enter the stream at the very moment each wait ends. The decisions see them, whichever
// came first, so the helper posts nothing and each click arrives once, from the system.
TEST_F(FaultStuckButton, TheSystemAtTheWaitsLastInstantOnABusyMainThread) {
    sim::DeviceID device = plug();
    launch();
    desk().native().setDelay(helper::kMouseSettleDelay);
    desk().scheduler().setMainThreadCost(sim::ticksFromSeconds(0.035));
    for (double held : {0.09, 0.008}) {
        bus().sendReport(device, taptest::absoluteMouse(taptest::kLeft, 16000, 12000));
        desk().advanceBy(held);
        bus().sendReport(device, taptest::absoluteMouse(taptest::kNoButton, 16000, 12000));
        desk().advanceBy(0.8);
    }
    EXPECT_EQ(process().assist.mouseFallbacks, 0);
    expectReleasedAndNothingHeldAfterStop();
}

}  // namespace
