/*
 * Turns each key and mouse event from the terminal into calls on the desk's state, the pen or a
 * replay. handle marks the screen for drawing and sends the event to a key path or a mouse path;
 * in both, an open help, system menu or helper's menu, tested in that order, takes the event
 * before the pen or the desk sees it. The mouse path records the held buttons before any of those
 * tests, and what no menu, panel or log takes ends in movePen. The held buttons, the last mapping
 * and the anchor live from one event to the next, so that a stroke can go on through a change of
 * layout.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "help.h"
#include "pen.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/native_input.h"
#include "state.h"
#include "system_menu.h"
#include "wording.h"

namespace desk {

namespace {

constexpr double kPressureStep = 0.1;
constexpr int kTiltStep = 5;    // degrees
constexpr int kWheelLines = 3;  // a wheel step scrolls a panel this far, as terminals scroll
// The desk's name at the left of the menu bar opens the system menu, as a system's own menu
// sits at the left.
constexpr int kDeskNameCols = 10;

// The middle of a cell, in the device's units across the surface.
uint16_t unitOf(int cell, int cells) {
    // The half puts the pen inside its cell: of 10 cells, cell 0 gives 5% of kSurfaceMax and cell
    // 9 gives 95%. The caller must have checked that the cell lies within the grid.
    return static_cast<uint16_t>(std::lround((cell + 0.5) / cells * kSurfaceMax));
}

// Shifts a position by a number of cells, which may be negative. The sum is done in double and
// clamped before the cast, since a uint16_t would wrap when the mouse goes past an edge: 5 cells
// of 50 add a tenth of kSurfaceMax, and the pen stops at the border.
uint16_t moved(uint16_t from, int cellsMoved, int cells) {
    double units = from + static_cast<double>(cellsMoved) * kSurfaceMax / cells;
    return static_cast<uint16_t>(std::lround(std::clamp(units, 0.0, double{kSurfaceMax})));
}

}  // namespace

void Controls::handle(const Input& in) {
    s_.dirty = true;
    // Whatever is open: a screen something else wrote over, or one left half drawn, is drawn
    // again whole.
    if (!in.isMouse && in.key == Key::Redraw) {
        s_.repaint = true;
        return;
    }
    if (in.isMouse) {
        handleMouse(in.mouse);
    } else {
        handleKey(in);
    }
}

// The held flags and the anchor are dropped even without a pen, so no button counts as held until
// the terminal reports one again. The tip and barrel are released before the pen leaves range.
void Controls::letGo() {
    leftHeld_ = false;
    rightHeld_ = false;
    anchor_.reset();
    BuiltinPen* pen = s_.source.pen.get();
    if (pen == nullptr) return;
    double t = s_.now();
    pen->setTip(false, t);
    pen->setBarrelButton(false, t);
    pen->leave(t);
}

// The pen leaves first, because with help open the mouse no longer reaches movePen and could not
// move or lift it. Both menus are closed so that help is the only thing open.
void Controls::openHelp() {
    if (s_.source.pen) s_.source.pen->leave(s_.now());
    s_.menu.close();
    s_.systemOpen = false;
    s_.helpOpen = true;
    s_.helpScroll = 0;
}

void Controls::handleKey(const Input& in) {
    // Tested before anything that may be open, so pasted text never acts on a menu or the help
    // either.
    if (in.key == Key::Paste) {
        s_.note("desk    pasted text ignored (" + counted(in.pasted, "byte") + ")");
        return;
    }
    if (s_.layout.tooSmall) {
        // With no menu to be seen, its Quit is still to be had by its key.
        if (in.key == Key::Char && in.ch == U'q') {
            s_.desktop.apps().choose(std::vector<std::string>{std::string(helper::text::quit)});
        }
        return;
    }
    // Whichever is open takes every key, so an arrow meant for a menu does not tilt the pen as
    // well.
    if (s_.helpOpen) return helpKey(s_, in);
    if (s_.systemOpen) return systemMenuKey(s_, in);
    if (s_.menu.isOpen()) {
        s_.menu.key(in);
        return;
    }
    switch (in.key) {
        case Key::F10:
        case Key::Enter:
            s_.openMenu();
            return;
        case Key::Left:
            tiltPen(-kTiltStep, 0);
            return;
        case Key::Right:
            tiltPen(kTiltStep, 0);
            return;
        case Key::Up:
            tiltPen(0, -kTiltStep);
            return;
        case Key::Down:
            tiltPen(0, kTiltStep);
            return;
        case Key::Char:
            // The pen has first choice of a character. Without a pen handlePenKey returns false
            // for every key, and a letter given to both would reach the desk only then.
            if (!handlePenKey(in.ch)) handleDeskKey(in.ch);
            return;
        case Key::PageUp:
        case Key::PageDown:
            scrollByPage(in.shift, in.key == Key::PageUp);
            return;
        case Key::Home:
            // A step as long as the whole list is enough from any position; its sign follows Page
            // Up here and Page Down for End.
            s_.scrollEvents(static_cast<int>(s_.events.size()));
            return;
        case Key::End:
            s_.scrollEvents(-static_cast<int>(s_.events.size()));
            return;
        // Redraw was taken in handle and Paste at the top of this method, so neither gets this
        // far; the rest do nothing while no menu or help is open.
        case Key::Redraw:
        case Key::Escape:
        case Key::Tab:
        case Key::Backspace:
        case Key::Paste:
        case Key::Other:
            return;
    }
}

// A page is the panel's height less one line, so that a line of the page before stays in sight.
void Controls::scrollByPage(bool log, bool up) {
    const Layout& l = s_.layout;
    // A panelHeight of 20 gives 20 - 3 - 1 = 16 lines, and 6 log rows give 5. The floor of 1 keeps
    // a very low panel from a step of zero, or a negative one that would scroll the other way.
    int page = std::max(1, (log ? l.logRows : l.panelHeight - 3) - 1);
    if (log) {
        s_.scrollLog(up ? page : -page);
    } else {
        s_.scrollEvents(up ? page : -page);
    }
}

void Controls::tiltPen(int dx, int dy) {
    if (s_.source.pen) s_.source.pen->tilt(dx, dy, s_.now());
}

// Returns whether the key was the pen's, so that the caller knows to try the desk's keys. On a US
// keyboard + and = share a key, as do - and _, so Shift makes no difference.
bool Controls::handlePenKey(char32_t ch) {
    BuiltinPen* pen = s_.source.pen.get();
    if (pen == nullptr) return false;
    double t = s_.now();
    switch (ch) {
        case U'b':
            pen->toggleBarrelLatch(t);
            return true;
        case U'+':
        case U'=':
            pen->changeLevel(kPressureStep, t);
            return true;
        case U'-':
        case U'_':
            pen->changeLevel(-kPressureStep, t);
            return true;
        case U'c':
            pen->centreTilt(t);
            return true;
        case U'o':
            pen->leave(t);
            return true;
        default:
            return false;
    }
}

void Controls::handleDeskKey(char32_t ch) {
    if (ch == U'm') {
        s_.openMenu();
    } else if (ch == U'S') {
        openSystemMenu(s_);
    } else if (ch == U'?') {
        openHelp();
    } else if (ch == U'n') {
        sim::NativeInput& native = s_.desktop.native();
        native.setEnabled(!native.enabled());
        // enabled() is read again after the switch, so the note tells the new state.
        s_.note(std::string("desk    the system's own pen handling is ") +
                (native.enabled() ? "on" : "off"));
    } else if (ch == U'e') {
        s_.wipe();
    } else if (ch == U'f') {
        s_.nextEventFilter();
    } else if (s_.source.replay) {
        handleReplayKey(*s_.source.replay, ch);
    }
}

void Controls::handleReplayKey(Replayer& replay, char32_t ch) {
    double t = s_.now();
    if (ch == U'r') {
        // A second play drawn over the first would show neither.
        s_.wipe();
        replay.start(t);
        s_.note("replay  from the start, on a clean canvas");
    } else if (ch == U' ' && replay.started() && !replay.finished()) {
        replay.togglePause(t);
        s_.note(replay.paused() ? "replay  paused at report " + std::to_string(replay.sent())
                                : "replay  goes on");
    } else if (ch == U'<' || ch == U'>') {
        // A false return means the speed did not change; the note then gives the range instead of
        // leaving the key without an answer.
        if (replay.changeSpeed(ch == U'>', t)) {
            s_.note("replay  speed " + speedText(replay.speed()));
        } else {
            s_.note("replay  speed stays " + speedText(replay.speed()) + ": it goes from " +
                    speedText(kSlowestSpeed) + " to " + speedText(kFastestSpeed));
        }
    }
}

// Must run for every mouse event, even one that a menu or the help then takes; otherwise a button
// released there would still count as held when the pen next moves.
void Controls::trackButtons(const MouseInput& m) {
    bool down = m.action == MouseAction::Press;
    if (m.action == MouseAction::Press || m.action == MouseAction::Release) {
        if (m.button == kMouseLeft) leftHeld_ = down;
        if (m.button == kMouseRight) rightHeld_ = down;
        // An event that names no button could be the release of either, so both are let go.
        if (m.button == kMouseNoButton) leftHeld_ = rightHeld_ = false;
    }
    if (m.action == MouseAction::Motion) {
        // Motion says which button is held; plain motion means none is.
        leftHeld_ = m.button == kMouseLeft;
        // Motion replaces both flags rather than adding to them, which makes good a release that
        // never arrived.
        rightHeld_ = m.button == kMouseRight;
    }
}

void Controls::handleMouse(const MouseInput& m) {
    trackButtons(m);
    if (s_.layout.tooSmall) return;
    if (s_.helpOpen) {
        if (m.action == MouseAction::Press) s_.helpOpen = false;
        return;
    }
    bool pressed = m.action == MouseAction::Press;
    bool onDeskName = m.row == 0 && m.col < kDeskNameCols;
    if (s_.systemOpen) {
        // Tested before the menu gets the event, so a second press on the name closes what the
        // first opened. The status item below works the same way with the helper's menu.
        if (pressed && onDeskName) {
            s_.systemOpen = false;
            return;
        }
        systemMenuMouse(s_, m);
        return;
    }
    bool onStatusItem = m.row == 0 && m.col >= s_.layout.statusCol &&
                        m.col < s_.layout.statusCol + s_.layout.statusWidth;
    if (s_.menu.isOpen()) {
        if (pressed && onStatusItem) {
            s_.menu.close();
            return;
        }
        handleMouseOnMenu(m);
        return;
    }
    if (pressed && m.button == kMouseLeft && onStatusItem) {
        s_.openMenu();
        return;
    }
    if (pressed && m.button == kMouseLeft && onDeskName) {
        openSystemMenu(s_);
        return;
    }
    if (m.action == MouseAction::Wheel) {
        // xterm numbers the wheel's two directions as buttons 0 (up) and 1 (down).
        bool up = m.button == 0;
        const Layout& l = s_.layout;
        bool overPanel =
            m.col >= l.panelLeft && m.row >= l.panelTop && m.row < l.panelTop + l.panelHeight;
        bool overLog = m.row >= l.logTop && m.row < l.logTop + l.logRows;
        // The log is matched by row alone, so the panel is tested first and wins where the two
        // share rows. Anywhere else the wheel changes the pen's pressure level.
        if (overPanel) {
            s_.scrollEvents(up ? kWheelLines : -kWheelLines);
        } else if (overLog) {
            s_.scrollLog(up ? kWheelLines : -kWheelLines);
        } else if (s_.source.pen) {
            s_.source.pen->changeLevel(up ? kPressureStep : -kPressureStep, s_.now());
        }
        return;
    }
    movePen(m);
}

void Controls::handleMouseOnMenu(const MouseInput& m) {
    switch (m.action) {
        case MouseAction::Motion:
            s_.menu.hover(m.col, m.row);
            return;
        case MouseAction::Press:
            if (!s_.menu.contains(m.col, m.row)) {
                s_.menu.close();  // a click beside a menu only dismisses it
                return;
            }
            s_.menu.press(m.col, m.row);
            return;
        case MouseAction::Release:
            s_.menu.release(m.col, m.row);
            return;
        case MouseAction::Wheel:
            return;
    }
}

void Controls::movePen(const MouseInput& m) {
    BuiltinPen* pen = s_.source.pen.get();
    if (pen == nullptr) return;
    double t = s_.now();
    const Layout& l = s_.layout;
    int c = m.col - l.innerLeft;
    int r = m.row - l.innerTop;
    // Outside the drawing area the pen is out of range. The anchor goes too, so on its return the
    // pen is placed by the mouse's cell again.
    if (c < 0 || r < 0 || c >= l.innerCols || r >= l.innerRows) {
        anchor_.reset();
        pen->leave(t);
        return;
    }
    Mapping now{l.innerLeft, l.innerTop, l.innerCols, l.innerRows};
    // The anchor takes the pen's position before this event moves it. If 100 columns become 50
    // during a stroke, a mouse at column 40 would jump from about 40% to 81% of the width;
    // anchored, the pen stays put now, and each further column adds a fiftieth.
    if (mapping_ && *mapping_ != now && pen->tip()) anchor_ = Anchor{c, r, pen->x(), pen->y()};
    mapping_ = now;
    if (anchor_) {
        pen->moveTo(moved(anchor_->x, c - anchor_->col, l.innerCols),
                    moved(anchor_->y, r - anchor_->row, l.innerRows), t);
    } else {
        pen->moveTo(unitOf(c, l.innerCols), unitOf(r, l.innerRows), t);
    }
    // The buttons follow the move, so a stroke starts and ends at the mouse's present cell, and
    // the barrel is set before the tip touches.
    pen->setBarrelButton(rightHeld_, t);
    pen->setTip(leftHeld_, t);
    if (!pen->tip()) anchor_.reset();  // the stroke is over: the mouse maps as it is again
}

}  // namespace desk
