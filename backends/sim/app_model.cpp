/*
 * Keeps the helper's application state, status items and menus, and plays a user's clicks and key
 * presses against them. A title path or a key is resolved to an entry, the entry to the status
 * item whose menu tree holds it, and only then does the action go to the entry's target. The
 * opened menu and the scheduler's mode change together: opening a menu switches to event tracking
 * and closing it restores the default. Status items are held weakly, so every query locks them
 * afresh and sees only those the process still owns.
 */
#include "sim/app_model.h"

#include <algorithm>

#include "sim/scheduler.h"

namespace platform {

Menu::~Menu() {
    // Entries can outlive their menu (the process may hold them); they are then in no menu.
    for (const MenuItemRef& item : items) {
        // The back pointer is raw: left set, it would dangle, and menuAddItem would refuse the
        // entry as already in a menu.
        if (item->menu == this) item->menu = nullptr;
    }
}

}  // namespace platform

namespace sim {

namespace {

// Compares by identity, not title, and descends into submenus depth first, so the submenus must
// not form a cycle.
bool holds(const platform::Menu& menu, const platform::MenuItem& entry) {
    for (const platform::MenuItemRef& item : menu.items) {
        if (item.get() == &entry) return true;
        if (item->submenu && holds(*item->submenu, entry)) return true;
    }
    return false;
}

// Searches one level only; the first of several equal titles wins. Separators are skipped because
// their empty title would match an empty one asked for.
platform::MenuItemRef withTitle(const platform::Menu& menu, const std::string& title) {
    for (const platform::MenuItemRef& item : menu.items) {
        if (!item->separator && item->title == title) return item;
    }
    return nullptr;
}

// Depth first in menu order, an entry before its own submenu. The first match wins whether or not
// it is enabled; the caller checks that.
platform::MenuItemRef withKey(const platform::Menu& menu, std::string_view key) {
    for (const platform::MenuItemRef& item : menu.items) {
        if (!item->separator && item->keyEquivalent == key) return item;
        if (!item->submenu) continue;
        if (platform::MenuItemRef found = withKey(*item->submenu, key)) return found;
    }
    return nullptr;
}

}  // namespace

AppModel::AppModel(Scheduler& scheduler, Services& /*services*/)
    : scheduler_(scheduler), application_(std::make_unique<platform::Application>()) {}

AppModel::~AppModel() = default;

// --- The application ---

void AppModel::run() {
    // Set before the delegate is called, so launched() is already true inside its callback.
    application_->launched = true;
    if (std::shared_ptr<platform::ApplicationDelegate> delegate = application_->delegate.lock()) {
        delegate->applicationDidFinishLaunching();
    }
    if (runDriver_) runDriver_();
}

void AppModel::terminate() {
    // The process is on its way out: its menu and status items go with it.
    closeMenu();
    application_->terminated = true;
}

bool AppModel::launched() const {
    return application_->launched;
}

bool AppModel::terminated() const {
    return application_->terminated;
}

platform::ActivationPolicy AppModel::activationPolicy() const {
    return application_->policy;
}

// --- The status bar ---

platform::StatusItemRef AppModel::createStatusItem(double length) {
    auto item = std::make_shared<platform::StatusItem>();
    item->length = length;
    // The request for an item without a button is used up by one creation.
    if (nextWithoutButton_) {
        nextWithoutButton_ = false;
    } else {
        item->button = std::make_unique<platform::StatusBarButton>();
    }
    // Dead entries are dropped here, since the const queries can only skip them; the rest keep
    // their order, oldest first.
    std::erase_if(statusBar_, [](const auto& weak) { return weak.expired(); });
    statusBar_.push_back(item);
    return item;
}

std::vector<platform::StatusItemRef> AppModel::statusItems() const {
    std::vector<platform::StatusItemRef> items;
    // After termination the process's code may still own its items, so their weak pointers would
    // lock; the flag is what hides them.
    if (application_->terminated) return items;
    for (const auto& weak : statusBar_) {
        if (platform::StatusItemRef item = weak.lock()) items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> AppModel::buttonTitle(const platform::StatusItem& item) {
    if (!item.button) return std::nullopt;
    return item.button->title;
}

std::optional<std::string> AppModel::statusTitle() const {
    std::vector<platform::StatusItemRef> items = statusItems();
    if (items.empty()) return std::nullopt;
    return buttonTitle(*items.front());
}

// --- Menus ---

bool AppModel::openMenu(const platform::StatusItemRef& item) {
    // A null item stands for the first one on the bar; with an empty bar it stays null and the
    // call fails below.
    platform::StatusItemRef clicked = item;
    if (!clicked) {
        std::vector<platform::StatusItemRef> items = statusItems();
        if (!items.empty()) clicked = items.front();
    }
    if (!clicked || !clicked->menu) return false;
    // Shares ownership, so the open menu outlives a status item that is dropped meanwhile.
    opened_ = clicked->menu;
    scheduler_.setMode(platform::RunLoopMode::EventTracking);
    return true;
}

void AppModel::closeMenu() {
    opened_.reset();
    scheduler_.setMode(platform::RunLoopMode::Default);
}

// Walks one menu level per title: for {"Tools", "Reset"} it finds "Tools" in the first item's
// menu, moves to that entry's submenu and finds "Reset" there. An empty path gives null.
platform::MenuItemRef AppModel::findItem(const std::vector<std::string>& titlePath) const {
    std::vector<platform::StatusItemRef> items = statusItems();
    if (items.empty() || !items.front()->menu || titlePath.empty()) return nullptr;
    const platform::Menu* menu = items.front()->menu.get();
    platform::MenuItemRef found;
    for (const std::string& title : titlePath) {
        if (menu == nullptr) return nullptr;
        found = withTitle(*menu, title);
        if (!found) return nullptr;
        // Null for an entry without a submenu, which matters only if another title follows.
        menu = found->submenu.get();
    }
    return found;
}

platform::StatusItemRef AppModel::itemHolding(const platform::MenuItem& entry) const {
    for (const platform::StatusItemRef& item : statusItems()) {
        if (item->menu && holds(*item->menu, entry)) return item;
    }
    return nullptr;
}

bool AppModel::choose(const platform::MenuItemRef& entry) {
    if (!entry) return false;
    platform::StatusItemRef holder = itemHolding(*entry);
    if (!holder) return false;  // not on screen: nothing a user could click
    // Also switches menus when a different one is open.
    if (opened_ != holder->menu) openMenu(holder);
    // A disabled entry (a separator too) takes no click, and an entry with a submenu shows
    // it: either way the menu stays open.
    if (entry->separator || !entry->enabled || entry->submenu) return false;
    // Closed before the action is sent, so the target runs in the default mode and may open a menu
    // itself. The menu stays closed even when there is no action or target.
    closeMenu();
    if (entry->action.empty()) return false;
    std::shared_ptr<platform::Responder> target = entry->target.lock();
    if (!target) return false;
    target->perform(entry->action, entry.get());
    scheduler_.mainThreadWorked();
    return true;
}

bool AppModel::choose(const std::vector<std::string>& titlePath) {
    return choose(findItem(titlePath));
}

// Searches only the opened menu, but choose() also requires that a live status item still holds
// the entry.
bool AppModel::pressKey(std::string_view key) {
    if (!opened_ || key.empty()) return false;
    platform::MenuItemRef entry = withKey(*opened_, key);
    // A disabled entry refuses the key and the menu stays open, as the system beeps.
    if (!entry || !entry->enabled) return false;
    return choose(entry);
}

// Unlike terminate(), this also resets the launched and terminated flags for the next process. The
// run driver stays installed.
void AppModel::endProcess() {
    closeMenu();
    statusBar_.clear();
    *application_ = platform::Application{};
}

}  // namespace sim
