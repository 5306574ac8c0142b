// The application model: the process's application object, the status bar, menus.
//
// Hosts see the status bar as a user does: they list the status items and their button
// titles, open an item's menu, choose an entry (by object or by its title path) or press a key
// equivalent, and read the titles, check marks and enabled states of the entries. While a menu
// is open the main run loop runs in the event-tracking mode.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace sim {

class Scheduler;
class Services;

class AppModel {
  public:
    // The services are the desktop's; nothing here needs them yet.
    AppModel(Scheduler& scheduler, Services& services);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // --- The application ---

    platform::Application& application() { return *application_; }
    // The application's run: the delegate hears of the launch, then the run driver, if any,
    // runs the desktop.
    void run();
    void terminate();
    // Runs the desktop until the application terminates; installed by hosts that let `run`
    // return only then. Without one, `run` returns right after the launch, so that a test
    // drives the launched helper step by step.
    void setRunDriver(std::function<void()> driver) { runDriver_ = std::move(driver); }
    bool launched() const;
    bool terminated() const;
    platform::ActivationPolicy activationPolicy() const;

    // --- The status bar ---

    // A new item on the status bar, with a button unless the host asked for one without.
    platform::StatusItemRef createStatusItem(double length);
    // The next status item the process creates has no button.
    void failNextButton() { nextWithoutButton_ = true; }
    // The items on the status bar, oldest first: those the process still holds, and none once
    // it has terminated.
    std::vector<platform::StatusItemRef> statusItems() const;
    // The title of the item's button; none when it has no button.
    static std::optional<std::string> buttonTitle(const platform::StatusItem& item);
    // The first item's button title, or none when there is no item or no button.
    std::optional<std::string> statusTitle() const;

    // --- Menus ---

    // Clicks the status item: its menu opens and the main run loop tracks it. False when the
    // item has no menu. The first item when none is named.
    bool openMenu(const platform::StatusItemRef& item = nullptr);
    // The menu goes away; the run loop is back in the default mode.
    void closeMenu();
    const platform::Menu* openedMenu() const { return opened_.get(); }

    // The entry of the first status item's menu reached through these titles (submenu titles
    // first); null when there is none.
    platform::MenuItemRef findItem(const std::vector<std::string>& titlePath) const;
    // The user picks the entry from the status item's menu (opened first if it is not). A
    // disabled entry, a separator or an entry with a submenu leaves the menu open. Otherwise the
    // menu closes; then, if the entry has an action and its target still exists, the action
    // goes to the target with the entry. True when the action was sent.
    bool choose(const platform::MenuItemRef& entry);
    bool choose(const std::vector<std::string>& titlePath);
    // A key equivalent typed while a menu is open: chooses the enabled entry that has it.
    // False when no menu is open or no entry was chosen.
    bool pressKey(std::string_view key);

    // Everything the process created goes: its status items, menus and delegate.
    void endProcess();

  private:
    platform::StatusItemRef itemHolding(const platform::MenuItem& entry) const;

    Scheduler& scheduler_;
    std::unique_ptr<platform::Application> application_;
    std::function<void()> runDriver_;
    bool nextWithoutButton_ = false;
    std::vector<std::weak_ptr<platform::StatusItem>> statusBar_;
    platform::MenuRef opened_;
};

}  // namespace sim

// The platform's opaque types, as the simulated desktop has them.
namespace platform {

struct Application {
    std::weak_ptr<ApplicationDelegate> delegate;  // weak, as the system holds it
    ActivationPolicy policy = ActivationPolicy::Regular;
    bool launched = false;
    bool terminated = false;
};

struct StatusBarButton {
    std::string title;
};

// The status bar does not keep its items: one goes from the bar once the process lets go.
struct StatusItem {
    double length = kVariableStatusItemLength;
    std::unique_ptr<StatusBarButton> button;
    MenuRef menu;
};

struct Menu {
    Menu() = default;
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;
    std::vector<MenuItemRef> items;
};

struct MenuItem {
    std::string title;
    std::string action;  // selector name; empty for none
    std::string keyEquivalent;
    bool separator = false;
    bool enabled = true;
    std::weak_ptr<Responder> target;
    int64_t tag = 0;
    ControlState state = ControlState::Off;
    MenuRef submenu;
    Menu* menu = nullptr;  // the menu that holds it, cleared when that menu goes
};

}  // namespace platform
