// The simulated desktop's event stream: posting, the tap chain, what applications receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/run_loop.h"
#include "sim/event_system.h"
#include "support/desktop_fixture.h"

namespace {

using namespace platform;
using testsupport::DesktopTest;

// Each test tap writes its name to this log; what it answers depends on its setting.
struct TapProbe {
    std::string name;
    std::vector<std::string>* log;
    bool drop = false;
};

Event* probeCallback(EventType type, Event* event, void* user) {
    auto* probe = static_cast<TapProbe*>(user);
    probe->log->push_back(probe->name + ":" + std::to_string(type));
    return probe->drop ? nullptr : event;
}

class SimEventStream : public DesktopTest {
  protected:
    std::vector<std::string> log;

    struct Installed {
        EventTapRef tap;
        RunLoopSourceRef source;
    };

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
    TapProbe first{"first", nullptr}, second{"second", nullptr}, tail{"tail", nullptr};
    auto t1 = install(first, EventTapOptions::ListenOnly);
    auto t2 = install(second, EventTapOptions::Default);
    auto t3 = install(tail, EventTapOptions::ListenOnly, EventTapPlacement::TailAppend);
    postMouse(kEventMouseMoved);
    received();
    EXPECT_EQ(log, (std::vector<std::string>{"second:5", "first:5", "tail:5"}));
}

TEST_F(SimEventStream, ActiveTapThatReturnsNoEventDeletesItForEveryoneAfter) {
    TapProbe observer{"observer", nullptr}, filter{"filter", nullptr, true};
    auto t1 = install(observer, EventTapOptions::ListenOnly);
    auto t2 = install(filter, EventTapOptions::Default);
    postMouse(kEventLeftMouseDown);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"filter:1"}));
}

TEST_F(SimEventStream, ListenOnlyTapCannotDropAnEvent) {
    TapProbe listener{"listener", nullptr, true};
    auto t = install(listener, EventTapOptions::ListenOnly);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(SimEventStream, MaskChoosesTheTypesATapSees) {
    TapProbe buttons{"buttons", nullptr};
    auto t = install(buttons, EventTapOptions::ListenOnly, EventTapPlacement::HeadInsert,
                     eventMaskBit(kEventLeftMouseDown));
    postMouse(kEventMouseMoved);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"buttons:1"}));
}

TEST_F(SimEventStream, DisabledInvalidatedAndUnscheduledTapsAreSkipped) {
    TapProbe disabled{"disabled", nullptr, true}, invalid{"invalid", nullptr, true},
        unscheduled{"unscheduled", nullptr, true};
    auto t1 = install(disabled, EventTapOptions::Default);
    eventTapEnable(*t1.tap, false);
    auto t2 = install(invalid, EventTapOptions::Default);
    eventTapInvalidate(*t2.tap);
    eventTapEnable(*t2.tap, true);  // an invalidated tap stays off
    auto t3 = install(unscheduled, EventTapOptions::Default);
    runLoopRemoveSource(mainRunLoop(), t3.source, RunLoopMode::Common);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u);
    EXPECT_TRUE(log.empty());
}

TEST_F(SimEventStream, TapInDefaultModeOnlyIsSkippedWhileAMenuIsTracked) {
    TapProbe probe{"default-only", nullptr, true};
    probe.log = &log;
    auto tap = eventTapCreate(EventTapLocation::HID, EventTapPlacement::HeadInsert,
                              EventTapOptions::Default, ~EventMask{0}, probeCallback, &probe);
    auto source = eventTapCreateRunLoopSource(tap);
    runLoopAddSource(mainRunLoop(), source, RunLoopMode::Default);
    desk().scheduler().setMode(RunLoopMode::EventTracking);
    postMouse(kEventLeftMouseDown);
    EXPECT_EQ(received().size(), 1u);
    desk().scheduler().setMode(RunLoopMode::Default);
    postMouse(kEventLeftMouseDown);
    EXPECT_TRUE(received().empty());
}

TEST_F(SimEventStream, DisabledTapHearsOnceAndStaysOffUntilEnabled) {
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

    events().disableTap(tap, kEventTapDisabledByTimeout);
    EXPECT_FALSE(eventTapIsEnabled(*tap));
    postMouse(kEventLeftMouseDown);
    received();
    EXPECT_EQ(seen, (std::vector<EventType>{kEventTapDisabledByTimeout}))
        << "the notice comes even though the mask does not name it; the tap then stays off";
    ASSERT_EQ(events().tapNotifications().size(), 1u);
    EXPECT_TRUE(events().tapNotifications()[0].returnedSame);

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
    eventPost(EventTapLocation::HID, e);
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    const auto& d = got[0].event;
    EXPECT_EQ(d.integer(kEventSourceUserData), 0x1234);
    EXPECT_EQ(d.real(kMouseEventPressure), 0.625);
    EXPECT_EQ(d.integer(kTabletEventPointX), -7);
    EXPECT_EQ(d.location, (Point{1.5, 2.5}));
    EXPECT_FALSE(d.has(kTabletEventTiltX));
}

TEST_F(SimEventStream, NewMouseEventsCarryTheSystemsDefaults) {
    struct Case {
        EventType type;
        MouseButton button;
        int64_t clickState;  // -1: not carried
        int64_t buttonNumber;
    };
    for (Case c : {Case{kEventLeftMouseDown, 5, 1, 0}, Case{kEventLeftMouseUp, 0, 0, 0},
                   Case{kEventRightMouseDown, 0, 1, 1}, Case{kEventOtherMouseUp, 2, 0, 2},
                   Case{kEventMouseMoved, 0, -1, 0}}) {
        auto e = eventCreateMouseEvent(nullptr, c.type, {0, 0}, c.button);
        ASSERT_TRUE(e);
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventNumber), 0);
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventSubtype), kEventMouseSubtypeDefault);
        EXPECT_EQ(e->data.has(kMouseEventClickState), c.clickState >= 0) << c.type;
        if (c.clickState >= 0) {
            EXPECT_EQ(eventGetIntegerField(*e, kMouseEventClickState), c.clickState);
        }
        EXPECT_EQ(eventGetIntegerField(*e, kMouseEventButtonNumber), c.buttonNumber) << c.type;
    }
}

TEST_F(SimEventStream, PointerFollowsDeliveredMouseEventsAndEmptyEventsReadIt) {
    postMouse(kEventMouseMoved, {300, 200});
    auto empty = eventCreate(nullptr);
    EXPECT_NE(eventGetLocation(*empty), (Point{300, 200})) << "only delivery moves the pointer";
    received();
    EXPECT_EQ(eventGetLocation(*eventCreate(nullptr)), (Point{300, 200}));

    auto proximity = eventCreate(nullptr);
    eventSetType(*proximity, kEventTabletProximity);
    eventSetLocation(*proximity, {5, 5});
    eventPost(EventTapLocation::HID, proximity);
    received();
    EXPECT_EQ(events().pointer(), (Point{300, 200}))
        << "tablet proximity does not move the pointer";
}

TEST_F(SimEventStream, NativeEventsNeverCarryAMarkerAndMayBeDelayed) {
    sim::EventData native;
    native.type = kEventLeftMouseDown;
    native.setInteger(kEventSourceUserData, 77);
    events().postNative(native, 0.01);
    EXPECT_TRUE(received().empty());
    desk().advanceBy(0.01);
    auto got = events().takeReceived();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].native);
    EXPECT_FALSE(got[0].event.has(kEventSourceUserData));
}

TEST_F(SimEventStream, FaultsOnDemand) {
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
    events().failNext(sim::Fault::TapRunLoopSourceCreate, 1);
    EXPECT_FALSE(eventTapCreateRunLoopSource(tap));
    EXPECT_TRUE(eventTapCreateRunLoopSource(tap));
}

TEST_F(SimEventStream, MainDisplayBoundsAreSettable) {
    EXPECT_EQ(displayBounds(mainDisplayID()), (Rect{{0, 0}, 1440, 900}));
    events().setMainDisplay({{-100, 50}, 1920, 1080});
    EXPECT_EQ(displayBounds(mainDisplayID()), (Rect{{-100, 50}, 1920, 1080}));
}

}  // namespace
