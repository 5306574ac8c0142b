// The simulated desktop's application model: the application object, the status bar, menus and
// what a user's choice sends.
#include "sim/app_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/events.h"
#include "platform/run_loop.h"
#include "sim/event_system.h"
#include "sim/inspect.h"
#include "sim/scheduler.h"
#include "support/desktop_fixture.h"

namespace {

using platform::MenuItemRef;

// Exercises the simulated application from both sides: the platform calls with which a program
// builds its status item, menu and delegate, and the AppModel calls that act as the user opening,
// choosing and pressing keys. Actions land in a Recorder owned by the fixture, since menus and the
// application hold it weakly. The status bar does not own its items either, so a test must keep
// the returned reference for as long as it needs the item. An open menu puts the scheduler in
// event tracking, and closing it brings back the default mode. The later tests end the process and
// start another to see what is cleared.
platform::StatusItemRef newStatusItem() {
    return platform::statusBarCreateItem(platform::kVariableStatusItemLength);
}

// A target that writes down each action it is sent.
class Recorder : public platform::ApplicationDelegate {
  public:
    // The sender is a bare pointer that keeps nothing alive, so a test that reads it must still
    // hold the entry.
    struct Sent {
        std::string selector;
        platform::MenuItem* sender;
    };
    std::vector<Sent> sent;
    // Counts over the recorder's whole life, across a restart of the process too, because the
    // recorder belongs to the test and not to the process.
    int launches = 0;
    void perform(std::string_view selector, platform::MenuItem* sender) override {
        // Copies the selector, since a string_view need not outlive the call.
        sent.push_back({std::string(selector), sender});
    }
    void applicationDidFinishLaunching() override { ++launches; }
};

class SimApp : public testsupport::DesktopTest {
  protected:
    sim::AppModel& apps() { return desk().apps(); }

    // A status item with a menu of the given entries, each aimed at the recorder.
    platform::StatusItemRef barWith(const std::vector<MenuItemRef>& entries) {
        platform::StatusItemRef item = newStatusItem();
        platform::MenuRef menu = platform::menuCreate();
        for (const MenuItemRef& entry : entries) {
            // Only the entries passed in are aimed at the recorder. An entry inside a submenu has
            // to be given its target by the test.
            platform::menuItemSetTarget(*entry, recorder);
            platform::menuAddItem(*menu, entry);
        }
        platform::statusItemSetMenu(*item, menu);
        // The caller must hold on to the item: once the last reference goes, it leaves the status
        // bar.
        return item;
    }

    // The fixture's strong reference. Tests reset it to see whether anything else keeps the
    // recorder alive.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SimApp, StatusItemButtonsAndTheirTitles) {
    platform::StatusItemRef first = newStatusItem();
    ASSERT_NE(platform::statusItemButton(*first), nullptr);
    platform::statusBarButtonSetTitle(*platform::statusItemButton(*first), "✎");
    EXPECT_EQ(apps().statusTitle(), "✎");

    // Holds for one creation only: bare is made without a button, third has one again, and bare
    // still counts among the three items.
    apps().failNextButton();
    platform::StatusItemRef bare = newStatusItem();
    platform::StatusItemRef third = newStatusItem();
    EXPECT_EQ(platform::statusItemButton(*bare), nullptr);
    // An item without a button has no title at all, which differs from an empty title.
    EXPECT_EQ(sim::AppModel::buttonTitle(*bare), std::nullopt);
    EXPECT_NE(platform::statusItemButton(*third), nullptr) << "only the next item goes without";
    EXPECT_EQ(apps().statusItems().size(), 3u);
}

TEST_F(SimApp, StatusBarDoesNotKeepItsItems) {
    platform::StatusItemRef item = newStatusItem();
    ASSERT_EQ(apps().statusItems().size(), 1u);
    item.reset();
    EXPECT_TRUE(apps().statusItems().empty());
    EXPECT_EQ(apps().statusTitle(), std::nullopt);
}

TEST_F(SimApp, EntriesKnowTheirMenu) {
    platform::MenuRef menu = platform::menuCreate();
    MenuItemRef entry = platform::menuItemCreate("A", "a", "");
    EXPECT_EQ(platform::menuItemMenu(*entry), nullptr);
    platform::menuAddItem(*menu, entry);
    EXPECT_EQ(platform::menuItemMenu(*entry), menu.get());
    // The entry is still held here, so its link to the menu must turn null and not dangle.
    menu.reset();
    EXPECT_EQ(platform::menuItemMenu(*entry), nullptr) << "an entry outliving its menu is in none";
}

// The real platform raises when an entry that is in a menu is added again; the simulated one
// stops the program with the reason.
using SimAppDeathTest = SimApp;

// Covers another menu, the same menu and a null entry. A suite whose name ends in DeathTest is run
// by GoogleTest ahead of the others.
TEST_F(SimAppDeathTest, AddingAnEntryThatIsInAMenuStopsTheProgram) {
    platform::MenuRef menu = platform::menuCreate();
    platform::MenuRef other = platform::menuCreate();
    MenuItemRef entry = platform::menuItemCreate("A", "a", "");
    platform::menuAddItem(*menu, entry);
    EXPECT_DEATH(platform::menuAddItem(*other, entry), "the item is already in a menu");
    EXPECT_DEATH(platform::menuAddItem(*menu, entry), "the item is already in a menu");
    EXPECT_DEATH(platform::menuAddItem(*menu, nullptr), "no item to add");
    // EXPECT_DEATH runs its statement in a child process, so the refused additions leave the menus
    // of this process as they were: one entry and none.
    EXPECT_EQ(platform::menuItems(*menu).size(), 1u);
    EXPECT_TRUE(platform::menuItems(*other).empty());
}

TEST_F(SimApp, SeparatorsAreDisabledAndUntitled) {
    MenuItemRef separator = platform::menuItemSeparator();
    EXPECT_TRUE(separator->separator);
    EXPECT_FALSE(separator->enabled);
    EXPECT_EQ(sim::menuItemTitle(*separator), "");
}

// Three of the four cases send nothing, but they do not end alike. A disabled entry leaves the
// menu open, while an enabled one with no action or a dead target closes it as a successful choice
// does.
TEST_F(SimApp, ChoosingSendsOnlyAnEnabledActionToALiveTarget) {
    struct Case {
        const char* name;
        bool enabled;
        const char* action;
        bool targetAlive;
        bool sent;
        bool staysOpen;
    };
    const Case cases[] = {
        {"enabled with action", true, "toggleRun", true, true, false},
        {"disabled", false, "toggleRun", true, false, true},
        {"no action", true, "", true, false, false},
        {"target gone", true, "toggleRun", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so that the count of sent actions starts at zero and a
        // case that dropped its target does not affect the next.
        recorder = std::make_shared<Recorder>();
        // Shows whether the target still lives without keeping it alive.
        std::weak_ptr<Recorder> watch = recorder;
        MenuItemRef entry = platform::menuItemCreate("Entry", c.action, "");
        platform::menuItemSetEnabled(*entry, c.enabled);
        platform::StatusItemRef item = barWith({entry});
        std::shared_ptr<Recorder> keep = recorder;
        // Both strong references have to go. If the target then survived, only the menu could be
        // holding it.
        if (!c.targetAlive) {
            recorder.reset();
            keep.reset();
        }
        // The result says whether an action was sent, not whether the entry was found or the menu
        // closed.
        EXPECT_EQ(apps().choose(entry), c.sent);
        if (c.staysOpen) {
            EXPECT_EQ(apps().openedMenu(), item->menu.get()) << "a disabled entry takes no click";
            EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::EventTracking);
            // choose opened the menu and left it open; closing it returns the scheduler to default
            // mode before the next case.
            apps().closeMenu();
        } else {
            EXPECT_EQ(apps().openedMenu(), nullptr) << "choosing closes the menu";
            EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::Default);
        }
        // The lock fails only when the target is gone, and the else branch checks that this was
        // the case that dropped it.
        if (std::shared_ptr<Recorder> target = watch.lock()) {
            ASSERT_EQ(target->sent.size(), c.sent ? 1u : 0u);
            if (c.sent) {
                EXPECT_EQ(target->sent[0].sender, entry.get());
            }
        } else {
            EXPECT_FALSE(c.targetAlive) << "the menu must not keep its target alive";
        }
    }
}

TEST_F(SimApp, ChoosingByTitlePathReachesSubmenus) {
    MenuItemRef parent = platform::menuItemCreate("轻压补偿 / Light pressure", "", "");
    platform::MenuRef submenu = platform::menuCreate();
    MenuItemRef ten = platform::menuItemCreate("10%", "changePressure:", "");
    platform::menuItemSetTag(*ten, 10);
    // Needed here because barWith aims only the parent entry, not what lies in its submenu.
    platform::menuItemSetTarget(*ten, recorder);
    platform::menuAddItem(*submenu, ten);
    platform::menuItemSetSubmenu(*parent, submenu);
    platform::StatusItemRef item = barWith({parent});

    EXPECT_EQ(apps().findItem({"轻压补偿 / Light pressure", "10%"}), ten);
    // Every title on the path must match; a right parent with an unknown child finds nothing.
    EXPECT_EQ(apps().findItem({"轻压补偿 / Light pressure", "20%"}), nullptr);
    EXPECT_FALSE(apps().choose({"轻压补偿 / Light pressure"})) << "the parent only opens";
    EXPECT_NE(apps().openedMenu(), nullptr) << "and the menu stays open for the submenu";
    // Starts from the top of the path again although the menu is already open from the choice
    // before.
    EXPECT_TRUE(apps().choose({"轻压补偿 / Light pressure", "10%"}));
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].selector, "changePressure:");
    // The handler receives the entry itself, so it can read the value from the tag, 10 for "10%",
    // and need not parse the title.
    EXPECT_EQ(platform::menuItemTag(*recorder->sent[0].sender), 10);
}

TEST_F(SimApp, EntryNotOnTheStatusBarCannotBeChosen) {
    MenuItemRef loose = platform::menuItemCreate("Loose", "quit", "");
    platform::menuItemSetTarget(*loose, recorder);
    // The entry is enabled and has an action and a living target; all it lacks is a place in a
    // menu on the status bar.
    EXPECT_FALSE(apps().choose(loose));
    EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(SimApp, OpenMenuTracksSoDefaultModeWorkWaits) {
    platform::StatusItemRef item = barWith({platform::menuItemCreate("A", "a", "")});
    int ticks = 0;
    int queued = 0;
    platform::TimerRef timer = platform::timerScheduleRepeating(0.5, [&] { ++ticks; });
    ASSERT_TRUE(apps().openMenu());
    EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::EventTracking);
    platform::dispatchAsyncMain([&] { ++queued; });
    // Long enough for a 0.5 second timer to fire twice, at 0.5 and 1.0, so a count of zero shows
    // it was held back.
    desk().advanceBy(1.2);
    EXPECT_EQ(ticks, 0) << "the refresh timer is silent while the menu is open";
    EXPECT_EQ(queued, 1) << "the main queue runs in every common mode";
    apps().closeMenu();
    EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::Default);
    desk().advanceBy(0.5);
    // At least one and not exactly one: the test leaves open whether a firing that fell due under
    // the open menu is made up on closing.
    EXPECT_GE(ticks, 1);
    // The callback writes to a local of this test by reference, so the timer must not outlive it.
    sim::timerInvalidate(*timer);
}

TEST_F(SimApp, OpeningAnItemWithoutMenuDoesNothing) {
    platform::StatusItemRef item = newStatusItem();
    EXPECT_FALSE(apps().openMenu(item));
    EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::Default);
}

TEST_F(SimApp, KeyEquivalentsWorkWhileTheMenuIsOpen) {
    MenuItemRef quit = platform::menuItemCreate("退出 / Quit", "quit", "q");
    MenuItemRef stop = platform::menuItemCreate("停止 / Stop", "toggleRun", "s");
    platform::menuItemSetEnabled(*stop, false);
    platform::StatusItemRef item = barWith({stop, quit});

    EXPECT_FALSE(apps().pressKey("q")) << "no menu is open";
    ASSERT_TRUE(apps().openMenu(item));
    EXPECT_FALSE(apps().pressKey("s")) << "a disabled entry refuses its key";
    EXPECT_NE(apps().openedMenu(), nullptr);
    // An unknown key leaves the menu open too, or the "q" on the next line would be refused.
    EXPECT_FALSE(apps().pressKey("x"));
    EXPECT_TRUE(apps().pressKey("q"));
    EXPECT_EQ(apps().openedMenu(), nullptr);
    ASSERT_EQ(recorder->sent.size(), 1u);
    EXPECT_EQ(recorder->sent[0].selector, "quit");
}

TEST_F(SimApp, RunTellsTheDelegateThenHandsOverToTheDriver) {
    platform::Application& app = platform::sharedApplication();
    platform::applicationSetDelegate(app, recorder);
    platform::applicationSetActivationPolicy(app, platform::ActivationPolicy::Accessory);
    EXPECT_EQ(apps().activationPolicy(), platform::ActivationPolicy::Accessory);

    // With no driver set the run returns after the launch, which lets the test go on.
    platform::applicationRun(app);
    EXPECT_EQ(recorder->launches, 1);
    EXPECT_TRUE(apps().launched());

    // Stays at -1 if the driver is never called, which no count of launches could be mistaken for.
    int launchesSeenByDriver = -1;
    // Set before the restart and called after it, so the driver belongs to the desktop and is not
    // cleared with the process.
    apps().setRunDriver([&] {
        launchesSeenByDriver = recorder->launches;
        platform::applicationTerminate(platform::sharedApplication());
    });
    restartProcess();
    // The restart dropped the delegate, so the new process has to set it again. The expected 2 is
    // one launch from each process.
    platform::applicationSetDelegate(platform::sharedApplication(), recorder);
    platform::applicationRun(platform::sharedApplication());
    EXPECT_EQ(launchesSeenByDriver, 2) << "the driver runs after the launch";
    EXPECT_TRUE(apps().terminated());
}

TEST_F(SimApp, ApplicationHoldsItsDelegateWeakly) {
    std::weak_ptr<Recorder> watch = recorder;
    platform::applicationSetDelegate(platform::sharedApplication(), recorder);
    // Drops the only strong reference. Had the application kept one of its own, the weak watch
    // would not expire.
    recorder.reset();
    EXPECT_TRUE(watch.expired());
    platform::applicationRun(platform::sharedApplication());
    EXPECT_TRUE(apps().launched()) << "a run without a delegate still runs";
}

TEST_F(SimApp, EndProcessClearsWhatTheProcessMade) {
    platform::StatusItemRef item = barWith({platform::menuItemCreate("A", "a", "")});
    platform::applicationSetDelegate(platform::sharedApplication(), recorder);
    platform::applicationRun(platform::sharedApplication());
    // The menu is left open on purpose, so that ending the process has to close it.
    ASSERT_TRUE(apps().openMenu());
    platform::applicationTerminate(platform::sharedApplication());
    EXPECT_TRUE(apps().terminated());
    // The test still holds item, so the list was emptied by the end of the process and not by the
    // last reference going away.
    EXPECT_TRUE(apps().statusItems().empty()) << "the items go with the process";
    EXPECT_EQ(apps().openedMenu(), nullptr);

    restartProcess();
    EXPECT_TRUE(apps().statusItems().empty()) << "even items the old process still held";
    EXPECT_EQ(apps().openedMenu(), nullptr);
    EXPECT_EQ(desk().scheduler().mode(), platform::RunLoopMode::Default);
    EXPECT_FALSE(apps().terminated());
    EXPECT_FALSE(apps().launched());
    // Regular is the policy a process starts with, and a restart returns to it along with the
    // cleared flags and the empty delegate.
    EXPECT_EQ(apps().activationPolicy(), platform::ActivationPolicy::Regular);
    EXPECT_TRUE(platform::sharedApplication().delegate.expired());
}

// After the application terminates nothing of the process runs: not its timer, its queued or
// delayed tasks, a menu action, a tap callback or anything it asks for on its way out.
TEST_F(SimApp, TerminatingEndsTheProcess) {
    MenuItemRef entry = platform::menuItemCreate("A", "a", "");
    platform::StatusItemRef item = barWith({entry});
    platform::applicationSetDelegate(platform::sharedApplication(), recorder);
    platform::applicationRun(platform::sharedApplication());
    std::vector<std::string> ran;
    // From here to the termination nothing lets the desktop run, so the timer, both tasks and the
    // posted click are all still pending when the process ends.
    platform::TimerRef timer =
        platform::timerScheduleRepeating(0.5, [&] { ran.push_back("tick"); });
    platform::dispatchAsyncMain([&] { ran.push_back("queued"); });
    platform::dispatchAfterMain(0.1, [&] { ran.push_back("delayed"); });
    struct Tap {
        // A tap takes a plain function with a user pointer, so this is a static member that finds
        // the list through user and not through a capture.
        static platform::Event* cb(platform::EventType, platform::Event* event, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back("tap");
            return event;
        }
    };
    // The mask has every bit set, so no event type is filtered out and the click posted below
    // would reach the callback if the process still ran.
    platform::EventTapRef tap = platform::eventTapCreate(
        platform::EventTapLocation::HID, platform::EventTapPlacement::HeadInsert,
        platform::EventTapOptions::ListenOnly, ~platform::EventMask{0}, Tap::cb, &ran);
    platform::RunLoopSourceRef source = platform::eventTapCreateRunLoopSource(tap);
    platform::runLoopAddSource(platform::mainRunLoop(), source, platform::RunLoopMode::Common);
    platform::eventPost(platform::EventTapLocation::HID,
                        platform::eventCreateMouseEvent(nullptr, platform::kEventLeftMouseDown,
                                                        {1, 2}, platform::kMouseButtonLeft));

    platform::applicationTerminate(platform::sharedApplication());
    // What its code still does on the way out.
    platform::dispatchAsyncMain([&] { ran.push_back("after"); });
    // Posted after the end, so it must not arrive; only the press from before it does.
    platform::eventPost(platform::EventTapLocation::HID,
                        platform::eventCreateMouseEvent(nullptr, platform::kEventLeftMouseUp,
                                                        {1, 2}, platform::kMouseButtonLeft));
    EXPECT_EQ(platform::eventTapCreate(
                  platform::EventTapLocation::HID, platform::EventTapPlacement::HeadInsert,
                  platform::EventTapOptions::ListenOnly, ~platform::EventMask{0}, Tap::cb, &ran),
              nullptr);
    // The entry and its recorder are both still alive; the choice fails because the process is
    // over.
    EXPECT_FALSE(apps().choose(entry));
    // Well past the 0.1 second delay and several periods of the timer, so whatever had survived
    // would have run by now.
    desk().advanceBy(2.0);

    // front() is evaluated only when the check fails, that is when ran has an element, so it is
    // never called on an empty list.
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_TRUE(recorder->sent.empty());
    std::vector<sim::ReceivedEvent> got = desk().events().takeReceived();
    ASSERT_EQ(got.size(), 1u) << "what it posted before the end still arrives, nothing after";
    EXPECT_EQ(got[0].event.type, platform::kEventLeftMouseDown);
    EXPECT_TRUE(apps().terminated());

    restartProcess();
    // The new process has a working queue, and the exact match shows that nothing left from the
    // old one runs after the restart.
    platform::dispatchAsyncMain([&] { ran.push_back("next process"); });
    desk().runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"next process"}));
}

}  // namespace
