// The simulated HID bus as a process sees it through the platform's HID functions: matching,
// the run-loop delivery of arrivals, handles, the device set, opening and reports.
#include "sim/hid_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hid.h"
#include "platform/run_loop.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/scheduler.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

using platform::Dictionary;
using platform::HIDDevice;
using platform::HIDManager;
using platform::HIDManagerRef;
using platform::IOReturn;

// What one manager's callbacks were told.
struct Seen {
    // Has to point at the manager before a removal can be delivered, because onRemoved
    // dereferences it to query the device set. makeManager fills it in right after creation; the
    // two-desktop test does so by hand.
    HIDManager* manager = nullptr;
    // Borrowed pointers in order of arrival. Nothing here retains them, so a test that reads a
    // device after its removal must first take a reference of its own with hidDeviceRetain.
    std::vector<HIDDevice*> matched;
    std::vector<HIDDevice*> removed;
    // Runs parallel to `removed`: entry i tells whether removed[i] was still in the manager's set
    // while its callback ran.
    std::vector<bool> removedWhileInSet;
    struct Report {
        IOReturn result;
        HIDDevice* sender;
        uint32_t reportID;
        // Kept to compare addresses between reports. The contents belong in `bytes`, since a
        // device's next report arrives at the same address and may have replaced what was there.
        const uint8_t* buffer;
        std::vector<uint8_t> bytes;
    };
    std::vector<Report> reports;
};

// The expectation sits in the callback itself, so an arrival with any other result fails whichever
// test is running, even if that test looks at nothing but the number of arrivals.
void onMatched(void* context, IOReturn result, void*, HIDDevice* device) {
    auto* seen = static_cast<Seen*>(context);
    EXPECT_EQ(result, platform::kIOReturnSuccess);
    seen->matched.push_back(device);
}

void onRemoved(void* context, IOReturn, void*, HIDDevice* device) {
    auto* seen = static_cast<Seen*>(context);
    seen->removed.push_back(device);
    // The set is copied from inside the callback, because asking after the run loop has finished
    // would give a different answer: by then the device has left the set.
    auto set = sim::hidManagerCopyDevices(*seen->manager);
    // A manager without a set yields nullopt, which counts as "not in the set". The test on `set`
    // comes first so that an absent set is not dereferenced.
    bool inSet = set && std::any_of(set->begin(), set->end(),
                                    [device](const auto& h) { return h.get() == device; });
    seen->removedWhileInSet.push_back(inSet);
}

// The result is stored and not checked here, unlike in onMatched, because one test sends a report
// with an error code and expects it to come through. A length of 0 gives an empty `bytes`.
void onReport(void* context, IOReturn result, HIDDevice* sender, platform::HIDReportType,
              uint32_t reportID, const uint8_t* report, int64_t length, double /*timestamp*/) {
    auto* seen = static_cast<Seen*>(context);
    seen->reports.push_back(
        {result, sender, reportID, report, std::vector<uint8_t>(report, report + length)});
}

// Names product and transport besides the vendor. The tests rely on that: the pen-only product and
// a Bluetooth device with otherwise equal properties both fail this dictionary.
const Dictionary kQuillonMatching = {{platform::kIOHIDVendorIDKey, sim::kQuillonVendorID},
                                     {platform::kIOHIDProductIDKey, sim::kQuillonProductWithMouse},
                                     {platform::kIOHIDTransportKey, std::string("USB")}};

// pressureMax goes into the report descriptor and into no property that matching looks at, so
// quillon(kQuillonProductWithMouse, 8191) still matches kQuillonMatching. Changing the product
// does change the match.
sim::DeviceSpec quillon(int64_t product = sim::kQuillonProductWithMouse,
                        int64_t pressureMax = 4095) {
    return {sim::kQuillonVendorID, product, "USB", "Quillon",
            sim::quillonDescriptor(product, pressureMax)};
}

// Tests here follow one rhythm: change something on the bus, check that nothing has been called
// yet where that matters, then let desk().runUntilIdle() or advanceBy() deliver, and read the
// outcome from a Seen. A check placed before the run loop has run sees the state before delivery.
class SimHidBus : public testsupport::DesktopTest {
  protected:
    sim::HIDBus& bus() { return desk().hid(); }

    // A manager with its three callbacks reporting into `seen`, not yet scheduled or open.
    HIDManagerRef makeManager(Seen& seen, std::vector<Dictionary> matching = {kQuillonMatching}) {
        auto manager = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
        seen.manager = manager.get();
        platform::hidManagerSetDeviceMatchingMultiple(*manager, matching);
        // The address of `seen` becomes the context of all three callbacks, so it must not move
        // and must outlive every delivery. The tests declare the Seen ahead of the manager for
        // that reason of lifetime: locals are destroyed in reverse order.
        platform::hidManagerRegisterDeviceMatchingCallback(*manager, onMatched, &seen);
        platform::hidManagerRegisterDeviceRemovalCallback(*manager, onRemoved, &seen);
        platform::hidManagerRegisterInputReportCallback(*manager, onReport, &seen);
        return manager;
    }

    // A manager open on the main run loop in the common modes, as the helper keeps its own.
    HIDManagerRef openManager(Seen& seen, std::vector<Dictionary> matching = {kQuillonMatching}) {
        auto manager = makeManager(seen, std::move(matching));
        platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                                platform::RunLoopMode::Common);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and
        // so cannot be used in a function that returns a handle. After a failed open the caller
        // still gets the manager.
        EXPECT_EQ(platform::hidManagerOpen(*manager, platform::kIOHIDOptionsTypeNone),
                  platform::kIOReturnSuccess);
        return manager;
    }
};

// Calls the matching function directly on a device that was never attached. Only its spec is
// filled in, so a failure here points at the comparison and not at the bus or the run loop.
TEST(SimHidMatching, EveryKeyOfADictionaryMustEqualTheDeviceProperty) {
    sim::BusDevice device;
    device.spec = quillon();
    struct Case {
        const char* what;
        Dictionary matching;
        bool matches;
    };
    // An empty dictionary has no key that could fail, so it matches. In "other product" the vendor
    // 0x2E8A (11914) is right and the product 61456, the pen-only one, is wrong: one failing key
    // is enough to refuse. The two rows with the wrong type show that a number and its text are
    // not converted into each other, and the last row that a missing property counts as a
    // mismatch.
    const Case cases[] = {
        {"empty dictionary", {}, true},
        {"vendor only", {{"VendorID", int64_t{0x2E8A}}}, true},
        {"the helper's dictionary", kQuillonMatching, true},
        {"product name", {{"Product", std::string("Quillon")}}, true},
        {"other product", {{"VendorID", int64_t{0x2E8A}}, {"ProductID", int64_t{61456}}}, false},
        {"other transport", {{"Transport", std::string("Bluetooth")}}, false},
        {"number given as text", {{"ProductID", std::string("62998")}}, false},
        {"text given as number", {{"Transport", int64_t{1}}}, false},
        {"property the device lacks", {{"SerialNumber", std::string("1")}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::deviceMatches(device, c.matching), c.matches) << c.what;
}

// Keys within a dictionary are combined with "and", the dictionaries of a list with "or". Of the
// four devices the pen-only one fails on its product, the Bluetooth one on its transport, and the
// last two each satisfy one dictionary.
TEST_F(SimHidBus, OnlyDevicesMatchingOneOfTheDictionariesArrive) {
    bus().attach(quillon(sim::kQuillonProductPenOnly, 8191));
    sim::DeviceSpec bluetooth = quillon();
    bluetooth.transport = "Bluetooth";
    bus().attach(bluetooth);
    sim::DeviceID wanted = bus().attach(quillon());
    sim::DeviceSpec mouse{0x046D, 0xC077, "USB", "Mouse", {}};
    bus().attach(mouse);

    Seen seen;
    auto manager = openManager(seen, {kQuillonMatching, {{"VendorID", int64_t{0x046D}}}});
    desk().runUntilIdle();

    ASSERT_EQ(seen.matched.size(), 2u);
    // The indexes assume that devices already attached arrive in the order in which they were
    // attached: `wanted` went in before the mouse.
    EXPECT_EQ(seen.matched[0]->device->id, wanted);
    EXPECT_EQ(std::get<int64_t>(*platform::hidDeviceGetProperty(*seen.matched[1], "VendorID")),
              0x046D);
}

TEST_F(SimHidBus, AttachedDevicesArriveOnALaterPassOfTheRunLoop) {
    bus().attach(quillon());
    Seen seen;
    auto manager = makeManager(seen);
    platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                            platform::RunLoopMode::Common);
    EXPECT_TRUE(seen.matched.empty()) << "not inside the call that schedules";
    ASSERT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnSuccess);
    EXPECT_TRUE(seen.matched.empty()) << "not inside open";
    // Sets the same matching again on a manager that is by now scheduled and open. Besides not
    // calling back at once, this must not lead to a second arrival, which the count of 1 after the
    // run confirms.
    platform::hidManagerSetDeviceMatchingMultiple(*manager, {kQuillonMatching});
    EXPECT_TRUE(seen.matched.empty()) << "not inside the call that sets the matching";

    desk().runUntilIdle();
    EXPECT_EQ(seen.matched.size(), 1u);
    desk().runUntilIdle();
    EXPECT_EQ(seen.matched.size(), 1u) << "each device arrives once";
}

// Adds the conditions one at a time and runs the loop after each, so every step shows that the
// ones so far do not suffice. The device is attached from the start and has to wait through all of
// them.
TEST_F(SimHidBus, ArrivalsWaitForAnOpenManagerOnTheRunLoopInARunningMode) {
    bus().attach(quillon());
    Seen seen;
    auto manager = makeManager(seen);
    desk().runUntilIdle();
    EXPECT_TRUE(seen.matched.empty()) << "neither open nor scheduled";

    platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                            platform::RunLoopMode::Default);
    desk().runUntilIdle();
    EXPECT_TRUE(seen.matched.empty()) << "scheduled but not open";

    // The manager was scheduled in the default mode alone. With the loop in the event-tracking
    // mode it is open and scheduled and still gets nothing.
    desk().scheduler().setMode(platform::RunLoopMode::EventTracking);
    ASSERT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnSuccess);
    desk().runUntilIdle();
    EXPECT_TRUE(seen.matched.empty()) << "the run loop runs in a mode the manager is not in";

    // Going back to the default mode is all it takes: the arrival was held back and not dropped,
    // and neither attaching nor opening has to be repeated.
    desk().scheduler().setMode(platform::RunLoopMode::Default);
    desk().runUntilIdle();
    EXPECT_EQ(seen.matched.size(), 1u);
}

TEST_F(SimHidBus, LaterArrivalsAndRemovalsAreAnnounced) {
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    EXPECT_TRUE(seen.matched.empty());

    sim::DeviceID id = bus().attach(quillon());
    EXPECT_TRUE(seen.matched.empty()) << "announced from the run loop, not inside attach";
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);

    bus().detach(id);
    EXPECT_TRUE(seen.removed.empty());
    desk().runUntilIdle();
    ASSERT_EQ(seen.removed.size(), 1u);
    EXPECT_EQ(seen.removed[0], seen.matched[0]);
    EXPECT_TRUE(seen.removedWhileInSet[0]) << "the device leaves the set after its callback";
    // Asked again once the callback has returned. The set is now present but empty, which is a
    // different answer from the nullopt of a manager that has matched nothing yet.
    auto set = sim::hidManagerCopyDevices(*manager);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->empty());
}

TEST_F(SimHidBus, OneStableHandlePerDeviceForMatchingReportsAndRemoval) {
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);
    HIDDevice* handle = seen.matched[0];

    // Two reports with different contents, so equal senders and equal buffer addresses cannot come
    // from the same delivery being recorded twice.
    bus().sendReport(id, testsupport::penReport(0x02, 100, 100, 0));
    bus().sendReport(id, testsupport::penReport(0x03, 100, 100, 50));
    desk().runUntilIdle();
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[0].sender, handle);
    EXPECT_EQ(seen.reports[1].sender, handle);
    EXPECT_EQ(seen.reports[0].buffer, seen.reports[1].buffer) << "one buffer per device";

    auto set = sim::hidManagerCopyDevices(*manager);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->size(), 1u);
    EXPECT_EQ((*set)[0].get(), handle);
    // Retaining adds an owner to the existing object and makes no new one, so the pointer stays
    // usable as an identity.
    EXPECT_EQ(platform::hidDeviceRetain(handle).get(), handle);

    bus().detach(id);
    desk().runUntilIdle();
    ASSERT_EQ(seen.removed.size(), 1u);
    EXPECT_EQ(seen.removed[0], handle);
}

// Two managers and two devices make four handles. Comparing pointers tells all four apart, while
// hidDeviceEqual looks at the device behind the handle. Code that holds handles from different
// managers has to use the latter.
TEST_F(SimHidBus, EqualityIsTheDeviceIdentityIsTheHandle) {
    bus().attach(quillon());
    bus().attach(quillon());  // a twin: equal in every property
    Seen first, second;
    auto a = openManager(first);
    auto b = openManager(second);
    desk().runUntilIdle();
    ASSERT_EQ(first.matched.size(), 2u);
    ASSERT_EQ(second.matched.size(), 2u);

    EXPECT_NE(first.matched[0], second.matched[0]) << "each manager has its own handle";
    // Index 0 stands for the same device in both lists, as each manager hears of the two devices
    // in the same order.
    EXPECT_TRUE(platform::hidDeviceEqual(*first.matched[0], *second.matched[0]));
    EXPECT_FALSE(platform::hidDeviceEqual(*first.matched[0], *first.matched[1]))
        << "two devices with the same properties are still two devices";
    EXPECT_TRUE(platform::hidDeviceEqual(*first.matched[1], *first.matched[1]));
}

// Walks through the three states of the set: nullopt before any match, two devices, and present
// but empty after both have left. A caller has to handle the first and the last separately.
TEST_F(SimHidBus, CopyDevicesGivesNoneUntilADeviceHasEverMatched) {
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    EXPECT_FALSE(sim::hidManagerCopyDevices(*manager).has_value());

    sim::DeviceID first = bus().attach(quillon());
    sim::DeviceID second = bus().attach(quillon());
    EXPECT_FALSE(sim::hidManagerCopyDevices(*manager).has_value()) << "not matched yet";
    desk().runUntilIdle();
    auto set = sim::hidManagerCopyDevices(*manager);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 2u);

    bus().detach(first);
    bus().detach(second);
    desk().runUntilIdle();
    set = sim::hidManagerCopyDevices(*manager);
    ASSERT_TRUE(set) << "once matched, the set is there even when empty";
    EXPECT_TRUE(set->empty());
}

TEST_F(SimHidBus, OpenIsNotPermittedWithoutInputMonitoring) {
    bus().attach(quillon());
    // Unknown is refused just like Denied. It is the more telling of the two for the prompt count
    // below, since it is the state in which no decision has been made yet.
    const platform::HIDAccessType withheld[] = {platform::HIDAccessType::Denied,
                                                platform::HIDAccessType::Unknown};
    for (auto access : withheld) {
        desk().services().setInputMonitoring(access);
        Seen seen;
        auto manager = makeManager(seen);
        platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                                platform::RunLoopMode::Common);
        EXPECT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnNotPermitted);
        desk().runUntilIdle();
        EXPECT_TRUE(seen.matched.empty());
        EXPECT_EQ(desk().services().inputMonitoringPrompts(), 0) << "opening never asks";

        // The permission is looked at when open is called, so the manager that was just refused
        // can be opened again as it is. Its callbacks, matching and schedule have survived the
        // refusal.
        desk().services().setInputMonitoring(platform::HIDAccessType::Granted);
        EXPECT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnSuccess);
        desk().runUntilIdle();
        EXPECT_EQ(seen.matched.size(), 1u);
    }
}

TEST_F(SimHidBus, ANextOpenFailureRefusesOnceWithItsCode) {
    bus().attach(quillon());
    // Three unrelated values, to show that the code passes through unchanged and is not replaced
    // by a general error. The second has its top bit set and is therefore cast explicitly.
    const IOReturn codes[] = {5, static_cast<IOReturn>(0xE00002C5), platform::kIOReturnError};
    for (IOReturn code : codes) {
        Seen seen;
        auto manager = makeManager(seen);
        platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                                platform::RunLoopMode::Common);
        // Armed directly before the open it is meant for, since the next open uses it up. The
        // second open of the round then succeeds without anything being reset.
        bus().failNextOpen(code);
        EXPECT_EQ(platform::hidManagerOpen(*manager, 0), code);
        desk().runUntilIdle();
        EXPECT_TRUE(seen.matched.empty()) << "a refused manager hears nothing";
        // In the second and third rounds this also depends on the teardown at the end of the loop:
        // a manager left open by the round before would be counted here.
        EXPECT_EQ(bus().openManagerCount(), 0u);

        EXPECT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnSuccess);
        desk().runUntilIdle();
        EXPECT_EQ(seen.matched.size(), 1u);
        // Taken down whole, or the run loop would keep it open into the next round.
        platform::hidManagerClose(*manager, 0);
        platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                                  platform::RunLoopMode::Common);
    }
}

TEST_F(SimHidBus, UnscheduledManagersGetNoCallbacks) {
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);

    // The manager stays open and keeps its callbacks; only its place on the run loop goes. It is
    // taken off the same loop and mode that openManager put it on.
    platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                              platform::RunLoopMode::Common);
    EXPECT_EQ(bus().scheduledManagerCount(), 0u);
    // One event of each kind follows: a report, an arrival and, after a run of the loop in
    // between, a removal. The one match counted below dates from before the unscheduling.
    bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0));
    bus().attach(quillon());
    desk().runUntilIdle();
    bus().detach(id);
    desk().runUntilIdle();

    EXPECT_EQ(seen.matched.size(), 1u);
    EXPECT_TRUE(seen.reports.empty());
    EXPECT_TRUE(seen.removed.empty());
}

TEST_F(SimHidBus, ACloseStopsTheCallbacks) {
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0));
    // The manager is left scheduled, so what silences it here is the close alone. That makes this
    // the counterpart of the test above, where it is open but off the run loop.
    EXPECT_EQ(platform::hidManagerClose(*manager, 0), platform::kIOReturnSuccess);
    bus().attach(quillon());
    desk().runUntilIdle();
    bus().detach(id);
    desk().runUntilIdle();

    EXPECT_EQ(seen.matched.size(), 1u);
    EXPECT_TRUE(seen.reports.empty()) << "a report sent before the close but delivered after";
    EXPECT_TRUE(seen.removed.empty());
}

// The run loop keeps what is scheduled on it: letting go of the last handle ends a manager only
// once it is unscheduled. So a teardown step left out shows as callbacks that still arrive.
TEST_F(SimHidBus, AManagerLetGoOfLivesOnWhileScheduled) {
    // `lives` says whether the bus still counts the manager after the test has dropped its handle,
    // `hears` whether its callbacks still run. They are separate because a closed manager can stay
    // alive and be silent.
    struct Case {
        const char* what;
        bool close;
        bool unschedule;
        bool lives;
        bool hears;
    };
    // `lives` depends on unscheduling alone: both rows that skip it keep the manager. `hears`
    // needs both steps left out, which is why one row in four expects callbacks.
    const Case cases[] = {
        {"neither closed nor unscheduled", false, false, true, true},
        {"closed, still scheduled", true, false, true, false},
        {"unscheduled, still open", false, true, false, false},
        {"closed and unscheduled", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh desktop, so the counts of managers start at zero even when the row
        // before left one behind. Tearing down first pairs with the SetUp that GoogleTest has
        // already run, and ending on SetUp leaves one for its final TearDown.
        TearDown();
        SetUp();
        sim::DeviceID id = bus().attach(quillon());
        Seen seen;
        auto manager = openManager(seen);
        desk().runUntilIdle();
        ASSERT_EQ(seen.matched.size(), 1u);
        if (c.close) platform::hidManagerClose(*manager, 0);
        if (c.unschedule) {
            platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                                      platform::RunLoopMode::Common);
        }
        // Comes after the close and unschedule calls, which need the handle. From here
        // seen.manager is a bare pointer; in the row that still hears, onRemoved may use it
        // because the run loop keeps the manager alive.
        manager.reset();
        EXPECT_EQ(bus().managerCount(), c.lives ? 1u : 0u);
        EXPECT_EQ(bus().scheduledManagerCount(), c.lives ? 1u : 0u);

        bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0));
        // Another pressure range, yet it matches, as the range is not a property. A manager that
        // still hears therefore reaches two matches.
        sim::DeviceID second = bus().attach(quillon(sim::kQuillonProductWithMouse, 8191));
        desk().runUntilIdle();
        bus().detach(id);
        desk().runUntilIdle();
        EXPECT_EQ(seen.reports.size(), c.hears ? 1u : 0u);
        EXPECT_EQ(seen.matched.size(), c.hears ? 2u : 1u);
        EXPECT_EQ(seen.removed.size(), c.hears ? 1u : 0u);

        // Nobody can reach it any more; it ends with the process.
        desk().endProcess();
        EXPECT_EQ(bus().managerCount(), 0u);
        // Sent to the device that is still attached, after the process has ended. The report count
        // must stay where it was, also in the row where callbacks had still arrived.
        bus().sendReport(second, testsupport::penReport(0x02, 1, 1, 0));
        desk().runUntilIdle();
        EXPECT_EQ(seen.reports.size(), c.hears ? 1u : 0u);
    }
}

TEST_F(SimHidBus, ReportsCarryTheirIDAndResultAndCountTheIDByte) {
    sim::DeviceID numbered = bus().attach(quillon());
    // One unnumbered report: a switch byte and two 8-bit axes.
    sim::DeviceSpec plain{
        0x1234, 1, "USB", "Plain", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19,
                                    0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,
                                    0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81,
                                    0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
                                    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0}};
    sim::DeviceID unnumbered = bus().attach(plain);
    // Fixes the precondition of the test: one device puts an ID byte in front of its reports and
    // the other does not. Without that difference the expected IDs below would mean nothing.
    ASSERT_TRUE(bus().device(numbered)->reportsCarryID());
    ASSERT_FALSE(bus().device(unnumbered)->reportsCarryID());

    Seen seen;
    auto manager = openManager(seen, {kQuillonMatching, {{"VendorID", int64_t{0x1234}}}});
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 2u);

    auto pen = testsupport::penReport(0x02, 10, 20, 0);
    bus().sendReport(numbered, pen);
    // For a device with IDs the first byte is the ID, here 2, and it remains part of the five
    // bytes delivered. In the next report, from the other device, the leading 0x01 is data: the ID
    // is 0 and all three bytes are payload.
    bus().sendReport(numbered, {0x02, 0x01, 0x05, 0xFB, 0x00});
    bus().sendReport(unnumbered, {0x01, 0x05, 0xFB});
    // The third argument is the delay in seconds and the fourth the result. A report with an error
    // is still delivered, with its own ID 4 next to the error code, so a callback has to look at
    // the result itself.
    bus().sendReport(numbered, pen, 0, platform::kIOReturnError);
    bus().sendReport(numbered, {});
    desk().runUntilIdle();

    ASSERT_EQ(seen.reports.size(), 5u);
    EXPECT_EQ(seen.reports[0].reportID, 4u);
    EXPECT_EQ(seen.reports[0].bytes, pen) << "the length counts the ID byte";
    EXPECT_EQ(seen.reports[1].reportID, 2u);
    EXPECT_EQ(seen.reports[1].bytes.size(), 5u);
    EXPECT_EQ(seen.reports[2].reportID, 0u);
    EXPECT_EQ(seen.reports[2].bytes, (std::vector<uint8_t>{0x01, 0x05, 0xFB}));
    EXPECT_EQ(seen.reports[3].result, platform::kIOReturnError);
    EXPECT_EQ(seen.reports[3].reportID, 4u);
    EXPECT_EQ(seen.reports[4].reportID, 0u) << "an empty report has no ID byte to read";
    EXPECT_TRUE(seen.reports[4].bytes.empty());
}

TEST_F(SimHidBus, ReportsAreDeliveredAtTheirTimeAndLostWithTheDevice) {
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0), 0.010);
    bus().sendReport(id, testsupport::penReport(0x02, 2, 2, 0), 0.020);
    // At 15 ms the report due at 10 ms has come and the one due at 20 ms has not. The device is
    // then unplugged, and the clock moves on to 25 ms, past the second report's time, so its
    // absence is a loss and not a delay.
    desk().advanceBy(0.015);
    EXPECT_EQ(seen.reports.size(), 1u);
    bus().detach(id);
    desk().advanceBy(0.010);
    EXPECT_EQ(seen.reports.size(), 1u) << "an unplugged device sends nothing more";
}

// Reports overlap on their way: with the system ahead, each manager's deliveries come well
// after later reports were sent, and every delivery still carries its own report's bytes.
TEST_F(SimHidBus, EveryDeliveryCarriesItsOwnReportWhileOthersAreOnTheirWay) {
    // Reports leave every 2 ms and reach the managers 10 ms later. When the first is due at 10 ms,
    // those sent at 2, 4, 6 and 8 ms are already on their way, so a single shared slot for the
    // bytes would be overwritten before it is read.
    constexpr double kLeadSeconds = 0.010;
    constexpr double kIntervalSeconds = 0.002;
    sim::DeviceID id = bus().attach(quillon());
    Seen first;
    Seen second;
    auto a = openManager(first);
    auto b = openManager(second);
    desk().runUntilIdle();
    desk().native().setDelay(-kLeadSeconds);
    std::vector<std::vector<uint8_t>> sent;
    for (uint16_t i = 1; i <= 8; ++i) {
        // Both coordinates depend on i, so no two reports are equal and a mix-up shows in the
        // comparison. `sent` keeps its own copy as the expected value.
        sent.push_back(testsupport::penReport(0x02, i, static_cast<uint16_t>(100 * i), 0));
        bus().sendReport(id, sent.back());
        desk().advanceBy(kIntervalSeconds);
    }
    // The eighth report is sent at 14 ms and due at 24 ms, while the loop ends at 16 ms. Another
    // 10 ms reaches 26 ms and brings in the last delivery.
    desk().advanceBy(kLeadSeconds);
    for (const Seen* seen : {&first, &second}) {
        ASSERT_EQ(seen->reports.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(seen->reports[i].bytes, sent[i]) << "report " << i;
    }
}

// A delay past the end of the clock never comes: neither the report sent that late nor the
// deliveries of a system that far ahead arrive, now or later.
TEST_F(SimHidBus, ADelayPastTheEndOfTheClockNeverComes) {
    constexpr double kForever = 1e300;
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    // Here the delay belongs to the report itself. Further down the report is sent without one and
    // the system's lead is set instead, so both ways of adding time are tried with a value too
    // large for the clock.
    bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0), kForever);
    desk().advanceBy(1);
    EXPECT_TRUE(seen.reports.empty()) << "the late report";
    desk().native().setDelay(-kForever);
    bus().sendReport(id, testsupport::penReport(0x02, 2, 2, 0));
    desk().advanceBy(1);
    EXPECT_TRUE(seen.reports.empty()) << "the report behind the system";
}

// Seizing takes the device from the system when the manager opens it, whether or not the
// manager listens on the run loop; closing gives it back.
TEST_F(SimHidBus, TheSystemHandlesTheReportsUnlessAManagerSeizedTheDevice) {
    struct Case {
        const char* what;
        bool seize;
        bool scheduled;
        bool closed;
        bool managerHears;
        bool systemHandles;
    };
    // The third row separates seizing from listening: the device is taken, but the manager is off
    // the run loop, so neither side handles the report. In the last row the close hands the device
    // back even though the manager is still scheduled.
    const Case cases[] = {
        {"not seized", false, true, false, true, true},
        {"seized", true, true, false, true, false},
        {"seized, not on the run loop", true, false, false, false, false},
        {"seized, then closed", true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::DeviceID id = bus().attach(quillon());
        Seen seen;
        auto manager = makeManager(seen);
        platform::hidManagerScheduleWithRunLoop(*manager, platform::mainRunLoop(),
                                                platform::RunLoopMode::Common);
        uint32_t options = c.seize ? platform::kIOHIDOptionsTypeSeizeDevice : 0;
        ASSERT_EQ(platform::hidManagerOpen(*manager, options), platform::kIOReturnSuccess);
        desk().runUntilIdle();
        ASSERT_EQ(seen.matched.size(), 1u);
        // The manager is scheduled at first in every row, so that the device has matched before
        // the situation under test is set up. The row that wants it off the run loop takes it off
        // here.
        if (!c.scheduled) {
            platform::hidManagerUnscheduleFromRunLoop(*manager, platform::mainRunLoop(),
                                                      platform::RunLoopMode::Common);
        }
        if (c.closed) platform::hidManagerClose(*manager, 0);
        // Drops whatever was received up to now, so the search below sees events caused by this
        // row's report alone.
        events().clearReceived();

        bus().sendReport(id, testsupport::penReport(0x02, 100, 100, 0));
        desk().runUntilIdle();
        EXPECT_EQ(seen.reports.size(), c.managerHears ? 1u : 0u);
        auto received = events().takeReceived();
        // `native` tells the system's own events apart from posted ones. A native proximity event
        // is the sign that the system's input handling has processed the pen report.
        bool nativeProximity = std::any_of(received.begin(), received.end(), [](const auto& r) {
            return r.native && r.event.type == platform::kEventTabletProximity;
        });
        EXPECT_EQ(nativeProximity, c.systemHandles);

        // Closing comes before detaching, so the removal causes no callback into this round's
        // Seen. In three rows the manager is still scheduled, and being closed keeps it silent in
        // later rounds, when that Seen is gone. The detach leaves the next round with one device
        // to match.
        platform::hidManagerClose(*manager, 0);
        bus().detach(id);
        desk().runUntilIdle();
    }
}

TEST_F(SimHidBus, ElementsComeFromTheParsedDescriptor) {
    sim::DeviceID good = bus().attach(quillon(sim::kQuillonProductWithMouse, 8191));
    sim::DeviceSpec broken = quillon();
    broken.descriptor.push_back(0x26);  // a logical maximum whose two data bytes are missing
    broken.productID = sim::kQuillonProductPenOnly;
    sim::DeviceID bad = bus().attach(broken);
    // A descriptor that does not parse leaves an error on the device but does not keep it from
    // being attached. It matches as well, since matching goes by properties.
    ASSERT_TRUE(bus().device(bad)->descriptorError.has_value());

    Seen seen;
    auto manager = openManager(seen, {{{"VendorID", sim::kQuillonVendorID}}});
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 2u);
    // Picks the handles by device ID and so does not depend on the order of arrival: if entry 0 is
    // not the wanted device, entry 1 must be, as exactly two have matched.
    HIDDevice& goodHandle = *seen.matched[seen.matched[0]->device->id == good ? 0 : 1];
    HIDDevice& badHandle = *seen.matched[seen.matched[0]->device->id == bad ? 0 : 1];

    const Dictionary pressure = {{"UsagePage", int64_t{0x0D}}, {"Usage", int64_t{0x30}}};
    auto elements = platform::hidDeviceCopyMatchingElements(goodHandle, pressure, 0);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 1u);
    EXPECT_EQ((*elements)[0].reportID, 4u);
    EXPECT_EQ((*elements)[0].logicalMin, 0);
    EXPECT_EQ((*elements)[0].logicalMax, 8191);
    EXPECT_EQ((*elements)[0].usagePage, 0x0Du);
    EXPECT_EQ((*elements)[0].usage, 0x30u);

    // The usage number 0x30 is the same as for pressure; only the page differs. One element there
    // and three here show that both keys take part in the comparison.
    auto desktopAxes = platform::hidDeviceCopyMatchingElements(
        goodHandle, {{"UsagePage", int64_t{0x01}}, {"Usage", int64_t{0x30}}}, 0);
    ASSERT_TRUE(desktopAxes);
    EXPECT_EQ(desktopAxes->size(), 3u) << "X of the pen report and of both mouse reports";
    // A key that elements do not have matches none of them. It is not skipped, which would have
    // returned every element, and the result is an empty list and not a missing one.
    auto unknownKey = platform::hidDeviceCopyMatchingElements(goodHandle, {{"Cookie", 1}}, 0);
    ASSERT_TRUE(unknownKey);
    EXPECT_TRUE(unknownKey->empty());

    auto none = platform::hidDeviceCopyMatchingElements(badHandle, pressure, 0);
    ASSERT_TRUE(none) << "a device whose descriptor does not parse has an empty element list";
    EXPECT_TRUE(none->empty());
}

TEST_F(SimHidBus, DevicePropertiesAreNumbersAndTexts) {
    bus().attach(quillon(sim::kQuillonProductPenOnly, 1023));
    Seen seen;
    // The list holds one empty dictionary, which matches any device. That is needed here because
    // kQuillonMatching would turn the pen-only product away.
    auto manager = openManager(seen, {{}});
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);
    const HIDDevice& device = *seen.matched[0];
    using platform::PropertyValue;
    // The expected value is built from an int64_t so that it holds the same alternative as the
    // property. The comparison then checks the kind of value along with the value.
    EXPECT_EQ(platform::hidDeviceGetProperty(device, "VendorID"), PropertyValue(int64_t{11914}));
    EXPECT_EQ(platform::hidDeviceGetProperty(device, "ProductID"), PropertyValue(int64_t{61456}));
    EXPECT_EQ(platform::hidDeviceGetProperty(device, "Transport"),
              PropertyValue(std::string("USB")));
    EXPECT_EQ(platform::hidDeviceGetProperty(device, "Product"),
              PropertyValue(std::string("Quillon")));
    EXPECT_FALSE(platform::hidDeviceGetProperty(device, "SerialNumber").has_value());
}

// A device plugged in and out keeps nothing on the bus once it has gone: a handle the process
// still holds reads it, and when the process lets go of that the device is freed. The system's
// own input handling forgets it too, and gives the next device a tablet ID of its own.
TEST_F(SimHidBus, ADeviceThatLeftIsFreedOnceNoHandleHoldsIt) {
    sim::DeviceID id = bus().attach(quillon());
    // A weak pointer, so that the test can watch the device's lifetime without being one of its
    // owners.
    std::weak_ptr<const sim::BusDevice> device = bus().device(id);
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);
    // The one reference that is meant to outlast the removal. The raw pointer in seen.matched owns
    // nothing and would not keep the device.
    platform::HIDDeviceRef held = platform::hidDeviceRetain(seen.matched[0]);
    bus().sendReport(id, testsupport::penReport(0x02, 100, 100, 0));
    desk().runUntilIdle();
    // Stored by value, because the lookup by device ID returns nullopt after the detach, and the
    // number is needed at the end for the comparison with the next device's.
    const std::optional<int64_t> tablet = desk().native().tabletDeviceID(id);
    ASSERT_TRUE(tablet);

    bus().detach(id);
    desk().runUntilIdle();
    ASSERT_EQ(seen.removed.size(), 1u);
    EXPECT_EQ(bus().device(id), nullptr);
    EXPECT_EQ(desk().native().tabletDeviceID(id), std::nullopt);
    ASSERT_FALSE(device.expired()) << "the process's handle still has it";
    EXPECT_EQ(platform::hidDeviceGetProperty(*held, "Product"),
              platform::PropertyValue(std::string("Quillon")));
    held.reset();
    EXPECT_TRUE(device.expired()) << "nothing holds a device that left";

    sim::DeviceID next = bus().attach(quillon());
    bus().sendReport(next, testsupport::penReport(0x02, 100, 100, 0));
    desk().runUntilIdle();
    EXPECT_EQ(desk().native().tabletDeviceID(next), *tablet + 1) << "a tablet ID is never reused";
}

TEST_F(SimHidBus, TheManagersGoWithTheProcessAndTheDevicesStay) {
    sim::DeviceID id = bus().attach(quillon());
    Seen seen;
    auto manager = openManager(seen);
    desk().runUntilIdle();
    ASSERT_EQ(seen.matched.size(), 1u);
    // Sent but not yet delivered when the process ends. The run after endProcess gives it the
    // chance to arrive, and it must not.
    bus().sendReport(id, testsupport::penReport(0x02, 1, 1, 0));

    desk().endProcess();
    desk().runUntilIdle();
    EXPECT_TRUE(seen.reports.empty());
    EXPECT_EQ(bus().managerCount(), 0u);
    EXPECT_TRUE(bus().isAttached(id));
    EXPECT_EQ(platform::hidManagerOpen(*manager, 0), platform::kIOReturnError)
        << "a manager of an ended process cannot be opened again";

    // A second Seen keeps the new manager's arrivals apart from the old one's, so the count of 1
    // belongs to the new process alone.
    Seen next;
    auto fresh = openManager(next);
    desk().runUntilIdle();
    EXPECT_EQ(next.matched.size(), 1u) << "the next process finds the device still attached";
}

}  // namespace

namespace {

// A manager kept past its desktop belongs to no later one: the next desktop's bus refuses it and
// tells it of nothing, while a manager of its own works.
TEST(SimHidDesktops, AManagerOfAnEarlierDesktopIsNoneOfTheNextOnes) {
    // Declared outside the block so that the handle survives the desktop it was created on. The
    // block ends that desktop before the second is built.
    HIDManagerRef old;
    {
        sim::Desktop first;
        old = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
    }
    sim::Desktop second;
    second.hid().attach(quillon());
    Seen oldSeen;
    Seen newSeen;
    HIDManagerRef fresh = platform::hidManagerCreate(platform::kIOHIDOptionsTypeNone);
    // Both managers go through the same setup, so the desktop they come from is the only
    // difference left between them. The pairs hold pointers to the handles, hence the double
    // dereference.
    for (auto [manager, seen] : {std::pair{&old, &oldSeen}, std::pair{&fresh, &newSeen}}) {
        HIDManager& m = **manager;
        seen->manager = &m;
        platform::hidManagerSetDeviceMatchingMultiple(m, {kQuillonMatching});
        platform::hidManagerRegisterDeviceMatchingCallback(m, onMatched, seen);
        platform::hidManagerScheduleWithRunLoop(m, platform::mainRunLoop(),
                                                platform::RunLoopMode::Common);
    }
    EXPECT_EQ(platform::hidManagerOpen(*old, platform::kIOHIDOptionsTypeNone),
              platform::kIOReturnError);
    EXPECT_EQ(platform::hidManagerOpen(*fresh, platform::kIOHIDOptionsTypeNone),
              platform::kIOReturnSuccess);
    second.runUntilIdle();
    EXPECT_TRUE(oldSeen.matched.empty());
    EXPECT_EQ(newSeen.matched.size(), 1u);
    // Both handles are let go while the second desktop still exists. Left to the end of the scope,
    // `old` would be released after `second`, as it was declared before it.
    fresh.reset();
    old.reset();
}

}  // namespace
