// The simulated desktop's clock, run loop modes and main queue.
#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "sim/inspect.h"
#include "support/desktop_fixture.h"

namespace {

using testsupport::DesktopTest;

class SimScheduler : public DesktopTest {
  protected:
    std::vector<std::string> ran;
    auto note(std::string what) {
        return [this, what] { ran.push_back(what); };
    }
};

TEST_F(SimScheduler, VirtualTimeMovesOnlyWhenAdvanced) {
    double start = platform::systemUptime();
    desk().runUntilIdle();
    EXPECT_EQ(platform::systemUptime(), start);
    desk().advanceBy(0.25);
    EXPECT_DOUBLE_EQ(platform::systemUptime(), start + 0.25);
}

TEST_F(SimScheduler, DelayedWorkRunsAtItsDeadlineInOrder) {
    double start = platform::systemUptime();
    std::vector<double> when;
    platform::dispatchAfterMain(0.03, [&] {
        when.push_back(platform::systemUptime());
        ran.push_back("b");
    });
    platform::dispatchAfterMain(0.01, [&] {
        when.push_back(platform::systemUptime());
        ran.push_back("a");
    });
    platform::dispatchAfterMain(0.03, [&] { ran.push_back("c"); });
    desk().advanceBy(0.029);
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    desk().advanceBy(0.001);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(when.size(), 2u);
    EXPECT_DOUBLE_EQ(when[0], start + 0.01);
    EXPECT_DOUBLE_EQ(when[1], start + 0.03);
}

// At 1000 s of uptime, 1000 + 0.07 and (1000 + 0.01) + 0.06 are two different doubles, the second
// the smaller: kept in seconds, the task scheduled later would run first.
TEST_F(SimScheduler, SameDeadlineReachedTwoWaysKeepsTheOrderOfScheduling) {
    desk().scheduler().setUptime(1000 * sim::kTicksPerSecond);
    platform::dispatchAfterMain(0.07, note("first"));
    desk().advanceBy(0.01);
    platform::dispatchAfterMain(0.06, note("second"));
    desk().advanceBy(0.059);
    EXPECT_TRUE(ran.empty());
    desk().advanceBy(0.001);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(desk().scheduler().nowTicks(), 1000'070'000'000);
}

TEST_F(SimScheduler, NegativeDelayRunsAfterWorkAlreadyDueNow) {
    platform::dispatchAsyncMain(note("queued first"));
    platform::dispatchAfterMain(-0.5, note("deadline passed"));
    desk().runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"queued first", "deadline passed"}));
}

TEST_F(SimScheduler, ChosenUptimeKeepsWhatIsScheduledAtItsDistance) {
    platform::dispatchAfterMain(0.2, note("task"));
    desk().scheduler().setUptime(0);
    EXPECT_EQ(platform::systemUptime(), 0.0);
    desk().advanceBy(0.199);
    EXPECT_TRUE(ran.empty());
    desk().advanceBy(0.001);
    EXPECT_EQ(ran, (std::vector<std::string>{"task"}));
    EXPECT_EQ(platform::systemUptime(), 0.2);
}

// At 1000 s, 0.15 s later reads back as a difference a little under 0.15; from an uptime of 0 the
// difference is 0.15 itself, so a test can put what the helper computes exactly on a threshold.
TEST_F(SimScheduler, ChosenStartPutsADifferenceExactlyOnAThreshold) {
    desk().scheduler().setUptime(1000 * sim::kTicksPerSecond);
    double earlier = platform::systemUptime();
    desk().advanceBy(0.15);
    EXPECT_LT(platform::systemUptime() - earlier, 0.15);

    desk().scheduler().setUptime(0);
    earlier = platform::systemUptime();
    desk().advanceBy(0.15);
    EXPECT_EQ(platform::systemUptime() - earlier, 0.15);
}

TEST_F(SimScheduler, SecondsBecomeTheNearestTick) {
    EXPECT_EQ(sim::ticksFromSeconds(0.03), 30'000'000);
    EXPECT_EQ(sim::ticksFromSeconds(1000.01), 1'000'010'000'000);
    EXPECT_EQ(sim::ticksFromSeconds(-0.0000000004), 0);
    EXPECT_EQ(sim::ticksFromSeconds(-0.0000000006), -1);
    EXPECT_EQ(sim::ticksFromSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(sim::ticksFromSeconds(1e300), std::numeric_limits<sim::Ticks>::max());
    EXPECT_EQ(sim::ticksFromSeconds(-1e300), std::numeric_limits<sim::Ticks>::min());
    EXPECT_EQ(sim::secondsFromTicks(1'000'010'000'000), 1000.01);
}

// The nearest tick is what llround gives, halves away from zero, over the whole range of
// uptimes: random bit patterns, exact halves, whole numbers and their neighbours.
TEST_F(SimScheduler, TheNearestTickIsLlroundsEverywhereInRange) {
    int wrong = 0;
    double firstWrong = 0;
    auto compare = [&](double seconds) {
        if (!(std::abs(seconds) < 9.2e9)) return;
        if (sim::ticksFromSeconds(seconds) == std::llround(seconds * 1e9)) return;
        if (wrong++ == 0) firstWrong = seconds;
    };
    std::mt19937_64 random(5);
    for (int i = 0; i < 200'000; ++i) {
        compare(std::bit_cast<double>(random()));
        double ticks = static_cast<double>(static_cast<int64_t>(random() % 20'000'000'000'000));
        for (double near : {ticks, ticks + 0.5, ticks - 0.5, -ticks - 0.5,
                            std::nextafter(ticks + 0.5, 0.0), std::nextafter(ticks + 0.5, 1e30)})
            compare(near / 1e9);
    }
    for (double edge : {0.0, -0.0, 0.5e-9, -0.5e-9, 1.5e-9, -2.5e-9, 9.19999e9, -9.19999e9,
                        std::nextafter(9.2e9, 0.0), std::nextafter(-9.2e9, 0.0),
                        std::numeric_limits<double>::denorm_min(), 4503599627370495.5 / 1e9})
        compare(edge);
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong << " s";
}

// A busy main thread: the process's work waits for it and then runs in the order it fell due,
// while the system's side keeps its own times.
TEST_F(SimScheduler, WorkDueWhileTheMainThreadIsBusyRunsLateInItsOrder) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    std::vector<std::pair<std::string, sim::Ticks>> when;
    auto at = [&](std::string what) {
        return [&, what] { when.emplace_back(what, s.nowTicks()); };
    };
    platform::dispatchAfterMain(0.01, at("task at 10 ms"));
    s.scheduleAt(20'000'000, sim::kModesCommon, at("device at 20 ms"), sim::Owner::Desktop);
    platform::dispatchAfterMain(0.005, at("task at 5 ms"));
    s.stallMainThread(30'000'000);
    EXPECT_TRUE(s.mainThreadBusy());
    desk().advanceBy(0.029);
    EXPECT_EQ(when,
              (std::vector<std::pair<std::string, sim::Ticks>>{{"device at 20 ms", 20'000'000}}));
    desk().advanceBy(0.001);
    EXPECT_EQ(when,
              (std::vector<std::pair<std::string, sim::Ticks>>{{"device at 20 ms", 20'000'000},
                                                               {"task at 5 ms", 30'000'000},
                                                               {"task at 10 ms", 30'000'000}}));
    EXPECT_FALSE(s.mainThreadBusy());
}

TEST_F(SimScheduler, EveryPieceOfMainThreadWorkCostsItsTime) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    s.setMainThreadCost(4'000'000);
    std::vector<sim::Ticks> started;
    for (int i = 0; i < 3; ++i)
        platform::dispatchAsyncMain([&] { started.push_back(s.nowTicks()); });
    s.scheduleAt(
        0, sim::kModesCommon, [&] { started.push_back(-s.nowTicks()); }, sim::Owner::Desktop);
    desk().runUntilIdle();
    // The system's work does not wait; each task starts when the one before has had its 4 ms.
    EXPECT_EQ(started, (std::vector<sim::Ticks>{0, 0, 4'000'000, 8'000'000}));
    EXPECT_EQ(s.nowTicks(), 8'000'000) << "running until idle waited for the main thread";
    platform::dispatchAfterMain(0.001, [&] { started.push_back(s.nowTicks()); });
    desk().advanceBy(0.001);
    EXPECT_EQ(started.size(), 4u) << "due at 9 ms, but the thread is busy until 12 ms";
    EXPECT_EQ(s.nowTicks(), 9'000'000);
    desk().runUntilIdle();
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started.back(), 12'000'000);
}

// A main thread that comes to every piece of its work late: each runs that long after it fell
// due, in its order, while the system's side keeps its times; work a late piece schedules is due
// from when it ran.
TEST_F(SimScheduler, WithALatencyEveryPieceOfMainThreadWorkRunsThatLongAfterItFellDue) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    s.setMainThreadLatency(16'000'000);
    std::vector<std::pair<std::string, sim::Ticks>> when;
    auto at = [&](std::string what) {
        return [&, what] { when.emplace_back(what, s.nowTicks()); };
    };
    platform::dispatchAfterMain(0.005, at("task at 5 ms"));
    platform::dispatchAfterMain(0.001, [&] {
        when.emplace_back("task at 1 ms", s.nowTicks());
        platform::dispatchAfterMain(0.001, at("its task, 1 ms after it ran"));
    });
    for (sim::Ticks device : {2'000'000, 7'000'000})
        s.scheduleAt(device, sim::kModesCommon, at("device"), sim::Owner::Desktop);
    desk().advanceBy(0.05);
    EXPECT_EQ(when, (std::vector<std::pair<std::string, sim::Ticks>>{
                        {"device", 2'000'000},
                        {"device", 7'000'000},
                        {"task at 1 ms", 17'000'000},
                        {"task at 5 ms", 21'000'000},
                        {"its task, 1 ms after it ran", 34'000'000}}));
    // Running until idle waits for the thread, as it does for a busy one.
    platform::dispatchAsyncMain(at("now"));
    desk().runUntilIdle();
    EXPECT_EQ(when.back(), (std::pair<std::string, sim::Ticks>{"now", 66'000'000}));
}

// With an order, work of several paths due at one instant runs as the order picks, one piece at
// a time; each path keeps its own order, and work due earlier still goes first.
TEST_F(SimScheduler, AnOrderPicksThePathThatGoesNextAtOneInstant) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    std::vector<std::size_t> asked;
    std::vector<std::size_t> picks = {1, 0, 1};
    s.setOrder([&](std::size_t choices) {
        asked.push_back(choices);
        std::size_t pick = picks.empty() ? 0 : picks.front();
        if (!picks.empty()) picks.erase(picks.begin());
        return pick;
    });
    auto work = [&](std::string what, sim::Path path, sim::Owner owner = sim::Owner::Desktop) {
        s.scheduleAt(1'000'000, sim::kModesCommon, note(what), owner, sim::Thread::System, path);
    };
    s.scheduleAt(500'000, sim::kModesCommon, note("earlier"), sim::Owner::Desktop,
                 sim::Thread::System, sim::Path::Other);
    work("system 1", sim::Path::SystemInput);
    work("queue 1", sim::Path::MainQueue, sim::Owner::Process);
    work("system 2", sim::Path::SystemInput);
    work("queue 2", sim::Path::MainQueue, sim::Owner::Process);
    desk().advanceBy(0.002);
    // Paths in their declared order: the system's input before the main queue.
    EXPECT_EQ(ran,
              (std::vector<std::string>{"earlier", "queue 1", "system 1", "queue 2", "system 2"}));
    EXPECT_EQ(asked, (std::vector<std::size_t>{2, 2, 2}));

    // Without one, the order they were scheduled in.
    s.setOrder(nullptr);
    ran.clear();
    work("system", sim::Path::SystemInput);
    work("queue", sim::Path::MainQueue, sim::Owner::Process);
    s.scheduleAt(1'000'000 + s.nowTicks(), sim::kModesCommon, note("later system"),
                 sim::Owner::Desktop, sim::Thread::System, sim::Path::SystemInput);
    desk().runUntilIdle();
    desk().advanceBy(0.002);
    EXPECT_EQ(ran, (std::vector<std::string>{"system", "queue", "later system"}));
}

TEST_F(SimScheduler, AsyncRunsAfterTheCurrentWorkNeverInsideIt) {
    platform::dispatchAsyncMain([&] {
        ran.push_back("outer start");
        platform::dispatchAsyncMain(note("inner"));
        ran.push_back("outer end");
    });
    platform::dispatchAsyncMain(note("second"));
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the call that schedules it";
    desk().runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"outer start", "outer end", "second", "inner"}));
}

TEST_F(SimScheduler, DefaultModeTimerWaitsWhileAMenuIsTracked) {
    int ticks = 0;
    auto timer = platform::timerScheduleRepeating(0.5, [&] { ++ticks; });
    desk().advanceBy(1.0);
    EXPECT_EQ(ticks, 2);

    desk().scheduler().setMode(platform::RunLoopMode::EventTracking);
    int queued = 0;
    platform::dispatchAsyncMain([&] { ++queued; });
    desk().advanceBy(2.0);
    EXPECT_EQ(ticks, 2) << "a default-mode timer is silent while the menu is open";
    EXPECT_EQ(queued, 1) << "the main queue runs in every common mode";

    desk().scheduler().setMode(platform::RunLoopMode::Default);
    desk().runUntilIdle();
    EXPECT_EQ(ticks, 3) << "the missed fire happens once, not four times";
    desk().advanceBy(0.5);
    EXPECT_EQ(ticks, 4);

    sim::timerInvalidate(*timer);
    desk().advanceBy(5.0);
    EXPECT_EQ(ticks, 4);
}

TEST_F(SimScheduler, TimerFiresEveryIntervalFromItsScheduling) {
    desk().advanceBy(0.1);
    double start = platform::systemUptime();
    std::vector<double> fired;
    auto timer = platform::timerScheduleRepeating(
        0.5, [&] { fired.push_back(platform::systemUptime() - start); });
    desk().advanceBy(1.6);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_NEAR(fired[0], 0.5, 1e-9);
    EXPECT_NEAR(fired[1], 1.0, 1e-9);
    EXPECT_NEAR(fired[2], 1.5, 1e-9);
    sim::timerInvalidate(*timer);
}

// The run loop keeps a scheduled timer: one that is never invalidated goes on firing after the
// process has let go of it, until the process ends.
TEST_F(SimScheduler, ATimerNeverInvalidatedOutlivesItsHandle) {
    int ticks = 0;
    platform::TimerRef timer = platform::timerScheduleRepeating(0.5, [&] { ++ticks; });
    timer.reset();
    desk().advanceBy(1.0);
    EXPECT_EQ(ticks, 2);
    restartProcess();
    desk().advanceBy(1.0);
    EXPECT_EQ(ticks, 2);
}

TEST_F(SimScheduler, EndingTheProcessDropsItsWork) {
    platform::dispatchAfterMain(0.1, note("process task"));
    auto timer = platform::timerScheduleRepeating(0.5, note("tick"));
    desk().scheduler().schedule(desk().now() + 0.1, sim::kModesCommon, note("device"),
                                sim::Owner::Desktop);
    restartProcess();
    desk().advanceBy(1.0);
    EXPECT_EQ(ran, (std::vector<std::string>{"device"}));
}

TEST_F(SimScheduler, CancelledWorkNeverRuns) {
    auto id = desk().scheduler().schedule(desk().now(), sim::kModesCommon, note("cancelled"));
    desk().scheduler().schedule(desk().now(), sim::kModesCommon, note("kept"));
    desk().scheduler().cancel(id);
    desk().runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
}

// Work of every kind the default mode allows, scheduled in a jumbled order with many equal
// deadlines, runs by deadline, then in the order it was scheduled, whatever kind it is; work that
// some of it schedules due at once runs after what was already due then.
TEST_F(SimScheduler, ManyKindsOfWorkRunByDeadlineThenSchedulingOrder) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    struct Kind {
        sim::ModeSet modes;
        sim::Owner owner;
        sim::Thread thread;
    };
    const std::vector<Kind> kinds = {
        {sim::kModesCommon, sim::Owner::Process, sim::Thread::Main},
        {sim::kModeDefault, sim::Owner::Process, sim::Thread::Main},
        {sim::kModesCommon, sim::Owner::Desktop, sim::Thread::System},
        {sim::kModesCommon, sim::Owner::Desktop, sim::Thread::Main},
        {sim::kModeDefault | sim::kModeModal, sim::Owner::Desktop, sim::Thread::System},
    };
    // Each piece notes its deadline and its number in the order of scheduling.
    std::vector<std::pair<sim::Ticks, int>> ran;
    int scheduled = 0;
    std::mt19937 random(7);
    std::function<void(sim::Ticks, bool)> add = [&](sim::Ticks due, bool addsMore) {
        const Kind& kind = kinds[random() % kinds.size()];
        int me = scheduled++;
        s.scheduleAt(
            due, kind.modes,
            [&, me, due, addsMore] {
                ran.emplace_back(due, me);
                if (addsMore) add(s.nowTicks(), false);
            },
            kind.owner, kind.thread);
    };
    for (int i = 0; i < 300; ++i)
        add(static_cast<sim::Ticks>(random() % 40) * 1'000'000, i % 10 == 0);
    desk().advanceBy(0.05);
    EXPECT_EQ(ran.size(), 330u);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
}

// Cancelling takes out exactly the work named, wherever it waits; an ID whose work already ran
// or was cancelled cancels nothing else. Ending the process amid it all keeps the desktop's order.
TEST_F(SimScheduler, CancellingAndEndingTheProcessLeaveTheRestInOrder) {
    auto& s = desk().scheduler();
    s.setUptime(0);
    struct Piece {
        sim::Ticks due;
        bool process;
        sim::Scheduler::WorkID id;
        bool gone = false;
    };
    std::mt19937 random(11);
    std::vector<Piece> pieces;
    std::vector<std::pair<sim::Ticks, int>> ran;
    for (int i = 0; i < 200; ++i) {
        sim::Ticks due = static_cast<sim::Ticks>(random() % 50) * 1'000'000;
        bool process = random() % 4 == 0;
        // Some of the desktop's work waits for the main thread, as the process's does.
        sim::Thread thread = random() % 2 == 0 ? sim::Thread::Main : sim::Thread::System;
        auto id = s.scheduleAt(
            due, sim::kModesCommon, [&ran, due, i] { ran.emplace_back(due, i); },
            process ? sim::Owner::Process : sim::Owner::Desktop, thread);
        pieces.push_back({due, process, id});
    }
    desk().advanceBy(0.01);
    std::size_t ranEarly = ran.size();
    for (Piece& piece : pieces) {
        if (random() % 3 != 0) continue;
        s.cancel(piece.id);
        s.cancel(piece.id);
        piece.gone = piece.due > 10'000'000;
    }
    desk().advanceBy(0.02);
    restartProcess();
    desk().advanceBy(0.03);

    std::vector<std::pair<sim::Ticks, int>> want;
    for (int i = 0; i < 200; ++i) {
        const Piece& piece = pieces[static_cast<std::size_t>(i)];
        bool dropped = piece.process && piece.due > 30'000'000;
        if (piece.due <= 10'000'000 || (!piece.gone && !dropped)) want.emplace_back(piece.due, i);
    }
    std::sort(want.begin(), want.end());
    EXPECT_GT(ranEarly, 0u);
    EXPECT_EQ(ran, want);
}

// What work holds stays alive while it waits and goes once it has run or is cancelled, whether
// the closure is kept inline, is too large for that, or comes as a task already made.
TEST_F(SimScheduler, WorkKeepsWhatItHoldsUntilItHasRunOrIsCancelled) {
    auto& s = desk().scheduler();
    auto held = std::make_shared<int>(0);
    std::array<char, 200> large{};
    s.scheduleAt(
        s.nowTicks(), sim::kModesCommon, [held, large] { *held += static_cast<int>(large.size()); },
        sim::Owner::Desktop);
    sim::Task made([held] { *held += 1; });
    s.scheduleAt(s.nowTicks(), sim::kModesCommon, std::move(made), sim::Owner::Desktop);
    EXPECT_FALSE(made) << "the task was handed over";
    auto cancelled = s.scheduleAt(
        s.nowTicks() + 1'000'000, sim::kModesCommon, [held] { *held += 1000; },
        sim::Owner::Desktop);
    EXPECT_EQ(held.use_count(), 4);
    s.cancel(cancelled);
    EXPECT_EQ(held.use_count(), 3);
    desk().runUntilIdle();
    EXPECT_EQ(*held, 201);
    EXPECT_EQ(held.use_count(), 1);
    desk().advanceBy(0.01);
    EXPECT_EQ(*held, 201);
}

TEST_F(SimScheduler, RealTimeClockFollowsTheMachine) {
    auto& s = desk().scheduler();
    double before = s.now();
    s.useClock(sim::Scheduler::Clock::RealTime);
    EXPECT_GE(s.now(), before) << "switching clocks never goes back in time";
    bool ran = false;
    platform::dispatchAfterMain(0.02, [&] { ran = true; });
    s.advanceBy(0.05);
    EXPECT_TRUE(ran);
    EXPECT_GE(s.now(), before + 0.05);
}

}  // namespace

namespace {

TEST(SimTicks, ADelayIsHeldAtEitherEndOfTheClock) {
    constexpr sim::Ticks kEnd = sim::kEndOfClock;
    constexpr sim::Ticks kStart = std::numeric_limits<sim::Ticks>::min();
    struct Case {
        sim::Ticks from, delay, expected;
    };
    for (const Case& c :
         {Case{1000, 5, 1005}, Case{5, -10, -5}, Case{kEnd - 5, 5, kEnd}, Case{kEnd - 5, 6, kEnd},
          Case{kEnd, kEnd, kEnd}, Case{kEnd, -1, kEnd - 1}, Case{kStart + 5, -5, kStart},
          Case{kStart + 5, -6, kStart}, Case{kStart, kStart, kStart}, Case{-1, kEnd, kEnd - 1}}) {
        EXPECT_EQ(sim::ticksAfter(c.from, c.delay), c.expected) << c.from << " + " << c.delay;
    }
}

// 1e300 s from now is far past the end of the clock (about 292 years of uptime): through every
// way work is scheduled it never comes, the clock goes to its end and stops there, and work due
// sooner runs in its time. (The HID bus's delays have their own test beside the bus.)
TEST_F(SimScheduler, WorkPastTheEndOfTheClockNeverComes) {
    constexpr double kForever = 1e300;
    sim::Scheduler& scheduler = desk().scheduler();
    scheduler.scheduleAfter(sim::ticksFromSeconds(kForever), sim::kModesCommon,
                            note("scheduleAfter"));
    scheduler.schedule(kForever, sim::kModesCommon, note("schedule"));
    platform::TimerRef timer = platform::timerScheduleRepeating(kForever, note("timer"));
    platform::dispatchAfterMain(kForever, note("dispatchAfterMain"));
    scheduler.stallMainThread(sim::ticksFromSeconds(kForever));
    scheduler.scheduleAfter(sim::kTicksPerSecond, sim::kModesCommon, note("soon"),
                            sim::Owner::Desktop);
    const sim::Ticks soon = scheduler.nowTicks() + sim::kTicksPerSecond;
    EXPECT_EQ(scheduler.nextDueTicks(), soon);

    desk().advanceBy(kForever);
    EXPECT_EQ(ran, std::vector<std::string>{"soon"});
    EXPECT_EQ(scheduler.nowTicks(), sim::kEndOfClock);
    platform::dispatchAfterMain(1, note("after the end"));
    desk().advanceBy(kForever);
    EXPECT_EQ(ran, std::vector<std::string>{"soon"});
    EXPECT_EQ(scheduler.nextDueTicks(), std::nullopt);
    sim::timerInvalidate(*timer);
}

}  // namespace
