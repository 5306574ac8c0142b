/*
 * Shows the application model's open menu as a framed box with at most one submenu, and turns keys
 * and mouse positions into selections and choices. The model decides which menu is open: sync()
 * compares it with the root level and, when it differs, drops the selection and the submenu.
 * place() gives the levels their position and width, which hit tests and drawing then use, so it
 * has to run before them. A choice clears the view first and then goes to the model.
 */
#include "menu_view.h"

#include <algorithm>
#include <cwctype>

#include "terminal.h"
#include "text_width.h"

namespace desk {

namespace {

// Inside the frame: the check-mark column, the title, then a gap and, where the menu has any,
// the key equivalents ("⌘S") and the submenu arrows at the right.
constexpr int kCheckColumns = 2;
constexpr int kGapColumns = 1;
constexpr int kKeyColumns = 4;
constexpr int kArrowColumns = 2;
constexpr int kFrameColumns = 2;
// This minimum wins over the room on the screen, so on a very narrow one the box can be wider than
// the screen.
constexpr int kMinTitleColumns = 10;

// The columns right of the titles, the same for every entry of a menu so that they line up: 5 with
// key equivalents, 3 with submenu arrows, 7 with both, 1 with neither.
int trailColumns(const platform::Menu& menu) {
    bool keys = false;
    bool arrows = false;
    for (const platform::MenuItemRef& entry : menu.items) {
        keys = keys || !entry->keyEquivalent.empty();
        arrows = arrows || entry->submenu != nullptr;
    }
    return kGapColumns + (keys ? kKeyColumns : 0) + (arrows ? kArrowColumns : 0);
}

// The capital is for display only: "s" is shown as "⌘S", while the entry's own key stays in lower
// case for matching.
std::wstring keyLabel(const std::string& key) {
    std::wstring wide = widen(key);
    for (wchar_t& ch : wide) ch = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
    return L"⌘" + wide;
}

// With 80 columns, keys and arrows, the room is 80 - 2 - 7 - 2 = 69. A widest title of 20 cells
// gets 20 and one of 4 gets the minimum of 10. Separators have no say.
int titleColumns(const platform::Menu& menu, int screenCols) {
    int widest = 0;
    for (const platform::MenuItemRef& entry : menu.items) {
        if (!entry->separator) widest = std::max(widest, cellWidth(widen(entry->title)));
    }
    int room = screenCols - kCheckColumns - trailColumns(menu) - kFrameColumns;
    return std::max(std::min(widest, room), kMinTitleColumns);
}

int levelWidth(const platform::Menu& menu, int screenCols) {
    return titleColumns(menu, screenCols) + kCheckColumns + trailColumns(menu) + kFrameColumns;
}

// Goes depth first, so a submenu's keys follow those of the entry that holds it. An entry that
// cannot be selected is skipped with its whole submenu. Each line reads like "s ⌘S".
void collectKeys(const platform::Menu& menu, std::vector<std::string>& out) {
    for (const platform::MenuItemRef& entry : menu.items) {
        if (!selectable(*entry)) continue;
        if (!entry->keyEquivalent.empty()) {
            out.push_back(entry->keyEquivalent + " " + narrow(keyLabel(entry->keyEquivalent)));
        }
        if (entry->submenu) collectKeys(*entry->submenu, out);
    }
}

}  // namespace

// True for entries that open a submenu as well; choose() turns those away separately.
bool selectable(const platform::MenuItem& entry) {
    return !entry.separator && entry.enabled;
}

int MenuView::Level::height() const {
    return menu == nullptr ? 0 : static_cast<int>(menu->items.size()) + 2;
}

// The frame is not part of any entry. With left 10 and width 20, columns 11 to 28 count; with top
// 1, row 2 is entry 0. The result can still be a separator or a disabled entry, so callers test
// selectable().
int MenuView::Level::entryAt(int col, int row) const {
    if (menu == nullptr) return -1;
    if (col <= left || col >= left + width - 1) return -1;
    if (row <= top || row >= top + height() - 1) return -1;
    return row - top - 1;
}

bool MenuView::open() {
    root_ = Level{};
    sub_.reset();
    return apps_.openMenu();
}

void MenuView::close() {
    apps_.closeMenu();
    root_ = Level{};
    sub_.reset();
}

// Const because drawing and hit tests call it too, so the levels it resets are mutable. The same
// menu keeps its selection; a new one starts with none and with no width until the next place().
void MenuView::sync() const {
    if (root_.menu == apps_.openedMenu()) return;
    root_ = Level{};
    root_.menu = apps_.openedMenu();
    sub_.reset();
}

void MenuView::place(int anchorCol, int screenCols, int screenRows) {
    sync();
    screenCols_ = screenCols;
    screenRows_ = screenRows;
    if (root_.menu == nullptr) return;
    root_.width = levelWidth(*root_.menu, screenCols);
    // Keeps the right edge on the screen: anchor 70 and width 31 on 80 columns give left 49. The
    // menu bar is row 0, so the box starts on row 1.
    root_.left = std::max(0, std::min(anchorCol, screenCols - root_.width));
    root_.top = 1;
    if (!sub_) return;
    sub_->width = levelWidth(*sub_->menu, screenCols);
    // Beside the menu where there is room, on the left as under a status item; on a narrow
    // screen it covers the menu's left edge rather than leave the screen.
    bool roomOnRight = root_.left + root_.width + sub_->width <= screenCols;
    // Left is preferred. With the root at 49 and a submenu 20 wide it goes to 29; with a root 31
    // wide at 10 there is no room on the left, but 10 + 31 + 20 fits 80, so it goes to 41.
    bool roomOnLeft = root_.left >= sub_->width;
    if (roomOnLeft || !roomOnRight) {
        sub_->left = std::max(0, root_.left - sub_->width);
    } else {
        sub_->left = root_.left + root_.width;
    }
}

// Accepts an index out of range, -1 included, so callers can pass a selection or a hit test result
// without checking it.
const platform::Menu* MenuView::subMenuOf(int index) const {
    if (root_.menu == nullptr || index < 0 || index >= static_cast<int>(root_.menu->items.size())) {
        return nullptr;
    }
    const platform::MenuItemRef& entry = root_.menu->items[static_cast<std::size_t>(index)];
    return selectable(*entry) ? entry->submenu.get() : nullptr;
}

void MenuView::openSubmenu(int index) {
    const platform::Menu* menu = subMenuOf(index);
    if (menu == nullptr) return;
    // Moving the mouse along the entry that opened the submenu comes here repeatedly; returning
    // early keeps the selection inside it.
    if (sub_ && sub_->menu == menu) return;
    sub_ = Level{};
    sub_->menu = menu;
    sub_->top = root_.top + index;  // its first entry level with the entry that opened it
    place(root_.left, screenCols_, screenRows_);
}

void MenuView::closeSubmenu() {
    sub_.reset();
}

// The view is cleared before the model acts, so it holds no old level while the choice is carried
// out. The levels only point at menus, so clearing them does not destroy the entry.
void MenuView::choose(const platform::MenuItemRef& entry) {
    if (!entry || !selectable(*entry) || entry->submenu) return;
    root_ = Level{};
    sub_.reset();
    apps_.choose(entry);
}

// Wraps around and skips what cannot be selected. Without a selection, down starts at the first
// entry and up at the last. With 5 entries, down from 4 gives (4 + 1 + 5) % 5 = 0. After `count`
// tries without success the selection stays as it was.
void MenuView::step(Level& level, int direction) {
    int count = static_cast<int>(level.menu->items.size());
    int at = level.selected;
    for (int tries = 0; tries < count; ++tries) {
        at = at < 0 ? (direction > 0 ? 0 : count - 1) : (at + direction + count) % count;
        if (selectable(*level.menu->items[static_cast<std::size_t>(at)])) {
            level.selected = at;
            return;
        }
    }
}

bool MenuView::activate() {
    if (sub_ && sub_->selected >= 0) {
        choose(sub_->menu->items[static_cast<std::size_t>(sub_->selected)]);
        return true;
    }
    if (root_.selected < 0) return true;
    if (subMenuOf(root_.selected) != nullptr) {
        openSubmenu(root_.selected);
        // Selecting an entry in the submenu is what moves the keyboard into it, because key()
        // looks at that selection.
        step(*sub_, 1);
        return true;
    }
    choose(root_.menu->items[static_cast<std::size_t>(root_.selected)]);
    return true;
}

bool MenuView::key(const Input& in) {
    sync();
    // False means that no menu is open and the key was not used. While one is open every key is
    // taken, including those that do nothing here.
    if (root_.menu == nullptr) return false;
    // A submenu that the mouse has opened but not entered has no selection, so the arrows still
    // move in the root menu.
    bool inSub = sub_ && sub_->selected >= 0;
    switch (in.key) {
        case Key::Up:
        case Key::Down:
            step(inSub ? *sub_ : root_, in.key == Key::Down ? 1 : -1);
            if (!inSub && subMenuOf(root_.selected) == nullptr) closeSubmenu();
            return true;
        case Key::Right:
            if (!inSub && subMenuOf(root_.selected) != nullptr) activate();
            return true;
        case Key::Left:
            closeSubmenu();
            return true;
        case Key::Enter:
            return activate();
        case Key::Escape:
            if (sub_) {
                closeSubmenu();
            } else {
                close();
            }
            return true;
        case Key::F10:
            close();
            return true;
        case Key::Char: {
            // The key equivalents answer while the menu is open, as with Command held.
            std::string typed = narrow(std::wstring(1, static_cast<wchar_t>(in.ch)));
            // Key equivalents are tried first, so m closes the menu only when pressKey did not
            // take it.
            if (apps_.pressKey(typed)) {
                root_ = Level{};
                sub_.reset();
            } else if (in.ch == U'm') {
                close();
            }
            return true;
        }
        case Key::Tab:
        case Key::Backspace:
        case Key::Paste:
        case Key::PageUp:
        case Key::PageDown:
        case Key::Home:
        case Key::End:
        case Key::Redraw:
        case Key::Other:
            return true;
    }
    return true;
}

bool MenuView::contains(int col, int row) const {
    sync();
    auto inside = [&](const Level& l) {
        return l.menu != nullptr && col >= l.left && col < l.left + l.width && row >= l.top &&
               row < l.top + l.height();
    };
    return inside(root_) || (sub_ && inside(*sub_));
}

// The submenu is asked first because it can lie over the root menu. A separator or disabled entry
// clears the selection.
void MenuView::hover(int col, int row) {
    sync();
    if (sub_) {
        int at = sub_->entryAt(col, row);
        if (at >= 0) {
            sub_->selected = selectable(*sub_->menu->items[static_cast<std::size_t>(at)]) ? at : -1;
            return;
        }
    }
    int at = root_.entryAt(col, row);
    // On a frame or outside the boxes nothing changes, so the submenu stays open while the pointer
    // crosses towards it.
    if (at < 0) return;
    root_.selected = selectable(*root_.menu->items[static_cast<std::size_t>(at)]) ? at : -1;
    if (subMenuOf(at) != nullptr) {
        openSubmenu(at);
    } else {
        closeSubmenu();
    }
}

void MenuView::press(int col, int row) {
    hover(col, row);
    int at = root_.entryAt(col, row);
    if (subMenuOf(at) != nullptr) openSubmenu(at);
}

// The choice falls on release, not on press. choose() ignores separators, disabled entries and
// entries with a submenu, so releasing on those leaves the menu open.
void MenuView::release(int col, int row) {
    sync();
    if (sub_) {
        int at = sub_->entryAt(col, row);
        if (at >= 0) {
            choose(sub_->menu->items[static_cast<std::size_t>(at)]);
            return;
        }
    }
    int at = root_.entryAt(col, row);
    if (at >= 0) choose(root_.menu->items[static_cast<std::size_t>(at)]);
}

std::vector<std::string> MenuView::keyEquivalents() const {
    std::vector<std::string> keys;
    if (apps_.openedMenu() != nullptr) collectKeys(*apps_.openedMenu(), keys);
    return keys;
}

std::vector<term::Box> MenuView::boxes() const {
    sync();
    std::vector<term::Box> boxes;
    if (root_.menu == nullptr) return boxes;
    boxes.push_back({root_.top, root_.left, root_.height(), root_.width});
    if (sub_) boxes.push_back({sub_->top, sub_->left, sub_->height(), sub_->width});
    return boxes;
}

void MenuView::draw() const {
    sync();
    if (root_.menu == nullptr) return;
    // Only one level is active: once the submenu has a selection, the root's highlight is drawn
    // dim to show where the keys go.
    drawLevel(root_, !(sub_ && sub_->selected >= 0));
    if (sub_) drawLevel(*sub_, sub_->selected >= 0);
}

void MenuView::drawLevel(const Level& level, bool active) const {
    term::frame(level.top, level.left, level.height(), level.width);
    int inner = level.width - kFrameColumns;
    // Takes levelWidth() apart again: a width of 31 with keys and arrows gives 31 - 2 - 2 - 7 = 20
    // title columns.
    int titleRoom = inner - kCheckColumns - trailColumns(*level.menu);
    int row = level.top + 1;
    for (std::size_t i = 0; i < level.menu->items.size(); ++i, ++row) {
        const platform::MenuItem& entry = *level.menu->items[i];
        if (entry.separator) {
            // Written over the frame's side cells, so the line joins the frame.
            term::put(row, level.left, L"├", 1);
            term::fill(row, level.left + 1, inner, L'─');
            term::put(row, level.left + level.width - 1, L"┤", 1);
            continue;
        }
        bool highlighted = static_cast<int>(i) == level.selected;
        attr_t attr = highlighted ? (active ? A_REVERSE : A_REVERSE | A_DIM) : A_NORMAL;
        if (!entry.enabled) attr |= A_DIM;  // the informational lines, as a menu greys them
        int col = level.left + 1;
        term::fill(row, col, inner, L' ', attr);
        if (entry.state == platform::ControlState::On) term::put(row, col, L"✓", 1, attr);
        if (entry.state == platform::ControlState::Mixed) term::put(row, col, L"–", 1, attr);
        term::put(row, col + kCheckColumns, widen(entry.title), titleRoom, attr);
        if (!entry.keyEquivalent.empty()) {
            // "⌘S" and a blank, left of the arrow column when the menu has one.
            int arrows = trailColumns(*level.menu) > kGapColumns + kKeyColumns ? kArrowColumns : 0;
            term::put(row, col + inner - arrows - 3, keyLabel(entry.keyEquivalent), 2, attr);
        }
        if (entry.submenu) term::put(row, col + inner - 1, L"▸", 1, attr);
    }
}

}  // namespace desk
