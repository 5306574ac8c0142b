// The menu's commands, chosen the way a user chooses them, and what the system sees afterwards:
// the menu's titles and check marks, the stored setting, the login item, the links opened, the
// taps and managers, and the events applications received.
#include <algorithm>
#include <filesystem>
#include <variant>

#include "app/app_delegate.h"
#include "support/app_fixture.h"

namespace {

using namespace apptest;
using platform::LoginItemStatus;

// The status line while the connection runs with a device found. A running connection that has not
// found one yet shows kWaiting instead.
const std::string kLevels = "Quillon USB · 4096 levels";

// Reads the system's stored value directly, not the helper's settings, so a floor that merely
// defaults to 5% (nothing stored, nullopt) can be told from a 5% that was written (0.05).
std::optional<double> storedFloor() {
    std::optional<platform::DefaultsValue> stored =
        platform::userDefaultsObject("lightPressureFloor");
    // std::get throws on a variant that holds another alternative, so a value stored as an
    // integer, boolean or string counts as none here.
    if (!stored || !std::holds_alternative<double>(*stored)) return std::nullopt;
    return std::get<double>(*stored);
}

// Each test launches the helper, chooses menu items by their titles, and compares what the menu
// shows with what the simulated system holds. A choice returns true even when the command then
// refuses to act, so refusals are proved by the unchanged settings, check marks and taps, not by
// the return value.
class MenuCommand : public LaunchedHelper {
  protected:
    // The connection as the event system sees it: 2 while running with pen isolation, 1 without it
    // (the observer alone), 0 once stopped.
    std::size_t taps() { return events().taps().size(); }
};

// --- Start / Stop ---

TEST_F(MenuCommand, StopClosesTheConnectionAndStartOpensItAgain) {
    plug();
    launch();
    // An assertion, since the zeros expected after the stop prove nothing unless a connection was
    // open before it.
    ASSERT_EQ(statusLine(), kLevels);
    ASSERT_EQ(taps(), 2u) << "the observer and the filter";

    EXPECT_TRUE(choose({kStop}));
    EXPECT_EQ(statusLine(), kStopped);
    EXPECT_EQ(title(kToggleRow), kStart);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    EXPECT_EQ(bus().openManagerCount(), 0u);
    EXPECT_EQ(taps(), 0u);

    // Chosen straight on the simulated application, with the queued work left waiting until
    // runUntilIdle below, so that the state between the start and the device's discovery can be
    // seen.
    EXPECT_TRUE(apps().choose({kStart}));
    EXPECT_EQ(statusLine(), kWaiting) << "until the device is found again";
    EXPECT_EQ(title(kToggleRow), kStop);
    EXPECT_EQ(glyph(), kRunningGlyph);
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), kLevels);
}

TEST_F(MenuCommand, StartAfterAFailedStartRepeatsEveryCheck) {
    services().setAccessibilityTrusted(false);
    launch();
    ASSERT_EQ(statusLine(), kNeedAccessibility);
    // The failed launch left the toggle row at Start, so the same item tries again. The launch
    // prompted once and this attempt prompts once more, which makes the 2 expected below.
    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(services().accessibilityPrompts(), 2) << "the prompt shows again";
    EXPECT_EQ(statusLine(), kNeedAccessibility);

    // The prompt does not change the answer by itself, so the test grants the trust before the
    // third attempt.
    services().setAccessibilityTrusted(true);
    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(statusLine(), kWaiting);
    EXPECT_EQ(title(kToggleRow), kStop);
    // Exactly one: the two failed attempts left no manager open behind them.
    EXPECT_EQ(bus().openManagerCount(), 1u);
}

TEST_F(MenuCommand, KeyEquivalentsStopAndQuit) {
    launch();
    ASSERT_TRUE(apps().openMenu());
    EXPECT_TRUE(apps().pressKey("s"));
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), kStopped);
    // The menu is opened anew for the second key, and the key still works with the connection
    // stopped.
    ASSERT_TRUE(apps().openMenu());
    EXPECT_TRUE(apps().pressKey("q"));
    EXPECT_TRUE(apps().terminated());
}

// --- Light pressure ---

TEST_F(MenuCommand, ChoosingAnEntrySetsStoresAndMovesTheCheckMark) {
    launch();
    EXPECT_TRUE(choose({kLightPressure, "10%"}));
    // Exact equality on a double: the setting and the stored value must both be the very double
    // that 0.1 denotes, not one close to it.
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.1);
    EXPECT_EQ(storedFloor(), 0.1);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"10%"});
}

TEST_F(MenuCommand, LightPressureIsRefusedWhileTheTipIsDown) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    send(pen, kTip, 3000);
    // Without the tip really down, the refusal below would not be put to the test.
    ASSERT_TRUE(helper::tipDown(process().pen));
    EXPECT_TRUE(choose({kLightPressure, "10%"}));
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.05);
    // A refused choice must not reach the store either, or the next launch would take up a floor
    // that this run turned down.
    EXPECT_EQ(storedFloor(), std::nullopt);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"5%"});

    // A hover report lifts the tip. The same choice, made again, now goes through in all three
    // places.
    send(pen, kHover);
    EXPECT_TRUE(choose({kLightPressure, "10%"}));
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.1);
    EXPECT_EQ(storedFloor(), 0.1);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"10%"});
}

TEST_F(MenuCommand, ChoosingTheCheckedEntryStoresItAgain) {
    launch();
    // The 5% entry is checked although nothing is stored. Choosing it must still write, taking the
    // store from none to 0.05, so the command may not skip a value equal to the current one.
    ASSERT_EQ(storedFloor(), std::nullopt);
    EXPECT_TRUE(choose({kLightPressure, "5%"}));
    EXPECT_EQ(storedFloor(), 0.05);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"5%"});
}

TEST_F(MenuCommand, OffIsStoredAndReadAtTheNextLaunch) {
    launch();
    EXPECT_TRUE(choose({kLightPressure, "关闭 / Off"}));
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.0);
    // A stored 0.0 has to be told from no stored value: treating zero as missing would bring back
    // the 5% default here.
    relaunch();
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.0);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"关闭 / Off"});
}

// --- Pen isolation ---

TEST_F(MenuCommand, IsolationWhileStoppedOnlyFlipsTheFlag) {
    launch();
    ASSERT_TRUE(choose({kStop}));
    EXPECT_TRUE(choose({kIsolation}));
    // The check mark is the inverse of the flag: unchecked means that noFilter is true.
    EXPECT_FALSE(checked({kIsolation}));
    EXPECT_TRUE(helper::noFilter(process().settings));
    EXPECT_EQ(statusLine(), kStopped);
    EXPECT_EQ(title(kToggleRow), kStart);
    EXPECT_EQ(bus().openManagerCount(), 0u);

    EXPECT_TRUE(choose({kStart}));
    EXPECT_EQ(taps(), 1u) << "the new setting applies at the next start: no filter";
}

TEST_F(MenuCommand, IsolationWhileRunningRestartsTheConnection) {
    plug();
    launch();
    ASSERT_EQ(taps(), 2u);
    // Again chosen without running the queued work, so that the restart's first state is visible:
    // the taps are already replaced while the device is still to be found.
    EXPECT_TRUE(apps().choose({kIsolation}));
    EXPECT_EQ(statusLine(), kWaiting) << "the restart's own text until the device reports in";
    EXPECT_EQ(title(kToggleRow), kStop);
    EXPECT_FALSE(checked({kIsolation}));
    EXPECT_EQ(taps(), 1u) << "only the observer";
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), kLevels);

    EXPECT_TRUE(choose({kIsolation}));
    EXPECT_TRUE(checked({kIsolation}));
    EXPECT_EQ(taps(), 2u);
    // After the launch and two restarts only one manager is open, so each restart closed the one
    // before it.
    EXPECT_EQ(bus().openManagerCount(), 1u);
}

TEST_F(MenuCommand, IsolationIsRefusedWhileTheTipIsDown) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    send(pen, kTip, 3000);
    EXPECT_TRUE(choose({kIsolation}));
    // Both the check mark and the flag keep their old values. If only one of them moved, the menu
    // would misreport the setting.
    EXPECT_TRUE(checked({kIsolation}));
    EXPECT_FALSE(helper::noFilter(process().settings));
    EXPECT_EQ(taps(), 2u);
    EXPECT_TRUE(helper::tipDown(process().pen)) << "the stroke goes on untouched";
}

TEST_F(MenuCommand, IsolationRestartAfterAWithdrawnPermissionEndsStopped) {
    launch();
    // Withdrawn only after a good launch, so it is the restart's own check that meets the refusal.
    services().setPostEventAllowed(false);
    EXPECT_TRUE(choose({kIsolation}));
    // A missing permission to post events shows the same text as missing accessibility trust.
    EXPECT_EQ(statusLine(), kNeedAccessibility);
    EXPECT_EQ(title(kToggleRow), kStart);
    EXPECT_EQ(glyph(), kStoppedGlyph);
    // The old connection is closed even though the new one could not start.
    EXPECT_EQ(bus().openManagerCount(), 0u);
}

// --- Launch at login ---

TEST_F(MenuCommand, LaunchAtLoginFollowsWhatTheServiceReports) {
    // One choice of the login item: the status before it, how the simulated service answers, the
    // status after it, and exactly the lines it adds to the system log.
    struct Case {
        const char* name;
        LoginItemStatus before;
        sim::LoginRegisterOutcome outcome;
        std::optional<std::string> forcedError;
        LoginItemStatus after;
        std::vector<std::string> log;
    };
    using Outcome = sim::LoginRegisterOutcome;
    // Only Enabled makes the choice unregister; the other statuses register, even
    // RequiresApproval, whose row logs "already registered". The %@ in the last row must come out
    // unchanged, which shows that the error text is not used as a format.
    const Case cases[] = {
        {"register",
         LoginItemStatus::NotRegistered,
         Outcome::Enable,
         std::nullopt,
         LoginItemStatus::Enabled,
         {}},
        {"unregister",
         LoginItemStatus::Enabled,
         Outcome::Enable,
         std::nullopt,
         LoginItemStatus::NotRegistered,
         {}},
        {"register from not found",
         LoginItemStatus::NotFound,
         Outcome::Enable,
         std::nullopt,
         LoginItemStatus::Enabled,
         {}},
        {"register, approval needed",
         LoginItemStatus::NotRegistered,
         Outcome::RequireApproval,
         std::nullopt,
         LoginItemStatus::RequiresApproval,
         {}},
        {"register again while approval is pending",
         LoginItemStatus::RequiresApproval,
         Outcome::Enable,
         std::nullopt,
         LoginItemStatus::RequiresApproval,
         {"login item: already registered"}},
        {"register denied",
         LoginItemStatus::NotRegistered,
         Outcome::Deny,
         std::nullopt,
         LoginItemStatus::NotRegistered,
         {"login item: launch denied by user"}},
        {"unregister fails",
         LoginItemStatus::Enabled,
         Outcome::Enable,
         "Operation %@ not permitted",
         LoginItemStatus::Enabled,
         {"login item: Operation %@ not permitted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartProcess();
        // Set before the launch, because the check mark shows the status as it was read then.
        services().setLoginItemStatus(c.before);
        services().setLoginRegisterOutcome(c.outcome);
        launch();
        ASSERT_EQ(checked({kLogin}), c.before == LoginItemStatus::Enabled);
        // Counted after the launch, so that lines logged while starting are not blamed on the
        // choice.
        std::size_t logBefore = services().systemLog().size();
        // The failure hits the next login call, so it is armed just before the choice.
        if (c.forcedError) services().failNextLoginCall(*c.forcedError);

        EXPECT_TRUE(choose({kLogin}));
        EXPECT_EQ(platform::loginItemStatus(), c.after);
        // A registration that waits for approval stays unchecked.
        EXPECT_EQ(checked({kLogin}), c.after == LoginItemStatus::Enabled);
        std::vector<std::string> log = services().systemLogLines();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logBefore));
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(statusLine(), kWaiting) << "nothing is shown in the menu";
    }
}

TEST_F(MenuCommand, LoginChangedInTheSettingsShowsAtTheNextLaunch) {
    launch();
    services().setLoginItemStatus(LoginItemStatus::Enabled);
    // Even with time passing, the menu does not follow a change made outside the helper.
    desk().advanceBy(1.0);
    EXPECT_FALSE(checked({kLogin}));
    relaunch();
    EXPECT_TRUE(checked({kLogin}));
}

// --- Settings panes ---

TEST_F(MenuCommand, AccessibilityPromptsAndOpensItsPane) {
    launch();
    // Withdrawn after the launch, whose own check would otherwise prompt too. The one prompt
    // counted below is then the command's.
    services().setAccessibilityTrusted(false);
    EXPECT_TRUE(choose({kAccessibility}));
    EXPECT_EQ(services().accessibilityPrompts(), 1);
    ASSERT_EQ(services().openedURLs().size(), 1u);
    EXPECT_EQ(services().openedURLs()[0].url,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_EQ(title(kToggleRow), kStop) << "nothing is stopped or started";
    EXPECT_EQ(statusLine(), kWaiting);
}

TEST_F(MenuCommand, InputMonitoringOpensItsPaneWithoutAsking) {
    launch();
    // Unknown is the one status in which a request would ask the user, so only here do zero
    // prompts prove that the command does not ask.
    services().setInputMonitoring(platform::HIDAccessType::Unknown);
    EXPECT_TRUE(choose({kInputMonitoring}));
    ASSERT_EQ(services().openedURLs().size(), 1u);
    EXPECT_EQ(services().openedURLs()[0].url,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
    EXPECT_EQ(services().inputMonitoringPrompts(), 0);
    EXPECT_EQ(services().inputMonitoring(), platform::HIDAccessType::Unknown);
}

// --- Diagnostics ---

TEST_F(MenuCommand, SaveWritesAndRevealsTheFile) {
    std::filesystem::create_directory(home() / "Documents");
    launch();
    EXPECT_TRUE(choose({kSave}));
    std::filesystem::path file = home() / "Documents" / "Quillon-024-pen-diagnostics.txt";
    EXPECT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(services().fileViewerSelections().size(), 1u);
    EXPECT_EQ(services().fileViewerSelections()[0].files, std::vector<std::filesystem::path>{file});
    EXPECT_EQ(statusLine(), kWaiting) << "the menu is left as it was";
}

// --- Quit ---

TEST_F(MenuCommand, QuitDuringAStrokeEndsTheStrokeThenTerminates) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    send(pen, kTip, 3000);
    // Reading the events also takes them out, so the second reading below holds only what quitting
    // produced.
    std::vector<platform::EventType> stroke = helperEventTypes();
    ASSERT_NE(std::find(stroke.begin(), stroke.end(), platform::kEventLeftMouseDown), stroke.end());

    EXPECT_TRUE(apps().choose({kQuit}));
    EXPECT_TRUE(apps().terminated());
    EXPECT_EQ(taps(), 0u) << "the taps were removed before the application ended";
    EXPECT_EQ(bus().openManagerCount(), 0u);
    std::vector<platform::EventType> ending = helperEventTypes();
    ASSERT_FALSE(ending.empty());
    // The order matters: the button comes up first, and the pen leaves proximity last.
    EXPECT_EQ(ending.front(), platform::kEventLeftMouseUp) << "the open stroke is ended";
    EXPECT_EQ(ending.back(), platform::kEventTabletProximity);
}

// Quit ends the process: the device goes on sending and the system on handling its reports,
// but no callback, timer or menu of the helper is left to run.
TEST_F(MenuCommand, AfterQuitNothingOfTheHelperRuns) {
    sim::DeviceID pen = plug();
    launch();
    send(pen, kHover);
    ASSERT_TRUE(apps().choose({kQuit}));
    // Called only to discard the events up to the quit, so that what arrives later stands alone.
    helperEventTypes();
    const int64_t reports = process().connection.rawReports;
    const std::size_t logged = services().standardErrorLines().size();

    send(pen, kTip, 3000);
    // Long enough to give a leftover repeating timer the chance to fire and show itself in the log
    // or the counters.
    desk().advanceBy(2.0);
    std::vector<sim::ReceivedEvent> after = received();
    // Without this, the loop below would pass on an empty list.
    EXPECT_FALSE(after.empty()) << "the system still turns the pen into its own events";
    for (const sim::ReceivedEvent& r : after) EXPECT_TRUE(r.native);
    EXPECT_EQ(process().connection.rawReports, reports) << "no report reached the ended helper";
    EXPECT_TRUE(apps().statusItems().empty()) << "its status item went with it";
    EXPECT_FALSE(apps().choose({kStart}));
    EXPECT_EQ(services().standardErrorLines().size(), logged) << "and it wrote nothing more";
}

TEST_F(MenuCommand, RunReturnsZeroOnceTheUserQuits) {
    // helperMain returns only after the application has ended, so the user's part is handed over
    // beforehand. The driver first lets the launch finish, then chooses Quit.
    apps().setRunDriver([this] {
        desk().runUntilIdle();
        apps().choose({kQuit});
    });
    EXPECT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    EXPECT_TRUE(apps().terminated());
}

// --- Relaunch ---

TEST_F(MenuCommand, RelaunchReadsWhatTheLastRunStored) {
    plug();
    launch();
    ASSERT_TRUE(choose({kLightPressure, "2%"}));
    // Turns isolation off for this run only. The relaunch below must show it on again, with both
    // taps, while the 2% floor survives.
    ASSERT_TRUE(choose({kIsolation}));
    ASSERT_TRUE(choose({kQuit}));
    ASSERT_TRUE(apps().terminated());

    relaunch();
    EXPECT_EQ(helper::lightPressureFloor(process().settings), 0.02);
    EXPECT_EQ(checkedPressures(), std::vector<std::string>{"2%"});
    EXPECT_TRUE(checked({kIsolation})) << "pen isolation is not stored";
    EXPECT_EQ(taps(), 2u);
    EXPECT_EQ(statusLine(), kLevels) << "the device is still on the bus";
    EXPECT_FALSE(apps().terminated());
}

}  // namespace
