// resetProcessState gives back a fresh process's state, and lets go of the handles it held.
#include "core/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "platform/app.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "support/desktop_fixture.h"

namespace {

using helper::ProcessState;
using helper::state;

// Fills helper::state with values, calls resetProcessState and compares the result with a newly
// built ProcessState. changeEverything and expectFresh go through the same groups of fields in the
// same order, so a new field needs a line in both or its reset goes unchecked. The delegate is the
// exception: ResetReleasesTheHandles sets it itself. That test also follows the handles through
// weak pointers, since an empty field alone would not show that its object was freed. passThrough
// hands each event back unchanged and is the callback of both taps.
platform::Event* passThrough(platform::EventType, platform::Event* event, void*) {
    return event;
}

// Every variable moved away from its initial value.
void changeEverything(ProcessState& s) {
    s.inProx = true;
    s.tipDown = true;
    s.barrelDown = true;
    s.lastPt = {12.5, 7.25};
    s.lastPenTime = 1001.5;
    s.lastPenPressure = 0.7;
    s.lastPenTiltX = 0.3;
    s.lastPenTiltY = -0.4;
    s.lastTipReportTime = 1001.4;
    s.lightPressureFloor = 0.15;
    // The counters get different values, so a failed comparison in expectFresh shows by its number
    // which one was left behind.
    s.reports = 11;
    s.rejectedReports = 12;
    s.penDownCount = 13;
    s.penUpCount = 14;
    s.lowPressureCount = 15;
    s.penGapCount = 16;
    s.centerReleaseCount = 17;
    s.finalDragCount = 18;

    // src is an optional around a shared pointer; expectFresh looks only at whether the optional
    // is filled.
    s.src = platform::eventSourceCreate(platform::EventSourceState::Private);
    s.penEventSequence = 1234;
    s.leftPenNumber = 1233;
    s.rightPenNumber = 1234;
    s.posted = 21;
    s.penDragCount = 22;

    s.mgr = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
    s.activeDevice = std::make_shared<platform::HIDDevice>();
    s.activePID = 61456;
    s.activeMax = 8191;
    s.noFilter = true;
    // An empty lambda is enough, as expectFresh only asks whether a callable is set.
    s.onStatus = [](std::string_view) {};
    s.rawReports = 31;

    s.filterTap = platform::eventTapCreate(
        platform::EventTapLocation::HID, platform::EventTapPlacement::HeadInsert,
        platform::EventTapOptions::Default, platform::eventMaskBit(platform::kEventMouseMoved),
        passThrough, nullptr);
    // Made from the tap, so the tap has to be created first; the observer pair below follows the
    // same order.
    s.filterSource = platform::eventTapCreateRunLoopSource(s.filterTap);
    s.nativeBlocked = 41;
    s.nativeBlockedEdges = 42;

    s.relativeButtons = 1;
    s.absoluteButtons = 2;
    s.syntheticButtons = 4;
    s.mouseGeneration = 51;
    s.lastClickTime = {1.0, 2.0, 3.0};
    s.lastClickPos = {helper::Point{1, 2}, helper::Point{3, 4}, helper::Point{5, 6}};
    s.clickCounts = {1, 2, 3};
    s.relativeReports = 52;
    s.absoluteReports = 53;
    s.mouseFallbacks = 54;

    // One entry is enough, as expectFresh compares this list by size.
    s.nativeEdges.push_back({1, true, 1000.5});
    s.observerTap = platform::eventTapCreate(
        platform::EventTapLocation::HID, platform::EventTapPlacement::HeadInsert,
        platform::EventTapOptions::ListenOnly,
        platform::eventMaskBit(platform::kEventLeftMouseDown), passThrough, nullptr);
    s.observerSource = platform::eventTapCreateRunLoopSource(s.observerTap);
    s.nativeDuringPen = 61;

    // tracePen takes no state argument and adds its line to the global state's trace, so s must be
    // helper::state for this step to change s.penTrace; both callers pass it.
    helper::tracePen("IN tip=true range=true p=1 x=2 y=3");

    s.app = &platform::sharedApplication();
}

// The expected values come from a default-built ProcessState, not from literals, so a changed
// default needs no edit here; FreshValuesAreTheProcessStartValues pins some of them. EXPECT rather
// than ASSERT lets one run report every compared field that differs.
void expectFresh(const ProcessState& s) {
    const ProcessState fresh;
    EXPECT_EQ(s.inProx, fresh.inProx);
    EXPECT_EQ(s.tipDown, fresh.tipDown);
    EXPECT_EQ(s.barrelDown, fresh.barrelDown);
    EXPECT_EQ(s.lastPt, fresh.lastPt);
    EXPECT_EQ(s.lastPenTime, fresh.lastPenTime);
    EXPECT_EQ(s.lastPenPressure, fresh.lastPenPressure);
    EXPECT_EQ(s.lastPenTiltX, fresh.lastPenTiltX);
    EXPECT_EQ(s.lastPenTiltY, fresh.lastPenTiltY);
    EXPECT_EQ(s.lastTipReportTime, fresh.lastTipReportTime);
    EXPECT_EQ(s.lightPressureFloor, fresh.lightPressureFloor);
    EXPECT_EQ(s.reports, fresh.reports);
    EXPECT_EQ(s.rejectedReports, fresh.rejectedReports);
    EXPECT_EQ(s.penDownCount, fresh.penDownCount);
    EXPECT_EQ(s.penUpCount, fresh.penUpCount);
    EXPECT_EQ(s.lowPressureCount, fresh.lowPressureCount);
    EXPECT_EQ(s.penGapCount, fresh.penGapCount);
    EXPECT_EQ(s.centerReleaseCount, fresh.centerReleaseCount);
    EXPECT_EQ(s.finalDragCount, fresh.finalDragCount);

    EXPECT_EQ(s.src.has_value(), fresh.src.has_value());
    EXPECT_EQ(s.penEventSequence, fresh.penEventSequence);
    EXPECT_EQ(s.leftPenNumber, fresh.leftPenNumber);
    EXPECT_EQ(s.rightPenNumber, fresh.rightPenNumber);
    EXPECT_EQ(s.posted, fresh.posted);
    EXPECT_EQ(s.penDragCount, fresh.penDragCount);

    EXPECT_EQ(s.mgr, fresh.mgr);
    EXPECT_EQ(s.activeDevice, fresh.activeDevice);
    EXPECT_EQ(s.activePID, fresh.activePID);
    EXPECT_EQ(s.activeMax, fresh.activeMax);
    EXPECT_EQ(s.noFilter, fresh.noFilter);
    EXPECT_EQ(static_cast<bool>(s.onStatus), static_cast<bool>(fresh.onStatus));
    EXPECT_EQ(s.rawReports, fresh.rawReports);

    EXPECT_EQ(s.filterTap, fresh.filterTap);
    EXPECT_EQ(s.filterSource, fresh.filterSource);
    EXPECT_EQ(s.nativeBlocked, fresh.nativeBlocked);
    EXPECT_EQ(s.nativeBlockedEdges, fresh.nativeBlockedEdges);

    EXPECT_EQ(s.relativeButtons, fresh.relativeButtons);
    EXPECT_EQ(s.absoluteButtons, fresh.absoluteButtons);
    EXPECT_EQ(s.syntheticButtons, fresh.syntheticButtons);
    EXPECT_EQ(s.mouseGeneration, fresh.mouseGeneration);
    EXPECT_EQ(s.lastClickTime, fresh.lastClickTime);
    EXPECT_EQ(s.lastClickPos, fresh.lastClickPos);
    EXPECT_EQ(s.clickCounts, fresh.clickCounts);
    EXPECT_EQ(s.relativeReports, fresh.relativeReports);
    EXPECT_EQ(s.absoluteReports, fresh.absoluteReports);
    EXPECT_EQ(s.mouseFallbacks, fresh.mouseFallbacks);

    EXPECT_EQ(s.nativeEdges.size(), fresh.nativeEdges.size());
    EXPECT_EQ(s.observerTap, fresh.observerTap);
    EXPECT_EQ(s.observerSource, fresh.observerSource);
    EXPECT_EQ(s.nativeDuringPen, fresh.nativeDuringPen);

    EXPECT_EQ(s.penTrace.size(), fresh.penTrace.size());

    EXPECT_EQ(s.app, fresh.app);
    EXPECT_EQ(s.delegate, fresh.delegate);
}

using CoreState = testsupport::DesktopTest;

TEST_F(CoreState, FreshValuesAreTheProcessStartValues) {
    // What the rest of the helper relies on at start.
    const ProcessState fresh;
    // Lies before any uptime: even at uptime 0 the last tip report counts as 100 seconds old.
    EXPECT_EQ(fresh.lastTipReportTime, -100.0);
    EXPECT_EQ(fresh.lightPressureFloor, 0.05);
    EXPECT_EQ(fresh.penEventSequence, 1000);
    EXPECT_EQ(fresh.activePID, 62998);
    EXPECT_EQ(fresh.activeMax, 0);
    EXPECT_FALSE(fresh.src.has_value());
    EXPECT_TRUE(fresh.penTrace.empty());
}

TEST_F(CoreState, ResetRestoresEveryVariable) {
    changeEverything(state);
    // Had a create call returned null, the field could equal its fresh value before the reset and
    // the later comparison would prove nothing. src needs two tests, one for the optional and one
    // for the pointer inside.
    ASSERT_TRUE(state.src && *state.src);
    ASSERT_TRUE(state.mgr && state.filterTap && state.filterSource);
    ASSERT_TRUE(state.observerTap && state.observerSource);
    ASSERT_EQ(state.penTrace.size(), 1u);

    helper::resetProcessState();
    expectFresh(state);
}

// After the reset the fields no longer lead to the old objects, so the weak pointers have to be
// taken before it.
TEST_F(CoreState, ResetReleasesTheHandles) {
    changeEverything(state);
    // The delegate's class belongs to the application shell; any owner shows the release.
    auto delegateOwner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int but stores its address as an
    // AppDelegate pointer. That pointer must not be dereferenced; when the last owner goes, the
    // int is what gets deleted.
    state.delegate = std::shared_ptr<helper::AppDelegate>(
        delegateOwner, reinterpret_cast<helper::AppDelegate*>(delegateOwner.get()));
    std::weak_ptr<platform::EventSource> src = *state.src;
    std::weak_ptr<platform::HIDManager> mgr = state.mgr;
    std::weak_ptr<platform::HIDDevice> device = state.activeDevice;
    std::weak_ptr<platform::EventTap> filterTap = state.filterTap;
    std::weak_ptr<platform::RunLoopSource> filterSource = state.filterSource;
    std::weak_ptr<platform::EventTap> observerTap = state.observerTap;
    std::weak_ptr<platform::RunLoopSource> observerSource = state.observerSource;
    std::weak_ptr<int> delegate = delegateOwner;
    // Leaves state.delegate as the only owner; with this one still alive the weak pointer could
    // not expire even after a correct reset.
    delegateOwner.reset();

    helper::resetProcessState();
    // expired() is true only when no shared owner is left at all, so a reference still held
    // elsewhere, such as in the platform layer, fails here too.
    EXPECT_TRUE(src.expired());
    EXPECT_TRUE(mgr.expired());
    EXPECT_TRUE(device.expired());
    EXPECT_TRUE(filterTap.expired());
    EXPECT_TRUE(filterSource.expired());
    EXPECT_TRUE(observerTap.expired());
    EXPECT_TRUE(observerSource.expired());
    EXPECT_TRUE(delegate.expired());
    EXPECT_EQ(state.delegate, nullptr);
}

}  // namespace
