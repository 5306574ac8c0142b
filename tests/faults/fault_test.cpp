// Every failure the system can hand the helper, met while a stroke or a click is in progress:
// what the user sees (status line, glyph, standard error, system log, what applications
// received), and that once the helper stops nothing it pressed is left down and no proximity is
// left open. The failures one area meets on its own are tested with that area; these are the
// ones seen through the whole helper.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/app_delegate.h"
#include "diagnostics/diagnostics.h"
#include "faults/fault_fixture.h"
#include "sim/inspect.h"

namespace {

using namespace faulttest;
using apptest::kNeedAccessibility;
using apptest::kNeedInputMonitoring;
using apptest::kRunningGlyph;
using apptest::kStart;
using apptest::kStop;
using apptest::kStopped;
using apptest::kStoppedGlyph;
using apptest::kUnableToStart;
using apptest::kWaiting;

// The status line once the refresh has taken over from the arrival's text.
const std::string kRefreshedLevels = "USB · 4096 levels";

// A right press the system lost; mouse assist's fallback press stands in and stays down.
void holdFallbackRight(sim::Desktop& desk, sim::DeviceID device) {
    // Only one press edge is dropped, so later clicks reach applications as usual. The report
    // still tells the helper that the button is down, and the 50 ms give it time to see that no
    // native press followed. No release is sent, which is what keeps the button held.
    desk.native().dropEdges(platform::kMouseButtonRight, true, 1);
    desk.hid().sendReport(device, taptest::relativeMouse(taptest::kRight));
    desk.advanceBy(0.05);
}

// Each table's rows name themselves.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    // GoogleTest appends this to the test's name, so a row's name must be unique in its table and
    // made of letters, digits and underscores.
    return info.param.name;
}

// Native events with the tablet subtype are the system's own copy of a stroke. A count of zero
// while the pen moves therefore means that the filter holds that copy back.
int countNativeTabletEvents(const std::vector<sim::ReceivedEvent>& events) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& r) {
        return r.native && r.event.integer(platform::kMouseEventSubtype) ==
                               platform::kEventMouseSubtypeTabletPoint;
    }));
}

bool hasHelperEvent(const std::vector<sim::ReceivedEvent>& events, platform::EventType type) {
    return std::any_of(events.begin(), events.end(),
                       [type](const auto& r) { return !r.native && r.event.type == type; });
}

// --- Taps and their run-loop sources refused ---

struct TapCase {
    const char* name;
    sim::Fault fault;
    // This many creations in a row are refused: 0 refuses none and serves as the control row, 1
    // hits the observer alone, and 2 hits both.
    int count;  // the observer's tap is made first, then the filter's
    // This and the next field say which taps are expected to be working after the launch.
    bool observer;
    bool filter;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name when a
// test fails.
void PrintTo(const TapCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultTaps : public FaultTest, public testing::WithParamInterface<TapCase> {};

TEST_P(FaultTaps, TheHelperRunsWithoutWhatWasRefusedAndStopsClean) {
    const TapCase& c = GetParam();
    // The fault is set before the launch because the taps are made while the helper starts.
    events().failNext(c.fault, c.count);
    sim::DeviceID pen = plug();
    launch();
    EXPECT_EQ(statusLine(), kLevels) << "a missing tap shows no status";
    EXPECT_EQ(glyph(), kRunningGlyph);
    EXPECT_EQ(contains(stderrLines(), kObserverWarning), !c.observer);
    EXPECT_EQ(contains(stderrLines(), kFilterWarning), !c.filter);
    EXPECT_EQ(contains(stderrLines(), kFilterEnabled), c.filter);
    // Each flag counts as 0 or 1: the ObserverTap row gives 0 + 1, so one tap is left. The rows
    // that refuse a source expect the same sums, which requires a tap without its source to be
    // removed again.
    EXPECT_EQ(events().taps().size(), std::size_t{c.observer} + std::size_t{c.filter})
        << "a tap whose source was refused is not left in the chain";

    beginStroke(pen);
    // seen() also empties the list, so the count of native events below covers only the report
    // sent after it.
    EXPECT_TRUE(hasHelperEvent(seen(), platform::kEventLeftMouseDown)) << "the pen still draws";
    send(pen, kTip, 3000);
    EXPECT_EQ(countNativeTabletEvents(seen()) > 0, !c.filter)
        << "without the filter the system's own stroke reaches applications too";
    holdFallbackRight(desk(), pen);
    EXPECT_EQ(hasHelperEvent(seen(), platform::kEventRightMouseDown), c.observer)
        << "without the observer mouse assist adds no fallback";

    // The stop comes while both the tip and, where the observer works, the right button are down,
    // so it has two presses to release.
    EXPECT_TRUE(choose({kStop}));
    EXPECT_EQ(statusLine(), kStopped);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    expectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    FaultRefused, FaultTaps,
    testing::Values(TapCase{"Nothing", sim::Fault::TapCreate, 0, true, true},
                    TapCase{"ObserverTap", sim::Fault::TapCreate, 1, false, true},
                    TapCase{"BothTaps", sim::Fault::TapCreate, 2, false, false},
                    TapCase{"ObserverSource", sim::Fault::TapRunLoopSourceCreate, 1, false, true},
                    TapCase{"BothSources", sim::Fault::TapRunLoopSourceCreate, 2, false, false}),
    caseName<TapCase>);

// --- A tap switched off by the system ---

struct DisabledCase {
    const char* name;
    // It picks the tap that is switched off, and the reason is also the type of the notification
    // expected back.
    bool filter;  // else the observer
    platform::EventType reason;
};

void PrintTo(const DisabledCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultTapDisabled : public FaultTest, public testing::WithParamInterface<DisabledCase> {};

TEST_P(FaultTapDisabled, TheTapComesBackSilentlyAndTheStrokeGoesOn) {
    const DisabledCase& c = GetParam();
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    // Emptying the list here keeps the start of the stroke out of the checks that follow the tap's
    // return.
    seen();
    const std::size_t linesBefore = stderrLines().size();

    // The reference is bound to the helper's own field without a copy, so the later check looks at
    // the tap the field holds by then.
    const platform::EventTapRef& tap =
        c.filter ? process().filter.filterTap : process().assist.observerTap;
    ASSERT_TRUE(tap);
    events().disableTap(tap, c.reason);
    // The notification reaches the tap's callback only while the desktop runs, and the tap is
    // expected to be enabled again by the end of that run.
    desk().runUntilIdle();
    ASSERT_FALSE(events().tapNotifications().empty());
    EXPECT_EQ(events().tapNotifications().back().type, c.reason);
    EXPECT_TRUE(events().tapNotifications().back().returnedSame);
    EXPECT_TRUE(sim::eventTapIsEnabled(*tap));
    EXPECT_EQ(stderrLines().size(), linesBefore) << "silently";

    // The stroke goes on, the system's copy of it still held back.
    send(pen, kTip, 3000);
    std::vector<sim::ReceivedEvent> after = seen();
    // A drag, not a new press, shows that the stroke was never broken off.
    EXPECT_TRUE(hasHelperEvent(after, platform::kEventLeftMouseDragged));
    EXPECT_EQ(countNativeTabletEvents(after), 0);

    EXPECT_TRUE(choose({apptest::kQuit}));
    expectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    FaultBySystem, FaultTapDisabled,
    testing::Values(DisabledCase{"FilterByTimeout", true, platform::kEventTapDisabledByTimeout},
                    DisabledCase{"FilterByUserInput", true, platform::kEventTapDisabledByUserInput},
                    DisabledCase{"ObserverByTimeout", false, platform::kEventTapDisabledByTimeout}),
    caseName<DisabledCase>);

// --- The device connection refused ---

TEST_F(FaultTest, OpenRefusedAfterAStopWithAStrokeAndAClickHeld) {
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    holdFallbackRight(desk(), pen);
    EXPECT_TRUE(choose({kStop}));
    // The first stop must have released both presses before the refusal comes, otherwise a button
    // left down could be blamed on the failed start.
    expectNothingHeld();

    // The refusal holds for one open only, so the last start of this test succeeds without
    // anything being reset.
    bus().failNextOpen(platform::kIOReturnNotPermitted);
    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(statusLine(), kUnableToStart);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    EXPECT_EQ(title(apptest::kToggleRow), kStart);
    EXPECT_TRUE(
        contains(stderrLines(), "[err] IOHIDManagerOpen 0xe00002e2 (grant Input Monitoring)"));
    // The system log gets the same text as standard error, but without the level in brackets.
    EXPECT_TRUE(contains(systemLog(), "IOHIDManagerOpen 0xe00002e2 (grant Input Monitoring)"));
    EXPECT_EQ(bus().scheduledManagerCount(), 0u) << "nothing stays scheduled";
    // A refused open also takes back the taps, so a helper that shows itself as stopped filters
    // nothing.
    EXPECT_TRUE(events().taps().empty());

    // With the helper stopped, a whole stroke must produce no event of its own, although the
    // device is still plugged in.
    beginStroke(pen);
    EXPECT_TRUE(helperTypes().empty()) << "the system's own stroke is all applications get";

    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(statusLine(), kLevels);
    EXPECT_EQ(glyph(), kRunningGlyph);
}

TEST_F(FaultTest, OpenRefusedWhenIsolationRestartsEndsTheProximity) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    // Reading the types empties the list as well, so the later comparison sees only what the
    // restart sent.
    ASSERT_EQ(helperTypes().front(), platform::kEventTabletProximity);

    // A small code checks that the message pads to eight hex digits: 5 is shown as 0x00000005.
    bus().failNextOpen(5);
    // Switching isolation stops the connection and starts it again. Only the start is refused, so
    // the stop has already run and must have ended the proximity.
    EXPECT_TRUE(choose({apptest::kIsolation}));
    EXPECT_EQ(statusLine(), kUnableToStart);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    EXPECT_TRUE(
        contains(stderrLines(), "[err] IOHIDManagerOpen 0x00000005 (grant Input Monitoring)"));
    // Exactly one event is allowed here, the exit that pairs with the enter read above;
    // expectNothingHeld then checks the pairing.
    EXPECT_EQ(helperTypes(), std::vector<platform::EventType>{platform::kEventTabletProximity})
        << "the restart's stop withdrew the pen";
    expectNothingHeld();
}

// --- A report with a failure code ---

TEST_F(FaultTest, AFailedReportInTheMiddleOfAStrokeIsOnlyCounted) {
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    seen();

    // The lift comes with a failure code: the helper cannot trust it, so the stroke goes on.
    bus().sendReport(pen, testsupport::penReport(kHover, 1100, 1050, 0), 0,
                     platform::kIOReturnError);
    desk().runUntilIdle();
    EXPECT_TRUE(helperTypes().empty());
    // Had the failed lift been believed, this report would begin a new stroke with a press. A lone
    // drag shows that the first stroke is still open.
    send(pen, kTip, 2600);
    EXPECT_EQ(helperTypes(), std::vector<platform::EventType>{platform::kEventLeftMouseDragged});

    // The details row is read after one refresh interval because the refresh brings the counters
    // up to date. The same refresh replaces the status text, hence kRefreshedLevels and not
    // kLevels.
    desk().advanceBy(helper::kRefreshInterval);
    EXPECT_NE(title(apptest::kDetailsRow).find("Reject 1"), std::string::npos)
        << title(apptest::kDetailsRow);
    EXPECT_EQ(statusLine(), kRefreshedLevels);

    EXPECT_TRUE(choose({kStop}));
    expectNothingHeld();
}

// --- A device whose descriptor the helper cannot use ---

struct DescriptorCase {
    const char* name;
    std::vector<uint8_t> descriptor;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultDescriptor : public FaultTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(FaultDescriptor, TheDeviceIsNotUsedAndTheSystemsStrokePasses) {
    // The launch comes before the device here, so the unusable descriptor meets a helper that is
    // already running and has to go on running.
    launch();
    sim::DeviceID unusable = bus().attach({sim::kQuillonVendorID, sim::kQuillonProductWithMouse,
                                           "USB", "Quillon", GetParam().descriptor});
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), kPenUnavailable);
    EXPECT_EQ(glyph(), kRunningGlyph);
    EXPECT_TRUE(contains(stderrLines(),
                         "[warn] Quillon pen descriptor missing or unsupported (check USB mode)"));

    beginStroke(unusable);
    holdFallbackRight(desk(), unusable);
    // Neither the stroke nor the lost right press makes the helper post anything, since mouse
    // assist does not act for a device that was turned down.
    EXPECT_TRUE(helperTypes().empty());
    desk().advanceBy(helper::kRefreshInterval);
    // Reports from the refused device are not even counted as raw input. The refresh must also
    // leave the warning in the status line and not go back to the waiting text.
    EXPECT_EQ(title(apptest::kDetailsRow).rfind("HID 0 ", 0), 0u) << title(apptest::kDetailsRow);
    EXPECT_EQ(statusLine(), kPenUnavailable);

    // A usable device plugged in beside it is taken up.
    sim::DeviceID good = plug();
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), kLevels);
    beginStroke(good);
    EXPECT_FALSE(helperTypes().empty());
    EXPECT_TRUE(choose({apptest::kQuit}));
    expectNothingHeld();
}

// The vector is taken by value, so the caller's descriptor stays whole. Half the length, rounded
// down, ends the descriptor before its closing items.
std::vector<uint8_t> cutShort(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// The first row is a complete descriptor whose pressure maximum, 2047, is not accepted; the second
// has the accepted maximum of 4095 but is incomplete.
INSTANTIATE_TEST_SUITE_P(
    FaultUnusable, FaultDescriptor,
    testing::Values(DescriptorCase{"PressureRangeUnsupported",
                                   sim::quillonDescriptor(sim::kQuillonProductWithMouse, 2047)},
                    DescriptorCase{
                        "CutShort",
                        cutShort(sim::quillonDescriptor(sim::kQuillonProductWithMouse, 4095))}),
    caseName<DescriptorCase>);

// --- Menu commands whose system call fails ---

TEST_F(FaultTest, FailingSaveAndLoginItemLeaveTheStrokeAndTheEarlierFileAlone) {
    // The first save must succeed to give the later one a file to preserve, and it needs this
    // folder.
    std::filesystem::create_directories(home() / "Documents");
    const std::filesystem::path file = home() / std::string(helper::kDiagnosticsFile);
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    EXPECT_TRUE(choose({apptest::kSave}));
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ostringstream earlier;
    // The temporary stream lives until the end of the statement, long enough for its whole buffer
    // to be copied.
    earlier << std::ifstream(file).rdbuf();

    // The extra report changes the counters, so a second save that went through after all would
    // leave a different file.
    send(pen, kTip, 3000);
    services().failNextWrite("disk full");
    EXPECT_TRUE(choose({apptest::kSave}));
    services().failNextLoginCall(std::string(sim::Services::kErrorLaunchDenied));
    EXPECT_TRUE(choose({apptest::kLogin}));

    std::vector<std::string> log = systemLog();
    // Each failed command logs one line, in the order of the commands: the save first, then the
    // login item.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("disk full"), std::string::npos) << log[0];
    EXPECT_EQ(log[1], "login item: launch denied by user");
    std::ostringstream now;
    now << std::ifstream(file).rdbuf();
    EXPECT_EQ(now.str(), earlier.str()) << "the earlier file is whole";
    EXPECT_EQ(services().fileViewerSelections().size(), 1u) << "only the saved file was shown";
    // The row stays unchecked because the login item was not registered.
    EXPECT_FALSE(checked({apptest::kLogin}));
    EXPECT_EQ(statusLine(), kLevels);
    EXPECT_EQ(glyph(), kRunningGlyph);

    send(pen, kTip, 3100);
    EXPECT_TRUE(contains(helperTypes(), platform::kEventLeftMouseDragged)) << "the stroke goes on";
    EXPECT_TRUE(choose({apptest::kQuit}));
    expectNothingHeld();
}

// --- Permissions withdrawn between two starts ---

struct PermissionCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*withdraw)(sim::Services&);
    // The text is reached through a pointer that is followed only when the test runs.
    const std::string* status;
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultPermission : public FaultTest, public testing::WithParamInterface<PermissionCase> {};

TEST_P(FaultPermission, StartEndsStoppedWithNothingHeldAndStartsOnceGranted) {
    const PermissionCase& c = GetParam();
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    holdFallbackRight(desk(), pen);
    EXPECT_TRUE(choose({kStop}));
    expectNothingHeld();

    // The permission goes away while the helper is stopped, so the next start is what has to
    // notice it.
    c.withdraw(services());
    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(statusLine(), *c.status);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    EXPECT_EQ(title(apptest::kToggleRow), kStart);
    // No manager exists at all, which means that the permissions are checked before the connection
    // is made. A refused open, by contrast, happens after that step.
    EXPECT_EQ(bus().managerCount(), 0u) << "the connection was not started";
    EXPECT_TRUE(events().taps().empty());
    beginStroke(pen);
    EXPECT_TRUE(helperTypes().empty());

    // All three permissions are granted whichever one the row withdrew, so the same ending serves
    // every row.
    services().setAccessibilityTrusted(true);
    services().setPostEventAllowed(true);
    services().setInputMonitoring(platform::HIDAccessType::Granted);
    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(statusLine(), kLevels);
    EXPECT_EQ(glyph(), kRunningGlyph);
    EXPECT_EQ(title(apptest::kToggleRow), kStop);
}

INSTANTIATE_TEST_SUITE_P(
    FaultWithdrawn, FaultPermission,
    testing::Values(
        PermissionCase{"Accessibility", [](sim::Services& s) { s.setAccessibilityTrusted(false); },
                       &kNeedAccessibility},
        PermissionCase{"Posting", [](sim::Services& s) { s.setPostEventAllowed(false); },
                       &kNeedAccessibility},
        PermissionCase{
            "InputMonitoringDenied",
            [](sim::Services& s) { s.setInputMonitoring(platform::HIDAccessType::Denied); },
            &kNeedInputMonitoring},
        PermissionCase{"InputMonitoringAskedAndDeclined",
                       [](sim::Services& s) {
                           // An unknown state makes the helper ask, and the declined answer must
                           // lead to the same status as an outright denial.
                           s.setInputMonitoring(platform::HIDAccessType::Unknown);
                           s.setInputMonitoringAnswer(false);
                       },
                       &kNeedInputMonitoring}),
    caseName<PermissionCase>);

// --- Events and the event source refused ---

TEST_F(FaultTest, WithoutAnEventSourceTheHelpersEventsStillCarryTheirMarker) {
    // The source is refused at launch, so every event of this test is built without one.
    events().failNext(sim::Fault::EventSourceCreate, 1);
    sim::DeviceID pen = plug();
    launch();
    beginStroke(pen);
    holdFallbackRight(desk(), pen);
    std::vector<sim::ReceivedEvent> got = seen();
    EXPECT_TRUE(hasHelperEvent(got, platform::kEventLeftMouseDown));
    EXPECT_TRUE(hasHelperEvent(got, platform::kEventRightMouseDown));
    // seen() above has passed these events to the checks, so a helper event without its marker
    // would show up here.
    EXPECT_EQ(checks_.violation(), std::nullopt) << "every helper event carried MAGIC";
    EXPECT_TRUE(choose({kStop}));
    expectNothingHeld();
}

// The press of a stroke cannot be built: applications get the stroke's drags and its release
// without a press, so nothing is left down.
TEST_F(FaultTest, APressThatCannotBeBuiltLeavesNothingDown) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    // This test reads received() directly, so checks_ does not follow the stroke, whose drag and
    // release come without a press. This first call only discards the events of the hover.
    received();
    // The single failure is used up by the next event built, which is the press of the first tip
    // report. The drag and the release after it are built normally.
    events().failNext(sim::Fault::EventCreate, 1);
    send(pen, kTip, 2000);
    send(pen, kTip, 2500);
    send(pen, kHover);
    std::vector<platform::EventType> want = {platform::kEventLeftMouseDragged,
                                             platform::kEventLeftMouseUp};
    std::vector<platform::EventType> got;
    for (const sim::ReceivedEvent& r : received())
        if (!r.native) got.push_back(r.event.type);
    EXPECT_EQ(got, want);

    desk().advanceBy(helper::kRefreshInterval);
    // The counters follow the reports and not the events posted: the press counts as one down
    // although applications never got it.
    EXPECT_EQ(title(apptest::kPenDetailsRow).rfind("Down 1 · Up 1 ", 0), 0u)
        << "the state followed the reports: " << title(apptest::kPenDetailsRow);
    EXPECT_TRUE(choose({kStop}));
    std::vector<sim::ReceivedEvent> ending = received();
    ASSERT_FALSE(ending.empty());
    EXPECT_EQ(ending.back().event.type, platform::kEventTabletProximity);
    // An enter field of 0 marks the exit, so the last thing applications receive is the pen
    // leaving.
    EXPECT_EQ(ending.back().event.integer(platform::kTabletProximityEventEnterProximity), 0);
    EXPECT_FALSE(hasHelperEvent(ending, platform::kEventLeftMouseUp)) << "no second release";
}

// The pointer cannot be read as a relative press arrives: the fallback click lands at (0, 0),
// and the stop still releases it.
TEST_F(FaultTest, AnUnreadablePointerPutsTheFallbackAtTheOrigin) {
    sim::DeviceID device = plug();
    launch();
    // The failure is spent on the event used to read the pointer, which is why the press itself
    // can still be built and arrives.
    events().failNext(sim::Fault::EventCreate, 1);
    holdFallbackRight(desk(), device);
    std::vector<sim::ReceivedEvent> got = seen();
    auto press = std::find_if(got.begin(), got.end(), [](const auto& r) {
        return !r.native && r.event.type == platform::kEventRightMouseDown;
    });
    // The iterator must point at an event before its location is read, so a missing press ends the
    // test here.
    ASSERT_NE(press, got.end());
    EXPECT_EQ(press->event.location, (platform::Point{0, 0}));
    EXPECT_TRUE(choose({kStop}));
    expectNothingHeld();
}

}  // namespace
