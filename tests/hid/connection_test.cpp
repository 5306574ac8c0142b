// The device connection driven through the simulated HID bus: devices plugged in and pulled out,
// reports sent, the connection started and stopped, and what the system saw of it (standard
// error, status texts, events applications received, taps and managers left behind).
#include "hid/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "pen/events.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/inspect.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/services.h"
#include "support/descriptor_files.h"
#include "support/desktop_fixture.h"

namespace {

// The product number also settles the pen's report ID in these tests: pen reports carry ID 4 for
// kWithMouse and ID 3 for kPenOnly.
constexpr int64_t kWithMouse = sim::kQuillonProductWithMouse;
constexpr int64_t kPenOnly = sim::kQuillonProductPenOnly;

// The texts are compared whole, so a change of wording in the connection must be made here too.
const std::string kWaiting = "等待 Quillon / Waiting for Quillon";
const std::string kPenUnavailable = "未检测到压感笔 / Pen unavailable";
// A refused descriptor gives two different texts: this line on standard error and kPenUnavailable
// as the status.
const std::string kDescriptorWarning =
    "[warn] Quillon pen descriptor missing or unsupported (check USB mode)";
const std::string kDisconnected = "[..] Quillon disconnected";

// Takes the number of levels, which is the pressure maximum plus one because zero is a level: a
// maximum of 1023 gives "1024 levels". The same text serves as the status and, after "[ok] ", as
// the log line.
std::string levels(int64_t count) {
    return "Quillon USB · " + std::to_string(count) + " levels";
}

// Mouse reports with their ID byte: relative (buttons, dx, dy, a constant byte) and absolute
// (buttons, x, y).
std::vector<uint8_t> relativeMouse(uint8_t buttons) {
    return {2, buttons, 0, 0, 0};
}
// Coordinates go low byte first, so 0, 0x40 is 0x4000, or 16384, on both axes.
std::vector<uint8_t> absoluteMouse(uint8_t buttons) {
    return {3, buttons, 0, 0x40, 0, 0x40};
}

// Pen switch bits.
constexpr uint8_t kInRange = sim::kQuillonPenHover;
constexpr uint8_t kTipDown = sim::kQuillonPenTip;
constexpr uint8_t kOutOfRange = sim::kQuillonPenAway;

// Wraps the simulated desktop with short calls for plugging, starting and sending, and records
// what the connection reports. A test usually plugs a device, calls start(), sends reports, then
// compares counters, log lines, statuses and events.
class HidConnection : public testsupport::DesktopTest {
  protected:
    // The base goes first because the callback is set on the process it prepares. The lists are
    // cleared by hand because freshDesktop() runs this again on the same fixture object, where the
    // last case's entries would otherwise remain.
    void SetUp() override {
        DesktopTest::SetUp();
        statuses.clear();
        tapLines.clear();
        helper::setStatusCallback(process().connection,
                                  [this](std::string_view text) { statuses.emplace_back(text); });
    }

    sim::HIDBus& bus() { return desk().hid(); }

    // For tables of cases: each case on a desktop and a process of its own.
    void freshDesktop() {
        // The framework has already run SetUp() once and will run TearDown() once more at the end,
        // so tearing down before setting up keeps the calls in pairs.
        TearDown();
        SetUp();
    }

    // Attaches a device whose descriptor comes from a file, where plugQuillon() builds one from
    // the product and pressure maximum. Neither runs the event loop, so a device plugged in after
    // start() needs desk().runUntilIdle() before its arrival can be checked.
    sim::DeviceID plug(int64_t product, const std::string& descriptorFile) {
        return bus().attach(
            {sim::kQuillonVendorID, product, "USB", "Quillon", loadDescriptorFile(descriptorFile)});
    }
    sim::DeviceID plugQuillon(int64_t product = kWithMouse, int64_t pressureMax = 8191) {
        return bus().attach({sim::kQuillonVendorID, product, "USB", "Quillon",
                             sim::quillonDescriptor(product, pressureMax)});
    }

    // Starts the connection as the shell does. What the taps write while they are installed is
    // theirs, not the connection's, and left out of connectionLines().
    void start() {
        // Lines are remembered by index, which works because standard error only grows within one
        // desktop. The range closes before the loop runs, so the "[ok]" line of a device found at
        // the start comes later and stays in connectionLines().
        std::size_t before = stderrLines().size();
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // with a connection that did not start.
        ASSERT_EQ(helper::penStart(process().connection), std::nullopt);
        for (std::size_t i = before; i < stderrLines().size(); ++i) tapLines.push_back(i);
        desk().runUntilIdle();
    }

    // Delivers one report and runs the loop dry, so counters and events can be checked on the next
    // line. The result stands for the transfer's outcome; a value other than success makes it a
    // failed report.
    void send(sim::DeviceID id, std::vector<uint8_t> bytes,
              platform::IOReturn result = platform::kIOReturnSuccess) {
        bus().sendReport(id, std::move(bytes), 0, result);
        desk().runUntilIdle();
    }

    std::vector<std::string> stderrLines() { return desk().services().standardErrorLines(); }

    // Standard error without the lines the taps wrote when started.
    std::vector<std::string> connectionLines() {
        // Filters by position and not by text, so a line of the connection's own stays even if a
        // tap wrote the same words.
        std::vector<std::string> lines;
        auto all = stderrLines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (std::find(tapLines.begin(), tapLines.end(), i) == tapLines.end())
                lines.push_back(all[i]);
        return lines;
    }

    // The events the helper posted that applications received since the last call, without
    // the system's own.
    std::vector<sim::ReceivedEvent> helperEvents() {
        // Each event that is not native must carry the helper's tag, so an untagged one fails the
        // test here instead of slipping through. Tests call received() by itself beforehand to
        // throw away earlier events.
        std::vector<sim::ReceivedEvent> mine;
        for (auto& r : received()) {
            if (r.native) continue;
            EXPECT_EQ(r.event.integer(platform::kEventSourceUserData), helper::MAGIC);
            mine.push_back(r);
        }
        return mine;
    }

    // Reduces events to their types, so a test can compare a whole sequence, order and length
    // included, in one expectation.
    static std::vector<platform::EventType> types(const std::vector<sim::ReceivedEvent>& events) {
        std::vector<platform::EventType> out;
        for (const auto& e : events) out.push_back(e.event.type);
        return out;
    }

    // Status texts in the order they came. The list belongs to the fixture, so it survives a
    // restart of the process within a test.
    std::vector<std::string> statuses;
    // Indices into stderrLines() of what was written during penStart().
    std::vector<std::size_t> tapLines;
};

// --- Arrival ---

TEST_F(HidConnection, ASupportedDeviceBecomesActiveWithItsLevels) {
    struct Case {
        int64_t product;
        const char* file;
        int64_t maximum;
    };
    const Case cases[] = {
        {kWithMouse, "quillon_62998_pressure_1023.hex", 1023},
        {kWithMouse, "quillon_62998_pressure_4095.hex", 4095},
        {kWithMouse, "quillon_62998_pressure_8191.hex", 8191},
        {kWithMouse, "quillon_62998_pressure_16383.hex", 16383},
        {kPenOnly, "quillon_61456_pressure_8191.hex", 8191},
        // The first pressure element (0..2047) does not qualify, the second (0..4095) does.
        {kWithMouse, "quillon_62998_two_pressure_elements.hex", 4095},
        // 64-bit vendor values, values of no width and a 2 KiB feature report.
        {kWithMouse, "quillon_62998_vendor_reports.hex", 8191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        freshDesktop();
        // The device is attached before the start, so the connection has to find one that is
        // already there.
        sim::DeviceID id = plug(c.product, c.file);
        start();

        // Comparing whole lists also proves that the device is announced once, with no other line
        // or status around it.
        EXPECT_EQ(connectionLines(), std::vector<std::string>{"[ok] " + levels(c.maximum + 1)});
        EXPECT_EQ(statuses, std::vector<std::string>{levels(c.maximum + 1)});
        // The stored maximum is the raw one and only the text adds one: 8191 is kept while "8192
        // levels" is shown.
        EXPECT_EQ(process().connection.device.activeMax, c.maximum);
        EXPECT_EQ(process().connection.device.activePID, c.product);
        // An ASSERT, because the next line dereferences the active device.
        ASSERT_TRUE(process().connection.device.activeDevice);
        EXPECT_EQ(process().connection.device.activeDevice->device->id, id);
    }
}

TEST_F(HidConnection, ADeviceArrivingAfterTheStartIsTakenUp) {
    start();
    // Starting with nothing attached is silent: the waiting text belongs to a removal, not to a
    // start.
    EXPECT_TRUE(connectionLines().empty());
    plug(kWithMouse, "quillon_62998_pressure_1023.hex");
    desk().runUntilIdle();
    EXPECT_EQ(connectionLines(), std::vector<std::string>{"[ok] Quillon USB · 1024 levels"});
    EXPECT_EQ(statuses, std::vector<std::string>{"Quillon USB · 1024 levels"});
    EXPECT_EQ(process().connection.device.activeMax, 1023);
}

TEST_F(HidConnection, WithoutAStatusCallbackOnlyTheLogLineIsWritten) {
    // A null callback is a valid setting, and the device must still become active without it.
    helper::setStatusCallback(process().connection, nullptr);
    plugQuillon();
    start();
    EXPECT_EQ(connectionLines(), std::vector<std::string>{"[ok] " + levels(8192)});
    EXPECT_TRUE(process().connection.device.activeDevice);
}

TEST_F(HidConnection, ADeviceWithoutAUsablePressureElementIsNeverUsed) {
    // A larger range is not enough to qualify: 0..2047 is refused here although 0..1023 is
    // accepted above. The other files fail through a range that does not start at zero, a report
    // other than the pen's, or having no pressure element.
    const char* files[] = {
        "quillon_62998_pressure_0_2047.hex",
        "quillon_62998_pressure_1_1023.hex",
        "quillon_62998_pressure_in_report_5.hex",
        "quillon_62998_no_pressure.hex",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        freshDesktop();
        sim::DeviceID id = plug(kWithMouse, file);
        start();

        EXPECT_EQ(connectionLines(), std::vector<std::string>{kDescriptorWarning});
        EXPECT_EQ(statuses, std::vector<std::string>{kPenUnavailable});
        EXPECT_FALSE(process().connection.device.activeDevice);
        // Zero is the value of activeMax while no device is active.
        EXPECT_EQ(process().connection.device.activeMax, 0);

        // It keeps sending; nothing is taken from it.
        send(id, testsupport::penReport(kTipDown, 100, 100, 500));
        send(id, relativeMouse(1));
        // rawReports counts reports taken from the active device, before they are sorted by ID, so
        // zero here shows that they stopped before any routing.
        EXPECT_EQ(process().connection.rawReports, 0);
        EXPECT_EQ(process().pen.reports, 0);
        EXPECT_EQ(process().assist.relativeReports, 0);
        EXPECT_TRUE(helperEvents().empty());
    }
}

TEST_F(HidConnection, DevicesThatAreNotTheDrawingDeviceAreIgnoredSilently) {
    // Right identifiers but not on USB, and an unrelated product of the same vendor.
    bus().attach({sim::kQuillonVendorID, kWithMouse, "Bluetooth", "Quillon",
                  sim::quillonDescriptor(kWithMouse, 8191)});
    // Both descriptors are usable ones, so only the transport of the first device and the product
    // number of the second can rule them out.
    bus().attach(
        {sim::kQuillonVendorID, 0x0003, "USB", "Other", sim::quillonDescriptor(kWithMouse, 8191)});
    start();
    // A device that does not match leaves no trace at all, unlike a matching one with a bad
    // descriptor, which earns a warning and a status.
    EXPECT_TRUE(connectionLines().empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(process().connection.device.activeDevice);
}

// --- Reports ---

TEST_F(HidConnection, PenReportsReachApplicationsAsTheHelpersEvents) {
    sim::DeviceID id = plugQuillon(kWithMouse, 8191);
    start();
    received();

    // Four reports make five events: coming into range gives a proximity event and a move, the tip
    // going down gives a press, lifting it gives a release, and leaving range gives the second
    // proximity event.
    send(id, testsupport::penReport(kInRange, 16384, 16384, 0));
    send(id, testsupport::penReport(kTipDown, 16384, 16384, 4096));
    send(id, testsupport::penReport(kInRange, 16384, 16384, 0));
    send(id, testsupport::penReport(kOutOfRange, 16384, 16384, 0));

    auto events = helperEvents();
    EXPECT_EQ(types(events), (std::vector<platform::EventType>{
                                 platform::kEventTabletProximity, platform::kEventMouseMoved,
                                 platform::kEventLeftMouseDown, platform::kEventLeftMouseUp,
                                 platform::kEventTabletProximity}));
    // The comparison above does not stop the test on failure, so the size is asserted before
    // events are picked by index.
    ASSERT_EQ(events.size(), 5u);
    // The report's pressure is 4096 of 8191, about 0.50006 as a plain fraction, so the event's
    // value must lie just above one half or higher.
    EXPECT_GT(events[2].event.real(platform::kMouseEventPressure), 0.5);
    // The tablet ID that applications see is the product number of the active device.
    EXPECT_EQ(events[0].event.integer(platform::kTabletProximityEventTabletID), kWithMouse);
    EXPECT_EQ(process().connection.rawReports, 4);
    EXPECT_EQ(process().pen.reports, 4);
}

TEST_F(HidConnection, ReportIDsAreRoutedByTheActiveProduct) {
    struct Case {
        int64_t product;
        std::vector<uint8_t> bytes;
        // Expected counts for the three destinations. A row with zeros throughout is a report that
        // is counted as raw but handed to nobody.
        int64_t pen, relative, absolute;
    };
    // The same bytes can end differently by product: a relative mouse report, ID 2, reaches mouse
    // assist with kWithMouse and goes nowhere with kPenOnly. ID 1 has no destination with
    // kWithMouse.
    const Case cases[] = {
        {kWithMouse, testsupport::penReport(kInRange, 10, 10, 0, 0, 0, 4), 1, 0, 0},
        {kWithMouse, relativeMouse(0), 0, 1, 0},
        {kWithMouse, absoluteMouse(0), 0, 0, 1},
        {kWithMouse, {1, 0, 0, 0}, 0, 0, 0},
        {kPenOnly, testsupport::penReport(kInRange, 10, 10, 0, 0, 0, 3), 1, 0, 0},
        {kPenOnly, relativeMouse(0), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The ID is converted to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(::testing::Message()
                     << "product " << c.product << ", report ID " << int(c.bytes[0]));
        freshDesktop();
        sim::DeviceID id = plugQuillon(c.product);
        start();
        send(id, c.bytes);
        EXPECT_EQ(process().connection.rawReports, 1) << "every report of the active device counts";
        EXPECT_EQ(process().pen.reports, c.pen);
        EXPECT_EQ(process().assist.relativeReports, c.relative);
        EXPECT_EQ(process().assist.absoluteReports, c.absolute);
        // An ID without a destination is not a rejection; that counter is for reports that arrive
        // with a failure code.
        EXPECT_EQ(process().connection.rejectedReports, 0);
    }
}

TEST_F(HidConnection, MouseReportsReachMouseAssist) {
    sim::DeviceID id = plugQuillon(kWithMouse);
    start();
    send(id, relativeMouse(1));
    send(id, absoluteMouse(1));
    send(id, relativeMouse(0));
    EXPECT_EQ(process().connection.rawReports, 3);
    EXPECT_EQ(process().assist.relativeReports, 2);
    EXPECT_EQ(process().assist.absoluteReports, 1);
    // The two kinds of mouse report keep separate button states: the relative release that came
    // last clears relativeButtons, while the absolute press from the report before it stays at 1.
    EXPECT_EQ(process().assist.absoluteButtons, 1);
    EXPECT_EQ(process().assist.relativeButtons, 0);
}

// The device is not seized, so the system makes its own click from a mouse report; where the
// system loses the edge, mouse assist posts the helper's fallback instead.
TEST_F(HidConnection, MouseReportsEndInOneClickNativeOrFallback) {
    for (bool systemLosesTheLeftButton : {false, true}) {
        SCOPED_TRACE(systemLosesTheLeftButton ? "edges lost" : "edges delivered");
        freshDesktop();
        // Set before the device is plugged in, so that neither the press nor the release gets
        // through as a native event.
        if (systemLosesTheLeftButton) desk().native().dropAllEdges(0);
        sim::DeviceID id = plugQuillon(kWithMouse);
        start();
        received();
        send(id, relativeMouse(1));
        send(id, relativeMouse(0));
        // Lets a tenth of a second of simulated time pass, so that a fallback posted after a short
        // delay is among the events collected next.
        desk().advanceBy(0.1);

        std::vector<platform::EventType> native, mine;
        for (const auto& r : received()) {
            // Only presses and releases of the left button are compared, so other events in the
            // stream cannot upset the result.
            if (r.event.type != platform::kEventLeftMouseDown &&
                r.event.type != platform::kEventLeftMouseUp)
                continue;
            (r.native ? native : mine).push_back(r.event.type);
        }
        const std::vector<platform::EventType> click = {platform::kEventLeftMouseDown,
                                                        platform::kEventLeftMouseUp};
        EXPECT_EQ(native, systemLosesTheLeftButton ? std::vector<platform::EventType>{} : click);
        EXPECT_EQ(mine, systemLosesTheLeftButton ? click : std::vector<platform::EventType>{});
        // Fallbacks are counted per edge, not per click: one for the lost press and one for the
        // lost release make 2.
        EXPECT_EQ(process().assist.mouseFallbacks, systemLosesTheLeftButton ? 2 : 0);
    }
}

TEST_F(HidConnection, AReportWithAFailureCodeIsOnlyCounted) {
    sim::DeviceID id = plugQuillon();
    start();
    received();
    send(id, testsupport::penReport(kTipDown, 100, 100, 500), platform::kIOReturnError);
    // The two counters exclude each other: a failed report raises rejectedReports and leaves
    // rawReports alone, even from the active device.
    EXPECT_EQ(process().connection.rejectedReports, 1);
    EXPECT_EQ(process().connection.rawReports, 0);
    EXPECT_EQ(process().pen.reports, 0);
    EXPECT_TRUE(helperEvents().empty());
}

TEST_F(HidConnection, AFailedReportIsCountedEvenWithNoActiveDevice) {
    sim::DeviceID id = plug(kWithMouse, "quillon_62998_no_pressure.hex");
    start();
    ASSERT_FALSE(process().connection.device.activeDevice);
    // The failure code has to be looked at before the check for an active device, or this report
    // would be dropped uncounted. Here 5 is simply a result other than success.
    send(id, testsupport::penReport(kInRange, 1, 1, 0), 5);
    EXPECT_EQ(process().connection.rejectedReports, 1);
    EXPECT_EQ(process().connection.rawReports, 0);
}

// --- Removal and restart ---

TEST_F(HidConnection, UnpluggingDuringAStrokePostsItsReleasesFirst) {
    sim::DeviceID id = plugQuillon(kPenOnly, 4095);
    start();
    send(id, testsupport::penReport(kTipDown, 1000, 1000, 2000, 0, 0, 3));
    // Discards the proximity and press events of the stroke's beginning, so that only what the
    // removal causes is compared below.
    received();

    // When the status comes, the stroke has already been ended.
    bool strokeOpenAtStatus = true;
    // Both variables start with values that fail the expectations, so a callback that never ran
    // cannot pass for a correct order.
    int64_t postedAtStatus = -1;
    // Replaces the callback from SetUp(), so it must also go on filling statuses. It refers to
    // local variables and may therefore only be called while this test body runs.
    helper::setStatusCallback(process().connection, [&](std::string_view text) {
        statuses.emplace_back(text);
        strokeOpenAtStatus = process().pen.tipDown || process().pen.inProx;
        postedAtStatus = process().outlet.posted;
    });
    int64_t postedBefore = process().outlet.posted;
    bus().detach(id);
    auto events = helperEvents();

    EXPECT_EQ(types(events), (std::vector<platform::EventType>{platform::kEventLeftMouseUp,
                                                               platform::kEventTabletProximity}));
    ASSERT_EQ(events.size(), 2u);
    // Zero marks the pen leaving; a nonzero value would mean it had come into range.
    EXPECT_EQ(events[1].event.integer(platform::kTabletProximityEventEnterProximity), 0);
    // The departing event still names the product, so it has to be built while the connection
    // still knows which device it had.
    EXPECT_EQ(events[1].event.integer(platform::kTabletProximityEventTabletID), kPenOnly);
    EXPECT_FALSE(strokeOpenAtStatus);
    // The two posts are the release and the proximity event, both out before the status text is
    // delivered.
    EXPECT_EQ(postedAtStatus, postedBefore + 2);
    EXPECT_EQ(connectionLines(), (std::vector<std::string>{"[ok] " + levels(4096), kDisconnected}));
    EXPECT_EQ(statuses, (std::vector<std::string>{levels(4096), kWaiting}));
    EXPECT_FALSE(process().connection.device.activeDevice);
    EXPECT_EQ(process().connection.device.activeMax, 0);
    EXPECT_EQ(process().connection.device.activePID, kPenOnly) << "the last product is kept";
    expectNothingElse();
}

TEST_F(HidConnection, PluggingInAgainMakesTheDeviceActiveAgain) {
    sim::DeviceID first = plugQuillon(kWithMouse, 1023);
    start();
    bus().detach(first);
    desk().runUntilIdle();
    // A different product with another maximum, so values left over from the first device would
    // show up below.
    sim::DeviceID again = plugQuillon(kPenOnly, 16383);
    desk().runUntilIdle();

    EXPECT_EQ(connectionLines(), (std::vector<std::string>{"[ok] " + levels(1024), kDisconnected,
                                                           "[ok] " + levels(16384)}));
    EXPECT_EQ(statuses, (std::vector<std::string>{levels(1024), kWaiting, levels(16384)}));
    EXPECT_EQ(process().connection.device.activePID, kPenOnly);
    EXPECT_EQ(process().connection.device.activeMax, 16383);
    // Report ID 3 is the pen only for kPenOnly, so this also proves that routing follows the new
    // device and not the first one.
    send(again, testsupport::penReport(kInRange, 5, 5, 0, 0, 0, 3));
    EXPECT_EQ(process().pen.reports, 1);
}

TEST_F(HidConnection, RestartingFindsTheAttachedDeviceAgain) {
    sim::DeviceID id = plugQuillon(kWithMouse, 4095);
    start();
    helper::penStop(process().connection);
    EXPECT_FALSE(process().connection.device.activeDevice);
    EXPECT_EQ(process().connection.device.activeMax, 0);
    send(id, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(process().connection.rawReports, 0) << "a stopped connection takes no reports";

    start();
    // No disconnected line stands between the two arrivals, because stopping the connection is not
    // treated as a removal.
    EXPECT_EQ(connectionLines(),
              (std::vector<std::string>{"[ok] " + levels(4096), "[ok] " + levels(4096)}));
    EXPECT_EQ(statuses, (std::vector<std::string>{levels(4096), levels(4096)}));
    send(id, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(process().connection.rawReports, 1);
}

TEST_F(HidConnection, ANewProcessFindsTheDeviceStillAttached) {
    sim::DeviceID id = plugQuillon(kWithMouse, 8191);
    start();
    restartProcess();
    // The new process has a connection of its own without the test's callback, so it is set again
    // before the start. Without it the second status would be missing.
    helper::setStatusCallback(process().connection,
                              [this](std::string_view text) { statuses.emplace_back(text); });
    start();
    EXPECT_EQ(statuses, (std::vector<std::string>{levels(8192), levels(8192)}));
    send(id, testsupport::penReport(kInRange, 1, 1, 0));
    // The counter starts from zero with the new process, so one report makes 1.
    EXPECT_EQ(process().connection.rawReports, 1);
}

TEST_F(HidConnection, StoppingDuringAStrokeEndsItWithoutALogLine) {
    sim::DeviceID id = plugQuillon(kWithMouse, 8191);
    start();
    send(id, testsupport::penReport(kTipDown, 100, 100, 3000));
    // Leaves the stroke open but drops its opening events, so the list after the stop holds only
    // the closing ones.
    received();
    auto linesBefore = stderrLines();
    helper::penStop(process().connection);
    EXPECT_EQ(types(helperEvents()),
              (std::vector<platform::EventType>{platform::kEventLeftMouseUp,
                                                platform::kEventTabletProximity}));
    EXPECT_EQ(stderrLines(), linesBefore);
    // The arrival stays the only status: a stop does not announce that the connection is waiting.
    EXPECT_EQ(statuses, std::vector<std::string>{levels(8192)});
    // An empty manager is how a stopped connection is told from a running one.
    EXPECT_FALSE(process().connection.mgr);
    EXPECT_EQ(bus().managerCount(), 0u);
    EXPECT_TRUE(events().taps().empty());
    // Torn down, not merely let go of: nothing of the connection calls back any more.
    plugQuillon(kWithMouse, 4095);
    // Two triggers are tried after the stop, a new arrival and a report from the formerly active
    // device, and neither may have any effect.
    send(id, testsupport::penReport(kTipDown, 100, 100, 3000));
    EXPECT_EQ(stderrLines(), linesBefore);
    EXPECT_FALSE(process().connection.device.activeDevice);
    EXPECT_TRUE(helperEvents().empty());
}

// --- Several devices ---

TEST_F(HidConnection, ASecondMatchingDeviceIsIgnoredWhileTheFirstIsActive) {
    // The order of attaching matters: the first device is the one expected to become active.
    sim::DeviceID first = plugQuillon(kWithMouse, 8191);
    sim::DeviceID second = plugQuillon(kPenOnly, 1023);
    start();
    EXPECT_EQ(connectionLines(), std::vector<std::string>{"[ok] " + levels(8192)})
        << "no line for the second arrival";
    EXPECT_EQ(statuses, std::vector<std::string>{levels(8192)});
    ASSERT_EQ(process().connection.device.activeDevice->device->id, first);

    // Sent with ID 4, the pen ID of the active product, although the sender is a kPenOnly device.
    // The ID alone would let it through, so only the check of the sender can drop it.
    send(second, testsupport::penReport(kInRange, 1, 1, 0, 0, 0, 4));
    EXPECT_EQ(process().connection.rawReports, 0) << "the other device's reports are dropped";
    send(first, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(process().connection.rawReports, 1);

    // Removing the other device changes nothing, and from then on the sender is not checked.
    bus().detach(second);
    desk().runUntilIdle();
    // Still the single arrival line: losing a device that is not active writes no disconnected
    // line.
    EXPECT_EQ(connectionLines().size(), 1u);
    EXPECT_EQ(statuses.size(), 1u);
    send(first, testsupport::penReport(kInRange, 2, 2, 0));
    EXPECT_EQ(process().connection.rawReports, 2);
    EXPECT_EQ(process().pen.reports, 2);
}

TEST_F(HidConnection, TwinDevicesAreToldApartByTheirHandles) {
    // Equal in every property: only the handle says which one sent a report.
    sim::DeviceID first = plugQuillon(kWithMouse, 8191);
    sim::DeviceID twin = plugQuillon(kWithMouse, 8191);
    start();
    ASSERT_EQ(process().connection.device.activeDevice->device->id, first);
    // The report is valid for both twins and has an ID the active product accepts, so it would
    // reach mouse assist if senders were compared by their properties.
    send(twin, relativeMouse(1));
    EXPECT_EQ(process().connection.rawReports, 0);
    EXPECT_EQ(process().assist.relativeReports, 0);
    send(first, relativeMouse(1));
    EXPECT_EQ(process().assist.relativeReports, 1);
}

TEST_F(HidConnection, WhenTheActiveDeviceGoesTheOtherOneIsNotTakenOver) {
    sim::DeviceID first = plugQuillon(kWithMouse, 8191);
    sim::DeviceID second = plugQuillon(kWithMouse, 4095);
    start();
    bus().detach(first);
    desk().runUntilIdle();
    // The status goes to waiting even though another usable device is still plugged in.
    EXPECT_EQ(statuses, (std::vector<std::string>{levels(8192), kWaiting}));
    EXPECT_FALSE(process().connection.device.activeDevice);

    // The report has the right form for this device, so it is dropped because no device is active,
    // not because of its ID.
    send(second, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(process().connection.rawReports, 0);

    // A restart of the connection takes it.
    helper::penStop(process().connection);
    start();
    // A start goes through the attached devices afresh, and the one ignored earlier is now the
    // only one left: its maximum of 4095 gives 4096 levels.
    EXPECT_EQ(statuses.back(), levels(4096));
    send(second, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(process().connection.rawReports, 1);
}

// --- Start and stop ---

TEST_F(HidConnection, StartInstallsTheObserverAndTheFilterUnlessTheFilterIsOff) {
    start();
    // A working manager passes three separate stages: it exists, it is scheduled on the loop and
    // it is open.
    EXPECT_EQ(bus().managerCount(), 1u);
    EXPECT_EQ(bus().scheduledManagerCount(), 1u);
    EXPECT_EQ(bus().openManagerCount(), 1u);
    auto taps = events().taps();
    ASSERT_EQ(taps.size(), 2u);
    // The filter goes in at the head, in front of the observer that was installed before it.
    EXPECT_EQ(taps[0], process().filter.filterTap);
    EXPECT_EQ(taps[1], process().assist.observerTap);
    taps.clear();  // the test's own references would keep the stopped taps alive

    helper::penStop(process().connection);
    // Changed while the connection is stopped, since the setting takes effect when the next start
    // installs the taps.
    helper::setNoFilter(process().settings, true);
    start();
    taps = events().taps();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], process().assist.observerTap);
    // Also shows that the stop cleared the tap of the first run, as this start made no new one.
    EXPECT_FALSE(process().filter.filterTap);
}

TEST_F(HidConnection, StartingTwiceCreatesNothingMore) {
    plugQuillon();
    start();
    // Kept to compare identity afterwards: the second start must leave the same manager in place,
    // not an equal new one.
    auto manager = process().connection.mgr;
    // Starting while running counts as success. Called directly and not through start(), so a line
    // written by this second call is not set aside and would raise the count below.
    EXPECT_EQ(helper::penStart(process().connection), std::nullopt);
    desk().runUntilIdle();
    EXPECT_EQ(process().connection.mgr, manager);
    EXPECT_EQ(bus().managerCount(), 1u);
    EXPECT_EQ(events().taps().size(), 2u);
    EXPECT_EQ(connectionLines().size(), 1u);
}

TEST_F(HidConnection, StoppingWhileStoppedDoesNothing) {
    // The connection has never been started here, so stopping must cope with having no manager and
    // no taps.
    helper::penStop(process().connection);
    desk().runUntilIdle();
    EXPECT_TRUE(stderrLines().empty());
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(process().connection.mgr);
    EXPECT_EQ(bus().managerCount(), 0u);
    expectNothingElse();

    // Also after a stop that already ran.
    start();
    helper::penStop(process().connection);
    // The second call finds everything already released and must leave it so.
    helper::penStop(process().connection);
    EXPECT_TRUE(connectionLines().empty());
    EXPECT_TRUE(events().taps().empty());
}

TEST_F(HidConnection, AnOpenFailureIsReportedAndLeavesNothingBehind) {
    struct Case {
        platform::IOReturn code;
        const char* text;
    };
    // The code is printed as unsigned, with eight lowercase hexadecimal digits: 5 is padded to
    // 00000005 and -1 becomes ffffffff. Values with the top bit set need the cast because the code
    // type is signed.
    const Case cases[] = {
        {5, "IOHIDManagerOpen 0x00000005 (grant Input Monitoring)"},
        {-1, "IOHIDManagerOpen 0xffffffff (grant Input Monitoring)"},
        {static_cast<platform::IOReturn>(0x80000001),
         "IOHIDManagerOpen 0x80000001 (grant Input Monitoring)"},
        {platform::kIOReturnError, "IOHIDManagerOpen 0xe00002bc (grant Input Monitoring)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        freshDesktop();
        plugQuillon();
        bus().failNextOpen(c.code);
        // The caller gets the message without a prefix, while the log line below has the same text
        // after "[err] ".
        EXPECT_EQ(helper::penStart(process().connection), std::optional<std::string>(c.text));
        // Runs the loop although the start failed, so that a callback still scheduled would show
        // itself in the checks that follow.
        desk().runUntilIdle();

        // The whole of standard error is compared, not connectionLines(), so a line from a tap
        // would fail the test as well.
        EXPECT_EQ(stderrLines(), std::vector<std::string>{"[err] " + std::string(c.text)});
        EXPECT_TRUE(statuses.empty());
        EXPECT_FALSE(process().connection.mgr);
        EXPECT_FALSE(process().connection.device.activeDevice);
        EXPECT_EQ(bus().managerCount(), 0u);
        EXPECT_EQ(bus().scheduledManagerCount(), 0u);
        EXPECT_TRUE(events().taps().empty());
    }
}

TEST_F(HidConnection, WithoutInputMonitoringTheOpenIsNotPermitted) {
    desk().services().setInputMonitoring(platform::HIDAccessType::Denied);
    sim::DeviceID id = plugQuillon();
    const std::string text = "IOHIDManagerOpen 0xe00002e2 (grant Input Monitoring)";
    EXPECT_EQ(helper::penStart(process().connection), std::optional<std::string>(text));
    // The device is attached and sending, but its report is not even counted. The call also runs
    // the loop, so a late line would appear below.
    send(id, testsupport::penReport(kInRange, 1, 1, 0));
    EXPECT_EQ(stderrLines(), std::vector<std::string>{"[err] " + text});
    EXPECT_EQ(process().connection.rawReports, 0);
    EXPECT_EQ(bus().scheduledManagerCount(), 0u);
    EXPECT_TRUE(events().taps().empty());

    // Once granted, the next start works.
    desk().services().setInputMonitoring(platform::HIDAccessType::Granted);
    // No penStop() is needed in between: the failed start left nothing that blocks a new one, and
    // the device plugged in earlier is found now.
    start();
    EXPECT_EQ(statuses, std::vector<std::string>{levels(8192)});
}

// --- The pressure maximum on its own ---

TEST_F(HidConnection, PressureMaximumLooksOnlyAtTheGivenReport) {
    plug(kWithMouse, "quillon_62998_pressure_in_report_5.hex");
    plug(kWithMouse, "quillon_62998_pressure_16383.hex");
    start();
    // pressureMaximum() needs real device objects, which the running connection's manager
    // supplies; this is the only use of the start here.
    auto devices = sim::hidManagerCopyDevices(*process().connection.mgr);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    // The references point at devices held through the list, which must stay alive until the last
    // check. Devices come in the order they were attached, so the first is the one with pressure
    // in report 5.
    const platform::HIDDevice& inReport5 = *(*devices)[0];
    const platform::HIDDevice& normal = *(*devices)[1];

    EXPECT_EQ(helper::pressureMaximum(normal, 4), std::optional<int64_t>(16383));
    // The absence of a qualifying element is told by an empty result, not by zero.
    EXPECT_EQ(helper::pressureMaximum(normal, 3), std::nullopt);
    EXPECT_EQ(helper::pressureMaximum(inReport5, 4), std::nullopt);
    EXPECT_EQ(helper::pressureMaximum(inReport5, 5), std::optional<int64_t>(8191))
        << "the element qualifies, only in another report";
}

}  // namespace
