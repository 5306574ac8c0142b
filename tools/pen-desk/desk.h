// The terminal desktop's loop: it runs the simulated desktop in real time while the helper's
// application runs, turns the terminal's mouse and keys into the pen and into menu use, and
// draws the menu bar, the canvas of what applications received, and the panels.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "canvas.h"
#include "menu_view.h"
#include "pen.h"
#include "replay.h"
#include "terminal.h"
#include "terminal_input.h"

namespace sim {
class Desktop;
}

namespace desk {

struct Layout {
    int cols = 0;
    int rows = 0;
    bool tooSmall = false;
    int canvasTop = 0, canvasLeft = 0, canvasHeight = 0, canvasWidth = 0;  // with the frame
    int innerTop = 0, innerLeft = 0, innerRows = 0, innerCols = 0;         // the pen's area
    int panelTop = 0, panelLeft = 0, panelHeight = 0, panelWidth = 0;
    int bottomTop = 0, bottomRows = 0;
    int helpRow = 0;
    int statusCol = 0, statusWidth = 0;  // the status item on the menu bar
};

Layout computeLayout(int cols, int rows, int statusTitleWidth);

// What the desk plays into the desktop: the built-in pen, or a recording.
struct Source {
    std::unique_ptr<BuiltinPen> pen;
    std::unique_ptr<Replayer> replay;
    std::string replayName;
};

class Desk {
  public:
    Desk(sim::Desktop& desktop, term::Session& terminal, Source source);

    // Until the helper's application terminates or a signal ends the session.
    void run();

  private:
    void step();
    double now() const;
    void readInput(int timeoutMs);
    void handle(const Input& in);
    void handleKey(const Input& in);
    void tiltPen(int dx, int dy);
    bool handlePenKey(char32_t ch);
    void handleDeskKey(char32_t ch);
    void handleMouse(const MouseInput& m);
    void handleMouseOnMenu(const MouseInput& m);
    void trackButtons(const MouseInput& m);
    void movePen(const MouseInput& m);
    void openMenu();
    void collect();
    void collectLogs();
    void collectStatus();
    void note(std::string line);
    void tickSources();
    int waitTime() const;
    double nextDraw() const;

    void draw();
    void drawMenuBar();
    void drawCanvas();
    void drawEvents();
    void drawBottom();
    void drawHelp();
    std::string statusTitle() const;
    std::string sourceLabel() const;
    std::string penLabel() const;

    sim::Desktop& desktop_;
    term::Session& terminal_;
    Source source_;
    Canvas canvas_;
    MenuView menu_;
    InputParser parser_;
    Layout layout_;

    double start_ = 0;
    double replayAt_ = 0;
    bool replayDoneNoted_ = false;
    double lastDraw_ = -1;
    double escapeSince_ = -1;  // bytes of a sequence are waiting since then
    bool dirty_ = true;
    bool leftHeld_ = false;
    bool rightHeld_ = false;

    struct EventLine {
        std::string key;
        std::string text;
        int repeats = 1;
        bool native = false;
    };
    std::deque<EventLine> events_;
    std::deque<std::string> log_;
    std::size_t stderrChunks_ = 0;
    std::string stderrPartial_;
    std::size_t syslogLines_ = 0;
    std::size_t openedURLs_ = 0;
    std::size_t revealed_ = 0;
    std::string lastStatus_;
};

}  // namespace desk
