// The application object, status bar and menus of the platform layer, on the Linux backend.
#include "platform/app.h"

#include <cstdio>
#include <cstdlib>

#include "linux/app_model.h"
#include "linux/main_loop.h"
#include "linux/system.h"

namespace lnx {

// The model keeps a weak reference to the item, so the item lives as long as the caller holds what
// is returned. It is in the list before the listener runs, so a host that redraws at once sees it.
platform::StatusItemRef AppModel::createStatusItem(double length) {
    auto item = std::make_shared<platform::StatusItem>();
    item->length = length;
    items_.push_back(item);
    changed();
    return item;
}

// Items that were let go are skipped here; their expired entries stay in the list.
std::vector<platform::StatusItemRef> AppModel::statusItems() const {
    std::vector<platform::StatusItemRef> live;
    for (const auto& weak : items_)
        if (auto item = weak.lock()) live.push_back(std::move(item));
    return live;
}

// Returns false when nothing was performed: the entry is disabled, a separator or without an
// action, or nobody is there to take it.
bool AppModel::choose(platform::MenuItem& item) {
    if (!item.enabled || item.separator || item.action.empty()) return false;
    auto target = item.target.lock();
    // An item whose target is unset or gone falls back to the application's delegate.
    if (!target) target = application_.delegate.lock();
    if (!target) return false;
    // The locked reference keeps the target alive even if the action drops its last other owner.
    target->perform(item.action, &item);
    changed();
    return true;
}

}  // namespace lnx

namespace platform {

namespace {

lnx::AppModel& apps() {
    return lnx::System::current().apps();
}

[[noreturn]] void menuMisuse(const char* what) {
    std::fprintf(stderr, "pen-helper: programming error: %s\n", what);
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

// The delegate hears of the launch from inside the run, as on the real platform; the run ends
// when the application terminates.
void applicationRun(Application& app) {
    lnx::System& system = lnx::System::current();
    if (system.terminated()) return;
    app.running = true;
    // Weak, so the queued work does not keep the delegate alive. The delegate is taken now: one
    // set later does not hear of the launch.
    std::weak_ptr<ApplicationDelegate> weak = app.delegate;
    system.loop().schedule(lnx::uptimeNanos(), lnx::kModesCommon, [weak] {
        if (auto delegate = weak.lock()) delegate->applicationDidFinishLaunching();
    });
    system.loop().run();
    app.running = false;
}

void applicationTerminate(Application& /*app*/) {
    lnx::System::current().terminate();
}

StatusItemRef statusBarCreateItem(double length) {
    return apps().createStatusItem(length);
}

StatusBarButton* statusItemButton(StatusItem& item) {
    return item.button.get();
}

void statusBarButtonSetTitle(StatusBarButton& button, std::string_view title) {
    button.title = title;
    apps().changed();
}

void statusItemSetMenu(StatusItem& item, const MenuRef& menu) {
    item.menu = menu;
    apps().changed();
}

MenuRef menuCreate() {
    return std::make_shared<Menu>();
}

void menuAddItem(Menu& menu, const MenuItemRef& item) {
    // The real platform raises on a second insertion; the helper handles no exceptions.
    if (!item) menuMisuse("menuAddItem: no item to add");
    if (item->menu != nullptr) menuMisuse("menuAddItem: the item is already in a menu");
    // A plain back pointer, since the menu already owns the item and an owning one would make a
    // cycle. It is also what the check above reads to catch a second insertion.
    item->menu = &menu;
    menu.items.push_back(item);
    apps().changed();
}

// A copy of the list with shared items, so the caller may add to the menu while going through it.
std::vector<MenuItemRef> menuItems(const Menu& menu) {
    return menu.items;
}

// The new item is enabled and has no target, so until one is set its action goes to the
// application's delegate.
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
    // An unchanged title stops here, so repeated updates with the same text do not wake the
    // listener.
    if (item.title == title) return;
    item.title = title;
    apps().changed();
}

void menuItemSetEnabled(MenuItem& item, bool enabled) {
    item.enabled = enabled;
    apps().changed();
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
    // As with titles, only a real change of the check mark reaches the listener.
    if (item.state == state) return;
    item.state = state;
    apps().changed();
}

void menuItemSetSubmenu(MenuItem& item, const MenuRef& submenu) {
    item.submenu = submenu;
}

Menu* menuItemMenu(const MenuItem& item) {
    return item.menu;
}

}  // namespace platform
