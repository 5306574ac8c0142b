#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/event_kinds.h"
#include "platform/events.h"

namespace desk {

namespace {

// A long session keeps drawing; beyond this many marks the oldest half goes.
constexpr std::size_t kMaxMarks = 60000;
// The system's own events further apart than this are not joined: nothing of theirs came in
// between (pen isolation held them back), so no line may say it did.
constexpr double kJoinGap = 0.05;  // s

uint8_t shadeOf(double pressure) {
    int shade = static_cast<int>(std::ceil(pressure * kShades));
    return static_cast<uint8_t>(std::clamp(shade, 1, kShades));
}

bool isProximity(const sim::EventData& e) {
    return platform::hasEdge(e.type, platform::EventEdge::Proximity);
}

bool entersProximity(const sim::EventData& e) {
    return e.integer(platform::kTabletProximityEventEnterProximity) != 0;
}

}  // namespace

bool fromPen(const sim::EventData& e) {
    return e.integer(platform::kMouseEventSubtype) == platform::kEventMouseSubtypeTabletPoint ||
           e.type == platform::kEventTabletPointer;
}

void Canvas::wipe() {
    marks_.clear();
    strokes_ = 0;
}

void Canvas::apply(const sim::ReceivedEvent& received) {
    if (received.native) {
        applyNative(received.event, received.time);
    } else {
        applyHelper(received.event);
    }
}

void Canvas::applyHelper(const sim::EventData& e) {
    if (isProximity(e)) {
        helperInProximity_ = entersProximity(e);
        if (!helperInProximity_) helperPen_.reset();
        return;
    }
    platform::Point at = e.location;
    if (!fromPen(e)) {
        applyFallback(e);
        if (helperInProximity_) helperPen_ = at;
        return;
    }
    // The tip is the left button, the barrel the right one; the pen has no other.
    if (const std::optional<platform::MouseButton> button = platform::namedButton(e.type)) {
        const bool tip = *button == platform::kMouseButtonLeft;
        applyPenButton(tip ? tip_ : barrel_, tip ? Kind::Tip : Kind::Barrel,
                       platform::eventKind(e.type)->edge, at,
                       e.real(platform::kMouseEventPressure));
    }
    if (helperInProximity_) helperPen_ = at;
}

void Canvas::applyPenButton(Trail& trail, Kind kind, platform::EventEdge edge, platform::Point at,
                            double pressure) {
    switch (edge) {
        case platform::EventEdge::Press:
            if (kind == Kind::Tip) ++strokes_;
            extend(trail, at, pressure, kind, true);
            return;
        case platform::EventEdge::Drag:
            extend(trail, at, pressure, kind, !trail.open);
            return;
        case platform::EventEdge::Release:
            trail.open = false;
            return;
        case platform::EventEdge::Move:
        case platform::EventEdge::Proximity:
            return;  // no button's
    }
}

// A click is a place, not a stroke: its press and release mark where it was, and only a drag
// of the held button joins them.
void Canvas::applyFallback(const sim::EventData& e) {
    platform::Point at = e.location;
    if (platform::isButtonEdge(e.type)) {
        extend(click_, at, 0, Kind::Click, true);
        click_.open = platform::hasEdge(e.type, platform::EventEdge::Press);
    } else if (platform::hasEdge(e.type, platform::EventEdge::Drag)) {
        extend(click_, at, 0, Kind::Click, !click_.open);
    }
}

// A system move is a dot where it came, never a line: its moves come one per report, and
// between two of them the pointer may have been anywhere the helper's events went. A drag of
// the system's is a line from its last one only while they come close together.
void Canvas::applyNative(const sim::EventData& e, double time) {
    platform::Point at = e.location;
    const bool joined = native_.open && time - nativeAt_ <= kJoinGap;
    // Proximity has no place, and a tablet pointer event is where its mouse event is; the
    // events panel lists them.
    if (!platform::isMouseEvent(e.type)) return;
    switch (platform::eventKind(e.type)->edge) {
        case platform::EventEdge::Move:
            add(Mark{at, at, 0, Kind::Hover});
            return;
        case platform::EventEdge::Press:
            extend(native_, at, 0, Kind::Native, true);
            nativeAt_ = time;
            return;
        case platform::EventEdge::Drag:
            extend(native_, at, 0, Kind::Native, !joined);
            nativeAt_ = time;
            return;
        case platform::EventEdge::Release:
            native_.open = false;
            return;
        case platform::EventEdge::Proximity:
            return;
    }
}

void Canvas::extend(Trail& trail, platform::Point at, double pressure, Kind kind, bool starts) {
    platform::Point from = starts ? at : trail.last;
    add(Mark{from, at, pressure, kind});
    trail.open = true;
    trail.last = at;
}

void Canvas::add(Mark mark) {
    if (marks_.size() >= kMaxMarks) {
        marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(kMaxMarks / 2));
    }
    marks_.push_back(mark);
}

void Canvas::cellOf(platform::Rect display, platform::Point p, int cols, int rows, int& col,
                    int& row) {
    double fx = display.width > 0 ? (p.x - display.origin.x) / display.width : 0;
    double fy = display.height > 0 ? (p.y - display.origin.y) / display.height : 0;
    col = std::clamp(static_cast<int>(std::floor(fx * cols)), 0, cols - 1);
    row = std::clamp(static_cast<int>(std::floor(fy * rows)), 0, rows - 1);
}

std::vector<Cell> Canvas::raster(int cols, int rows) const {
    std::vector<Cell> cells(static_cast<std::size_t>(std::max(cols, 0) * std::max(rows, 0)));
    if (cells.empty()) return cells;
    for (const Mark& mark : marks_) {
        int c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        cellOf(display_, mark.from, cols, rows, c0, r0);
        cellOf(display_, mark.to, cols, rows, c1, r1);
        // Bresenham from one cell to the other: a fast stroke stays a line.
        int dc = std::abs(c1 - c0), dr = -std::abs(r1 - r0);
        int sc = c0 < c1 ? 1 : -1, sr = r0 < r1 ? 1 : -1;
        int err = dc + dr;
        while (true) {
            Cell& cell = cells[static_cast<std::size_t>(r0 * cols + c0)];
            switch (mark.kind) {
                case Kind::Tip:
                    cell.shade = std::max(cell.shade, shadeOf(mark.pressure));
                    break;
                case Kind::Barrel:
                    cell.barrel = true;
                    break;
                case Kind::Native:
                    cell.native = true;
                    break;
                case Kind::Click:
                    cell.click = true;
                    break;
                case Kind::Hover:
                    cell.hover = true;
                    break;
            }
            if (c0 == c1 && r0 == r1) break;
            int e2 = 2 * err;
            if (e2 >= dr) {
                err += dr;
                c0 += sc;
            }
            if (e2 <= dc) {
                err += dc;
                r0 += sr;
            }
        }
    }
    return cells;
}

}  // namespace desk
