// The counter lines, the device status and the diagnostics file, read the way the user reads
// them: the menu's texts and the file in the Documents folder.
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/trace.h"
#include "hid/connection.h"
#include "sim/hid_bus.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

namespace fs = std::filesystem;

// This text stands for the missing device in two places: it is the whole status line and the first
// line of the saved file.
const std::string kWaiting = "等待 Quillon / Waiting for Quillon";
const std::string kZeroCounters = "HID 0 · M2 0 · M3 0 · Pen 0 · Out 0 · Reject 0 · Fallback 0";
const std::string kZeroPenCounters =
    "Down 0 · Up 0 · Low 0 · Gap 0 · Release 0 · Drag 0 · End 0 · Native 0 · Block 0 · Edges 0";

// Binary mode compares the bytes as they were written. A file that cannot be opened reads as an
// empty string, not as an error, so a missing file shows up only because the expected texts are
// not empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Diagnostics : public testsupport::DesktopTest {
  protected:
    // The base set-up comes first because home() is used right after it. The folder has to exist
    // for a save to succeed; the test of the missing folder takes it away again.
    void SetUp() override {
        DesktopTest::SetUp();
        fs::create_directory(home() / "Documents");
    }

    sim::Services& services() { return desk().services(); }
    fs::path file() { return home() / "Documents" / "Quillon-024-pen-diagnostics.txt"; }

    // The connection is up with a device of that pressure range.
    void connect(int64_t pressureMax) {
        int64_t product = sim::kQuillonProductWithMouse;
        // The device is attached before the connection starts, and its arrival is handled only
        // while the desktop runs, so activeDevice is checked after runUntilIdle. A failed ASSERT
        // here leaves this helper but not the test that called it.
        desk().hid().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                             sim::quillonDescriptor(product, pressureMax)});
        ASSERT_EQ(helper::penStart(process().connection), std::nullopt);
        desk().runUntilIdle();
        ASSERT_TRUE(process().connection.device.activeDevice);
    }
};

TEST_F(Diagnostics, AllCountersZero) {
    EXPECT_EQ(helper::counters(process()), kZeroCounters);
    EXPECT_EQ(helper::penCounters(process()), kZeroPenCounters);
}

// Each counter is given its own value so that a label showing the wrong counter shows up. The
// modules that own the counters count them; here only the rendering is under test.
TEST_F(Diagnostics, EachLabelShowsItsOwnCounter) {
    // The largest 64-bit value stands among them to show that a counter is printed in full width.
    const std::map<std::string_view, int64_t> values = {
        {"rawReports", 1},
        {"relativeReports", 2},
        {"absoluteReports", 3},
        {"reports", 4},
        {"posted", 5},
        {"rejectedReports", 6},
        {"mouseFallbacks", 9223372036854775807},
        {"penDownCount", 10},
        {"penUpCount", 11},
        {"lowPressureCount", 12},
        {"penGapCount", 13},
        {"centerReleaseCount", 14},
        {"penDragCount", 15},
        {"finalDragCount", 16},
        {"nativeDuringPen", 17},
        {"nativeBlocked", 18},
        {"nativeBlockedEdges", 1234567},
    };
    helper::CounterValues counted{};
    // Equal sizes catch a counter added to the helper but not here; a renamed one makes at() throw
    // in the loop. The values land in the order of kCounters, which is the order counterLine
    // expects.
    ASSERT_EQ(values.size(), counted.size()) << "a counter this test does not know";
    for (std::size_t i = 0; i < counted.size(); ++i)
        counted[i] = values.at(helper::kCounters[i].name);
    EXPECT_EQ(helper::counterLine(helper::CounterLine::Flow, counted),
              "HID 1 · M2 2 · M3 3 · Pen 4 · Out 5 · Reject 6 · Fallback 9223372036854775807");
    EXPECT_EQ(helper::counterLine(helper::CounterLine::Pen, counted),
              "Down 10 · Up 11 · Low 12 · Gap 13 · Release 14 · Drag 15 · End 16 · Native 17 · "
              "Block 18 · Edges 1234567");
}

// The lines read each counter from the module that counts it: a tip held down and not yet lifted
// is one down and no up.
TEST_F(Diagnostics, ThePenLineReadsTheCountersOfThePen) {
    connect(1023);
    desk().hid().sendReport(desk().hid().attachedDevices().front(),
                            testsupport::penReport(sim::kQuillonPenTip, 1000, 1000, 500, 0, 0,
                                                   sim::kQuillonPenReportID));
    desk().runUntilIdle();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The counters after the first two are left open.
    EXPECT_EQ(helper::penCounters(process()).rfind("Down 1 · Up 0 · ", 0), 0u)
        << helper::penCounters(process());
}

TEST_F(Diagnostics, StatusNamesTheLevelsOfTheActiveDevice) {
    EXPECT_EQ(helper::reportStatus(process()), kWaiting);
    connect(4095);
    // A pressure maximum of 4095 gives 4096 levels, because zero counts as one.
    EXPECT_EQ(helper::reportStatus(process()), "USB · 4096 levels");
    helper::penStop(process().connection);
    EXPECT_EQ(helper::reportStatus(process()), kWaiting);
}

TEST_F(Diagnostics, FileWithAnEmptyTraceHasExactlyThreeLines) {
    helper::saveDiagnostics(process());
    // With no trace the text stops right after the newline of the third line.
    EXPECT_EQ(readFile(file()), kWaiting + "\n" + kZeroCounters + "\n" + kZeroPenCounters + "\n");
    ASSERT_EQ(services().fileViewerSelections().size(), 1u);
    EXPECT_EQ(services().fileViewerSelections()[0].files, std::vector<fs::path>{file()});
    EXPECT_TRUE(services().systemLog().empty());
}

TEST_F(Diagnostics, FileWithAFullTraceEndsWithTheNewestLine) {
    connect(8191);
    std::string expectedTrace;
    // Exactly as many lines are added as the trace holds, so the file must show all of them,
    // oldest first.
    for (std::size_t i = 0; i < helper::PenTrace::kCapacity; ++i) {
        // Moving the clock by 2 ms gives each line its own stamp. It then stands still until now()
        // is read below, so the expected stamp equals the one tracePen took.
        desk().advanceBy(0.002);
        std::string text = "IN tip=" + std::to_string(i);
        helper::tracePen(process().penTrace, text);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f ", desk().now());
        // Newlines stand between the trace lines and not after the last, so a file with a trace
        // ends without one.
        if (i > 0) expectedTrace += "\n";
        expectedTrace += stamp + text;
    }
    ASSERT_EQ(process().penTrace.size(), helper::PenTrace::kCapacity);
    helper::saveDiagnostics(process());
    EXPECT_EQ(readFile(file()), "USB · 8192 levels\n" + helper::counters(process()) + "\n" +
                                    helper::penCounters(process()) + "\n" + expectedTrace);
    EXPECT_EQ(process().penTrace.size(), helper::PenTrace::kCapacity) << "saving keeps the trace";
}

TEST_F(Diagnostics, SavingTwiceReplacesTheFileWithNewerCounters) {
    connect(4095);
    helper::saveDiagnostics(process());
    std::string first = readFile(file());
    // This single report is what sets the two files apart: it moves the HID counter from 0 to 1.
    desk().hid().sendReport(desk().hid().attachedDevices().at(0),
                            testsupport::penReport(0x02, 100, 100, 0));
    desk().runUntilIdle();
    helper::saveDiagnostics(process());
    std::string second = readFile(file());
    EXPECT_NE(first, second);
    // The leading newline ties the match to the start of a line, and the separator after the 1
    // keeps a value such as 12 from matching.
    EXPECT_NE(second.find("\nHID 1 · "), std::string::npos) << second;
    EXPECT_EQ(second.rfind("USB · 4096 levels\n" + helper::counters(process()) + "\n", 0), 0u);
    EXPECT_EQ(services().fileViewerSelections().size(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "Documents"), fs::directory_iterator()),
              1)
        << "no temporary file is left beside it";
}

TEST_F(Diagnostics, FailedWriteOnlyLogsAndKeepsTheEarlierFile) {
    helper::saveDiagnostics(process());
    std::string earlier = readFile(file());
    // The new trace line would change the file if the write went through, so the unchanged text
    // below proves that it did not.
    helper::tracePen(process().penTrace, "IN tip=1 newer");
    // The description goes to the log as it is, never as a format.
    services().failNextWrite("disk full %@ %d");
    helper::saveDiagnostics(process());
    EXPECT_EQ(readFile(file()), earlier);
    EXPECT_EQ(services().systemLogLines(), std::vector<std::string>{"disk full %@ %d"});
    // The one selection comes from the first save, which succeeded.
    EXPECT_EQ(services().fileViewerSelections().size(), 1u) << "no file viewer for a failure";
}

TEST_F(Diagnostics, MissingDocumentsFolderOnlyLogs) {
    // Plain remove deletes only an empty folder, which is enough as nothing has been saved yet.
    fs::remove(home() / "Documents");
    helper::saveDiagnostics(process());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(services().systemLogLines(),
              std::vector<std::string>{"The folder “Documents” doesn’t exist."});
    EXPECT_TRUE(services().fileViewerSelections().empty());
}

}  // namespace
