// Every order: the independent paths at each instant (a report's callback and the system's
// events for it, the main queue's decisions, the event stream, timers) played in every order
// the simulated system allows, for a few short scenarios.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "examples/examples.h"
#include "replay/sweep.h"
#include "toolkit/temporary_home.h"

namespace {

namespace sweep = replay::sweep;
namespace ex = examples::detail;

// Tries every sequence of choices, depth first: each run follows the choices of the one before
// up to its last choice point that has an alternative left, takes that, and goes on with the
// first alternative at every choice point after it.
class EveryOrder {
  public:
    sim::Order order() {
        at_ = 0;
        return [this](std::size_t choices) {
            if (at_ == picks_.size()) {
                picks_.push_back(0);
                arities_.push_back(choices);
            }
            EXPECT_EQ(arities_[at_], choices) << "the same choices give the same run";
            return picks_[at_++];
        };
    }
    // The next sequence; false once every one has been played.
    bool next() {
        picks_.resize(at_);
        arities_.resize(at_);
        while (!picks_.empty()) {
            if (++picks_.back() < arities_.back()) return true;
            picks_.pop_back();
            arities_.pop_back();
        }
        return false;
    }

  private:
    std::vector<std::size_t> picks_;
    std::vector<std::size_t> arities_;
    std::size_t at_ = 0;
};

rec::Recording clicks(int n) {
    ex::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    for (int i = 0; i < n; ++i) {
        b.relativeMouse(ex::kLeft, 0, 0);
        b.relativeMouse(0, 0, 0);
        b.wait(100);
    }
    return b.take();
}

rec::Recording taps() {
    ex::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(ex::kHover, 9000, 14000, 0, 0, 0);
    b.pen(ex::kTip, 9000, 14000, 3000, 0, 0);
    b.pen(ex::kHover, 9000, 14000, 0, 0, 0);
    b.pen(ex::kTip, 9100, 14000, 3000, 0, 0);
    b.pen(ex::kHover, 9100, 14000, 0, 0, 0);
    b.pen(ex::kAway, 0, 0, 0, 0, 0);
    return b.take();
}

rec::Recording strokeWithBarrel() {
    ex::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(ex::kHover, 9000, 14000, 0, 0, 0);
    b.pen(ex::kHover | ex::kBarrel, 9000, 14000, 0, 0, 0);
    b.pen(ex::kTip | ex::kBarrel, 9050, 14000, 3000, 0, 0);
    b.pen(ex::kTip | ex::kBarrel, 9100, 14000, 3200, 0, 0);
    b.pen(ex::kHover | ex::kBarrel, 9100, 14000, 0, 0, 0);
    b.pen(ex::kHover, 9150, 14000, 0, 0, 0);
    b.pen(ex::kAway, 0, 0, 0, 0, 0);
    return b.take();
}

rec::Recording liftAndLeave() {
    ex::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.pen(ex::kHover, 9000, 14000, 0, 0, 0);
    b.pen(ex::kTip, 9000, 14000, 3000, 0, 0);
    b.pen(ex::kTip, 9050, 14000, 3000, 0, 0);
    b.pen(ex::kHover, 9050, 14000, 0, 0, 0);
    b.pen(ex::kAway, 0, 0, 0, 0, 0);
    return b.take();
}

struct Scenario {
    const char* name;
    rec::Recording recording;
    // The conditions inside the window it is played under, each in every order.
    std::vector<sweep::Condition> conditions;
};

sweep::Condition condition(const char* name, double nativeDelay, double mainLatency = 0) {
    sweep::Condition c;
    c.name = name;
    c.nativeDelay = nativeDelay;
    c.mainLatency = mainLatency;
    return c;
}

// The system on time, at the window's far edge (its edge enters the stream at the very instant
// mouse assist's wait ends), and on a main thread at the window's bound. The orders multiply
// with each coinciding instant, so the longer scenarios are played under the first alone.
const sweep::Condition kOnTime = condition("on time", 0);
const sweep::Condition kAtTheEdge = condition("the system 0.03 s behind", 0.03);
const sweep::Condition kBusy = condition("the main thread 0.035 s late", 0, 0.035);

// A system that reads only the relative report's buttons, as Linux does.
sweep::Condition relativeOnly(sweep::Condition c) {
    c.name = std::string("relative-only, ") + c.name;
    c.buttons = sim::ButtonSources::RelativeOnly;
    return c;
}

// The right button pressed in the absolute report, 38 ms later in the relative one too, let go
// in the absolute one, then in the relative one: on a system that reads the relative report
// alone, the system's press comes on top of the helper's.
rec::Recording pressAcrossReports() {
    ex::Builder b(sim::kQuillonProductWithMouse, 8191, sim::kQuillonPenReportID);
    b.absoluteMouse(ex::kRight, 16200, 12000);
    b.wait(30);
    b.relativeMouse(ex::kRight, 0, 0);
    b.wait(30);
    b.absoluteMouse(0, 16200, 12000);
    b.wait(30);
    b.relativeMouse(0, 0, 0);
    return b.take();
}

std::vector<Scenario> scenarios() {
    return {
        {"a click", clicks(1), {kOnTime, kAtTheEdge, kBusy}},
        {"a press across both reports",
         pressAcrossReports(),
         {relativeOnly(kOnTime), relativeOnly(kAtTheEdge), relativeOnly(kBusy)}},
        {"two clicks", clicks(2), {kOnTime}},
        {"three clicks", clicks(3), {kOnTime}},
        {"two taps", taps(), {kOnTime, kAtTheEdge}},
        {"a stroke with the barrel held", strokeWithBarrel(), {kOnTime, kAtTheEdge}},
        {"lift and leave", liftAndLeave(), {kOnTime, kAtTheEdge}},
    };
}

TEST(EveryOrder, NoPromiseIsBrokenInAnyOrder) {
    const toolkit::TemporaryHome home("orders-", toolkit::TemporaryHome::Documents::Empty);
    for (const Scenario& s : scenarios()) {
        for (const sweep::Condition& c : s.conditions) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            ASSERT_TRUE(c.mouseWithinPromise());
            std::optional<replay::Options> options = sweep::optionsFor(s.recording, c);
            ASSERT_TRUE(options);
            // One home for all its plays: a fresh one for each would cost more than the play.
            options->home = home.path();
            EveryOrder every;
            int orders = 0;
            do {
                options->order = every.order();
                const sweep::Cell cell = sweep::play(s.recording, *options, false);
                ++orders;
                ASSERT_TRUE(cell.played) << cell.error;
                ASSERT_EQ(cell.penFaults, "") << "order " << orders;
                ASSERT_EQ(cell.mouseFaults, "") << "order " << orders;
            } while (every.next());
            // Each report's callback and the system's events for it alone can go either way.
            EXPECT_GT(orders, 4) << "the scenario has no instants to order";
        }
    }
}

}  // namespace
