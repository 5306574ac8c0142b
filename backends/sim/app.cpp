// The application object, status bar and menus of the platform layer, answered by the current
// simulated desktop.
#include "platform/app.h"

#include <cstdio>
#include <cstdlib>

#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/inspect.h"

namespace platform {

namespace {

sim::AppModel& apps() {
    return sim::Desktop::current().apps();
}

[[noreturn]] void menuMisuse(const char* what) {
    std::fprintf(stderr, "sim: programming error: %s\n", what);
    std::abort();
}

}  // namespace

Application& sharedApplication() {
    return apps().application();
}

void applicationSetDelegate(Application& app, std::weak_ptr<ApplicationDelegate> delegate) {
    app.delegate = std::move(delegate);
}

void applicationSetActivationPolicy(Application& app, ActivationPolicy policy) {
    app.policy = policy;
}

void applicationRun(Application& /*app*/) {
    apps().run();
}

void applicationTerminate(Application& /*app*/) {
    // The real call does not return: the process exits. Here the caller's code runs on to its
    // end, but the process has stopped: nothing it scheduled or asks for from now on runs.
    sim::Desktop::current().terminateProcess();
}

// --- Status bar ---

StatusItemRef statusBarCreateItem(double length) {
    return apps().createStatusItem(length);
}

StatusBarButton* statusItemButton(StatusItem& item) {
    return item.button.get();
}

void statusBarButtonSetTitle(StatusBarButton& button, std::string_view title) {
    button.title = title;
}

void statusItemSetMenu(StatusItem& item, const MenuRef& menu) {
    item.menu = menu;
}

// --- Menus ---

MenuRef menuCreate() {
    return std::make_shared<Menu>();
}

void menuAddItem(Menu& menu, const MenuItemRef& item) {
    // An entry is in one menu at most. The real platform raises on a second insertion (or on
    // no item); the helper handles no exceptions, so there it would end the process. Say so on
    // the process's own standard error and stop, so that no test can pass over it.
    if (!item) menuMisuse("menuAddItem: no item to add");
    if (item->menu != nullptr) menuMisuse("menuAddItem: the item is already in a menu");
    item->menu = &menu;
    menu.items.push_back(item);
}

std::vector<MenuItemRef> menuItems(const Menu& menu) {
    return menu.items;
}

MenuItemRef menuItemCreate(std::string_view title, std::string_view action,
                           std::string_view keyEquivalent) {
    auto item = std::make_shared<MenuItem>();
    item->title = title;
    item->action = action;
    item->keyEquivalent = keyEquivalent;
    return item;
}

MenuItemRef menuItemSeparator() {
    auto item = std::make_shared<MenuItem>();
    item->separator = true;
    item->enabled = false;
    return item;
}

void menuItemSetTitle(MenuItem& item, std::string_view title) {
    item.title = title;
}

void menuItemSetEnabled(MenuItem& item, bool enabled) {
    item.enabled = enabled;
}

void menuItemSetTarget(MenuItem& item, std::weak_ptr<Responder> target) {
    item.target = std::move(target);
}

void menuItemSetTag(MenuItem& item, int64_t tag) {
    item.tag = tag;
}

int64_t menuItemTag(const MenuItem& item) {
    return item.tag;
}

void menuItemSetState(MenuItem& item, ControlState state) {
    item.state = state;
}

void menuItemSetSubmenu(MenuItem& item, const MenuRef& submenu) {
    item.submenu = submenu;
}

Menu* menuItemMenu(const MenuItem& item) {
    return item.menu;
}

}  // namespace platform

namespace sim {

std::string menuItemTitle(const platform::MenuItem& item) {
    return item.title;
}

}  // namespace sim
