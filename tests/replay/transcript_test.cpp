// The transcript every host reads the helper through: whole standard-error lines timed when they
// were completed, system-log lines, the events applications received (each handed over once),
// and the status line only when it changes.
#include "transcript/transcript.h"

#include <gtest/gtest.h>

#include "app/main.h"
#include "hid/connection.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

using transcript::Line;

// A quarter has an exact binary form, which suits the exact comparison of times in the
// expectations below.
constexpr double kStep = 0.25;  // seconds between two writes

class TranscriptTest : public testsupport::DesktopTest {
  protected:
    sim::Services& services() { return desk().services(); }
};

TEST_F(TranscriptTest, StandardErrorLinesAreWholeAndTimedWhenCompleted) {
    transcript::Transcript seen(desk());
    double start = desk().now();
    services().writeStandardError("first ha");
    EXPECT_TRUE(seen.look().log.empty());
    desk().advanceBy(kStep);
    // Completes two lines at one instant and starts a third. "first half" began a step earlier but
    // carries this later time, because the newline that completes a line sets its stamp.
    services().writeStandardError("lf\nsecond\nthird, unfinished");
    EXPECT_EQ(seen.look().log,
              (std::vector<Line>{{start + kStep, "first half"}, {start + kStep, "second"}}));
    desk().advanceBy(kStep);
    services().writeStandardError(" still");
    EXPECT_TRUE(seen.look().log.empty());
    // A tail without a newline is held back by look() and comes out only through finish(), which
    // also uses it up: the second call returns nothing.
    EXPECT_EQ(seen.finish().log,
              (std::vector<Line>{{start + 2 * kStep, "third, unfinished still"}}));
    EXPECT_TRUE(seen.finish().log.empty());
}

TEST_F(TranscriptTest, SystemLogLinesComeOnceEach) {
    transcript::Transcript seen(desk());
    services().writeSystemLog("one");
    services().writeSystemLog("two");
    // The clock does not move between the two writes, so both lines carry the same time and their
    // order alone tells them apart.
    EXPECT_EQ(seen.look().systemLog,
              (std::vector<Line>{{desk().now(), "one"}, {desk().now(), "two"}}));
    EXPECT_TRUE(seen.look().systemLog.empty());
}

TEST_F(TranscriptTest, ReceivedEventsAreHandedOverOnceAndLeaveTheEventSystem) {
    transcript::Transcript seen(desk());
    sim::EventData moved;
    moved.type = platform::kEventMouseMoved;
    moved.location = {12, 34};
    events().postNative(moved);
    // Posting only queues the event; the desktop has to run before applications have received it
    // and look() can find it.
    desk().runUntilIdle();
    std::vector<sim::ReceivedEvent> got = seen.look().events;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.type, platform::kEventMouseMoved);
    EXPECT_TRUE(got[0].native);
    EXPECT_EQ(got[0].event.location.x, 12);
    // look() moves the events out of the event system, so code that reads received() after it
    // finds an empty list.
    EXPECT_TRUE(events().received().empty());
    EXPECT_TRUE(seen.look().events.empty());
}

// The status line through the helper itself: what its launch left there, then the arrival of
// the device, each once.
TEST_F(TranscriptTest, TheStatusLineIsSeenWhenItChanges) {
    transcript::Transcript seen(desk());
    EXPECT_FALSE(seen.look().status);
    ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    desk().runUntilIdle();
    std::optional<Line> launched = seen.look().status;
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->text, helper::kWaitingText);
    // Nothing changed since the last look, so the optional is empty even though the line still
    // shows the waiting text.
    EXPECT_FALSE(seen.look().status);

    // The descriptor's largest pressure is 8191; counting 0 as well, that makes the 8192 levels in
    // the text below.
    desk().hid().attach({sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
                         sim::quillonDescriptor(sim::kQuillonProductWithMouse, 8191)});
    desk().runUntilIdle();
    std::optional<Line> arrived = seen.look().status;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->text, "Quillon USB · 8192 levels");
    EXPECT_EQ(arrived->time, desk().now());
    // status() still gives the current text after look() has handed over the change.
    EXPECT_EQ(seen.status(), "Quillon USB · 8192 levels");
}

}  // namespace
