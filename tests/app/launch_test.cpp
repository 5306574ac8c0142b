// The helper's launch: the status item and its menu, the stored light-pressure setting, the
// start with its permission checks, and the refresh of the menu's lines.
#include <cmath>
#include <limits>
#include <memory>

#include "app/app_delegate.h"
#include "diagnostics/diagnostics.h"
#include "support/app_fixture.h"

namespace {

using namespace apptest;
using platform::ControlState;

// Each entry is checked in order against the table, so inserting, moving or retitling a menu row
// means changing the same position here. The disabled rows and the separators must match as well,
// down to their empty action and key.
TEST_F(LaunchedHelper, MenuIsBuiltAsTabled) {
    launch();
    struct Row {
        const char* title;  // nullptr: a separator
        const char* action;
        const char* key;
        bool enabled;
        ControlState check;
    };
    const ControlState Off = ControlState::Off;
    const ControlState On = ControlState::On;
    const Row rows[] = {
        {"等待 Quillon / Waiting for Quillon", "", "", false, Off},
        {"HID 0", "", "", false, Off},
        {"Pen diagnostics", "", "", false, Off},
        {nullptr, "", "", false, Off},
        {"轻压补偿 / Light pressure", "", "", true, Off},
        {nullptr, "", "", false, Off},
        {"停止 / Stop", "toggleRun", "s", true, Off},
        {"登录时启动 / Launch at Login", "toggleLogin", "", true, Off},
        {"辅助功能… / Accessibility…", "openAccessibility", "", true, Off},
        {"输入监控… / Input Monitoring…", "openPrivacy", "", true, Off},
        {"笔事件隔离 / Pen isolation", "toggleIsolation:", "", true, On},
        {"导出笔迹诊断 / Save pen diagnostics", "saveDiagnostics", "", true, Off},
        {nullptr, "", "", false, Off},
        {"退出 / Quit", "quit", "q", true, Off},
    };
    std::vector<platform::MenuItemRef> entries = menu();
    // This has to stop the test on a mismatch: the loop indexes rows by the menu's own length, and
    // a longer menu would read past the table.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        const platform::MenuItem& entry = *entries[i];
        EXPECT_EQ(entry.separator, rows[i].title == nullptr);
        // A separator's null title cannot be turned into a string, so its text is expected to be
        // empty instead.
        EXPECT_EQ(entry.title, rows[i].title != nullptr ? rows[i].title : "");
        EXPECT_EQ(entry.action, rows[i].action);
        EXPECT_EQ(entry.keyEquivalent, rows[i].key);
        EXPECT_EQ(entry.enabled, rows[i].enabled);
        EXPECT_EQ(entry.state, rows[i].check);
        EXPECT_EQ(entry.target.lock(), process().shell.delegate)
            << "every top-level entry aims at it";
        // Index 4 is the light-pressure row, with the separator at index 3 counted. Adding a row
        // above it shifts this number.
        EXPECT_EQ(entry.submenu != nullptr, i == 4);
    }
    EXPECT_EQ(glyph(), kRunningGlyph);
    EXPECT_EQ(apps().activationPolicy(), platform::ActivationPolicy::Accessory);
    EXPECT_EQ(process().shell.app, &platform::sharedApplication());
    ASSERT_EQ(apps().statusItems().size(), 1u);
    EXPECT_EQ(apps().statusItems()[0]->length, platform::kVariableStatusItemLength);
}

TEST_F(LaunchedHelper, LightPressureSubmenuHasFourEntries) {
    launch();
    platform::MenuItemRef parent = apps().findItem({kLightPressure});
    // Both must hold before the next line, which goes through the submenu to reach its entries.
    ASSERT_TRUE(parent && parent->submenu);
    const std::vector<platform::MenuItemRef>& entries = parent->submenu->items;
    // The tag carries the entry's percentage as a whole number, so a floor of 0.05 belongs to tag
    // 5 and off is 0.
    const std::vector<std::pair<std::string, int64_t>> want = {
        {"关闭 / Off", 0}, {"2%", 2}, {"5%", 5}, {"10%", 10}};
    ASSERT_EQ(entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entries[i]->title, want[i].first);
        EXPECT_EQ(entries[i]->tag, want[i].second);
        EXPECT_EQ(entries[i]->action, "changePressure:");
        EXPECT_TRUE(entries[i]->enabled);
        EXPECT_EQ(entries[i]->target.lock(), process().shell.delegate);
    }
}

TEST_F(LaunchedHelper, StoredLightPressureIsHeldToItsRange) {
    // An empty stored value means the key is absent at launch, and an empty list of checked
    // entries means no entry carries a check mark.
    struct Case {
        const char* name;
        std::optional<platform::DefaultsValue> stored;
        double floor;
        std::vector<std::string> checkedEntries;
    };
    // NaN is of the right type but has no place in the range. It is expected to end at the upper
    // limit, 0.1, while a text falls back to 0.05 as if nothing were stored.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"nothing stored", std::nullopt, 0.05, {"5%"}},
        {"above the range", 0.5, 0.1, {"10%"}},
        {"below the range", -0.2, 0.0, {"关闭 / Off"}},
        {"a text", std::string("0.02"), 0.05, {"5%"}},
        {"hundredfold 4.5 rounds away from zero", 0.045, 0.045, {"5%"}},
        {"between the entries", 0.07, 0.07, {}},
        {"not a number", nan, 0.1, {"10%"}},
        {"a whole number", int64_t{0}, 0.0, {"关闭 / Off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartProcess();
        // The key is cleared first, so a case that stores nothing cannot pick up the value an
        // earlier case left behind.
        services().removeDefaultsObject("lightPressureFloor");
        if (c.stored) services().setDefaultsObject("lightPressureFloor", *c.stored);
        launch();
        // The comparison is exact: 0.045 and 0.07 must be kept as stored. Rounding to a whole
        // percent shows only in the check mark, where 0.045 marks 5% and 0.07 comes to 7, which no
        // entry has.
        EXPECT_EQ(helper::lightPressureFloor(process().settings), c.floor);
        EXPECT_EQ(checkedPressures(), c.checkedEntries);
        // The case with nothing stored matters most here: a launch that saved its default of 0.05
        // would make the key appear.
        EXPECT_EQ(platform::userDefaultsObject("lightPressureFloor").has_value(),
                  c.stored.has_value())
            << "the launch never writes the setting";
    }
    // std::round takes halves away from zero, so 4.5 gives 5. Had the product landed just below
    // 4.5 in binary, it would give 4 and the expected entry would be wrong.
    EXPECT_EQ(std::round(0.045 * 100), 5.0) << "the case above relies on this";
}

// --- The start ---

TEST_F(LaunchedHelper, StartOutcomesShowInTheMenu) {
    // One value sets the trust, posting and monitoring answers and the result of the open. The
    // combined faults exist to pin the order of the checks: accessibility is settled before input
    // monitoring is asked about.
    enum class Fault {
        None,
        Untrusted,
        NoPosting,
        MonitoringDenied,
        MonitoringUnknownDenied,
        UntrustedMonitoringUnknown,
        NoPostingMonitoringUnknown,
        OpenFails
    };
    struct Case {
        const char* name;
        Fault fault;
        std::string status;
        int accessibilityPrompts;
        int monitoringPrompts;
    };
    // A prompt is expected only where the user can still decide: missing trust asks once,
    // undecided monitoring asks once. A denied monitoring access or a refusal to post changes the
    // status without asking.
    const Case cases[] = {
        {"all granted", Fault::None, kWaiting, 0, 0},
        {"not trusted", Fault::Untrusted, kNeedAccessibility, 1, 0},
        {"trusted but no posting", Fault::NoPosting, kNeedAccessibility, 0, 0},
        {"input monitoring denied", Fault::MonitoringDenied, kNeedInputMonitoring, 0, 0},
        {"input monitoring undecided, user denies", Fault::MonitoringUnknownDenied,
         kNeedInputMonitoring, 0, 1},
        // Without accessibility the helper stops there: no input-monitoring prompt on top.
        {"not trusted, input monitoring undecided", Fault::UntrustedMonitoringUnknown,
         kNeedAccessibility, 1, 0},
        {"no posting, input monitoring undecided", Fault::NoPostingMonitoringUnknown,
         kNeedAccessibility, 0, 0},
        {"the connection cannot open", Fault::OpenFails, kUnableToStart, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartProcess();
        bool undecided = c.fault == Fault::MonitoringUnknownDenied ||
                         c.fault == Fault::UntrustedMonitoringUnknown ||
                         c.fault == Fault::NoPostingMonitoringUnknown;
        services().setAccessibilityTrusted(c.fault != Fault::Untrusted &&
                                           c.fault != Fault::UntrustedMonitoringUnknown);
        services().setPostEventAllowed(c.fault != Fault::NoPosting &&
                                       c.fault != Fault::NoPostingMonitoringUnknown);
        // Denied is tested first, then undecided, and everything else is granted. For
        // NoPostingMonitoringUnknown this gives Unknown, together with trust granted and posting
        // refused above.
        services().setInputMonitoring(c.fault == Fault::MonitoringDenied
                                          ? platform::HIDAccessType::Denied
                                      : undecided ? platform::HIDAccessType::Unknown
                                                  : platform::HIDAccessType::Granted);
        // The answer counts only if the launch prompts, which the table expects for a single case,
        // the one where the user denies.
        services().setInputMonitoringAnswer(false);
        // Armed before the launch, because the open happens during it. All permissions are granted
        // in this case, so the start gets as far as the open.
        if (c.fault == Fault::OpenFails) bus().failNextOpen(platform::kIOReturnNotPermitted);
        // Prompt counts and the system log are compared as differences, so what earlier cases
        // added does not count towards this one.
        int accessibilityBefore = services().accessibilityPrompts();
        int monitoringBefore = services().inputMonitoringPrompts();
        std::size_t logBefore = services().systemLog().size();

        launch();
        bool running = c.fault == Fault::None;
        EXPECT_EQ(statusLine(), c.status);
        // The toggle row names what choosing it would do, so it reads Stop while running and Start
        // after any failed start.
        EXPECT_EQ(title(kToggleRow), running ? kStop : kStart);
        EXPECT_EQ(glyph(), running ? kRunningGlyph : kStoppedGlyph);
        EXPECT_EQ(services().accessibilityPrompts() - accessibilityBefore, c.accessibilityPrompts);
        EXPECT_EQ(services().inputMonitoringPrompts() - monitoringBefore, c.monitoringPrompts);
        EXPECT_EQ(bus().openManagerCount(), running ? 1u : 0u);

        std::vector<std::string> log = services().systemLogLines();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logBefore));
        if (c.fault == Fault::OpenFails) {
            // The number is kIOReturnNotPermitted, the error armed above, written in hexadecimal.
            EXPECT_EQ(log, std::vector<std::string>{
                               "IOHIDManagerOpen 0xe00002e2 (grant Input Monitoring)"});
        } else {
            EXPECT_TRUE(log.empty());
        }

        desk().advanceBy(1.0);
        EXPECT_EQ(statusLine(), c.status) << "the refresh leaves the status line alone";
    }
}

TEST_F(LaunchedHelper, UndecidedInputMonitoringAsksAndAGrantStarts) {
    services().setInputMonitoring(platform::HIDAccessType::Unknown);
    services().setInputMonitoringAnswer(true);
    launch();
    EXPECT_EQ(services().inputMonitoringPrompts(), 1);
    EXPECT_EQ(statusLine(), kWaiting);
    EXPECT_EQ(title(kToggleRow), kStop);
}

// --- The refresh ---

TEST_F(LaunchedHelper, DeviceStatusArrivesThroughTheMainQueueThenTheRefresh) {
    // The argument is the highest raw pressure. Zero counts as a level too, so 4095 shows as 4096
    // levels.
    plug(4095);
    ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    EXPECT_EQ(statusLine(), kWaiting) << "the device is found from the run loop";
    desk().runUntilIdle();
    EXPECT_EQ(statusLine(), "Quillon USB · 4096 levels");
    // The first refresh swaps the full text for a shorter one, so the line passes through three
    // states: waiting, the full text from the queue, then the short one.
    desk().advanceBy(0.5);
    EXPECT_EQ(statusLine(), "USB · 4096 levels");
}

TEST_F(LaunchedHelper, StatusTextsChangeTheMenuOnlyAfterTheConnectionsCallbackReturned) {
    launch();
    // What the connection hands over from inside one of its callbacks: two texts.
    const helper::StatusCallback& onStatus = process().connection.onStatus;
    onStatus("Quillon USB · 1024 levels");
    onStatus("Quillon USB · 2048 levels");
    EXPECT_EQ(statusLine(), kWaiting) << "the menu changes from the main queue";
    desk().runUntilIdle();
    // Both texts were queued before either was shown, so the later one must win; delivery in
    // reverse would leave 1024 here.
    EXPECT_EQ(statusLine(), "Quillon USB · 2048 levels") << "the texts came in order";
}

TEST_F(LaunchedHelper, CounterLinesAreReplacedWithinHalfASecond) {
    sim::DeviceID pen = plug();
    launch();
    EXPECT_EQ(title(kDetailsRow), "HID 0");
    EXPECT_EQ(title(kPenDetailsRow), "Pen diagnostics");
    desk().advanceBy(0.499);
    EXPECT_EQ(title(kDetailsRow), "HID 0") << "not before half a second";
    // Together with the 0.499 above this reaches exactly half a second, which pins the refresh to
    // that moment from both sides.
    desk().advanceBy(0.001);
    EXPECT_EQ(title(kDetailsRow), "HID 0 · M2 0 · M3 0 · Pen 0 · Out 0 · Reject 0 · Fallback 0");
    EXPECT_EQ(title(kPenDetailsRow),
              "Down 0 · Up 0 · Low 0 · Gap 0 · Release 0 · Drag 0 · End 0 · Native 0 · Block 0 · "
              "Edges 0");

    // Three reports with one contact in the middle: HID and Pen should each reach 3, Down and Up
    // 1.
    send(pen, kHover);
    send(pen, kTip, 2000);
    send(pen, kHover);
    desk().advanceBy(0.5);
    EXPECT_EQ(title(kDetailsRow), helper::counters(process()));
    // rfind from position 0 tests for a prefix, so the counters after it are left open.
    EXPECT_EQ(title(kDetailsRow).rfind("HID 3 · M2 0 · M3 0 · Pen 3 · ", 0), 0u)
        << title(kDetailsRow);
    EXPECT_EQ(title(kPenDetailsRow).rfind("Down 1 · Up 1 · ", 0), 0u) << title(kPenDetailsRow);
}

// The start fails here for lack of trust, yet the refresh must run: it does not depend on an open
// connection.
TEST_F(LaunchedHelper, CounterLinesRefreshWhileStopped) {
    services().setAccessibilityTrusted(false);
    launch();
    desk().advanceBy(0.5);
    EXPECT_EQ(title(kDetailsRow), helper::counters(process()));
    EXPECT_EQ(statusLine(), kNeedAccessibility);
}

TEST_F(LaunchedHelper, RefreshIsSilentWhileTheMenuIsOpen) {
    sim::DeviceID pen = plug();
    ASSERT_EQ(helper::helperMain(process(), 0, nullptr), 0);
    ASSERT_TRUE(apps().openMenu());
    send(pen, kHover);
    // Long enough for three refreshes, had the open menu not held the timer back.
    desk().advanceBy(1.5);
    EXPECT_EQ(title(kDetailsRow), "HID 0") << "the default-mode timer waits for the menu";
    EXPECT_EQ(statusLine(), "Quillon USB · 4096 levels") << "the main queue runs all the same";
    apps().closeMenu();
    // The report sent while the menu was open was still counted, and the first refresh after
    // closing shows it.
    desk().advanceBy(0.5);
    EXPECT_EQ(title(kDetailsRow).rfind("HID 1 · ", 0), 0u) << title(kDetailsRow);
    EXPECT_EQ(statusLine(), "USB · 4096 levels");
}

// --- Odd launches ---

TEST_F(LaunchedHelper, StatusItemWithoutButtonStillWorks) {
    // Must come before the launch, which is when the status item and its button are made.
    apps().failNextButton();
    launch();
    EXPECT_EQ(glyph(), std::nullopt);
    EXPECT_EQ(statusLine(), kWaiting);
    // Stopping changes the glyph too, so this takes the helper through a second glyph update with
    // no button to receive it.
    EXPECT_TRUE(choose({kStop}));
    EXPECT_EQ(statusLine(), kStopped);
    EXPECT_EQ(glyph(), std::nullopt);
}

TEST_F(LaunchedHelper, OnlyTheProcessKeepsTheDelegateAlive) {
    launch();
    // Held weakly so that the test does not add an owner of its own to the count below.
    std::weak_ptr<helper::AppDelegate> watch = process().shell.delegate;
    EXPECT_EQ(watch.use_count(), 1) << "menu targets, status callback and timer hold it weakly";
    // A text the connection sends now is shown from the main queue, after the process ended.
    process().connection.onStatus("late text");
    // The process ends with the late text still queued and the refresh timer still due, so both
    // outlive the delegate they were meant for.
    restartProcess();
    EXPECT_TRUE(watch.expired()) << "it went with the process";
    EXPECT_TRUE(apps().statusItems().empty()) << "and its status item with it";
    // Time runs past the queued text and two refresh moments. There is nothing to compare: the
    // test passes if neither reaches for the delegate that is gone.
    desk().advanceBy(1.0);  // nothing of the old process runs
}

}  // namespace
