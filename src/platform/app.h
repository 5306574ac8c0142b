// The application object, the status bar with its items, and menus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MenuItem;
using MenuItemRef = std::shared_ptr<MenuItem>;
struct Menu;
using MenuRef = std::shared_ptr<Menu>;

// What a menu item's action is sent to: the platform calls `perform` with the action's selector
// name and the chosen item, on the main thread.
class Responder {
  public:
    virtual ~Responder() = default;
    virtual void perform(std::string_view selector, MenuItem* sender) = 0;
};

// The application's delegate.
class ApplicationDelegate : public Responder {
  public:
    virtual void applicationDidFinishLaunching() = 0;
};

enum class ActivationPolicy : int64_t { Regular = 0, Accessory = 1, Prohibited = 2 };

// The process's application object.
struct Application;
Application& sharedApplication();
// The delegate is held weakly, as the system does.
void applicationSetDelegate(Application& app, std::weak_ptr<ApplicationDelegate> delegate);
void applicationSetActivationPolicy(Application& app, ActivationPolicy policy);
// Dispatches events until the application terminates; the delegate hears of the launch first.
void applicationRun(Application& app);
// Asks the application to end; the process then ends through the normal termination.
void applicationTerminate(Application& app);

// --- Status bar ---

inline constexpr double kVariableStatusItemLength = -1.0;

struct StatusItem;
using StatusItemRef = std::shared_ptr<StatusItem>;
struct StatusBarButton;

StatusItemRef statusBarCreateItem(double length);
// The item's button; null when the item has none.
StatusBarButton* statusItemButton(StatusItem& item);
void statusBarButtonSetTitle(StatusBarButton& button, std::string_view title);
void statusItemSetMenu(StatusItem& item, const MenuRef& menu);

// --- Menus ---

enum class ControlState : int64_t { Off = 0, On = 1, Mixed = -1 };

MenuRef menuCreate();
void menuAddItem(Menu& menu, const MenuItemRef& item);
std::vector<MenuItemRef> menuItems(const Menu& menu);

// An empty action means none; an empty key equivalent means none. Key equivalents carry the
// default modifier (Command).
MenuItemRef menuItemCreate(std::string_view title, std::string_view action,
                           std::string_view keyEquivalent);
MenuItemRef menuItemSeparator();
void menuItemSetTitle(MenuItem& item, std::string_view title);
void menuItemSetEnabled(MenuItem& item, bool enabled);
// The target is held weakly.
void menuItemSetTarget(MenuItem& item, std::weak_ptr<Responder> target);
void menuItemSetTag(MenuItem& item, int64_t tag);
int64_t menuItemTag(const MenuItem& item);
void menuItemSetState(MenuItem& item, ControlState state);
void menuItemSetSubmenu(MenuItem& item, const MenuRef& submenu);
// The menu that holds the item; null when it is in none.
Menu* menuItemMenu(const MenuItem& item);

}  // namespace platform
