// The helper's status menu on screen, drawn from the menu the helper built (titles, check
// marks, enabled states, separators, key equivalents, the submenu) and worked as a user works
// a menu: arrows and Enter, or the mouse, and the key equivalents while it is open. Choosing
// goes through the desktop's application model, as a click on the real menu does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/app_model.h"
#include "terminal.h"
#include "terminal_input.h"

namespace desk {

class MenuView {
  public:
    explicit MenuView(sim::AppModel& apps) : apps_(apps) {}

    bool isOpen() const { return apps_.openedMenu() != nullptr; }
    bool open();
    void close();

    // Places the menu under the status item, whose title starts at `anchorCol`, on a screen of
    // that size.
    void place(int anchorCol, int screenCols, int screenRows);

    // While open. Keys not used here fall through (false).
    bool key(const Input& in);
    // True when the position is on the menu or its submenu.
    bool contains(int col, int row) const;
    void hover(int col, int row);
    // A press on the menu opens a submenu; a release over an entry chooses it.
    void press(int col, int row);
    void release(int col, int row);

    void draw() const;
    // Where the open menu and its submenu are drawn, once placed.
    std::vector<term::Box> boxes() const;
    // The key equivalents of the open menu, for the help line ("s ⌘S").
    std::vector<std::string> keyEquivalents() const;

  private:
    struct Level {
        const platform::Menu* menu = nullptr;
        int top = 0;
        int left = 0;
        int width = 0;
        int selected = -1;
        int height() const;
        int entryAt(int col, int row) const;
    };

    const platform::Menu* subMenuOf(int index) const;
    void openSubmenu(int index);
    void closeSubmenu();
    void choose(const platform::MenuItemRef& entry);
    void step(Level& level, int direction);
    bool activate();
    void sync() const;
    void drawLevel(const Level& level, bool active) const;

    sim::AppModel& apps_;
    mutable Level root_;
    mutable std::optional<Level> sub_;
    int screenCols_ = 80;
    int screenRows_ = 24;
};

// Whether a user can pick the entry: not a separator, enabled.
bool selectable(const platform::MenuItem& entry);

}  // namespace desk
