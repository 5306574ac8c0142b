// The simulated desktop's event stream: posting, the tap chain, what applications receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/run_loop.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "support/desktop_fixture.h"

namespace {

using namespace platform;
using testsupport::DesktopTest;

// Each test tap writes its name to this log; what it answers depends on its setting.
struct TapProbe {
    std::string name;
    // Left null by tests that go through install(), which points it at the fixture's log. A test
    // that creates its tap directly has to set it itself, because the callback writes through it
    // unchecked.
    std::vector<std::string>* log;
    bool drop = false;
};

// Logs the name and the numeric type before deciding what to answer, so a dropped event still
// leaves a trace: a left button press seen by tap "a" becomes "a:1". The probe comes in as a raw
// pointer and must outlive every call.
Event* probeCallback(EventType type, Event* event, void* user) {
    auto* probe = static_cast<TapProbe*>(user);
    probe->log->push_back(probe->name + ":" + std::to_string(type));
    return probe->drop ? nullptr : event;
}

class SimEventStream : public DesktopTest {
  protected:
    std::vector<std::string> log;

    // Both handles are returned so that a test can disable or invalidate the tap, take its source
    // off the run loop, or let go of either one at a moment of its choosing.
    struct Installed {
        EventTapRef tap;
        RunLoopSourceRef source;
    };

    // Builds a tap that is ready to answer: created, given a source, put on the main run loop in
    // the common modes and enabled. The default mask has all bits set, so the tap listens to every
    // type. The tap keeps the address of the probe, so the probe must not be a temporary or move
    // afterwards.
    Installed install(TapProbe& probe, EventTapOptions options,
                      EventTapPlacement placement = EventTapPlacement::HeadInsert,
                      EventMask mask = ~EventMask{0}) {
        probe.log = &log;
        Installed t;
        t.tap =
            eventTapCreate(EventTapLocation::HID, placement, options, mask, probeCallback, &probe);
        EXPECT_TRUE(t.tap);
        t.source = eventTapCreateRunLoopSource(t.tap);
        runLoopAddSource(mainRunLoop(), t.source, RunLoopMode::Common);
        eventTapEnable(*t.tap, true);
        return t;
    }

    void postMouse(EventType type, Point at = {10, 20}) {
        eventPost(EventTapLocation::HID,
                  eventCreateMouseEvent(nullptr, type, at, kMouseButtonLeft));
    }
};

TEST_F(SimEventStream, PostingOnlyQueuesDeliveryComesFromTheRunLoop) {
    TapProbe a{"a", nullptr};
    auto ta = install(a, EventTapOptions::ListenOnly);
    postMouse(kEventLeftMouseDown);
    // Nothing has run since the post, so neither the tap nor an application has seen the event.
    // The later received() call lets the queued work run before it hands over what arrived.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events().received().empty());
    auto got = received();
    EXPECT_EQ(log, (std::vector<std::string>{"a:1"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.type, kEventLeftMouseDown);
    EXPECT_FALSE(got[0].native);
    expectNothingElse();
}

TEST_F(SimEventStream, HeadInsertedTapGoesBeforeTheOnesAlreadyThere) {
    // Installed in this order, the chain grows from "first" to "second, first" to "second, first,
    // tail". The log must follow the chain and not the order of installation.
    TapProbe first{"first", nullptr}, second{"second", nullptr}, tail{"tail", nullptr};
    auto t1 = install(first, EventTapOptions::ListenOnly);
    auto t2 = install(second, EventTapOptions::Default);
    auto t3 = install(tail, EventTapOptions::ListenOnly, EventTapPlacement::TailAppend);
    postMouse(kEventMouseMoved);
    received();
    EXPECT_EQ(log, (std::vector<std::string>{"second:5", "first:5", "tail:5"}));
}

TEST_F(SimEventStream, ActiveTapThatReturnsNoEventDeletesItForEveryoneAfter) {
    // The filter is installed last at the head, so it sees the event before the observer. Its null
    // answer ends the event there: the observer logs nothing and no application receives it.
    TapProbe observer{"observer", nullptr}, filter{"filter", nullptr, true};
    auto t1 = install(observer, EventTapOptions::ListenOnly);
    auto t2 = install(filter, EventTapOptions::Default);
    postMouse(kEventLeftMouseDown);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"filter:1"}));
}

TEST_F(SimEventStream, ListenOnlyTapCannotDropAnEvent) {
    // This probe answers with null just like a dropping filter would, but the answer of a
    // listen-only tap is ignored and the event still arrives.
    TapProbe listener{"listener", nullptr, true};
    auto t = install(listener, EventTapOptions::ListenOnly);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(SimEventStream, MaskChoosesTheTypesATapSees) {
    TapProbe buttons{"buttons", nullptr};
    // The mask names only the left button press. The move is not reported to the tap, yet it still
    // reaches applications, so two events arrive and one is logged.
    auto t = install(buttons, EventTapOptions::ListenOnly, EventTapPlacement::HeadInsert,
                     eventMaskBit(kEventLeftMouseDown));
    postMouse(kEventMouseMoved);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"buttons:1"}));
}

TEST_F(SimEventStream, DisabledInvalidatedAndUnservicedListenOnlyTapsAreSkipped) {
    // The first two probes would drop the event if they ran, so the one delivered event shows that
    // both were passed by. The third is listen-only and off the run loop; it is skipped at once
    // and holds nothing, whereas an active tap in that position makes events wait.
    TapProbe disabled{"disabled", nullptr, true}, invalid{"invalid", nullptr, true},
        unscheduled{"unscheduled", nullptr};
    auto t1 = install(disabled, EventTapOptions::Default);
    eventTapEnable(*t1.tap, false);
    auto t2 = install(invalid, EventTapOptions::Default);
    eventTapInvalidate(*t2.tap);
    eventTapEnable(*t2.tap, true);  // an invalidated tap stays off
    auto t3 = install(unscheduled, EventTapOptions::ListenOnly);
    runLoopRemoveSource(mainRunLoop(), t3.source, RunLoopMode::Common);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(events().heldCount(), 0u);
}

// A listen-only tap gets the event to read; what it writes there goes nowhere.
Event* scribble(EventType, Event* event, void*) {
    // Alters the type, the location and a field, and then answers null, so the test can check each
    // way in which a listen-only tap might leak into the stream.
    eventSetType(*event, kEventRightMouseDown);
    sim::eventSetLocation(*event, {99, 99});
    eventSetIntegerField(*event, kEventSourceUserData, 5);
    return nullptr;
}

TEST_F(SimEventStream, WhatAListenOnlyTapWritesIsNotSeenDownstream) {
    TapProbe after{"after", nullptr};
    // Installed first, so the scribbling tap, put in at the head afterwards, runs before it. The
    // log entry "after:1" then shows that the next tap still gets the original type.
    auto downstream = install(after, EventTapOptions::ListenOnly);
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::ListenOnly, ~EventMask{0}, scribble, nullptr);
    auto source = eventTapCreateRunLoopSource(tap);
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Common);
    postMouse(kEventLeftMouseDown, {10, 20});
    auto got = received();
    EXPECT_EQ(log, (std::vector<std::string>{"after:1"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.type, kEventLeftMouseDown);
    EXPECT_EQ(got[0].event.location, (Point{10, 20}));
    EXPECT_FALSE(got[0].event.has(kEventSourceUserData));
}

// An active tap that answers with another event passes that one on, in place of the first.
struct Replacer {
    // Owns the event while the callback hands out only a bare pointer, so the replacer has to stay
    // alive until the event has been delivered.
    EventRef replacement;
    static Event* cb(EventType, Event*, void* user) {
        return static_cast<Replacer*>(user)->replacement.get();
    }
};

TEST_F(SimEventStream, AnActiveTapsReplacementGoesOnDownTheChain) {
    TapProbe after{"after", nullptr};
    auto downstream = install(after, EventTapOptions::ListenOnly);
    Replacer replacer{eventCreateMouseEvent(nullptr, kEventRightMouseDown, {7, 8}, 1)};
    eventSetIntegerField(*replacer.replacement, kEventSourceUserData, 42);
    // The mask covers only the posted left press, while the replacement is a right press. The
    // downstream tap logs type 3, and the application gets the replacement's location and field.
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::Default, eventMaskBit(kEventLeftMouseDown),
                              Replacer::cb, &replacer);
    auto source = eventTapCreateRunLoopSource(tap);
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Common);
    postMouse(kEventLeftMouseDown, {10, 20});
    auto got = received();
    EXPECT_EQ(log, (std::vector<std::string>{"after:3"})) << "the next tap sees the new event";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.type, kEventRightMouseDown);
    EXPECT_EQ(got[0].event.location, (Point{7, 8}));
    EXPECT_EQ(got[0].event.integer(kEventSourceUserData), 42);
    // The pointer follows the event that was delivered, so it ends at the replacement's location
    // and not at the posted (10, 20).
    EXPECT_EQ(events().pointer(), (Point{7, 8}));
}

// An enabled active tap on no run loop cannot answer: the system holds what it listens to until
// it gives up on the tap, then switches it off and lets the events go on, in order.
TEST_F(SimEventStream, AnActiveTapOnNoRunLoopHoldsItsEventsUntilTheTimeout) {
    // The log is set here because this tap is not made through install(). The probe would drop
    // events if it ever ran, so their late arrival also proves that it was passed over.
    TapProbe probe{"stranded", &log, true};
    auto tap = eventTapCreate(
        EventTapLocation::HID, EventTapPlacement::HeadInsert, EventTapOptions::Default,
        eventMaskBit(kEventLeftMouseDown) | eventMaskBit(kEventLeftMouseUp), probeCallback, &probe);
    ASSERT_TRUE(sim::eventTapIsEnabled(*tap)) << "a new tap is on";
    auto source = eventTapCreateRunLoopSource(tap);
    postMouse(kEventLeftMouseDown, {1, 1});
    postMouse(kEventMouseMoved, {2, 2});
    // The wait is counted from the first held event. The press is held from 0 and the release from
    // 0.5; at 0.999 both are still waiting, and at 1.0 both go on together, although the release
    // has waited only half a second.
    desk().advanceBy(0.5);
    postMouse(kEventLeftMouseUp, {3, 3});
    auto early = received();
    ASSERT_EQ(early.size(), 1u) << "what the tap does not listen to goes by";
    EXPECT_EQ(early[0].event.type, kEventMouseMoved);
    EXPECT_EQ(events().heldCount(), 2u);

    desk().advanceBy(0.499);
    EXPECT_TRUE(events().takeReceived().empty());
    desk().advanceBy(0.001);
    EXPECT_FALSE(sim::eventTapIsEnabled(*tap));
    auto late = events().takeReceived();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].event.type, kEventLeftMouseDown);
    EXPECT_EQ(late[1].event.type, kEventLeftMouseUp);
    EXPECT_TRUE(log.empty()) << "the callback never ran";
    EXPECT_TRUE(events().tapNotifications().empty()) << "nothing services its port";

    // The notice about the switch-off has been waiting for someone to service the tap. Putting the
    // source on the run loop delivers it, and the three extra seconds show that it comes once and
    // is not repeated.
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Common);
    desk().advanceBy(3.0);
    ASSERT_EQ(events().tapNotifications().size(), 1u) << "heard once it is serviced";
    EXPECT_EQ(events().tapNotifications()[0].type, kEventTapDisabledByTimeout);
    EXPECT_EQ(log,
              (std::vector<std::string>{"stranded:" + std::to_string(kEventTapDisabledByTimeout)}));
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u) << "switched off, it holds nothing any more";
    expectNothingElse();
}

TEST_F(SimEventStream, ADefaultModeTapHoldsWhileAMenuIsTrackedAndSeesTheEventAfter) {
    TapProbe probe{"default-only", &log, true};
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::Default, ~EventMask{0}, probeCallback, &probe);
    auto source = eventTapCreateRunLoopSource(tap);
    // Scheduled in the default mode only, so the tap cannot answer while the loop is in event
    // tracking mode. Sources added to the common modes do not show this behaviour in these tests.
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Default);
    desk().scheduler().setMode(RunLoopMode::EventTracking);
    postMouse(kEventLeftMouseDown);
    // Stays below the one-second limit, so the press is still held and the tap is still on when
    // the mode changes back.
    desk().advanceBy(0.9);
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(log.empty());
    desk().scheduler().setMode(RunLoopMode::Default);
    EXPECT_TRUE(received().empty()) << "the tap dropped it once it could answer";
    EXPECT_EQ(log, (std::vector<std::string>{"default-only:1"}));
    // Carries the clock past the moment at which the held event would have timed out. The tap has
    // answered by then, so the old deadline must not switch it off.
    desk().advanceBy(1.0);
    EXPECT_TRUE(sim::eventTapIsEnabled(*tap)) << "it answered in time";
    EXPECT_TRUE(events().tapNotifications().empty());
}

TEST_F(SimEventStream, AMenuTrackedPastTheTimeoutSwitchesTheTapOffAndItHearsOnceAfter) {
    TapProbe probe{"default-only", &log, true};
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::Default, ~EventMask{0}, probeCallback, &probe);
    auto source = eventTapCreateRunLoopSource(tap);
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Default);
    desk().scheduler().setMode(RunLoopMode::EventTracking);
    postMouse(kEventLeftMouseDown);
    // Reaches the limit while the loop is still tracking. The event goes on without the tap, but
    // the notice has to wait, because the tap's source is not serviced in this mode.
    desk().advanceBy(1.0);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(events().tapNotifications().empty());
    desk().scheduler().setMode(RunLoopMode::Default);
    desk().runUntilIdle();
    // A second trip through tracking and back gives the notice another chance to be delivered. The
    // single log entry shows that it was used up the first time.
    desk().scheduler().setMode(RunLoopMode::EventTracking);
    desk().scheduler().setMode(RunLoopMode::Default);
    desk().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"default-only:" +
                                             std::to_string(kEventTapDisabledByTimeout)}));
    EXPECT_EQ(events().tapNotifications().size(), 1u);
    expectNothingElse();
}

// The run loop keeps what is scheduled on it: a tap whose source is still there goes on running
// after the process lets go of both handles.
TEST_F(SimEventStream, ATapWhoseSourceIsStillOnTheRunLoopOutlivesItsHandles) {
    TapProbe probe{"kept", nullptr};
    auto t = install(probe, EventTapOptions::ListenOnly);
    // After both resets only the run loop still holds the source, and through it the tap. The
    // probe stays on the test's stack because the tap goes on calling back into it.
    t.tap.reset();
    t.source.reset();
    postMouse(kEventLeftMouseDown);
    received();
    EXPECT_EQ(log, (std::vector<std::string>{"kept:1"}));
    EXPECT_EQ(events().taps().size(), 1u);
}

// The chain is read once per event, however long it is; a tap that a callback before it lets go
// of for good is skipped, and the event still reaches applications.
struct Letting {
    TapProbe probe;
    // These point at the test's own vectors, so the callback can release the very handles that
    // keep the last tap alive.
    std::vector<EventTapRef>* taps = nullptr;
    std::vector<RunLoopSourceRef>* sources = nullptr;
};

// Runs at the head of the chain while an event is on its way down. The last tap is kept by the run
// loop, its source handle and its tap handle, so all three have to go before it disappears. The
// source leaves the run loop first, while the vector can still name it.
Event* letGoOfTheLast(EventType type, Event* event, void* user) {
    auto* letting = static_cast<Letting*>(user);
    probeCallback(type, event, &letting->probe);
    runLoopRemoveSource(mainRunLoop(), letting->sources->back(), RunLoopMode::Common);
    letting->sources->pop_back();
    letting->taps->pop_back();
    return event;
}

TEST_F(SimEventStream, EveryTapOfAChainSeesAnEventInOrderAndOneLetGoOfOnTheWayIsSkipped) {
    for (int length : {3, 7}) {
        SCOPED_TRACE(length);
        log.clear();
        // Sized up front because each tap keeps the address of its probe; growing the vector later
        // could move the probes. Slot 0 stays unused, as the head tap has its probe inside the
        // Letting object.
        std::vector<TapProbe> probes(static_cast<std::size_t>(length));
        std::vector<EventTapRef> taps;
        std::vector<RunLoopSourceRef> sources;
        Letting head{{"head", &log}, &taps, &sources};
        taps.push_back(eventTapCreate(EventTapLocation::HID, EventTapPlacement::TailAppend,
                                      EventTapOptions::ListenOnly, ~EventMask{0}, letGoOfTheLast,
                                      &head));
        sources.push_back(eventTapCreateRunLoopSource(taps.back()));
        runLoopAddSource(mainRunLoop(), sources.back(), RunLoopMode::Common);
        for (int i = 1; i < length; ++i) {
            probes[static_cast<std::size_t>(i)].name = std::to_string(i);
            // The handles in this local are gone at the end of each pass, leaving the two vectors
            // and the run loop as the holders. A copy kept elsewhere would stop the callback from
            // really letting go of the last tap.
            auto t = install(probes[static_cast<std::size_t>(i)], EventTapOptions::Default,
                             EventTapPlacement::TailAppend);
            taps.push_back(t.tap);
            sources.push_back(t.source);
        }
        postMouse(kEventLeftMouseDown);
        EXPECT_EQ(received().size(), 1u);
        // For a length of 3 the log must be "head:1", "1:1": tap 2 was let go of before its turn.
        // For 7 it runs on to "5:1", and tap 6 is missing.
        std::vector<std::string> expected{"head:1"};
        for (int i = 1; i < length - 1; ++i) expected.push_back(std::to_string(i) + ":1");
        EXPECT_EQ(log, expected);
        EXPECT_EQ(events().taps().size(), static_cast<std::size_t>(length - 1));
        // The probes and the head object are local to this pass, so the remaining taps are taken
        // off the run loop and invalidated before the next pass; otherwise they would call back
        // into objects that no longer exist.
        for (auto& source : sources)
            runLoopRemoveSource(mainRunLoop(), source, RunLoopMode::Common);
        for (auto& tap : taps) eventTapInvalidate(*tap);
    }
    expectNothingElse();
}

// A tap taken off the run loop but never invalidated stays in the chain while anything holds it:
// active and enabled, it holds events until the timeout; once the last holder lets go, it is gone.
TEST_F(SimEventStream, ATapNeverInvalidatedStaysInTheChainWhileHeld) {
    TapProbe probe{"forgotten", nullptr};
    auto t = install(probe, EventTapOptions::Default);
    runLoopRemoveSource(mainRunLoop(), t.source, RunLoopMode::Common);
    // With the source gone from the run loop and its handle released, the tap handle is the last
    // thing that keeps the tap in the chain.
    t.source.reset();
    postMouse(kEventLeftMouseDown);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(events().heldCount(), 1u);
    // Letting go of the tap frees the held event without waiting for the timeout. The release
    // posted afterwards passes straight through, and the callback has not run for either.
    t.tap.reset();
    EXPECT_EQ(received().size(), 1u) << "the tap is gone and its event goes on";
    EXPECT_TRUE(events().taps().empty());
    postMouse(kEventLeftMouseUp);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(log.empty());
}

// The stream keeps its order: an event no tap listens to waits behind one that waits for the
// process's busy main thread.
TEST_F(SimEventStream, AnEventWaitingForTheMainThreadIsNotOvertaken) {
    TapProbe buttons{"buttons", nullptr};
    auto t = install(buttons, EventTapOptions::ListenOnly, EventTapPlacement::HeadInsert,
                     eventMaskBit(kEventLeftMouseDown));
    // The stall is given in nanoseconds: 10,000,000 of them are the 0.01 seconds added to the
    // clock in the next line.
    desk().scheduler().stallMainThread(10'000'000);
    const double freeAt = desk().now() + 0.01;
    postMouse(kEventLeftMouseDown);
    // The tap does not listen to moves, but this one still queues behind the press. That differs
    // from an unserviced tap, where events outside the mask go by while others are held. Nothing
    // arrives at 0.009, and at 0.01 both do, in the order posted.
    postMouse(kEventMouseMoved);
    desk().advanceBy(0.009);
    EXPECT_TRUE(events().takeReceived().empty());
    desk().advanceBy(0.001);
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event.type, kEventLeftMouseDown);
    EXPECT_EQ(got[1].event.type, kEventMouseMoved);
    EXPECT_EQ(got[1].time, freeAt);
    EXPECT_EQ(log, (std::vector<std::string>{"buttons:1"}));
}

// The system waits no longer for an active tap whose main thread is busy than for one that is
// not serviced at all.
TEST_F(SimEventStream, AMainThreadBusyPastTheTimeoutCostsTheActiveTapItsPlace) {
    TapProbe filter{"filter", nullptr, true}, observer{"observer", nullptr};
    // The filter is installed second and so stands at the head, before the observer. The log
    // therefore shows the event going past the filter to the observer first, and the filter's
    // notice coming after it.
    auto listening = install(observer, EventTapOptions::ListenOnly);
    auto active = install(filter, EventTapOptions::Default);
    // Busy for exactly the length of the timeout, the smallest stall this test needs for the
    // active tap to lose its place. The listen-only tap lives on the same busy thread but stays
    // enabled.
    desk().scheduler().stallMainThread(sim::kTapTimeout);
    postMouse(kEventLeftMouseDown);
    auto got = received();
    ASSERT_EQ(got.size(), 1u) << "the active tap was passed over";
    EXPECT_EQ(got[0].time, desk().now());
    EXPECT_FALSE(sim::eventTapIsEnabled(*active.tap));
    EXPECT_TRUE(sim::eventTapIsEnabled(*listening.tap));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "observer:1", "filter:" + std::to_string(kEventTapDisabledByTimeout)}));
    ASSERT_EQ(events().tapNotifications().size(), 1u);
}

TEST_F(SimEventStream, DisabledTapHearsOnceAndStaysOffUntilEnabled) {
    // Records only the types it is called with and gives the event back unchanged, so the test can
    // check both which notices came and that the same event was returned.
    struct Echo {
        static Event* cb(EventType type, Event* event, void* user) {
            static_cast<std::vector<EventType>*>(user)->push_back(type);
            return event;
        }
    };
    std::vector<EventType> seen;
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::Default, eventMaskBit(kEventLeftMouseDown), Echo::cb,
                              &seen);
    auto source = eventTapCreateRunLoopSource(tap);
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Common);
    eventTapEnable(*tap, true);

    // Switches the tap off directly, with no event held and no waiting. The press posted next must
    // not reach the callback, so the notice remains the only type recorded.
    events().disableTap(tap, kEventTapDisabledByTimeout);
    EXPECT_FALSE(sim::eventTapIsEnabled(*tap));
    postMouse(kEventLeftMouseDown);
    received();
    EXPECT_EQ(seen, (std::vector<EventType>{kEventTapDisabledByTimeout}))
        << "the notice comes even though the mask does not name it; the tap then stays off";
    ASSERT_EQ(events().tapNotifications().size(), 1u);
    EXPECT_TRUE(events().tapNotifications()[0].returnedSame);

    // The tap stays off until it is enabled again. The second switch-off uses another reason,
    // which has to arrive as the type of the notice.
    eventTapEnable(*tap, true);
    events().disableTap(tap, kEventTapDisabledByUserInput);
    received();
    EXPECT_EQ(seen.back(), kEventTapDisabledByUserInput);
}

TEST_F(SimEventStream, FieldsTravelUnchangedToApplications) {
    auto e = eventCreateMouseEvent(nullptr, kEventLeftMouseDragged, {1.5, 2.5}, kMouseButtonLeft);
    eventSetIntegerField(*e, kEventSourceUserData, 0x1234);
    eventSetDoubleField(*e, kMouseEventPressure, 0.625);
    eventSetIntegerField(*e, kTabletEventPointX, -7);
    // The lowest 64-bit value checks that an integer field keeps its whole range on the way to the
    // application.
    eventSetIntegerField(*e, kMouseEventDeltaX, std::numeric_limits<int64_t>::min());
    // A field written again with the other type holds the last value, in its type.
    eventSetIntegerField(*e, kTabletEventTiltX, 3);
    eventSetDoubleField(*e, kTabletEventTiltX, -0.75);
    eventSetDoubleField(*e, kTabletEventTiltY, 2.5);
    eventSetIntegerField(*e, kTabletEventTiltY, -9);
    eventSetDoubleField(*e, kEventFieldLimit - 1, 1e300);  // the last field there is
    eventSetDoubleField(*e, kEventFieldLimit, 4.0);        // beyond it: no field
    eventPost(EventTapLocation::HID, e);
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    const auto& d = got[0].event;
    EXPECT_EQ(d.integer(kEventSourceUserData), 0x1234);
    EXPECT_EQ(d.real(kMouseEventPressure), 0.625);
    // Reading a real field as an integer cuts toward zero: 0.625 gives 0, and the -0.75 checked
    // below gives 0 rather than -1.
    EXPECT_EQ(d.integer(kMouseEventPressure), 0) << "an integer reading truncates";
    EXPECT_EQ(d.integer(kTabletEventPointX), -7);
    EXPECT_EQ(d.real(kTabletEventPointX), -7.0);
    EXPECT_EQ(d.integer(kMouseEventDeltaX), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(d.isDouble[kTabletEventTiltX]);
    EXPECT_EQ(d.storedDouble(kTabletEventTiltX), -0.75);
    EXPECT_EQ(d.integer(kTabletEventTiltX), 0);
    EXPECT_FALSE(d.isDouble[kTabletEventTiltY]);
    EXPECT_EQ(d.storedInteger(kTabletEventTiltY), -9);
    EXPECT_EQ(d.real(kTabletEventTiltY), -9.0);
    EXPECT_EQ(d.real(kEventFieldLimit - 1), 1e300);
    // The write one past the last field must be ignored, and the field before it still holds
    // 1e300, so nothing spilled over.
    EXPECT_FALSE(d.has(kEventFieldLimit));
    EXPECT_EQ(d.location, (Point{1.5, 2.5}));
    // An absent field reads as zero, so only has() can tell it from a field that was set to zero.
    EXPECT_FALSE(d.has(kTabletEventPointY));
    EXPECT_EQ(d.real(kTabletEventPointY), 0.0);
}

TEST_F(SimEventStream, NewMouseEventsCarryTheSystemsDefaults) {
    struct Case {
        EventType type;
        MouseButton button;
        int64_t clickState;  // -1: not carried
        int64_t buttonNumber;
    };
    // The button argument counts only for the "other" button types: a left press created with
    // button 5 still reports 0, and a right press created with 0 reports 1. Presses start with a
    // click state of 1, releases with 0, and a move carries none.
    for (Case c : {Case{kEventLeftMouseDown, 5, 1, 0}, Case{kEventLeftMouseUp, 0, 0, 0},
                   Case{kEventRightMouseDown, 0, 1, 1}, Case{kEventOtherMouseUp, 2, 0, 2},
                   Case{kEventMouseMoved, 0, -1, 0}}) {
        auto e = eventCreateMouseEvent(nullptr, c.type, {0, 0}, c.button);
        ASSERT_TRUE(e);
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventNumber), 0);
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventSubtype), kEventMouseSubtypeDefault);
        // Presence is checked before the value because a missing field would also read as 0, which
        // is what a release carries.
        EXPECT_EQ(e->data.has(kMouseEventClickState), c.clickState >= 0) << c.type;
        if (c.clickState >= 0) {
            EXPECT_EQ(eventGetIntegerField(*e, kMouseEventClickState), c.clickState);
        }
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventButtonNumber), c.buttonNumber) << c.type;
    }
}

// The system keeps the storage of released events for new ones: a new event starts empty
// whatever the one before held, and one still held is never handed out again.
TEST_F(SimEventStream, ANewEventStartsFreshAndAHeldOneKeepsItsFields) {
    // A drag starts with three fields: number, subtype and button number. The pressure makes four,
    // which is the count the held event must still show after all the rounds.
    auto kept = eventCreateMouseEvent(nullptr, kEventLeftMouseDragged, {3, 4}, kMouseButtonLeft);
    eventSetDoubleField(*kept, kMouseEventPressure, 0.5);
    for (int round = 0; round < 100; ++round) {
        auto used = eventCreateMouseEvent(nullptr, kEventOtherMouseDown, {1, 2}, 4);
        // Fills every field, so whatever the next user of this storage failed to clear would show
        // up in its count of present fields.
        for (EventField f = 0; f < kEventFieldLimit; ++f) eventSetIntegerField(*used, f, 9);
        // Created while the filled event is still held, so the two cannot share storage. The event
        // made after the reset is the one that may get the released storage back, and it has to be
        // empty. A new move carries three fields, an empty event none.
        auto fresh = round % 2 == 0 ? eventCreate(nullptr)
                                    : eventCreateMouseEvent(nullptr, kEventMouseMoved, {0, 0}, 0);
        used.reset();
        auto next = eventCreate(nullptr);
        // Compares addresses: the storage of an event that is still held must not turn up as a new
        // one in any round.
        ASSERT_NE(next.get(), kept.get());
        EXPECT_EQ(next->data.present.count(), 0u) << round;
        EXPECT_EQ(sim::eventGetType(*next), kEventNull);
        EXPECT_EQ(fresh->data.present.count(), round % 2 == 0 ? 0u : 3u) << round;
    }
    EXPECT_EQ(sim::eventGetType(*kept), kEventLeftMouseDragged);
    EXPECT_EQ(sim::eventGetDoubleField(*kept, kMouseEventPressure), 0.5);
    EXPECT_EQ(kept->data.present.count(), 4u);
    EXPECT_EQ(eventGetLocation(*kept), (Point{3, 4}));
}

TEST_F(SimEventStream, PointerFollowsDeliveredMouseEventsAndEmptyEventsReadIt) {
    postMouse(kEventMouseMoved, {300, 200});
    // An empty event takes the pointer's position when it is created. The move is only queued at
    // this point, so the position is still the old one; after delivery a new empty event reads
    // (300, 200).
    auto empty = eventCreate(nullptr);
    EXPECT_NE(eventGetLocation(*empty), (Point{300, 200})) << "only delivery moves the pointer";
    received();
    EXPECT_EQ(eventGetLocation(*eventCreate(nullptr)), (Point{300, 200}));

    auto proximity = eventCreate(nullptr);
    eventSetType(*proximity, kEventTabletProximity);
    sim::eventSetLocation(*proximity, {5, 5});
    eventPost(EventTapLocation::HID, proximity);
    received();
    EXPECT_EQ(events().pointer(), (Point{300, 200}))
        << "tablet proximity does not move the pointer";
}

TEST_F(SimEventStream, NativeEventsNeverCarryAMarkerAndMayBeDelayed) {
    // The marker field is set on purpose, so that its absence on arrival shows that it was removed
    // on the way.
    auto native = [](EventType type, int64_t number) {
        sim::EventData e;
        e.type = type;
        e.setInteger(kMouseEventNumber, number);
        e.setInteger(kEventSourceUserData, 77);
        return e;
    };
    // Besides collecting the numbers, this checks each event for the native flag and the missing
    // marker, so those two rules are tested at every step below.
    auto numbers = [](const std::vector<sim::ReceivedEvent>& got) {
        std::vector<int64_t> out;
        for (const auto& r : got) {
            EXPECT_TRUE(r.native);
            EXPECT_FALSE(r.event.has(kEventSourceUserData));
            out.push_back(r.event.integer(kMouseEventNumber));
        }
        return out;
    };
    // Counted from here, event 3 arrives at once, event 2 at 0.01 and event 1 at 0.02. Events 4
    // and 5 are posted at 0.01 and fall due at 0.015 and 0.025, so the whole order is 3, 2, 4, 1,
    // 5, whatever the order of posting.
    events().postNative(native(kEventLeftMouseDown, 1), 0.02);
    events().postNative(native(kEventMouseMoved, 2), 0.01);
    events().postNative(native(kEventLeftMouseDragged, 3));
    EXPECT_EQ(numbers(received()), (std::vector<int64_t>{3}));
    desk().advanceBy(0.01);
    EXPECT_EQ(numbers(events().takeReceived()), (std::vector<int64_t>{2}));
    // Waiting alongside the first: each delayed event arrives whole, at its own time.
    events().postNative(native(kEventLeftMouseUp, 4), 0.005);
    events().postNative(native(kEventRightMouseDown, 5), 0.015);
    desk().advanceBy(0.005);
    EXPECT_EQ(numbers(events().takeReceived()), (std::vector<int64_t>{4}));
    desk().advanceBy(0.005);
    // Kept in a variable because the type is checked as well: this event waited longest next to
    // others and must not have picked up their contents.
    auto first = events().takeReceived();
    EXPECT_EQ(numbers(first), (std::vector<int64_t>{1}));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].event.type, kEventLeftMouseDown);
    desk().advanceBy(0.01);
    EXPECT_EQ(numbers(events().takeReceived()), (std::vector<int64_t>{5}));
}

TEST_F(SimEventStream, FaultsOnDemand) {
    // The count says how many calls fail: with 1 the next call fails and the one after it works,
    // -1 keeps failing until told otherwise, and 0 ends that.
    events().failNext(sim::Fault::EventCreate, 1);
    EXPECT_FALSE(eventCreateMouseEvent(nullptr, kEventLeftMouseDown, {0, 0}, 0));
    EXPECT_TRUE(eventCreate(nullptr));

    events().failNext(sim::Fault::EventSourceCreate, -1);
    EXPECT_FALSE(eventSourceCreate(EventSourceState::Private));
    EXPECT_FALSE(eventSourceCreate(EventSourceState::Private));
    events().failNext(sim::Fault::EventSourceCreate, 0);
    EXPECT_TRUE(eventSourceCreate(EventSourceState::Private));

    TapProbe probe{"p", &log};
    events().failNext(sim::Fault::TapCreate, 1);
    EXPECT_FALSE(eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                                EventTapOptions::ListenOnly, 1, probeCallback, &probe));
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::ListenOnly, 1, probeCallback, &probe);
    ASSERT_TRUE(tap);
    // A failed source leaves the tap itself usable, so a second attempt on the same tap succeeds.
    events().failNext(sim::Fault::TapRunLoopSourceCreate, 1);
    EXPECT_FALSE(eventTapCreateRunLoopSource(tap));
    EXPECT_TRUE(eventTapCreateRunLoopSource(tap));
}

TEST_F(SimEventStream, MainDisplayBoundsAreSettable) {
    EXPECT_EQ(displayBounds(mainDisplayID()), (Rect{{0, 0}, 1440, 900}));
    // A negative origin stands for a main area that does not start at zero. The size is given
    // apart from the origin, so moving the display must not change its width or height.
    events().setMainDisplay({{-100, 50}, 1920, 1080});
    EXPECT_EQ(displayBounds(mainDisplayID()), (Rect{{-100, 50}, 1920, 1080}));
}

}  // namespace
