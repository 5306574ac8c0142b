// The application object, the status items and their menus as a host shows them. The backend
// keeps the model; the host draws it (pen-helper: on standard error and a menu on standard
// input) and chooses entries the way a user does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

struct Application {
    std::weak_ptr<ApplicationDelegate> delegate;
    ActivationPolicy policy = ActivationPolicy::Regular;
    bool running = false;
};

struct StatusBarButton {
    std::string title;
};

struct Menu {
    std::vector<MenuItemRef> items;
};

struct MenuItem {
    std::string title;
    std::string action;
    std::string keyEquivalent;
    bool enabled = true;
    bool separator = false;
    std::weak_ptr<Responder> target;
    int64_t tag = 0;
    ControlState state = ControlState::Off;
    MenuRef submenu;
    Menu* menu = nullptr;
};

struct StatusItem {
    double length = 0;
    std::unique_ptr<StatusBarButton> button = std::make_unique<StatusBarButton>();
    MenuRef menu;
};

}  // namespace platform

namespace lnx {

class AppModel {
  public:
    platform::Application& application() { return application_; }
    platform::StatusItemRef createStatusItem(double length);
    // The status items that exist, in the order they were made.
    std::vector<platform::StatusItemRef> statusItems() const;

    // The user chooses the entry: its action goes to its target when it is enabled.
    bool choose(platform::MenuItem& item);
    // Told after anything a user sees changed (a title, a check mark, an entry).
    void onChange(std::function<void()> listener) { listener_ = std::move(listener); }
    void changed() {
        if (listener_) listener_();
    }

  private:
    platform::Application application_;
    std::vector<std::weak_ptr<platform::StatusItem>> items_;
    std::function<void()> listener_;
};

}  // namespace lnx
