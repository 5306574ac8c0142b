#pragma once

// pen-replay --svg FILE: one self-contained SVG picture of what applications received, which
// tells it alone. A caption (the recording, the options that changed the run, the verdict); the
// view fitted to where things happened, with the main display's outline and a scale bar, and
// an overview of the whole display; in it the helper's strokes as lines whose width and shade
// follow the pressure, the pen's hover paths faint, the barrel button's presses and the paths
// it was held along, mouse clicks by button with their counts, the system's own moves, and in
// red only what broke a promise (a press doubled, a release alone, a button stuck, an action
// lost or delivered twice, the system's events getting through during a stroke), each with its
// count where it happened. Under it pressure strips for the last strokes and those where
// something broke, the account in words, the counters and a legend.
//
// Its size is bounded whatever the recording's length: paths are thinned as they come to what
// the picture can show, within one budget of points (the thinning grows coarser when the budget
// is reached), strokes beyond the latest few hundred are drawn faint, each strip keeps a fixed
// number of slices, and marks beyond a bound are counted rather than drawn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/event_kinds.h"
#include "replay/view.h"

namespace replay::svg {

// The colours a reader of the picture (or a test of it) tells apart.
inline constexpr const char* kBrokenColour = "#e00000";  // what broke a promise, only that
inline constexpr const char* kClickColour = "#34495e";   // mouse clicks, by whoever made them
inline constexpr const char* kBarrelColour = "#a03cc8";  // the barrel button's presses
inline constexpr const char* kSystemColour = "#c8961e";  // the system's own moves and drags

// A place in the main display's points.
struct Place {
    double x = 0;
    double y = 0;
};

// Polylines thinned as they grow, in one budget of points. Each line's points carry a level
// (the pressure's shade, for strokes); a change of level is always kept, so that a line can be
// drawn as runs of one level each. A line is known by the number begin() gave it; a number
// whose line was left out is ignored.
//
// The latest lines are thinned finely, to what the picture can show; a stroke that fades goes
// faint (one line, no levels), and the lines that are not strokes from before it are left out.
// Over the budget, the faint strokes are thinned more coarsely, then the oldest are left out,
// then the oldest of the latest strokes fades before its time; a line still growing past its
// own share is thinned more coarsely itself.
class Paths {
  public:
    // SystemStroke: the system's own pen drag (its tip held); BrokenStroke: one that was a
    // second copy of the user's stroke.
    enum class Kind : std::uint8_t {
        Stroke,
        Hover,
        Barrel,
        SystemMove,
        MouseDrag,
        SystemStroke,
        BrokenStroke
    };
    static constexpr std::uint8_t kNoLevel = 0xFF;
    struct Vertex {
        float x;
        float y;
        std::uint8_t level;
    };
    struct Path {
        Kind kind;
        bool faint = false;
        bool growing = true;  // until end()
        double tolerance = 0;
        std::vector<Vertex> kept;
        std::vector<Vertex> open;  // not yet thinned, after kept.back()
    };

    // Starts a line of that kind; its number.
    std::size_t begin(Kind kind);
    void add(std::size_t path, Place at, std::uint8_t level);
    // The line will not grow again.
    void end(std::size_t path);
    // A stroke drawn faint from now on; the other lines from before it are left out.
    void fade(std::size_t path);
    // The line is of that kind now; false when it was left out already.
    bool become(std::size_t path, Kind kind);

    const std::deque<Path>& all() const { return paths_; }
    // Display points a faint stroke may stray from where it went.
    double faintTolerance() const { return faintTolerance_; }
    std::size_t leftOut() const { return leftOut_; }
    std::size_t faded() const { return faded_; }

  private:
    Path* find(std::size_t path);
    void thin(Path& path);
    void keepWithin(Path* growing);
    bool fadeOldest();

    std::deque<Path> paths_;  // from number first_ on
    std::size_t first_ = 0;
    std::size_t points_ = 0;  // kept, in all lines, and what each line costs besides
    double faintTolerance_;
    std::size_t leftOut_ = 0;  // strokes
    std::size_t faded_ = 0;

  public:
    Paths();
};

// Pressure over the time of one stroke, in a fixed number of slices: when the stroke outlasts
// them, neighbours merge and each slice covers twice the time.
class Strip {
  public:
    Strip(std::uint64_t number, double start) : number_(number), start_(start) {}
    void add(double time, double pressure);

    std::uint64_t number() const { return number_; }
    double start() const { return start_; }
    double length() const { return end_ - start_; }
    double highest() const { return highest_; }
    double slice() const { return slice_; }
    // The highest pressure in each slice; negative for a slice without an event.
    const std::vector<float>& slices() const { return slices_; }

  private:
    std::uint64_t number_;
    double start_;
    double end_ = 0;
    double highest_ = 0;
    double slice_ = 0.002;  // seconds
    std::vector<float> slices_;
};

class SvgView final : public View {
  public:
    SvgView(std::ostream& out, RunFacts facts);

    void start(double launched) override { launched_ = launched; }
    void received(const sim::ReceivedEvent& event) override;
    void fault(const DeliveryFault& fault) override;
    void summary(const Summary& summary) override;
    void finish() override;

  private:
    struct Mark {
        Place at;
        std::uint32_t count = 1;
    };
    struct Click {
        Place at;
        std::int64_t button;
        bool helper;
        std::array<std::uint32_t, 3> counts{};  // single, double, triple or more
    };
    struct Broken {
        Place at;
        DeliveryFault::Kind kind;
        DeliveryFault::Control control;
        std::uint32_t count = 1;
    };
    struct Stroke {
        std::size_t path;
        Strip strip;
        std::uint8_t level;  // of its latest point
        bool troubled = false;
    };
    struct Ending {
        std::vector<std::string> account;
        bool once = false;
        bool taken = false;
        std::string status;
        helper::CounterValues counters{};
    };

    void helperPenEvent(const sim::ReceivedEvent& received);
    void tipEvent(platform::EventEdge edge, double time, Place at, double pressure);
    void barrelEvent(platform::EventEdge edge, Place at);
    void mouseEvent(const sim::ReceivedEvent& received, bool helper);
    void systemEvent(const sim::ReceivedEvent& received);
    void beginStroke(double time, Place at, double pressure);
    void endStroke();
    void endPath(std::optional<std::size_t>& path);
    void extend(std::optional<std::size_t>& path, Paths::Kind kind, Place at);
    void mark(std::vector<Mark>& marks, Place at, std::uint64_t& leftOut);
    void addClick(Place at, std::int64_t button, bool helper, std::int64_t clicks);
    void leak(Place at);
    void keepStrip(Stroke stroke);

    std::ostream& out_;
    RunFacts facts_;
    double launched_ = 0;
    Paths paths_;

    // The pen as the helper's events have it.
    std::optional<Stroke> stroke_;
    std::optional<std::size_t> hover_;
    std::optional<std::size_t> barrelPath_;
    std::optional<Place> penPlace_;
    bool enterPending_ = false;
    std::uint64_t strokes_ = 0;
    std::deque<std::size_t> fullStrokes_;  // the paths of the strokes drawn in full, oldest first

    // The system's moves, and the mouse drags of whoever made them.
    std::optional<std::size_t> systemMove_;
    double systemMoveAt_ = 0;
    std::optional<std::size_t> mouseDrag_;
    // The system's own pen drag outside the helper's strokes, open or the last one; a tip
    // delivered twice turns it red.
    std::optional<std::size_t> systemStroke_;
    std::optional<std::size_t> lastSystemStroke_;
    bool strokeJustBegan_ = false;  // the helper's press was the last event
    std::uint64_t brokenStrokes_ = 0;

    std::vector<Mark> enters_;
    std::vector<Mark> exits_;
    std::vector<Mark> barrelPresses_;
    std::vector<Click> clicks_;
    std::vector<Broken> broken_;
    std::vector<Mark> leaks_;  // the system's events during a stroke
    std::unordered_set<std::uint64_t> leakCells_;
    std::uint64_t leaked_ = 0;
    std::uint64_t marksLeftOut_ = 0;

    std::deque<Stroke> lastStrips_;
    std::deque<Stroke> troubledStrips_;

    std::uint64_t events_ = 0;
    std::uint64_t systemEvents_ = 0;
    std::optional<Ending> ending_;
};

}  // namespace replay::svg
