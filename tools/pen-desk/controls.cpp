/*
 * Turns each key or mouse report into a call on the pen, the menu, the canvas or the replay, all
 * reached through the shared desk state. An open menu takes the input first; otherwise characters
 * go to the pen's keys and then to the desk's, and mouse reports open the menu, change the
 * pressure level or move the pen. The held buttons are all that is remembered here between
 * reports, and they are updated before a mouse report is acted on. Screen positions are read
 * against the state's layout, so that must match what is on the screen.
 */
#include "controls.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "sim/desktop.h"
#include "sim/native_input.h"
#include "state.h"

namespace desk {

namespace {

constexpr double kPressureStep = 0.1;
constexpr int kTiltStep = 5;  // degrees

}  // namespace

void Controls::handle(const Input& in) {
    s_.dirty = true;
    if (in.isMouse) {
        handleMouse(in.mouse);
    } else {
        handleKey(in);
    }
}

void Controls::handleKey(const Input& in) {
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
            // handlePenKey says whether it used the character. Without a pen it turns every
            // character down, so the desk's own keys still work then.
            if (!handlePenKey(in.ch)) handleDeskKey(in.ch);
            return;
        case Key::Escape:
        case Key::Tab:
        case Key::Backspace:
        case Key::Other:
            return;
    }
}

void Controls::tiltPen(int dx, int dy) {
    if (s_.source.pen) s_.source.pen->tilt(dx, dy, s_.now());
}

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
    } else if (ch == U'n') {
        sim::NativeInput& native = s_.desktop.native();
        native.setEnabled(!native.enabled());
        // Asked again after the change, so the note names the new setting.
        s_.note(std::string("desk    the system's own pen handling is ") +
                (native.enabled() ? "on" : "off"));
    } else if (ch == U'e') {
        s_.canvas.wipe();
        // A replay still running is left alone; only a finished one starts over.
        s_.events.clear();
    } else if (ch == U'r' && s_.source.replay && s_.source.replay->finished()) {
        s_.source.replay->start(s_.now());
        s_.note("replay  again");
    }
}

void Controls::trackButtons(const MouseInput& m) {
    bool down = m.action == MouseAction::Press;
    if (m.action == MouseAction::Press || m.action == MouseAction::Release) {
        if (m.button == kMouseLeft) leftHeld_ = down;
        if (m.button == kMouseRight) rightHeld_ = down;
        // A report that names no button cannot say which one went up, so both are cleared.
        if (m.button == kMouseNoButton) leftHeld_ = rightHeld_ = false;
    }
    if (m.action == MouseAction::Motion) {
        // Motion says which button is held; plain motion means none is.
        leftHeld_ = m.button == kMouseLeft;
        rightHeld_ = m.button == kMouseRight;
    }
}

void Controls::handleMouse(const MouseInput& m) {
    // Before the early returns: a release that lands on the menu must still clear its button, or
    // it would count as held after the menu closes.
    trackButtons(m);
    if (s_.layout.tooSmall) return;
    bool onStatusItem = m.row == 0 && m.col >= s_.layout.statusCol &&
                        m.col < s_.layout.statusCol + s_.layout.statusWidth;
    if (s_.menu.isOpen()) {
        if (m.action == MouseAction::Press && onStatusItem) {
            s_.menu.close();
            return;
        }
        handleMouseOnMenu(m);
        return;
    }
    // The release that ends this click finds the menu open and goes to it, not to the pen.
    if (m.action == MouseAction::Press && m.button == kMouseLeft && onStatusItem) {
        s_.openMenu();
        return;
    }
    if (m.action == MouseAction::Wheel && s_.source.pen) {
        // xterm numbers the wheel's two directions as buttons 0 (up) and 1 (down).
        s_.source.pen->changeLevel(m.button == 0 ? kPressureStep : -kPressureStep, s_.now());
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
    int c = m.col - s_.layout.innerLeft;
    int r = m.row - s_.layout.innerTop;
    if (c < 0 || r < 0 || c >= s_.layout.innerCols || r >= s_.layout.innerRows) {
        pen->leave(t);
        return;
    }
    // The middle of the cell, in the device's units across the surface.
    auto unit = [](int cell, int cells) {
        // With 35 columns, cell 0 gives 0.5/35 of the surface and cell 34 gives 34.5/35, so
        // neither extreme edge is reached.
        return static_cast<uint16_t>(std::lround((cell + 0.5) / cells * kSurfaceMax));
    };
    // The position goes first and the tip last, so a touch starts at the new place with the barrel
    // button already set.
    pen->moveTo(unit(c, s_.layout.innerCols), unit(r, s_.layout.innerRows), t);
    pen->setBarrelButton(rightHeld_, t);
    pen->setTip(leftHeld_, t);
}

}  // namespace desk
