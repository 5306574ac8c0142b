// The terminal's keys and mouse, turned into what they stand for: the pen over the canvas,
// use of the helper's menu, the desk's system menu and help, and the desk's own keys. Pasted
// text stands for nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "terminal_input.h"

namespace desk {

struct DeskState;
class Replayer;

class Controls {
  public:
    explicit Controls(DeskState& state) : s_(state) {}

    void handle(const Input& in);
    // The hand leaves the device (the terminal is about to be suspended): the tip comes up,
    // the barrel button is let go and the pen leaves range.
    void letGo();

  private:
    // Where the pen's area lies on the screen, as the mouse was last mapped onto it.
    struct Mapping {
        int left = 0, top = 0, cols = 0, rows = 0;
        friend bool operator==(const Mapping&, const Mapping&) = default;
    };
    // A stroke that outlived a change of layout goes on from where the pen was, by the
    // mouse's motion since, rather than jump to where the mouse's cell now maps.
    struct Anchor {
        int col = 0, row = 0;
        uint16_t x = 0, y = 0;
    };

    void handleKey(const Input& in);
    void tiltPen(int dx, int dy);
    void scrollByPage(bool log, bool up);
    bool handlePenKey(char32_t ch);
    void handleDeskKey(char32_t ch);
    void handleReplayKey(Replayer& replay, char32_t ch);
    void handleMouse(const MouseInput& m);
    void handleMouseOnMenu(const MouseInput& m);
    void trackButtons(const MouseInput& m);
    void movePen(const MouseInput& m);
    void openHelp();

    DeskState& s_;
    bool leftHeld_ = false;
    bool rightHeld_ = false;
    std::optional<Mapping> mapping_;
    std::optional<Anchor> anchor_;
};

}  // namespace desk
