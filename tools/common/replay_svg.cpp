/*
 * Turns a replay's JSON lines into one SVG picture: the main display with the pen's paths and
 * marks, then pressure strips, a summary in words and a legend. Lines are taken one at a time and
 * sorted into hover paths, strokes and marks, still in display coordinates; one scale maps them
 * into the picture when it is drawn. The parts below the display share a running y, which each
 * moves down past its own rows, and its final value gives the picture's height. Nothing is written
 * before finish(), so that has to come after the last line.
 */
#include "common/replay_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/recording.h"
#include "platform/events.h"

namespace replay::svg {

namespace {

// These sizes are in the picture's own units, not display points: only positions on the display
// are scaled, so text, marks and stroke widths keep their size whatever the display's.
constexpr double kMargin = 24;
constexpr double kDrawingWidth = 900;
constexpr double kDrawingMaxHeight = 900;
constexpr double kStripHeight = 34;
constexpr double kStripGap = 20;
constexpr std::size_t kMaxStrips = 24;
constexpr double kLineHeight = 18;
constexpr double kMinStrokeWidth = 1.5;
constexpr double kMaxStrokeWidth = 8;

// One decimal by default, which is enough for picture coordinates. A caller's own format must take
// exactly one double, and the result is cut at 31 characters.
std::string num(double value, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Text of the replay (log lines, status, paths) inside the picture: printable, and XML.
std::string escaped(std::string_view text) {
    std::string out;
    // Each source character is looked at once, so the ampersand of an entity just appended is not
    // escaped again.
    for (char c : rec::printable(text)) {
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

// Light blue for a touch, dark blue for the full press.
std::string shade(double pressure) {
    const double p = std::clamp(pressure, 0.0, 1.0);
    const auto mix = [p](int light, int dark) {
        return static_cast<int>(std::lround(light + (dark - light) * p));
    };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", mix(0x9c, 0x0a), mix(0xbf, 0x1f),
                  mix(0xe8, 0x5c));
    return text;
}

// Linear from the thinnest to the widest line: pressure 0.5 gives 1.5 + 6.5 * 0.5 = 4.75. Even a
// touch without pressure stays visible.
double strokeWidth(double pressure) {
    return kMinStrokeWidth + (kMaxStrokeWidth - kMinStrokeWidth) * std::clamp(pressure, 0.0, 1.0);
}

// The y is the text's baseline. The text is escaped here, but `extra` goes into the tag as it is,
// so it must be well-formed attributes that begin with a space.
std::string textAt(double x, double y, std::string_view text, const char* extra = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" + extra + ">" + escaped(text) +
           "</text>\n";
}

// Both diagonals in one path, without colour or width of their own: like the other marks, it takes
// these from the group around it, so the drawing and the legend can share it.
std::string cross(double x, double y, double r) {
    return "<path d=\"M" + num(x - r) + " " + num(y - r) + "L" + num(x + r) + " " + num(y + r) +
           "M" + num(x - r) + " " + num(y + r) + "L" + num(x + r) + " " + num(y - r) + "\"/>\n";
}

std::string ring(double x, double y) {
    return "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"7\"/>\n";
}

// The tip points up, because y grows downwards in SVG and the tip has the smaller y.
std::string triangle(double x, double y) {
    return "<path d=\"M" + num(x) + " " + num(y - 5) + "L" + num(x + 5) + " " + num(y + 4) + "L" +
           num(x - 5) + " " + num(y + 4) + "Z\"/>\n";
}

std::string square(double x, double y) {
    return "<rect x=\"" + num(x - 4) + "\" y=\"" + num(y - 4) + "\" width=\"8\" height=\"8\"/>\n";
}

}  // namespace

// The display is scaled by one factor in both directions, the largest that fits both limits. For
// 1440 by 900 that is min(900 / 1440, 900 / 900) = 0.625, a drawing of 900 by 562.5. A side below
// 1 counts as 1, so there is no division by zero. The extra line above the drawing holds its
// caption.
Layout layoutFor(double displayWidth, double displayHeight) {
    Layout layout;
    layout.left = kMargin;
    layout.top = kMargin + kLineHeight;
    const double w = std::max(displayWidth, 1.0);
    const double h = std::max(displayHeight, 1.0);
    layout.scale = std::min(kDrawingWidth / w, kDrawingMaxHeight / h);
    layout.width = w * layout.scale;
    layout.height = h * layout.scale;
    return layout;
}

// The display's size is kept as given for the caption, while the layout works with sides of at
// least 1.
SvgView::SvgView(std::ostream& out, double displayWidth, double displayHeight)
    : out_(out),
      displayWidth_(displayWidth),
      displayHeight_(displayHeight),
      layout_(layoutFor(displayWidth, displayHeight)) {}

// Files one line under what it will be drawn as. Kinds other than events and the summary are
// ignored, and a later summary replaces an earlier one.
void SvgView::line(const nlohmann::json& line) {
    const std::string kind = line.value("kind", "");
    if (kind == "summary") {
        summary_ = line;
        return;
    }
    if (kind != "event") return;
    const SeenEvent e = SeenEvent::from(line);
    // Counted before any filtering, so the total in words() also includes events that get no mark.
    ++events_;
    if (e.native) {
        ++nativeEvents_;
        // A proximity event has no place; the pen's last one stands for it.
        if (e.type != platform::kEventTabletProximity) {
            // Native events return without touching lastPlace_, which therefore stays the pen's
            // place as the helper reported it. A native proximity event that comes before any such
            // place is counted but not drawn.
            native_.push_back({e.x, e.y});
        } else if (lastPlace_) {
            native_.push_back(*lastPlace_);
        }
        return;
    }
    if (!e.helper) return;
    if (e.pen()) return penEvent(e);
    // The helper's own plain mouse presses are mouse assist's fallback clicks.
    if (e.buttonDown()) clicks_.push_back({e.x, e.y});
}

// An enter event carries no place, so its mark waits for the first pen event that has one: an
// enter followed by a hover at (100, 200) puts the triangle at (100, 200).
void SvgView::locate(double x, double y) {
    lastPlace_ = Mark{x, y};
    if (enterPending_) enters_.push_back(*lastPlace_);
    enterPending_ = false;
}

// Builds the paths as a small state machine: hover_ and stroke_ are the paths still open, and an
// event that ends one moves it to the finished lists.
void SvgView::penEvent(const SeenEvent& e) {
    if (e.type == platform::kEventTabletProximity) {
        // Coming into or leaving range breaks both paths; otherwise a line would join the places
        // before and after the gap.
        endHover();
        endStroke();
        if (e.enters()) {
            enterPending_ = true;
        } else if (lastPlace_) {
            // The pen leaves from where it was last seen; if it was never seen anywhere, there is
            // no mark.
            exits_.push_back(*lastPlace_);
        }
        return;
    }
    if (e.type == platform::kEventTabletPointer) return;  // the same place as its mouse event
    locate(e.x, e.y);
    const Point point{e.x, e.y, e.pressure().value_or(0), e.t};
    switch (e.type) {
        case platform::kEventLeftMouseDown:
            endHover();
            // A stroke still open here got no release; it is kept as it stands instead of running
            // on into the new one.
            endStroke();
            stroke_ = Path{point};
            break;
        case platform::kEventLeftMouseDragged:
            // A drag without a press before it still starts a stroke, so its movement is not lost.
            if (!stroke_) stroke_ = Path{};
            stroke_->push_back(point);
            break;
        case platform::kEventLeftMouseUp:
            // The release carries no pressure; the stroke ends where it was.
            if (stroke_) {
                // An open stroke holds at least one point, since each place that creates one also
                // adds a point, so back() is valid. After a drag at 0.6 the release is stored with
                // 0.6, which keeps the stroke's tail from thinning to nothing.
                stroke_->push_back({e.x, e.y, stroke_->back().pressure, e.t});
                endStroke();
            }
            break;
        default:  // hovering, with or without the barrel button
            // A move during a stroke neither ends the stroke nor starts a hover path beneath it.
            if (stroke_) break;
            if (!hover_) hover_ = Path{};
            hover_->push_back(point);
    }
}

// Does nothing when no path is open, so callers need not check. The reset matters after the move:
// the next hover must start from a new path.
void SvgView::endHover() {
    if (hover_ && !hover_->empty()) hovers_.push_back(std::move(*hover_));
    hover_.reset();
}

void SvgView::endStroke() {
    if (stroke_ && !stroke_->empty()) strokes_.push_back(std::move(*stroke_));
    stroke_.reset();
}

// Groups are painted in the order written, so hover lines lie beneath the strokes and the marks
// lie on top of both.
std::string SvgView::display() const {
    const Layout& l = layout_;
    // Display points to picture units: with a left margin of 24 and a scale of 0.625, x = 720
    // becomes 24 + 450 = 474.0.
    const auto X = [&l](double x) { return num(l.left + x * l.scale); };
    const auto Y = [&l](double y) { return num(l.top + y * l.scale); };
    std::string out;
    out += textAt(
        l.left, l.top - 6,
        "main display " + num(displayWidth_, "%g") + " × " + num(displayHeight_, "%g") + " points",
        " fill=\"#444\"");
    out += "<rect x=\"" + num(l.left) + "\" y=\"" + num(l.top) + "\" width=\"" + num(l.width) +
           "\" height=\"" + num(l.height) + "\" fill=\"#fbfbfb\" stroke=\"#333\"/>\n";
    // Places outside the main display are clipped at its edge, so they don't run over the caption
    // or the text below.
    out += "<clipPath id=\"display\"><rect x=\"" + num(l.left) + "\" y=\"" + num(l.top) +
           "\" width=\"" + num(l.width) + "\" height=\"" + num(l.height) + "\"/></clipPath>\n";
    out += "<g clip-path=\"url(#display)\">\n";
    out +=
        "<g id=\"hover\" fill=\"none\" stroke=\"#8c8c8c\" stroke-opacity=\"0.55\" "
        "stroke-width=\"1\" stroke-dasharray=\"3 2\">\n";
    for (const Path& path : hovers_) {
        out += "<polyline points=\"";
        for (const Point& p : path) out += X(p.x) + "," + Y(p.y) + " ";
        out += "\"/>\n";
    }
    out += "</g>\n<g id=\"strokes\" stroke-linecap=\"round\">\n";
    for (const Path& path : strokes_) {
        // A single point has no segment for the loop below to draw, so it becomes a dot as wide as
        // a stroke of that pressure. A press left without a drag or release ends up like this.
        if (path.size() == 1) {
            const Point& p = path.front();
            out += "<circle cx=\"" + X(p.x) + "\" cy=\"" + Y(p.y) + "\" r=\"" +
                   num(strokeWidth(p.pressure) / 2) + "\" fill=\"" + shade(p.pressure) + "\"/>\n";
        }
        // A polyline has one width and one colour, so each segment is a line of its own, drawn
        // with the mean pressure of its ends: 0.2 and 0.6 give 0.4, a width of 4.1. The group's
        // round caps cover the joints between segments of different widths.
        for (std::size_t i = 1; i < path.size(); ++i) {
            const Point& a = path[i - 1];
            const Point& b = path[i];
            const double p = (a.pressure + b.pressure) / 2;
            out += "<line x1=\"" + X(a.x) + "\" y1=\"" + Y(a.y) + "\" x2=\"" + X(b.x) + "\" y2=\"" +
                   Y(b.y) + "\" stroke=\"" + shade(p) + "\" stroke-width=\"" + num(strokeWidth(p)) +
                   "\"/>\n";
        }
    }
    out += "</g>\n<g id=\"clicks\" fill=\"none\" stroke=\"" + std::string(kClickColour) +
           "\" stroke-width=\"2\">\n";
    // The mark functions need numbers for their offsets, so the mapping is written out here
    // instead of using X and Y, which return text.
    for (const Mark& m : clicks_) out += ring(l.left + m.x * l.scale, l.top + m.y * l.scale);
    out += "</g>\n<g id=\"proximity\" fill=\"none\" stroke=\"#2a8a3a\" stroke-width=\"1.5\">\n";
    for (const Mark& m : enters_) out += triangle(l.left + m.x * l.scale, l.top + m.y * l.scale);
    out += "</g>\n<g id=\"exits\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\">\n";
    for (const Mark& m : exits_) out += square(l.left + m.x * l.scale, l.top + m.y * l.scale);
    out += "</g>\n<g id=\"native\" stroke=\"" + std::string(kNativeColour) +
           "\" stroke-width=\"1.5\">\n";
    for (const Mark& m : native_) out += cross(l.left + m.x * l.scale, l.top + m.y * l.scale, 3);
    out += "</g>\n</g>\n";
    return out;
}

// `y` comes in as the first free row and goes out below the last one used; without strokes it is
// left as it was.
std::string SvgView::strips(double& y) const {
    std::string out;
    const double left = layout_.left;
    const double width = layout_.width;
    if (strokes_.empty()) return out;
    out += textAt(left, y + 4,
                  "Pressure over time, one strip per stroke (0 at the bottom, 1 at the top):",
                  " font-weight=\"bold\"");
    y += kLineHeight;
    // The cap keeps a long recording from making an endlessly tall picture, as each strip takes 14
    // + 34 + 20 = 68 units. Strokes beyond it are only counted.
    const std::size_t shown = std::min(strokes_.size(), kMaxStrips);
    for (std::size_t i = 0; i < shown; ++i) {
        const Path& path = strokes_[i];
        const double start = path.front().t;
        const double length = path.back().t - start;
        double highest = 0;
        for (const Point& p : path) highest = std::max(highest, p.pressure);
        out += textAt(left, y + 10,
                      "stroke " + std::to_string(i + 1) + ": " + num(length, "%.2f") + " s from " +
                          num(start, "%.2f") + ", pressure up to " + num(highest, "%.2f"));
        const double top = y + 14;
        out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(width) +
               "\" height=\"" + num(kStripHeight) + "\" fill=\"#f2f5fa\" stroke=\"#c8d0dc\"/>\n";
        out += "<polyline fill=\"none\" stroke=\"" + shade(1) + "\" stroke-width=\"1.5\" points=\"";
        for (const Point& p : path) {
            // Each strip stretches its own stroke over the full width, so strips do not share a
            // time scale: in a stroke from 2.0 to 2.5 s, the point at 2.25 s lies in the middle. A
            // stroke without duration is drawn at the left edge instead of dividing by zero.
            const double x = left + (length > 0 ? (p.t - start) / length : 0) * width;
            // Turned over because y grows downwards: pressure 0.25 lies 34 * 0.75 = 25.5 below the
            // strip's top. The curve is clamped to the strip, while the label above gives the
            // highest value unclamped.
            out += num(x) + "," + num(top + kStripHeight * (1 - std::clamp(p.pressure, 0.0, 1.0))) +
                   " ";
        }
        out += "\"/>\n";
        y = top + kStripHeight + kStripGap;
    }
    if (shown < strokes_.size()) {
        out += textAt(left, y,
                      "and " + counted(strokes_.size() - shown, "more stroke", "more strokes") +
                          " not shown");
        y += kLineHeight;
    }
    return out;
}

// Gathers the sentences first and lays them out afterwards, one row each. Without a summary line a
// single sentence says so, and the event counts are left out.
std::string SvgView::words(double& y) const {
    std::vector<std::string> lines;
    if (!summary_) {
        lines.push_back("The replay did not complete: there is no summary.");
    } else {
        const nlohmann::json& s = *summary_;
        lines.push_back("Applications received " + counted(events_, "event", "events") + ", " +
                        std::to_string(nativeEvents_) +
                        " of them from the system's own input "
                        "handling.");
        if (s.contains("delivery")) {
            for (const std::string& sentence : deliveryInWords(s.at("delivery"))) {
                lines.push_back(sentence);
            }
        }
        // A missing key gives empty text, which still takes its row.
        lines.push_back("Status before quitting: " + s.value("status", ""));
        lines.push_back(s.value("counters", ""));
        lines.push_back(s.value("penCounters", ""));
    }
    std::string out =
        textAt(layout_.left, y + 4, "What reached applications:", " font-weight=\"bold\"");
    y += kLineHeight;
    for (const std::string& l : lines) {
        out += textAt(layout_.left, y + 4, l);
        y += kLineHeight;
    }
    return out;
}

// The samples are made with the same shade, width and mark functions as the drawing, so a change
// to those shows here too.
std::string SvgView::legend(double& y) const {
    const double left = layout_.left;
    y += kLineHeight / 2;
    std::string out = textAt(left, y + 4, "Legend:", " font-weight=\"bold\"");
    y += kLineHeight;
    // The sample is ready markup and is added as it is, while the text is escaped. A caller's
    // sample is built before this moves y on, so it lands on the same row as its text.
    const auto entry = [&out, &y, left](const std::string& sample, std::string_view text) {
        out += sample;
        out += textAt(left + 44, y + 4, text);
        y += kLineHeight + 2;
    };
    const auto lineSample = [left](double at, const std::string& attributes) {
        return "<line x1=\"" + num(left) + "\" y1=\"" + num(at) + "\" x2=\"" + num(left + 34) +
               "\" y2=\"" + num(at) + "\" " + attributes + "/>\n";
    };
    // Two lines laid over each other: a thin light one along the whole sample and a thick dark one
    // over its right part, to show both effects of pressure.
    entry(lineSample(y, "stroke=\"" + shade(0.15) + "\" stroke-width=\"" + num(strokeWidth(0.15)) +
                            "\" stroke-linecap=\"round\"") +
              "<line x1=\"" + num(left + 20) + "\" y1=\"" + num(y) + "\" x2=\"" + num(left + 34) +
              "\" y2=\"" + num(y) + "\" stroke=\"" + shade(0.9) + "\" stroke-width=\"" +
              num(strokeWidth(0.9)) + "\" stroke-linecap=\"round\"/>\n",
          "the helper's stroke: wider and darker with more pressure");
    entry(lineSample(y, "stroke=\"#8c8c8c\" stroke-opacity=\"0.55\" stroke-dasharray=\"3 2\""),
          "the pen hovering (the helper's moves, with or without the barrel button)");
    entry("<g stroke=\"" + std::string(kNativeColour) + "\" stroke-width=\"1.5\">" +
              cross(left + 17, y, 3) + "</g>",
          "an event of the system's own input handling that reached applications");
    entry("<g fill=\"none\" stroke=\"" + std::string(kClickColour) + "\" stroke-width=\"2\">" +
              ring(left + 17, y) + "</g>",
          "a fallback click the helper added for a button edge the system missed");
    entry("<g fill=\"none\" stroke=\"#2a8a3a\" stroke-width=\"1.5\">" + triangle(left + 17, y) +
              "</g>",
          "the pen comes into range");
    entry("<g fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\">" + square(left + 17, y) + "</g>",
          "the pen leaves range");
    return out;
}

// Called once, at the end: each call writes a whole SVG document.
void SvgView::finish() {
    // A recording can end with the pen still hovering or pressed; a path left open here would be
    // missing from the picture.
    endHover();
    endStroke();
    double y = layout_.top + layout_.height + kLineHeight + 8;
    // The parts below are built before anything is written, because the header states the height
    // and that is known only once y has passed them all. Their order here is their order in the
    // picture.
    std::string below = strips(y);
    below += words(y);
    below += legend(y);
    const double width = layout_.left * 2 + layout_.width;
    const double height = y + kMargin;
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\""
         << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
         << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"13\">\n"
         << "<title>pen-replay: what applications received</title>\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << display() << below << "</svg>\n";
    out_.flush();
}

}  // namespace replay::svg
