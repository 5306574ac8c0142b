// A fresh Process is a fresh helper process: it starts from the values the rest of the helper
// relies on, with every counter at 0, and a helper started again on the same desktop starts
// from them again, while what the desktop keeps for it (the stored setting) stays.
#include "core/process.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "app/app_delegate.h"
#include "app/main.h"
#include "core/counters.h"
#include "sim/app_model.h"
#include "sim/hid_bus.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

using CoreProcess = testsupport::DesktopTest;

TEST_F(CoreProcess, FreshValuesAreTheProcessStartValues) {
    const helper::Process fresh;
    EXPECT_EQ(helper::lastTipReportTime(fresh.pen), -100.0);
    EXPECT_FALSE(helper::tipDown(fresh.pen));
    EXPECT_EQ(fresh.pen.penEventSequence, 1000);
    EXPECT_EQ(helper::lightPressureFloor(fresh.settings), 0.05);
    EXPECT_FALSE(helper::noFilter(fresh.settings));
    EXPECT_FALSE(helper::isRunning(fresh.connection));
    EXPECT_FALSE(helper::hasActiveDevice(fresh.connection.device));
    EXPECT_EQ(helper::activePID(fresh.connection.device), 62998);
    EXPECT_EQ(helper::activeMax(fresh.connection.device), 0);
    EXPECT_FALSE(fresh.outlet.src.has_value()) << "the event source is made with the first event";
    EXPECT_TRUE(fresh.penTrace.empty());
    EXPECT_EQ(fresh.shell.delegate, nullptr);
    for (const helper::Counter& counter : helper::kCounters)
        EXPECT_EQ(counter.read(fresh), 0) << counter.name;
}

// A counter added twice, or under another's label, would show twice in the menu's lines.
TEST(Counters, EachIsListedOnceUnderItsOwnNameAndLabel) {
    std::set<std::string_view> names;
    std::set<std::string_view> labels;
    for (const helper::Counter& counter : helper::kCounters) {
        EXPECT_TRUE(names.insert(counter.name).second) << counter.name;
        EXPECT_TRUE(labels.insert(counter.label).second) << counter.label;
    }
}

TEST_F(CoreProcess, ARelaunchedHelperStartsFromAFreshProcess) {
    const int64_t product = sim::kQuillonProductWithMouse;
    const sim::DeviceID pen = desk().hid().attach(
        {sim::kQuillonVendorID, product, "USB", "Quillon", sim::quillonDescriptor(product, 4095)});
    desk().services().setDefaultsObject(helper::kLightPressureKey, 0.02);
    ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    desk().runUntilIdle();
    for (uint8_t switches : {sim::kQuillonPenHover, sim::kQuillonPenTip, sim::kQuillonPenAway}) {
        desk().hid().sendReport(pen, testsupport::penReport(switches, 1000, 1000, 2000));
        desk().advanceBy(0.01);
    }
    ASSERT_NE(helper::counterValues(process()), helper::CounterValues{});
    ASSERT_FALSE(process().penTrace.empty());
    ASSERT_TRUE(desk().apps().choose({std::string(helper::text::quit)}));

    restartProcess();
    for (const helper::Counter& counter : helper::kCounters)
        EXPECT_EQ(counter.read(process()), 0) << counter.name;
    EXPECT_TRUE(process().penTrace.empty());
    ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    desk().runUntilIdle();
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.02) << "the stored setting stays";
    EXPECT_TRUE(helper::hasActiveDevice(process().connection.device)) << "so does the device";
    EXPECT_EQ(helper::counterValues(process()), helper::CounterValues{})
        << "the device was taken up again, and nothing counted yet";
}

}  // namespace
