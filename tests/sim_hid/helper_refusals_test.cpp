// The helper's connection against what the simulated bus refuses on demand: a manager not
// created, a device that arrives with a failed match, a device count the system cannot give.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "hid/connection.h"
#include "platform/hid.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "support/connected_desktop.h"

namespace {

class HelperAgainstRefusals : public taptest::ConnectedDesktop {
  protected:
    bool wrote(const std::string& line) {
        auto lines = stderrLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(HelperAgainstRefusals, ARefusedManagerIsReportedAndTheNextStartWorks) {
    bus().refuseNextManager();
    EXPECT_EQ(helper::penStart(process().connection),
              std::optional<std::string>("IOHIDManagerCreate failed"));
    EXPECT_TRUE(wrote("[err] IOHIDManagerCreate failed"));
    EXPECT_FALSE(process().connection.mgr);
    EXPECT_EQ(bus().managerCount(), 0u);

    start();  // the refusal was for one creation only
    EXPECT_EQ(bus().openManagerCount(), 1u);
}

TEST_F(HelperAgainstRefusals, ADeviceWhoseMatchFailedIsNotTaken) {
    bus().failNextMatch(platform::kIOReturnError);
    ASSERT_EQ(helper::penStart(process().connection), std::nullopt);
    desk().runUntilIdle();
    EXPECT_FALSE(process().connection.device.activeDevice);
    send(taptest::pen(taptest::kPenHover, 100, 100));
    EXPECT_EQ(process().pen.reports, 0);
    EXPECT_EQ(process().outlet.posted, 0);

    // Plugged in again, it matches and is taken.
    bus().detach(device());
    desk().runUntilIdle();
    sim::DeviceID again = bus().attach(
        {sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
         sim::quillonDescriptor(sim::kQuillonProductWithMouse, taptest::kPressureMax)});
    desk().runUntilIdle();
    EXPECT_TRUE(process().connection.device.activeDevice);
    bus().sendReport(again, taptest::pen(taptest::kPenHover, 100, 100));
    desk().runUntilIdle();
    EXPECT_EQ(process().pen.reports, 1);
}

// Without a count the helper cannot tell several devices from one, and takes every report as
// with one device; once the count is back, only the active device's reports count again.
TEST_F(HelperAgainstRefusals, ARefusedDeviceCountCountsAsOneDevice) {
    start();
    sim::DeviceID second = bus().attach(
        {sim::kQuillonVendorID, sim::kQuillonProductWithMouse, "USB", "Quillon",
         sim::quillonDescriptor(sim::kQuillonProductWithMouse, taptest::kPressureMax)});
    desk().runUntilIdle();
    auto fromSecond = [&](uint16_t x) {
        bus().sendReport(second, taptest::pen(taptest::kPenHover, x, 100));
        desk().runUntilIdle();
    };
    fromSecond(100);
    EXPECT_EQ(process().connection.rawReports, 0) << "two devices: only the active one's reports";

    bus().refuseDeviceCount(true);
    EXPECT_EQ(platform::hidManagerDeviceCount(*process().connection.mgr), std::nullopt);
    send(taptest::pen(taptest::kPenHover, 100, 100));
    fromSecond(120);
    EXPECT_EQ(process().connection.rawReports, 2);
    EXPECT_EQ(process().pen.reports, 2);

    bus().refuseDeviceCount(false);
    EXPECT_EQ(platform::hidManagerDeviceCount(*process().connection.mgr),
              std::optional<std::size_t>(2));
    fromSecond(140);
    EXPECT_EQ(process().connection.rawReports, 2);
}

}  // namespace
