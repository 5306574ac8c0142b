// The counter lines, the device status and the diagnostics file, read the way the user reads
// them: the menu's texts and the file in the Documents folder.
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/trace.h"
#include "hid/connection.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

namespace fs = std::filesystem;
using helper::state;

// The status text when there is no active device. The save tests that never connect expect it as
// the first line of the file as well.
const std::string kWaiting = "等待 Quillon / Waiting for Quillon";
const std::string kZeroCounters = "HID 0 · M2 0 · M3 0 · Pen 0 · Out 0 · Reject 0 · Fallback 0";
const std::string kZeroPenCounters =
    "Down 0 · Up 0 · Low 0 · Gap 0 · Release 0 · Drag 0 · End 0 · Native 0 · Block 0 · Edges 0";

// Binary mode keeps line endings as they were written, so the exact comparisons also cover
// newlines. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Diagnostics : public testsupport::DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Saving does not create this folder itself; MissingDocumentsFolderOnlyLogs removes it
        // again to show that.
        fs::create_directory(home() / "Documents");
    }

    sim::Services& services() { return desk().services(); }
    fs::path file() { return home() / "Documents" / "Quillon-024-pen-diagnostics.txt"; }

    // The connection is up with a device of that pressure range.
    void connect(int64_t pressureMax) {
        // pressureMax is the highest pressure value and zero counts as a level too, so 4095 gives
        // 4096 levels in the status. A fatal assertion in here returns from connect alone, so the
        // calling test runs on with the failure recorded.
        int64_t product = sim::kQuillonProductWithMouse;
        desk().hid().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                             sim::quillonDescriptor(product, pressureMax)});
        ASSERT_EQ(helper::penStart(), std::nullopt);
        // The arrival is handled on the run loop, so the active device is checked after the loop
        // has gone idle.
        desk().runUntilIdle();
        ASSERT_TRUE(state.activeDevice);
    }
};

TEST_F(Diagnostics, AllCountersZero) {
    EXPECT_EQ(helper::counters(), kZeroCounters);
    EXPECT_EQ(helper::penCounters(), kZeroPenCounters);
}

// Each counter is set to its own value so that a label showing the wrong counter shows up.
// The parts that own the counters count them; here only the rendering is under test.
TEST_F(Diagnostics, EachLabelShowsItsOwnCounter) {
    state.rawReports = 1;
    state.relativeReports = 2;
    state.absoluteReports = 3;
    state.reports = 4;
    state.posted = 5;
    state.rejectedReports = 6;
    // The largest signed 64-bit value, so a counter narrowed on its way into the text would show.
    state.mouseFallbacks = 9223372036854775807;
    state.penDownCount = 10;
    state.penUpCount = 11;
    state.lowPressureCount = 12;
    state.penGapCount = 13;
    state.centerReleaseCount = 14;
    state.penDragCount = 15;
    state.finalDragCount = 16;
    state.nativeDuringPen = 17;
    state.nativeBlocked = 18;
    // Seven digits show that the number is printed without grouping separators.
    state.nativeBlockedEdges = 1234567;
    EXPECT_EQ(helper::counters(),
              "HID 1 · M2 2 · M3 3 · Pen 4 · Out 5 · Reject 6 · Fallback 9223372036854775807");
    EXPECT_EQ(helper::penCounters(),
              "Down 10 · Up 11 · Low 12 · Gap 13 · Release 14 · Drag 15 · End 16 · Native 17 · "
              "Block 18 · Edges 1234567");
}

TEST_F(Diagnostics, StatusNamesTheLevelsOfTheActiveDevice) {
    EXPECT_EQ(helper::reportStatus(), kWaiting);
    connect(4095);
    EXPECT_EQ(helper::reportStatus(), "USB · 4096 levels");
    helper::penStop();
    EXPECT_EQ(helper::reportStatus(), kWaiting);
}

TEST_F(Diagnostics, FileWithAnEmptyTraceHasExactlyThreeLines) {
    helper::saveDiagnostics();
    // With no trace the third line still ends in a newline, which is where the first trace line
    // would otherwise follow.
    EXPECT_EQ(readFile(file()), kWaiting + "\n" + kZeroCounters + "\n" + kZeroPenCounters + "\n");
    // This has to be fatal, because the next line indexes the first selection.
    ASSERT_EQ(services().fileViewerSelections().size(), 1u);
    EXPECT_EQ(services().fileViewerSelections()[0].files, std::vector<fs::path>{file()});
    EXPECT_TRUE(services().systemLog().empty());
}

TEST_F(Diagnostics, FileWithAFullTraceEndsWithTheNewestLine) {
    connect(8191);
    std::string expectedTrace;
    for (std::size_t i = 0; i < helper::PenTrace::kCapacity; ++i) {
        // The clock moves 2 ms before each entry, so every line has its own stamp and a wrong
        // order would show.
        desk().advanceBy(0.002);
        std::string text = "IN tip=" + std::to_string(i);
        helper::tracePen(text);
        char stamp[32];
        // tracePen takes no simulated time, so now() still reads the moment of the entry. A clock
        // at 1.25 gives "1.250000 ", six decimals and a space.
        std::snprintf(stamp, sizeof stamp, "%.6f ", desk().now());
        // Newlines go between entries, so the expected file ends with the newest line and has no
        // newline after it.
        if (i > 0) expectedTrace += "\n";
        expectedTrace += stamp + text;
    }
    ASSERT_EQ(state.penTrace.size(), helper::PenTrace::kCapacity);
    helper::saveDiagnostics();
    // The counters are read afresh here, since a device is connected and the zero constants need
    // not apply.
    EXPECT_EQ(readFile(file()), "USB · 8192 levels\n" + helper::counters() + "\n" +
                                    helper::penCounters() + "\n" + expectedTrace);
    EXPECT_EQ(state.penTrace.size(), helper::PenTrace::kCapacity) << "saving keeps the trace";
}

TEST_F(Diagnostics, SavingTwiceReplacesTheFileWithNewerCounters) {
    connect(4095);
    helper::saveDiagnostics();
    std::string first = readFile(file());
    // One hover report with zero pressure is enough to change the contents: it takes the HID
    // counter from 0 to 1.
    desk().hid().sendReport(desk().hid().attachedDevices().at(0),
                            testsupport::penReport(0x02, 100, 100, 0));
    desk().runUntilIdle();
    helper::saveDiagnostics();
    std::string second = readFile(file());
    EXPECT_NE(first, second);
    EXPECT_NE(second.find("\nHID 1 · "), std::string::npos) << second;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(second.rfind("USB · 4096 levels\n" + helper::counters() + "\n", 0), 0u);
    EXPECT_EQ(services().fileViewerSelections().size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "Documents"), fs::directory_iterator()),
              1)
        << "no temporary file is left beside it";
}

TEST_F(Diagnostics, FailedWriteOnlyLogsAndKeepsTheEarlierFile) {
    helper::saveDiagnostics();
    std::string earlier = readFile(file());
    // The new trace line makes the second save differ from the first; otherwise an unchanged file
    // would prove nothing.
    helper::tracePen("IN tip=1 newer");
    // The description goes to the log as it is, never as a format.
    services().failNextWrite("disk full %@ %d");
    helper::saveDiagnostics();
    EXPECT_EQ(readFile(file()), earlier);
    EXPECT_EQ(services().systemLogLines(), std::vector<std::string>{"disk full %@ %d"});
    EXPECT_EQ(services().fileViewerSelections().size(), 1u) << "no file viewer for a failure";
}

TEST_F(Diagnostics, MissingDocumentsFolderOnlyLogs) {
    // remove deletes a folder only when it is empty, which holds here because nothing has been
    // saved yet.
    fs::remove(home() / "Documents");
    helper::saveDiagnostics();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(services().systemLogLines(),
              std::vector<std::string>{"The folder “Documents” doesn’t exist."});
    EXPECT_TRUE(services().fileViewerSelections().empty());
}

}  // namespace
