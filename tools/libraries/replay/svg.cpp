/*
 * Collects what applications received during a replay and writes it at the end as one SVG picture.
 * SvgView::received() sorts events into growing lines, the helper's stroke in progress, clicks and
 * counted marks; fault() marks what went wrong, and summary() stores the closing account. Paths
 * holds the lines under a shared point budget by thinning, fading and dropping old ones, and Strip
 * keeps a stroke's pressure over time in a bounded number of slices. A fault must arrive right
 * after the event it concerns, because received() clears the flag fault() reads. finish() comes
 * last: it closes lines, fits the view and writes the document.
 */
#include "replay/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "platform/event_kinds.h"
#include "platform/events.h"
#include "terminal_text/printable.h"
#include "toolkit/event_names.h"

namespace replay::svg {

namespace {

// --- Sizes ---

constexpr double kMargin = 24;
constexpr double kViewWidth = 900;   // pixels at most
constexpr double kViewHeight = 600;  // pixels at most
constexpr double kMostZoom = 4;      // pixels per display point at most: a tap is not a blot
// Applied before the view is cut to the display, so a lone tap gets 60 by 60 points, and one on
// the display's edge less.
constexpr double kLeastView = 60;    // display points a view spans at least
constexpr double kLineHeight = 18;
constexpr std::size_t kWordsPerRow = 125;  // characters of the words under the picture
constexpr double kOverviewWidth = 150;
constexpr double kStripHeight = 34;
constexpr double kStripGap = 20;
constexpr double kMinStrokeWidth = 1.5;
constexpr double kMaxStrokeWidth = 8;
constexpr double kSystemWidth = 4;  // the system's moves: a band under the pen's own
constexpr int kLevels = 8;          // the pressure's shades

// --- What the picture keeps ---

constexpr std::size_t kPathBudget = 100000;  // points of all lines together
// What a line costs besides its points, in points: its own record and its storage's.
constexpr std::size_t kPathCost = 8;
constexpr std::size_t kOpenPoints = 128;  // points a line takes before they are thinned
// Display points a thinned line may stray from where it went: the latest lines, a fading
// stroke, and faint strokes at most before the oldest are left out.
constexpr double kFineTolerance = 0.2;
// Paths::keepWithin() doubles the tolerance from here up to the most: 0.8, 1.6, 3.2, 6.4, so three
// steps before old strokes start to go.
constexpr double kFaintTolerance = 0.8;
constexpr double kMostFaintTolerance = 6.4;
// A line still growing keeps at most this many points before it is thinned more coarsely.
constexpr std::size_t kMostPathPoints = 20000;
constexpr std::size_t kFullStrokes = 100;  // the latest strokes drawn with their pressure
constexpr std::size_t kStripSlices = 256;
constexpr std::size_t kLastStrips = 8;
// Kept apart from the last strips, so a troubled stroke stays in view after eight later ones;
// finish() draws twelve strips at most.
constexpr std::size_t kTroubledStrips = 4;
constexpr std::size_t kMostMarks = 400;  // of each kind of mark, and of click and broken places
// Limits the crosses drawn; the count of leaked events in the words goes on past it.
constexpr std::size_t kMostLeaks = 4000;
// The picture goes to its file in pieces of about this many bytes.
constexpr std::size_t kWrittenAtOnce = std::size_t{64} << 10;
// Marks closer than this (display points) are one place, with a count.
constexpr double kSamePlace = 4;
// The system's moves further apart in time than this are not one path: nothing came between.
constexpr double kJoinGap = 0.05;

// --- Text of the picture ---

std::string num(double value, int places = 1) {
    std::array<char, 64> text;
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed, places);
    // A number too long for the buffer becomes 0, so the attribute it goes into still parses.
    if (ec != std::errc{}) return "0";
    std::string out(text.data(), end);
    // Rounding a small negative value leaves a sign on zero: -0.04 at one place gives "-0.0",
    // which becomes "0.0".
    if (out == "-0.0" || out == "-0") out.erase(0, 1);
    return out;
}

// Text of the replay (log lines, status, paths) inside the picture: printable, and XML.
std::string escaped(std::string_view text) {
    std::string out;
    // Unprintable characters are dealt with first and the entities put in afterwards, so "a<b"
    // ends as "a&lt;b". An apostrophe stays as it is, since the attributes written here are in
    // double quotes.
    for (char c : terminal_text::printable(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Cuts 0 to 1 into eight equal levels: 0.5 gives 4. A full 1.0 would give 8, so it is held at 7,
// the last one.
std::uint8_t levelOf(double pressure) {
    const double p = std::clamp(pressure, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::min(kLevels - 1, static_cast<int>(p * kLevels)));
}

// The middle of the level's range, used for its shade and width: level 4 covers 0.5 to 0.625 and
// is drawn as 0.5625.
double pressureOfLevel(std::uint8_t level) {
    return (level + 0.5) / kLevels;
}

// Light blue for a touch, dark blue for the full press.
std::string shade(double pressure) {
    const double p = std::clamp(pressure, 0.0, 1.0);
    // Moves one colour channel from its light to its dark value. At pressure 0.5 the three
    // channels give 83, 111 and 162, which is #536fa2.
    const auto mix = [p](int light, int dark) {
        return static_cast<int>(std::lround(light + (dark - light) * p));
    };
    // Exactly a hash, six hex digits and the closing zero; clamping p keeps each channel within
    // two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", mix(0x9c, 0x0a), mix(0xbf, 0x1f),
                  mix(0xe8, 0x5c));
    return text;
}

// Linear from 1.5 pixels at no pressure to 8 at full: 0.5 gives 4.75.
double strokeWidth(double pressure) {
    return kMinStrokeWidth + (kMaxStrokeWidth - kMinStrokeWidth) * std::clamp(pressure, 0.0, 1.0);
}

// The text is escaped here, so callers pass it raw. `extra` goes in unescaped and has to begin
// with a space, as it follows the y attribute directly.
std::string textAt(double x, double y, std::string_view text, const char* extra = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + extra + ">" + escaped(text) +
           "</text>\n";
}

// Like the other shapes below it takes pixels, not display points, and leaves its colour to the
// group around it.
std::string cross(double x, double y, double r) {
    return "<path d=\"M" + num(x - r) + " " + num(y - r) + "L" + num(x + r) + " " + num(y + r) +
           "M" + num(x - r) + " " + num(y + r) + "L" + num(x + r) + " " + num(y - r) + "\"/>\n";
}

std::string ring(double x, double y, double r = 6) {
    return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\"/>\n";
}

std::string triangle(double x, double y) {
    return "<path d=\"M" + num(x) + " " + num(y - 5) + "L" + num(x + 5) + " " + num(y + 4) + "L" +
           num(x - 5) + " " + num(y + 4) + "Z\"/>\n";
}

std::string square(double x, double y) {
    return "<rect x=\"" + num(x - 4) + "\" y=\"" + num(y - 4) + "\" width=\"8\" height=\"8\"/>\n";
}

std::string diamond(double x, double y) {
    return "<path d=\"M" + num(x) + " " + num(y - 5) + "L" + num(x + 5) + " " + num(y) + "L" +
           num(x) + " " + num(y + 5) + "L" + num(x - 5) + " " + num(y) + "Z\"/>\n";
}

const char* controlName(DeliveryFault::Control control) {
    switch (control) {
        case DeliveryFault::Control::Tip:
            return "tip";
        case DeliveryFault::Control::Barrel:
            return "barrel";
        case DeliveryFault::Control::Left:
            return "left";
        case DeliveryFault::Control::Right:
            return "right";
        case DeliveryFault::Control::Middle:
            return "middle";
        case DeliveryFault::Control::Proximity:
            return "proximity";
    }
    // Reached for a value outside the enumeration; the label then just lacks the word.
    return "";
}

const char* faultName(DeliveryFault::Kind kind) {
    switch (kind) {
        case DeliveryFault::Kind::Doubled:
            return "doubled";
        case DeliveryFault::Kind::Lone:
            return "lone";
        case DeliveryFault::Kind::Stuck:
            return "stuck";
        case DeliveryFault::Kind::Lost:
            return "lost";
        case DeliveryFault::Kind::Twice:
            return "twice";
        case DeliveryFault::Kind::Unattributed:
            return "nobody's";
    }
    return "";
}

// A button without a name of its own is shown by its number, as in "button 7".
std::string buttonName(std::int64_t button) {
    const std::string_view name = toolkit::mouseButtonName(button);
    return name.empty() ? "button " + std::to_string(button) : std::string(name);
}

// A count of one adds nothing, so a mark met once has a plain label.
std::string times(std::uint32_t count) {
    return count > 1 ? " ×" + std::to_string(count) : "";
}

// Words into rows of at most `width` characters, as the picture's text is not wrapped for it.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> rows;
    std::string row;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t space = text.find(' ', from);
        if (space == std::string::npos) space = text.size();
        const std::string word = text.substr(from, space - from);
        // The 1 is the joining space. The test needs a row already begun, so a word longer than
        // the width gets a row to itself instead of pushing out an empty one.
        if (!row.empty() && row.size() + 1 + word.size() > width) {
            rows.push_back(row);
            row = word;
        } else {
            row += (row.empty() ? "" : " ") + word;
        }
        // Steps over the space; after the last word this goes past the end and stops the loop.
        from = space + 1;
    }
    // Empty text still gives one empty row, so a caller that moves down for each row leaves its
    // line free.
    if (!row.empty() || rows.empty()) rows.push_back(row);
    return rows;
}

// Compares the two axes separately, so a place is a box and not a circle. It does not chain: with
// marks at x 0, 3 and 6, the second joins the first, but the third is 6 away from it and starts a
// new one.
bool samePlace(Place a, Place b) {
    return std::abs(a.x - b.x) < kSamePlace && std::abs(a.y - b.y) < kSamePlace;
}

// --- Thinning ---

double distanceToSegment(const Paths::Vertex& p, const Paths::Vertex& a, const Paths::Vertex& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    // The squared length, which is what the projection below divides by. Two equal ends make it 0,
    // and the distance is then the one to that point.
    const double length = dx * dx + dy * dy;
    double t = length > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0;
    // Keeps the nearest point on the segment. For p (5, 3) and a segment from (0, 0) to (4, 0), t
    // is 1.25 and becomes 1, so the distance is to the end (4, 0), about 3.16.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Douglas and Peucker's thinning of v[first..last], both kept: `keep` marks what else stays.
void markKept(const std::vector<Paths::Vertex>& v, std::size_t first, std::size_t last,
              double tolerance, std::vector<std::uint8_t>& keep) {
    // A stack of spans in place of recursion, so a long line that splits unevenly cannot use up
    // the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{first, last}};
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        double farthest = 0;
        std::size_t at = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double d = distanceToSegment(v[i], v[a], v[b]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        // Everything between a and b is near enough to the straight line and may go. This also
        // ends spans with nothing between their ends, whose farthest distance is 0.
        if (farthest <= tolerance) continue;
        keep[at] = 1;
        spans.emplace_back(a, at);
        spans.emplace_back(at, b);
    }
}

// The points of `line` a line within `tolerance` of it needs: its ends, the last point of each
// level, and what the thinning keeps between them.
std::vector<Paths::Vertex> thinned(const std::vector<Paths::Vertex>& line, double tolerance) {
    if (line.size() <= 2) return line;
    std::vector<std::uint8_t> keep(line.size(), 0);
    keep.front() = keep.back() = 1;
    // strokeRuns() gives a segment the level of its end point, so dropping the last point of a
    // level would move the place where the shade changes.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i].level != line[i + 1].level) keep[i] = 1;
    }
    // Thins the stretches between the points kept so far one at a time. markKept() sets flags
    // inside the stretch just passed, which this loop does not visit again.
    std::size_t from = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (keep[i] == 0) continue;
        markKept(line, from, i, tolerance, keep);
        from = i;
    }
    std::vector<Paths::Vertex> out;
    out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (keep[i] != 0) out.push_back(line[i]);
    }
    return out;
}

}  // namespace

// --- Paths ---

Paths::Paths() : faintTolerance_(kFaintTolerance) {}

// Returns a number that stays good while older lines are dropped: first_ counts those gone from
// the front. With first_ at 3 and five lines held, the next one is 8. The line's fixed cost is
// counted at once, before it has a point.
std::size_t Paths::begin(Kind kind) {
    paths_.push_back(Path{kind, false, true, kFineTolerance, {}, {}});
    points_ += kPathCost;
    return first_ + paths_.size() - 1;
}

// Null for a line that was dropped or not yet begun. Callers may hold on to old numbers, so each
// method that takes one checks for this.
Paths::Path* Paths::find(std::size_t path) {
    if (path < first_ || path - first_ >= paths_.size()) return nullptr;
    return &paths_[path - first_];
}

// Adds a point to a line. New points gather in `open` and reach `kept` through thin(); points_
// counts the kept ones and the fixed costs, not those still open.
void Paths::add(std::size_t index, Place at, std::uint8_t level) {
    Path* path = find(index);
    if (path == nullptr) return;
    const Vertex v{static_cast<float>(at.x), static_cast<float>(at.y), level};
    // The first point goes straight to `kept`, which thin() relies on: it starts from the last
    // kept point.
    if (path->kept.empty()) {
        path->kept.push_back(v);
        ++points_;
        return;
    }
    const Vertex& last = path->open.empty() ? path->kept.back() : path->open.back();
    // The last point of a level ends its run: it is kept as it is.
    if (last.level != level && !path->open.empty()) thin(*path);
    path->open.push_back(v);
    if (path->open.size() >= kOpenPoints) {
        // Thinning comes before the budget check, because the budget sees points once they are in
        // `kept`.
        thin(*path);
        keepWithin(path);
    }
}

// Closes a line: what is still open is thinned into `kept`, and the line may from now on be faded
// or dropped by keepWithin(). It must stop growing before that call, which passes over growing
// lines.
void Paths::end(std::size_t index) {
    Path* path = find(index);
    if (path == nullptr) return;
    if (!path->open.empty()) thin(*path);
    // A line that will not grow again keeps no room to grow: there are thousands of them.
    path->open = {};
    path->kept.shrink_to_fit();
    path->growing = false;
    keepWithin(nullptr);
}

// Turns a finished stroke into a faint one: one colour, coarser, and without the finished lines of
// other kinds that came before it. Fading a stroke twice, or one already dropped, does nothing, so
// endStroke() and fadeOldest() may both ask for the same one.
void Paths::fade(std::size_t index) {
    Path* path = find(index);
    if (path == nullptr || path->faint) return;
    path->faint = true;
    path->tolerance = faintTolerance_;
    // With one level throughout, thinned() has no level changes to hold on to, and the stroke
    // shrinks to its shape alone.
    for (Vertex& v : path->kept) v.level = kNoLevel;
    points_ -= path->kept.size();
    path->kept = thinned(path->kept, path->tolerance);
    points_ += path->kept.size();
    ++faded_;
    // What went with the strokes before it (hovering, the system's moves) would only blur them.
    for (std::size_t i = 0; i < index - first_; ++i) {
        Path& older = paths_[i];
        if (older.kind == Kind::Stroke || older.growing || older.kept.empty()) continue;
        // Gives back the points but not the fixed cost: the emptied line keeps its position, on
        // which the numbering depends, until keepWithin() takes it off the front.
        points_ -= older.kept.size();
        older.kept = {};
    }
}

// Changes the kind under which finish() draws the line. False when the line is gone or its points
// were given up, so the caller does not count one that will not be seen.
bool Paths::become(std::size_t index, Kind kind) {
    Path* path = find(index);
    if (path == nullptr || path->kept.empty()) return false;
    path->kind = kind;
    return true;
}

// Moves the open points into `kept`, thinned. Needs at least one kept point.
void Paths::thin(Path& path) {
    std::vector<Vertex> line;
    line.reserve(path.open.size() + 1);
    // The last kept point leads the piece, so the thinning measures the new points from where the
    // line really stands.
    line.push_back(path.kept.back());
    line.insert(line.end(), path.open.begin(), path.open.end());
    path.open.clear();
    std::vector<Vertex> kept = thinned(line, path.tolerance);
    // Skips that leading point, which `kept` has already. A piece of 128 open points thinned to 5
    // with it adds 4, and points_ grows by the same 4.
    path.kept.insert(path.kept.end(), kept.begin() + 1, kept.end());
    points_ += kept.size() - 1;
}

// The oldest of the latest strokes fades before its time; false when there is none.
bool Paths::fadeOldest() {
    // Lines are held in the order they began, so the first match is the oldest. A growing stroke
    // is passed over.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const Path& path = paths_[i];
        if (path.kind == Kind::Stroke && !path.faint && !path.growing) {
            fade(first_ + i);
            return true;
        }
    }
    return false;
}

// Brings points_ back under the budget by the mildest means left, checking again after each step:
// first coarser faint strokes, then dropping lines off the front, then fading one more stroke,
// which gives the first two something to work on. It stops when none applies. `growing` is the
// line just added to, or null when a line has ended.
void Paths::keepWithin(Path* growing) {
    while (points_ > kPathBudget) {
        // The faint strokes, more coarsely.
        if (faintTolerance_ < kMostFaintTolerance && faded_ > leftOut_) {
            // Applies to strokes faded later too, as fade() reads it; earlier and later faint
            // strokes are thus equally coarse.
            faintTolerance_ *= 2;
            for (Path& path : paths_) {
                if (!path.faint) continue;
                points_ -= path.kept.size();
                path.tolerance = faintTolerance_;
                path.kept = thinned(path.kept, path.tolerance);
                points_ += path.kept.size();
            }
            continue;
        }
        // The oldest finished lines, faint strokes and what is left of the others.
        if (!paths_.empty() && !paths_.front().growing &&
            (paths_.front().faint || paths_.front().kept.empty())) {
            // Other kinds go uncounted, since the words under the picture speak of strokes left
            // out.
            if (paths_.front().kind == Kind::Stroke) ++leftOut_;
            // Dropping a line is what returns its fixed cost. An emptied line frees 8 points here,
            // one with 20 kept points 28.
            points_ -= paths_.front().kept.size() + kPathCost;
            paths_.pop_front();
            ++first_;
            continue;
        }
        if (fadeOldest()) continue;
        break;
    }
    // A line that grows past its share on its own: more coarsely, it alone.
    if (growing == nullptr) return;
    // Doubles from 0.2 to 6.4 at most, five steps, and stops as soon as the line fits. The new
    // tolerance stays with the line, so its later points are thinned as coarsely.
    while (growing->kept.size() > kMostPathPoints && growing->tolerance < kMostFaintTolerance) {
        points_ -= growing->kept.size();
        growing->tolerance *= 2;
        growing->kept = thinned(growing->kept, growing->tolerance);
        points_ += growing->kept.size();
    }
}

// --- Strips ---

void Strip::add(double time, double pressure) {
    // Adds a sample. A slice keeps its highest pressure, so a short peak survives however long the
    // slices become.
    end_ = std::max(end_, time);
    highest_ = std::max(highest_, pressure);
    // A time before the start counts as the first slice.
    auto slice = static_cast<std::size_t>(std::max(0.0, (time - start_) / slice_));
    // A sample that would fall in slice 300 doubles the slice length once and lands in slice 150.
    // The number of slices thus stays within 256 for a stroke of any length.
    while (slice >= kStripSlices) {
        // Twice as long a slice: neighbours merge.
        std::vector<float> merged((slices_.size() + 1) / 2, -1);
        for (std::size_t i = 0; i < slices_.size(); ++i) {
            // -1 stands for a slice without samples. Being lower than a real pressure, it gives
            // way when its neighbour has one.
            merged[i / 2] = std::max(merged[i / 2], slices_[i]);
        }
        slices_ = std::move(merged);
        slice_ *= 2;
        slice = static_cast<std::size_t>(std::max(0.0, (time - start_) / slice_));
    }
    // Slices skipped over since the last sample are filled with -1, and finish() leaves them out
    // of the curve.
    if (slices_.size() <= slice) slices_.resize(slice + 1, -1);
    slices_[slice] = std::max(slices_[slice], static_cast<float>(pressure));
}

// --- What applications received ---

SvgView::SvgView(std::ostream& out, RunFacts facts) : out_(out), facts_(std::move(facts)) {}

// Takes each event applications received and counts it, drawn or not. The system's own go to
// systemEvent(); of the others those not made by the helper are not drawn.
void SvgView::received(const sim::ReceivedEvent& received) {
    ++events_;
    // True only from the event that begins a stroke to the next event, so that fault() can tell
    // whether the helper's press has just come.
    strokeJustBegan_ = false;
    const sim::EventData& e = received.event;
    if (received.native) {
        ++systemEvents_;
        return systemEvent(received);
    }
    if (!madeByHelper(e)) return;
    if (toolkit::penEvent(e)) return helperPenEvent(received);
    mouseEvent(received, true);
}

void SvgView::helperPenEvent(const sim::ReceivedEvent& received) {
    const sim::EventData& e = received.event;
    if (platform::hasEdge(e.type, platform::EventEdge::Proximity)) {
        // The pen may come back anywhere, so the lines end here; otherwise the next move would be
        // joined to this one by a straight line across the gap.
        endPath(hover_);
        endPath(barrelPath_);
        endStroke();
        endPath(systemMove_);
        if (entersProximity(e)) {
            // The mark waits for the next pen event that has a place.
            enterPending_ = true;
        } else if (penPlace_) {
            // Leaving is marked where the pen was last seen; with no place known yet there is no
            // mark.
            mark(exits_, *penPlace_, marksLeftOut_);
        }
        return;
    }
    if (e.type == platform::kEventTabletPointer) return;  // the same place as its mouse event
    const Place at{e.location.x, e.location.y};
    penPlace_ = at;
    if (enterPending_) mark(enters_, at, marksLeftOut_);
    enterPending_ = false;
    // The tip is the left button, the barrel the right one.
    const std::optional<platform::MouseButton> button = platform::namedButton(e.type);
    if (button == platform::kMouseButtonLeft) {
        // The edge can be read directly because namedButton() has just recognised the type. An
        // event without a pressure counts as 0.
        return tipEvent(platform::eventKind(e.type)->edge, received.time, at,
                        pressureOf(e).value_or(0));
    }
    if (button == platform::kMouseButtonRight) {
        return barrelEvent(platform::eventKind(e.type)->edge, at);
    }
    // Hovering.
    if (stroke_) return;
    endPath(barrelPath_);
    extend(hover_, Paths::Kind::Hover, at);
}

// Carries the helper's stroke from press to release, feeding both its line and its pressure strip.
void SvgView::tipEvent(platform::EventEdge edge, double time, Place at, double pressure) {
    switch (edge) {
        case platform::EventEdge::Press:
            beginStroke(time, at, pressure);
            return;
        case platform::EventEdge::Drag:
            // A drag whose press was not seen starts the stroke itself, so stroke_ is set for the
            // lines below. The point is then added twice, which alters neither the shape nor the
            // strip's highest values.
            if (!stroke_) beginStroke(time, at, pressure);
            stroke_->level = levelOf(pressure);
            paths_.add(stroke_->path, at, stroke_->level);
            stroke_->strip.add(time, pressure);
            return;
        case platform::EventEdge::Release:
            // The release carries no pressure; the stroke ends where it was.
            if (stroke_) {
                // Uses the level of the last drag, so the end of the line does not turn pale.
                paths_.add(stroke_->path, at, stroke_->level);
                endStroke();
            }
            return;
        case platform::EventEdge::Move:
        case platform::EventEdge::Proximity:
            return;  // no button's
    }
}

// A press is marked in every case, but the dashed line is left out while the tip is down, since
// the stroke already shows where the pen went.
void SvgView::barrelEvent(platform::EventEdge edge, Place at) {
    switch (edge) {
        case platform::EventEdge::Press:
            mark(barrelPresses_, at, marksLeftOut_);
            if (!stroke_) {
                endPath(hover_);
                extend(barrelPath_, Paths::Kind::Barrel, at);
            }
            return;
        case platform::EventEdge::Drag:
            if (!stroke_) extend(barrelPath_, Paths::Kind::Barrel, at);
            return;
        case platform::EventEdge::Release:
            if (!stroke_) {
                extend(barrelPath_, Paths::Kind::Barrel, at);
                endPath(barrelPath_);
            }
            return;
        case platform::EventEdge::Move:
        case platform::EventEdge::Proximity:
            return;  // no button's
    }
}

// Plain mouse events: a click is a place, with its button and count; a drag a path.
void SvgView::mouseEvent(const sim::ReceivedEvent& received, bool helper) {
    const sim::EventData& e = received.event;
    const Place at{e.location.x, e.location.y};
    if (platform::hasEdge(e.type, platform::EventEdge::Press)) {
        const std::int64_t clicks =
            e.has(platform::kMouseEventClickState) ? e.integer(platform::kMouseEventClickState) : 1;
        // An event without a click count is taken as a single click, and one without a button as
        // button 0.
        addClick(at, toolkit::buttonOf(e).value_or(0), helper, clicks);
        // A drag still open lost its release; ending it keeps two presses from being joined.
        endPath(mouseDrag_);
        extend(mouseDrag_, Paths::Kind::MouseDrag, at);
        return;
    }
    if (platform::hasEdge(e.type, platform::EventEdge::Drag)) {
        extend(mouseDrag_, Paths::Kind::MouseDrag, at);
        return;
    }
    if (platform::hasEdge(e.type, platform::EventEdge::Release)) {
        // Without an open drag the release has nothing to finish, and a lone one draws nothing.
        if (mouseDrag_) extend(mouseDrag_, Paths::Kind::MouseDrag, at);
        endPath(mouseDrag_);
        return;
    }
    // The helper's plain moves are not drawn; its hovering comes through helperPenEvent().
    if (helper) return;
    // The system's own pointer moving.
    if (systemMove_ && received.time - systemMoveAt_ > kJoinGap) endPath(systemMove_);
    extend(systemMove_, Paths::Kind::SystemMove, at);
    systemMoveAt_ = received.time;
}

// The system's own events: during the helper's stroke they are its second copy, a broken
// promise; otherwise its moves and its clicks.
void SvgView::systemEvent(const sim::ReceivedEvent& received) {
    const sim::EventData& e = received.event;
    // Proximity has no place; the account counts it.
    if (platform::hasEdge(e.type, platform::EventEdge::Proximity)) return;
    const Place at{e.location.x, e.location.y};
    // Comes before the event is sorted by kind: during the helper's stroke a move, a click or a
    // pen event of the system's is equally a leak.
    if (stroke_) return leak(at);
    if (toolkit::penEvent(e)) {
        const bool tip = toolkit::buttonOf(e) == platform::kMouseButtonLeft;
        const bool press = platform::hasEdge(e.type, platform::EventEdge::Press);
        // A tip press or drag draws the system's own stroke. A drag without a press also starts
        // one, as extend() begins a line when there is none.
        if (tip && (press || platform::hasEdge(e.type, platform::EventEdge::Drag))) {
            if (press) endPath(systemStroke_);
            endPath(systemMove_);
            extend(systemStroke_, Paths::Kind::SystemStroke, at);
            return;
        }
        if (tip && systemStroke_) {  // its release
            extend(systemStroke_, Paths::Kind::SystemStroke, at);
            // Saved before endPath(), which clears systemStroke_. fault() may need this line if
            // the helper's press follows.
            lastSystemStroke_ = systemStroke_;
            endPath(systemStroke_);
            return;
        }
        // A pen event that is neither the tip's drawing nor its release is shown as a move, and
        // shares the line and the time gap with the plain pointer moves in mouseEvent().
        if (systemMove_ && received.time - systemMoveAt_ > kJoinGap) endPath(systemMove_);
        extend(systemMove_, Paths::Kind::SystemMove, at);
        systemMoveAt_ = received.time;
        return;
    }
    mouseEvent(received, false);
}

// Ends the lines that led up to the press, so that hovering after the stroke starts afresh instead
// of cutting across it.
void SvgView::beginStroke(double time, Place at, double pressure) {
    endPath(hover_);
    endPath(barrelPath_);
    endPath(systemMove_);
    // A stroke still open here had no release; it is closed and its strip kept like the others.
    endStroke();
    ++strokes_;
    // The number just counted up goes into the strip, and finish() sorts and matches strips by it.
    Stroke stroke{paths_.begin(Paths::Kind::Stroke), Strip(strokes_, time), levelOf(pressure)};
    paths_.add(stroke.path, at, stroke.level);
    stroke.strip.add(time, pressure);
    stroke_.emplace(std::move(stroke));
    strokeJustBegan_ = true;
}

void SvgView::endStroke() {
    if (!stroke_) return;
    paths_.end(stroke_->path);
    fullStrokes_.push_back(stroke_->path);
    // The 101st finished stroke makes the first one faint. One that was faded early by the budget
    // is still in this queue, and fading it again does nothing.
    if (fullStrokes_.size() > kFullStrokes) {
        paths_.fade(fullStrokes_.front());
        fullStrokes_.pop_front();
    }
    keepStrip(std::move(*stroke_));
    stroke_.reset();
}

// A troubled stroke goes into both lists, and finish() removes the double by its number. It is
// copied into the first list, so the move into the second has to come last.
void SvgView::keepStrip(Stroke stroke) {
    if (stroke.troubled) {
        troubledStrips_.push_back(stroke);
        if (troubledStrips_.size() > kTroubledStrips) troubledStrips_.pop_front();
    }
    lastStrips_.push_back(std::move(stroke));
    if (lastStrips_.size() > kLastStrips) lastStrips_.pop_front();
}

// Clears the caller's number as well, so the next extend() begins a new line. Does nothing when
// none is open.
void SvgView::endPath(std::optional<std::size_t>& path) {
    if (path) paths_.end(*path);
    path.reset();
}

void SvgView::extend(std::optional<std::size_t>& path, Paths::Kind kind, Place at) {
    if (!path) path = paths_.begin(kind);
    // Level 0 throughout: pressure is drawn for the helper's strokes alone, and a constant level
    // leaves the thinning free.
    paths_.add(*path, at, 0);
}

// Counts a mark at a place already known, or adds the place. A full list still counts repeats at
// its own places; a new place then adds to leftOut instead.
void SvgView::mark(std::vector<Mark>& marks, Place at, std::uint64_t& leftOut) {
    for (Mark& m : marks) {
        if (samePlace(m.at, at)) {
            ++m.count;
            return;
        }
    }
    if (marks.size() >= kMostMarks) {
        ++leftOut;
        return;
    }
    marks.push_back(Mark{at, 1});
}

void SvgView::addClick(Place at, std::int64_t button, bool helper, std::int64_t clicks) {
    // Index 0 is a single click, 1 a double, 2 a triple. Counts out of range are drawn in: 5 goes
    // to index 2 and 0 to index 0.
    const std::size_t count = static_cast<std::size_t>(std::clamp<std::int64_t>(clicks, 1, 3)) - 1;
    for (Click& c : clicks_) {
        if (c.button == button && c.helper == helper && samePlace(c.at, at)) {
            ++c.counts[count];
            return;
        }
    }
    if (clicks_.size() >= kMostMarks) {
        ++marksLeftOut_;
        return;
    }
    Click click{at, button, helper, {}};
    ++click.counts[count];
    clicks_.push_back(click);
}

// Counts an event of the system's during the helper's stroke and marks the stroke as troubled,
// which finish() shows in red above its strip. Both happen even when no further cross is kept.
void SvgView::leak(Place at) {
    ++leaked_;
    if (stroke_) stroke_->troubled = true;
    if (leaks_.size() >= kMostLeaks) return;
    // One cross for each display point.
    const auto cell =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::lround(at.x))) << 32) |
        static_cast<std::uint32_t>(std::lround(at.y));
    if (leakCells_.insert(cell).second) leaks_.push_back(Mark{at, 1});
}

// Marks a fault where it was found, and when the tip came twice also turns the system's copy of
// the stroke red.
void SvgView::fault(const DeliveryFault& found) {
    const Place at{found.at.x, found.at.y};
    // The tip reached applications twice: the system's own stroke was one of the copies, the one
    // it is drawing, or the one just before the helper's press that was the other.
    if (found.kind == DeliveryFault::Kind::Twice && found.control == DeliveryFault::Control::Tip) {
        std::optional<std::size_t>& copy = systemStroke_ ? systemStroke_ : lastSystemStroke_;
        // A finished copy counts only when the helper's stroke began with the latest event;
        // otherwise it is an earlier stroke that has nothing to do with this fault.
        if (copy && (systemStroke_ || strokeJustBegan_) &&
            paths_.become(*copy, Paths::Kind::BrokenStroke)) {
            ++brokenStrokes_;
        }
        // Forgotten once looked at, so that a later fault does not take the same finished stroke
        // again.
        if (!systemStroke_) lastSystemStroke_.reset();
    }
    if (stroke_) stroke_->troubled = true;
    for (Broken& b : broken_) {
        // Different faults at one place stay apart, since each has its own words in the label.
        if (b.kind == found.kind && b.control == found.control && samePlace(b.at, at)) {
            ++b.count;
            return;
        }
    }
    if (broken_.size() >= kMostMarks) {
        ++marksLeftOut_;
        return;
    }
    broken_.push_back(Broken{at, found.kind, found.control, 1});
}

void SvgView::summary(const Summary& s) {
    Ending ending;
    // The first sentence also serves as the verdict in the caption, so the sentence on taps is
    // added after it.
    ending.account = deliveryInWords(s.delivery);
    if (s.tapsTimedOut > 0) ending.account.push_back(tapsTimedOutInWords(s.tapsTimedOut));
    ending.once = s.delivery.once();
    ending.taken = s.delivery.devices > 0;
    ending.status = s.status;
    ending.counters = s.counters;
    // Its presence tells finish() that the replay completed.
    ending_ = std::move(ending);
}

// --- The picture ---

namespace {

// Where the view lies: display points from (x, y), `scale` pixels each, drawn from (left, top).
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;  // display points
    double height = 0;
    double scale = 1;
    double left = 0;  // pixels
    double top = 0;
    // From display points to pixels. With x 100, scale 2 and left 24, display x 110 lies at 24 +
    // 10 * 2 = 44.
    double px(double dx) const { return left + (dx - x) * scale; }
    double py(double dy) const { return top + (dy - y) * scale; }
};

struct Bounds {
    // Starts inside out, so the first point sets all four sides, and an untouched box is
    // recognised by x0 being greater than x1.
    double x0 = std::numeric_limits<double>::infinity();
    double y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();
    void add(double x, double y) {
        // One infinite or undefined coordinate would spoil the fit for everything else, so such a
        // point is left out.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    bool empty() const { return x0 > x1; }
};

// Fitted to where things happened, with room around them, inside the display when they are.
Frame fitView(const Bounds& b, double displayWidth, double displayHeight, double top) {
    // With nothing to show, the view is the whole display.
    double x0 = 0, y0 = 0, x1 = displayWidth, y1 = displayHeight;
    if (!b.empty()) {
        // At least 24 points, or 8% of the longer side. Events over x 100 to 600 and y 200 to 400
        // get 40, so the view runs from 60 to 640 and from 160 to 440.
        const double pad = std::max({24.0, (b.x1 - b.x0) * 0.08, (b.y1 - b.y0) * 0.08});
        x0 = b.x0 - pad;
        y0 = b.y0 - pad;
        x1 = b.x1 + pad;
        y1 = b.y1 + pad;
        const auto widen = [](double& low, double& high, double least) {
            if (high - low >= least) return;
            const double middle = (low + high) / 2;
            low = middle - least / 2;
            high = middle + least / 2;
        };
        widen(x0, x1, kLeastView);
        widen(y0, y1, kLeastView);
        // Within the display, where the events are.
        if (b.x0 >= 0 && b.x1 <= displayWidth) {
            x0 = std::max(x0, 0.0);
            x1 = std::min(x1, std::max(displayWidth, 1.0));
        }
        if (b.y0 >= 0 && b.y1 <= displayHeight) {
            y0 = std::max(y0, 0.0);
            y1 = std::min(y1, std::max(displayHeight, 1.0));
        }
    }
    Frame v;
    v.x = x0;
    v.y = y0;
    // At least one point each way, so the divisions below hold for a display of no size.
    v.width = std::max(x1 - x0, 1.0);
    v.height = std::max(y1 - y0, 1.0);
    // The tightest limit wins and both axes share it, so shapes keep their proportions. A view of
    // 580 by 280 points gets 900 / 580, about 1.55; one of 60 by 60 is held at 4 and takes 240
    // pixels.
    v.scale = std::min({kViewWidth / v.width, kViewHeight / v.height, kMostZoom});
    v.left = kMargin;
    v.top = top;
    return v;
}

// A round length of display points for the scale bar, about a sixth of the view's width.
double scaleLength(const Frame& v) {
    const double wanted = v.width / 6;
    double step = std::pow(10.0, std::floor(std::log10(std::max(wanted, 1e-9))));
    // Takes the first of 1, 2, 5 or 10 times the power of ten that reaches a sixth of the width.
    // For a view 580 points wide that is 96.7, the power is 10, and the bar gets 100.
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        if (step * f >= wanted) return step * f;
    }
    return step * 10;
}

// The points from `from` up to, but not including, `to`, in pixels.
std::string points(const Frame& v, const std::vector<Paths::Vertex>& line, std::size_t from,
                   std::size_t to) {
    std::string out;
    out.reserve((to - from) * 12);
    for (std::size_t i = from; i < to; ++i) {
        out += num(v.px(line[i].x));
        out += ',';
        out += num(v.py(line[i].y));
        out += ' ';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string polyline(const Frame& v, const std::vector<Paths::Vertex>& line, std::size_t from,
                     std::size_t to, const std::string& attributes = "") {
    return "<polyline points=\"" + points(v, line, from, to) + "\"" + attributes + "/>\n";
}

// A stroke drawn as runs of one pressure level each: each segment has the level of its end.
std::string strokeRuns(const Frame& v, const std::vector<Paths::Vertex>& line) {
    std::string out;
    // A tap is a single point, which a polyline would not show; it becomes a dot as wide as the
    // stroke would be.
    if (line.size() == 1) {
        const double p = pressureOfLevel(line[0].level);
        return "<circle cx=\"" + num(v.px(line[0].x)) + "\" cy=\"" + num(v.py(line[0].y)) +
               "\" r=\"" + num(strokeWidth(p) / 2) + "\" fill=\"" + shade(p) + "\"/>\n";
    }
    std::size_t from = 0;
    while (from + 1 < line.size()) {
        // For levels 2, 2, 5, 5 the first run covers points 0 to 1 and the second points 1 to 3.
        const std::uint8_t level = line[from + 1].level;
        std::size_t to = from + 1;
        while (to + 1 < line.size() && line[to + 1].level == level) ++to;
        const double p = pressureOfLevel(level);
        out +=
            polyline(v, line, from, to + 1,
                     " stroke=\"" + shade(p) + "\" stroke-width=\"" + num(strokeWidth(p)) + "\"");
        // The next run starts at the point where this one ended, so the stroke has no gap between
        // shades.
        from = to;
    }
    return out;
}

}  // namespace

// Writes the picture. The document's opening tag needs the full height, which depends on the text
// under the view, so that part is composed first and the view is drawn straight to the output in
// between.
void SvgView::finish() {
    // The view draws kept points, and ending a line moves its open ones there. Ending the stroke
    // also files its strip, which the list of strips below needs.
    endPath(hover_);
    endPath(barrelPath_);
    endPath(systemMove_);
    endPath(mouseDrag_);
    endStroke();

    // --- The caption ---
    std::string caption;
    double y = kMargin;
    caption += textAt(kMargin, y + 4, "pen-replay: " + facts_.recording,
                      " font-weight=\"bold\" font-size=\"15\"");
    y += kLineHeight + 2;
    caption += textAt(kMargin, y + 4,
                      "Options: " + (facts_.options.empty() ? std::string("none (the defaults)")
                                                            : facts_.options));
    y += kLineHeight;
    std::string verdict = "The replay did not complete: there is no summary.";
    bool kept = false;
    if (ending_ && !ending_->account.empty()) {
        verdict = ending_->account.front();
        // Green is for a completed replay whose account says so; the other verdicts, including the
        // one for no summary, are red.
        kept = ending_->once;
    }
    caption += textAt(
        kMargin, y + 4, verdict,
        kept ? " font-weight=\"bold\" fill=\"#1e6b30\""
             : (std::string(" font-weight=\"bold\" fill=\"") + kBrokenColour + "\"").c_str());
    y += kLineHeight + 10;
    // The small display at the top right is 150 pixels wide whatever the real width; the lower
    // limit of 1 avoids dividing by zero.
    const double overviewScale = kOverviewWidth / std::max(facts_.displayWidth, 1.0);
    // Starts the view below that small display and its label. For 1440 by 900 points it is 93.75
    // pixels high, so the view starts at 139.75, although the caption ends at 90.
    y = std::max(y, kMargin + facts_.displayHeight * overviewScale + 22);

    // --- The view ---
    Bounds bounds;
    for (const Paths::Path& path : paths_.all()) {
        for (const Paths::Vertex& v : path.kept) bounds.add(v.x, v.y);
        for (const Paths::Vertex& v : path.open) bounds.add(v.x, v.y);
    }
    for (const auto* marks : {&enters_, &exits_, &barrelPresses_, &leaks_}) {
        for (const Mark& m : *marks) bounds.add(m.at.x, m.at.y);
    }
    for (const Click& c : clicks_) bounds.add(c.at.x, c.at.y);
    for (const Broken& b : broken_) bounds.add(b.at.x, b.at.y);
    const Frame v = fitView(bounds, facts_.displayWidth, facts_.displayHeight, y);
    const double viewWidth = v.width * v.scale;
    const double viewHeight = v.height * v.scale;

    // The view is written straight to the picture, a piece at a time: it holds most of it.
    const auto drawView = [&](std::ostream& to) {
        // This text belongs to the view alone, and is handed on and emptied whenever it has grown
        // to 64 KiB.
        std::string body;
        body += "<rect x=\"" + num(v.left) + "\" y=\"" + num(v.top) + "\" width=\"" +
                num(viewWidth) + "\" height=\"" + num(viewHeight) +
                "\" fill=\"#f4f4f4\" stroke=\"#999\"/>\n";
        body += "<clipPath id=\"view\"><rect x=\"" + num(v.left) + "\" y=\"" + num(v.top) +
                "\" width=\"" + num(viewWidth) + "\" height=\"" + num(viewHeight) +
                "\"/></clipPath>\n";
        body += "<g clip-path=\"url(#view)\">\n";
        // The main display, for scale: its area white, its outline dark.
        body += "<rect id=\"display\" x=\"" + num(v.px(0)) + "\" y=\"" + num(v.py(0)) +
                "\" width=\"" + num(facts_.displayWidth * v.scale) + "\" height=\"" +
                num(facts_.displayHeight * v.scale) + "\" fill=\"#fbfbfb\" stroke=\"#333\"/>\n";

        // Draws the lines of one kind as one group. Later groups are painted over earlier ones, so
        // the order of the calls below decides what stays visible, with the broken strokes on top
        // of the other lines.
        const auto group = [&](const char* id, const std::string& attributes, Paths::Kind kind,
                               bool faint) {
            body += std::string("<g id=\"") + id + "\" fill=\"none\"" + attributes + ">\n";
            for (const Paths::Path& path : paths_.all()) {
                // Lines whose points fade() gave up are still in the list, with nothing to draw.
                if (path.kind != kind || path.faint != faint || path.kept.empty()) continue;
                if (kind == Paths::Kind::Stroke && !faint) {
                    body += strokeRuns(v, path.kept);
                } else if (path.kept.size() == 1) {
                    body += "<circle cx=\"" + num(v.px(path.kept[0].x)) + "\" cy=\"" +
                            num(v.py(path.kept[0].y)) + "\" r=\"1.2\" stroke=\"none\" fill=\"" +
                            (kind == Paths::Kind::BrokenStroke ? kBrokenColour
                             : kind == Paths::Kind::SystemMove || kind == Paths::Kind::SystemStroke
                                 ? kSystemColour
                                 : "#8c8c8c") +
                            "\"/>\n";
                } else {
                    body += polyline(v, path.kept, 0, path.kept.size());
                }
                if (body.size() >= kWrittenAtOnce) {
                    to << body;
                    body.clear();
                }
            }
            body += "</g>\n";
        };
        group("faint", " stroke=\"#7d95b5\" stroke-opacity=\"0.45\" stroke-width=\"1\"",
              Paths::Kind::Stroke, true);
        // The system's moves under the helper's hover, which often goes the same way.
        group("system",
              std::string(" stroke=\"") + kSystemColour + "\" stroke-width=\"" + num(kSystemWidth) +
                  "\" stroke-opacity=\"0.35\" stroke-linecap=\"round\" stroke-linejoin=\"round\"",
              Paths::Kind::SystemMove, false);
        group("system-strokes",
              std::string(" stroke=\"") + kSystemColour + "\" stroke-width=\"2\" " +
                  "stroke-opacity=\"0.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"",
              Paths::Kind::SystemStroke, false);
        group("hover",
              " stroke=\"#8c8c8c\" stroke-opacity=\"0.6\" stroke-width=\"1\" "
              "stroke-dasharray=\"3 2\"",
              Paths::Kind::Hover, false);
        group("mouse-drags",
              std::string(" stroke=\"") + kClickColour +
                  "\" stroke-width=\"1.5\" "
                  "stroke-dasharray=\"5 3\"",
              Paths::Kind::MouseDrag, false);
        group("barrel-held",
              std::string(" stroke=\"") + kBarrelColour +
                  "\" stroke-width=\"2\" stroke-dasharray=\"4 2\" stroke-opacity=\"0.8\"",
              Paths::Kind::Barrel, false);
        group("strokes", " stroke-linecap=\"round\" stroke-linejoin=\"round\"", Paths::Kind::Stroke,
              false);
        group("broken-strokes",
              std::string(" stroke=\"") + kBrokenColour +
                  "\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\" stroke-linejoin=\"round\"",
              Paths::Kind::BrokenStroke, false);

        // Clicks: a ring for the helper's added click, a dot for the system's; a label with the
        // button and the count, one line per kind at one place.
        std::string labels;
        std::vector<std::pair<Place, int>> labelled;  // places with labels, and how many lines
        // Stacks labels that share a place: the first stands 6 pixels above it, and each further
        // one 12 pixels lower. Labels are collected apart from the marks and written after the
        // clip is closed.
        const auto labelAt = [&](Place at, const std::string& text, const char* colour) {
            int line = 0;
            for (auto& [place, lines] : labelled) {
                if (samePlace(place, at)) {
                    // A known place already has at least one line, so `line` stays 0 only for a
                    // new one, which is what the test after the loop looks for.
                    line = lines++;
                    break;
                }
            }
            if (line == 0) labelled.emplace_back(at, 1);
            labels += textAt(v.px(at.x) + 9, v.py(at.y) - 6 + line * 12, text,
                             (std::string(" font-size=\"10\" fill=\"") + colour + "\"").c_str());
        };
        body += std::string("<g id=\"clicks\" fill=\"none\" stroke=\"") + kClickColour +
                "\" stroke-width=\"1.5\">\n";
        for (const Click& c : clicks_) {
            body += c.helper
                        ? ring(v.px(c.at.x), v.py(c.at.y))
                        : "<circle cx=\"" + num(v.px(c.at.x)) + "\" cy=\"" + num(v.py(c.at.y)) +
                              "\" r=\"3.5\" fill=\"" + kClickColour + "\"/>\n";
            const std::string name = buttonName(c.button);
            std::string text;
            const char* kinds[3] = {"", " double", " triple"};
            // Lists the kinds of click that occurred. Counts of 2, 1 and 0 for the left button
            // give its name with ×2, then the name with "double".
            for (std::size_t n = 0; n < 3; ++n) {
                if (c.counts[n] == 0) continue;
                text += (text.empty() ? "" : ", ") + name + kinds[n] + times(c.counts[n]);
            }
            labelAt(c.at, (c.helper ? "added: " : "") + text, kClickColour);
        }
        body += "</g>\n";
        body += std::string("<g id=\"barrel\" fill=\"") + kBarrelColour +
                "\" stroke=\"white\" stroke-width=\"1\">\n";
        for (const Mark& m : barrelPresses_) {
            body += diamond(v.px(m.at.x), v.py(m.at.y));
            // A single press needs no words, as its diamond says it; labels appear from the second
            // press on.
            if (m.count > 1) labelAt(m.at, "barrel" + times(m.count), kBarrelColour);
        }
        body +=
            "</g>\n<g id=\"proximity\" fill=\"none\" stroke=\"#2a8a3a\" stroke-width=\"1.5\">\n";
        for (const Mark& m : enters_) body += triangle(v.px(m.at.x), v.py(m.at.y));
        body += "</g>\n<g id=\"exits\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\">\n";
        for (const Mark& m : exits_) body += square(v.px(m.at.x), v.py(m.at.y));
        body += std::string("</g>\n<g id=\"broken\" stroke=\"") + kBrokenColour +
                "\" stroke-width=\"1.5\">\n";
        for (const Mark& m : leaks_) body += cross(v.px(m.at.x), v.py(m.at.y), 3);
        for (const Broken& b : broken_) {
            body += cross(v.px(b.at.x), v.py(b.at.y), 5);
            labelAt(b.at,
                    std::string(controlName(b.control)) + " " + faultName(b.kind) + times(b.count),
                    kBrokenColour);
        }
        body += "</g>\n";
        // Closes the clipped group opened at the top of the view.
        body += "</g>\n";
        // Outside the view's clip: a label may run past its edge.
        body += labels;
        to << body;
    };

    // Under the view, drawn before it so that the picture's height is known.
    std::string body;

    // Under the view: the scale bar, and what the view is of.
    y = v.top + viewHeight + 14;
    const double length = scaleLength(v);
    body += "<path d=\"M" + num(v.left) + " " + num(y) + "h" + num(length * v.scale) +
            "\" stroke=\"#333\" stroke-width=\"2\"/>\n";
    body +=
        textAt(v.left + length * v.scale + 8, y + 4,
               num(length, length < 1 ? 2 : 0) + " points; the view shows x " + num(v.x, 0) +
                   " to " + num(v.x + v.width, 0) + ", y " + num(v.y, 0) + " to " +
                   num(v.y + v.height, 0) + " of the main display's " +
                   num(facts_.displayWidth, 0) + " × " + num(facts_.displayHeight, 0) + " points",
               " font-size=\"11\" fill=\"#444\"");
    y += kLineHeight + 8;

    // --- The strips ---
    std::vector<const Stroke*> shown;
    for (const Stroke& s : troubledStrips_) shown.push_back(&s);
    for (const Stroke& s : lastStrips_) shown.push_back(&s);
    // Puts the strips in the order the strokes were made. It also brings the two copies of a
    // stroke in both lists side by side, which std::unique needs to drop one.
    std::sort(shown.begin(), shown.end(), [](const Stroke* a, const Stroke* b) {
        return a->strip.number() < b->strip.number();
    });
    shown.erase(std::unique(shown.begin(), shown.end(),
                            [](const Stroke* a, const Stroke* b) {
                                return a->strip.number() == b->strip.number();
                            }),
                shown.end());
    const double stripWidth = kViewWidth;
    if (!shown.empty()) {
        body += textAt(kMargin, y + 4,
                       "Pressure over time (0 at the bottom, 1 at the top), one strip per stroke:",
                       " font-weight=\"bold\"");
        y += kLineHeight;
    }
    for (const Stroke* s : shown) {
        const Strip& strip = s->strip;
        body += textAt(kMargin, y + 10,
                       "stroke " + std::to_string(strip.number()) + ": " + num(strip.length(), 2) +
                           " s from " + num(strip.start() - launched_, 2) + " s, pressure up to " +
                           num(strip.highest(), 2) +
                           (s->troubled ? " (something broke a promise during it)" : ""),
                       s->troubled ? (std::string(" fill=\"") + kBrokenColour + "\"").c_str() : "");
        const double top = y + 14;
        body += "<rect x=\"" + num(kMargin) + "\" y=\"" + num(top) + "\" width=\"" +
                num(stripWidth) + "\" height=\"" + num(kStripHeight) +
                "\" fill=\"#f2f5fa\" stroke=\"#c8d0dc\"/>\n";
        std::string line;
        const std::vector<float>& slices = strip.slices();
        // At least one slice long, so a stroke with a single sample does not divide by zero.
        const double span = std::max(strip.length(), strip.slice());
        for (std::size_t i = 0; i < slices.size(); ++i) {
            // A slice without samples adds no point, and the curve runs straight across it.
            if (slices[i] < 0) continue;
            // A slice is placed by its start. With slices of 0.1 s in a stroke of 1 s, slice 5
            // lies at 24 + 0.5 * 900 = 474; a pressure of 0.25 lies 25.5 pixels below the strip's
            // top.
            const double t = std::min(i * strip.slice(), span);
            line += num(kMargin + t / span * stripWidth) + "," +
                    num(top + kStripHeight * (1 - std::clamp<double>(slices[i], 0, 1))) + " ";
        }
        body += "<polyline fill=\"none\" stroke=\"" + shade(1) +
                "\" stroke-width=\"1.5\" points=\"" + line + "\"/>\n";
        y = top + kStripHeight + kStripGap;
    }
    // The test also keeps the unsigned subtraction below from wrapping.
    if (strokes_ > shown.size()) {
        body += textAt(kMargin, y,
                       "The strips are those of the last strokes and of those where something "
                       "broke a promise; " +
                           counted(strokes_ - shown.size(), "other stroke", "other strokes") +
                           " left out.");
        y += kLineHeight;
    }

    // --- The words ---
    std::vector<std::string> lines;
    if (!ending_) {
        lines.push_back("The replay did not complete: there is no summary.");
    } else {
        lines.push_back("Applications received " + counted(events_, "event", "events") + ", " +
                        std::to_string(systemEvents_) +
                        " of them from the system's own input handling.");
        for (const std::string& sentence : ending_->account) lines.push_back(sentence);
        if (brokenStrokes_ > 0) {
            lines.push_back(counted(brokenStrokes_, "stroke", "strokes") +
                            " of the system's own reached applications as a second copy of the "
                            "user's (drawn red).");
        }
        if (leaked_ > 0) {
            lines.push_back(counted(leaked_, "event", "events") +
                            " of the system's own reached applications during the helper's "
                            "strokes (red crosses on them).");
        }
        lines.push_back("Status before quitting: " + ending_->status);
        // These lines, like the account above, exist only with a summary, so a replay broken off
        // shows just the sentence that says so.
        for (const helper::CounterLine line : helper::kCounterLines) {
            lines.push_back(helper::counterLine(line, ending_->counters));
        }
    }
    if (paths_.faded() > 0) {
        lines.push_back("The " +
                        counted(paths_.faded(), "earlier stroke is", "earlier strokes are") +
                        " drawn faint, within " + num(paths_.faintTolerance(), 1) +
                        " points of where they went, without the hovering between them" +
                        (paths_.leftOut() > 0
                             ? "; the oldest " + std::to_string(paths_.leftOut()) + " are left out."
                             : "."));
    }
    if (marksLeftOut_ > 0) {
        lines.push_back(
            "Left out to keep the picture small: " + counted(marksLeftOut_, "mark", "marks") +
            " past the first " + std::to_string(kMostMarks) + " of their kind.");
    }
    body += textAt(kMargin, y + 4, "What reached applications:", " font-weight=\"bold\"");
    y += kLineHeight;
    for (const std::string& l : lines) {
        bool first = true;
        // Rows after the first are indented by 16 pixels, so a wrapped sentence can be told from
        // the next one.
        for (const std::string& row : wrapped(l, kWordsPerRow)) {
            body += textAt(first ? kMargin : kMargin + 16, y + 4, row);
            y += kLineHeight;
            first = false;
        }
    }

    // --- The legend ---
    y += kLineHeight / 2;
    body += textAt(kMargin, y + 4, "Legend:", " font-weight=\"bold\"");
    y += kLineHeight;
    const double left = kMargin;
    // Adds a sample with its text and moves down. The sample is built by the caller before this
    // runs, so it is drawn at the same y as the text; y must not move in between.
    const auto entry = [&](const std::string& sample, std::string_view text) {
        body += sample;
        body += textAt(left + 44, y + 4, text);
        y += kLineHeight + 2;
    };
    const auto lineSample = [&](const std::string& attributes) {
        return "<line x1=\"" + num(left) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + 34) +
               "\" y2=\"" + num(y) + "\" " + attributes + "/>\n";
    };
    entry(lineSample("stroke=\"" + shade(0.15) + "\" stroke-width=\"" + num(strokeWidth(0.15)) +
                     "\" stroke-linecap=\"round\"") +
              "<line x1=\"" + num(left + 20) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + 34) +
              "\" y2=\"" + num(y) + "\" stroke=\"" + shade(0.9) + "\" stroke-width=\"" +
              num(strokeWidth(0.9)) + "\" stroke-linecap=\"round\"/>\n",
          "the helper's strokes, wider and darker with more pressure; earlier strokes faint");
    entry(lineSample("stroke=\"#8c8c8c\" stroke-opacity=\"0.6\" stroke-dasharray=\"3 2\""),
          "the pen hovering (the helper's moves)");
    entry(lineSample(std::string("stroke=\"") + kBarrelColour +
                     "\" stroke-width=\"2\" stroke-dasharray=\"4 2\"") +
              "<g fill=\"" + kBarrelColour + "\" stroke=\"white\">" + diamond(left + 17, y) +
              "</g>",
          "the barrel button: a diamond where it was pressed (hovering or in a stroke), dashed "
          "where the pen hovered with it held");
    entry(lineSample(std::string("stroke=\"") + kSystemColour + "\" stroke-width=\"" +
                     num(kSystemWidth) + "\" stroke-opacity=\"0.35\""),
          "the system's own moves that reached applications");
    entry(lineSample(std::string("stroke=\"") + kSystemColour +
                     "\" stroke-width=\"2\" stroke-opacity=\"0.8\""),
          "a stroke of the system's own (a tablet's tip held), drawn red when it was a second copy "
          "of the user's");
    entry(std::string("<g fill=\"none\" stroke=\"") + kClickColour + "\" stroke-width=\"1.5\">" +
              ring(left + 17, y) + "</g>",
          "a click the helper added for a button edge the system missed, named by button and "
          "count (double, triple)");
    entry(std::string("<g stroke=\"") + kClickColour + "\"><circle cx=\"" + num(left + 6) +
              "\" cy=\"" + num(y) + "\" r=\"3.5\" fill=\"" + kClickColour + "\"/><line x1=\"" +
              num(left + 14) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + 34) + "\" y2=\"" +
              num(y) + "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/></g>",
          "a click of the system's own, named the same way; dashed, a drag with a button held");
    entry("<g fill=\"none\" stroke=\"#2a8a3a\" stroke-width=\"1.5\">" + triangle(left + 9, y) +
              "</g><g fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\">" + square(left + 27, y) +
              "</g>",
          "the helper's pen comes into range, and leaves it");
    entry(std::string("<g stroke=\"") + kBrokenColour + "\" stroke-width=\"1.5\">" +
              cross(left + 17, y, 4) + "</g>",
          "red only for what broke a promise: a press doubled, a release alone, a button stuck, "
          "an action lost or twice, the system in a stroke");

    // --- The overview: the whole display, and the view in it ---
    const double overviewLeft = kMargin + kViewWidth - kOverviewWidth;
    std::string overview;
    overview += "<g id=\"overview\">\n<rect x=\"" + num(overviewLeft) + "\" y=\"" + num(kMargin) +
                "\" width=\"" + num(facts_.displayWidth * overviewScale) + "\" height=\"" +
                num(facts_.displayHeight * overviewScale) +
                "\" fill=\"#fbfbfb\" stroke=\"#333\"/>\n";
    // The view's frame at the small display's scale. It is at least a pixel each way, so a narrow
    // view on a wide display can still be seen.
    overview += "<rect x=\"" + num(overviewLeft + v.x * overviewScale) + "\" y=\"" +
                num(kMargin + v.y * overviewScale) + "\" width=\"" +
                num(std::max(v.width * overviewScale, 1.0)) + "\" height=\"" +
                num(std::max(v.height * overviewScale, 1.0)) +
                "\" fill=\"#dde6f2\" stroke=\"#2f5d9a\"/>\n";
    overview += textAt(kMargin + kViewWidth, kMargin + facts_.displayHeight * overviewScale + 11,
                       "the main display; the box is the view",
                       " font-size=\"10\" fill=\"#444\" text-anchor=\"end\"");
    overview += "</g>\n";

    const double width = kViewWidth + 2 * kMargin;
    // The lower limit keeps the small display inside the picture.
    const double height = std::max(y + kMargin, kMargin + facts_.displayHeight * overviewScale);
    // The data-view attributes hold the frame with more places than the drawing, so that a program
    // reading the picture can turn pixels back into display points: (pixel - left) / scale + x.
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\""
         << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
         << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"13\""
         << " data-view-x=\"" << num(v.x, 6) << "\" data-view-y=\"" << num(v.y, 6)
         << "\" data-view-scale=\"" << num(v.scale, 9) << "\" data-view-left=\"" << num(v.left, 6)
         << "\" data-view-top=\"" << num(v.top, 6) << "\">\n"
         << "<title>pen-replay: what applications received from " << escaped(facts_.recording)
         << "</title>\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << caption << overview;
    // Written after the caption and before the text composed earlier, whose positions already
    // allow for the view's height.
    drawView(out_);
    out_ << body << "</svg>\n";
    out_.flush();
}

}  // namespace replay::svg
