// The terminal's keys and mouse, turned into what they stand for: the pen over the canvas,
// use of the helper's menu, and the desk's own keys.
#pragma once

#include "terminal_input.h"

namespace desk {

struct DeskState;

class Controls {
  public:
    explicit Controls(DeskState& state) : s_(state) {}

    void handle(const Input& in);

  private:
    void handleKey(const Input& in);
    void tiltPen(int dx, int dy);
    bool handlePenKey(char32_t ch);
    void handleDeskKey(char32_t ch);
    void handleMouse(const MouseInput& m);
    void handleMouseOnMenu(const MouseInput& m);
    void trackButtons(const MouseInput& m);
    void movePen(const MouseInput& m);

    DeskState& s_;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
};

}  // namespace desk
