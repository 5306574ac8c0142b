// What applications received, drawn: the strokes of the helper's pen events with their
// pressure, the clicks it added for the mouse reports, the system's own (native) events apart
// from them, and where the pen hovers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/event_kinds.h"
#include "platform/geometry.h"
#include "sim/event_system.h"

namespace desk {

// Pressure shades, lightest first; 0 is no ink.
inline constexpr int kShades = 4;

struct Cell {
    uint8_t shade = 0;    // the helper's tip strokes, by the highest pressure that crossed it
    bool barrel = false;  // the helper's barrel (right button) drags
    bool native = false;  // pressed or dragged native events
    bool click = false;   // the helper's fallback clicks (and drags of a button it holds)
    bool hover = false;   // the system's own moves reached applications here
};

// The helper's pen events carry the tablet-point subtype; its fallback clicks are plain mouse
// events, as the system's own mouse events are.
bool fromPen(const sim::EventData& event);

class Canvas {
  public:
    explicit Canvas(platform::Rect display) : display_(display) {}

    void apply(const sim::ReceivedEvent& received);
    void wipe();

    // The canvas in cells of a grid of that size.
    std::vector<Cell> raster(int cols, int rows) const;
    // The cell of a display point on that grid.
    static void cellOf(platform::Rect display, platform::Point p, int cols, int rows, int& col,
                       int& row);

    // Where applications last saw the helper's pen, while it is in proximity.
    std::optional<platform::Point> helperPen() const { return helperPen_; }
    std::size_t strokes() const { return strokes_; }

  private:
    enum class Kind : uint8_t { Tip, Barrel, Native, Click, Hover };
    struct Mark {
        platform::Point from;
        platform::Point to;
        double pressure;
        Kind kind;
    };
    struct Trail {
        bool open = false;
        platform::Point last{};
    };

    void applyHelper(const sim::EventData& e);
    void applyNative(const sim::EventData& e, double time);
    void applyFallback(const sim::EventData& e);
    void applyPenButton(Trail& trail, Kind kind, platform::EventEdge edge, platform::Point at,
                        double pressure);
    void extend(Trail& trail, platform::Point at, double pressure, Kind kind, bool starts);
    void add(Mark mark);

    platform::Rect display_;
    std::vector<Mark> marks_;
    Trail tip_;
    Trail barrel_;
    Trail native_;
    double nativeAt_ = 0;  // when the system's last press or drag came
    Trail click_;
    bool helperInProximity_ = false;
    std::optional<platform::Point> helperPen_;
    std::size_t strokes_ = 0;
};

}  // namespace desk
