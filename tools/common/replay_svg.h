#pragma once

// pen-replay --svg FILE: one self-contained SVG picture of what applications received. The main
// display's outline, and inside it: the helper's strokes as lines whose width and shade follow
// the pen's pressure, the pen's hover paths faint, the system's own events that reached
// applications as red crosses, the helper's fallback clicks as rings, and small marks where the
// pen came into range (a triangle) and left it (a square). Under it one pressure-over-time strip
// per stroke, the delivery account in words, and a legend.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/replay_view.h"

namespace replay::svg {

// Where the display is drawn: display points times `scale`, offset by `left` and `top`.
struct Layout {
    double left = 0;
    double top = 0;
    double scale = 1;
    double width = 0;  // of the display as drawn
    double height = 0;
};
Layout layoutFor(double displayWidth, double displayHeight);

// The colours a reader of the picture (or a test of it) tells apart.
inline constexpr const char* kNativeColour = "#e00000";
inline constexpr const char* kClickColour = "#e08a00";

class SvgView final : public View {
  public:
    SvgView(std::ostream& out, double displayWidth, double displayHeight);
    void line(const nlohmann::json& line) override;
    void finish() override;

  private:
    struct Point {
        double x;
        double y;
        double pressure;
        double t;
    };
    struct Mark {
        double x;
        double y;
    };
    using Path = std::vector<Point>;

    void penEvent(const SeenEvent& e);
    void locate(double x, double y);
    void endHover();
    void endStroke();
    std::string display() const;
    std::string strips(double& y) const;
    std::string words(double& y) const;
    std::string legend(double& y) const;

    std::ostream& out_;
    double displayWidth_;
    double displayHeight_;
    Layout layout_;
    std::vector<Path> strokes_;
    std::optional<Path> stroke_;
    std::vector<Path> hovers_;
    std::optional<Path> hover_;
    std::vector<Mark> native_;
    std::vector<Mark> clicks_;
    std::vector<Mark> enters_;
    std::vector<Mark> exits_;
    bool enterPending_ = false;
    std::optional<Mark> lastPlace_;
    std::uint64_t events_ = 0;
    std::uint64_t nativeEvents_ = 0;
    std::optional<nlohmann::json> summary_;
};

}  // namespace replay::svg
