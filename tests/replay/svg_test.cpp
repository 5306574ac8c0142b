// pen-replay --svg: the picture rendered by a real SVG renderer (rsvg-convert), and its pixels
// checked against what the replay's JSON Lines say applications received.
#include "replay/svg.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "replay/replay_test_util.h"
#include "support/desktop_fixture.h"

namespace replaytest {
namespace {

struct Pixel {
    int r, g, b;
    bool red() const { return r > 180 && g < 90 && b < 90; }
    // The strokes' blues, from the lightest touch to the full press.
    bool ink() const { return b > r + 40 && r + g + b < 3 * 225; }
    bool background() const { return r >= 245 && g >= 245 && b >= 245; }
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Pixel at(double x, double y) const {
        const int px = static_cast<int>(std::floor(x));
        const int py = static_cast<int>(std::floor(y));
        if (px < 0 || py < 0 || px >= width || py >= height) return {255, 255, 255};
        const std::size_t i = (static_cast<std::size_t>(py) * width + px) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // Whether any pixel within `radius` of (x, y) is so.
    template <typename Test>
    bool near(double x, double y, int radius, Test test) const {
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                if (test(at(x + dx, y + dy))) return true;
            }
        }
        return false;
    }
};

struct Drawn {
    std::vector<json> lines;  // the replay's JSON Lines, which --svg lets through
    Image image;
};

// Replays with --svg, renders the picture with rsvg-convert and reads its pixels.
Drawn draw(std::vector<std::string> args) {
    testsupport::TempDir dir;
    const std::filesystem::path svg = dir.path() / "replay.svg";
    const std::filesystem::path png = dir.path() / "replay.png";
    args.insert(args.begin(), {"pen-replay", "--svg", svg.string()});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    Drawn drawn;
    const int status = replay::replayMain(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(status, 0) << err.str();
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) drawn.lines.push_back(json::parse(line));
    const std::string render = "rsvg-convert -o '" + png.string() + "' '" + svg.string() + "'";
    if (std::system(render.c_str()) != 0) {
        ADD_FAILURE() << "rsvg-convert could not render the picture (scripts/install-deps "
                         "installs it): "
                      << render;
        return drawn;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.string().c_str())) {
        ADD_FAILURE() << "cannot read " << png;
        return drawn;
    }
    image.format = PNG_FORMAT_RGBA;
    drawn.image.rgba.resize(PNG_IMAGE_SIZE(image));
    drawn.image.width = static_cast<int>(image.width);
    drawn.image.height = static_cast<int>(image.height);
    png_image_finish_read(&image, nullptr, drawn.image.rgba.data(), 0, nullptr);
    return drawn;
}

const replay::svg::Layout kLayout = replay::svg::layoutFor(1440, 900);

double px(double x) {
    return kLayout.left + x * kLayout.scale;
}
double py(double y) {
    return kLayout.top + y * kLayout.scale;
}

std::vector<json> events(const Drawn& d, bool helper, int type) {
    std::vector<json> found;
    for (const json& l : d.lines) {
        if (l.at("kind") == "event" && l.at("helper") == helper && l.at("type") == type) {
            found.push_back(l);
        }
    }
    return found;
}

// Ink along the stroke the JSON Lines say the helper drew, and none where nothing happened.
TEST(ReplaySvg, InkAlongTheStrokeAndNoneElsewhere) {
    Drawn d = draw({sourcePath("examples/drawing.hid")});
    ASSERT_GT(d.image.width, 0);
    std::vector<json> drags = events(d, true, kLeftDragged);
    ASSERT_GT(drags.size(), 10u);
    for (const json& e : drags) {
        const double x = px(e.at("x").get<double>());
        const double y = py(e.at("y").get<double>());
        EXPECT_TRUE(d.image.near(x, y, 1, [](Pixel p) { return p.ink(); }))
            << "no ink at the drag to " << e.at("x") << ", " << e.at("y");
    }
    // Every place at least 16 pixels from any event is the display's bare background.
    std::vector<std::pair<double, double>> places;
    for (const json& l : d.lines) {
        if (l.at("kind") == "event") places.emplace_back(px(l.at("x")), py(l.at("y")));
    }
    int bare = 0;
    for (double y = kLayout.top + 4; y < kLayout.top + kLayout.height - 4; y += 15) {
        for (double x = kLayout.left + 4; x < kLayout.left + kLayout.width - 4; x += 15) {
            bool close = false;
            for (auto [ex, ey] : places) close = close || std::hypot(ex - x, ey - y) < 16;
            if (close) continue;
            ++bare;
            EXPECT_TRUE(d.image.at(x, y).background()) << "something drawn at " << x << ", " << y;
        }
    }
    EXPECT_GT(bare, 1000);
}

// The system's own events with a place that reached applications while the helper's stroke ran.
std::vector<json> nativeDuringTheStroke(const Drawn& d) {
    std::vector<json> downs = events(d, true, kLeftDown);
    std::vector<json> ups = events(d, true, kLeftUp);
    std::vector<json> found;
    if (downs.empty() || ups.empty()) return found;
    const double from = downs.front().at("t");
    const double to = ups.back().at("t");
    for (const json& l : d.lines) {
        if (l.at("kind") != "event" || !l.at("native") || l.at("type") == kProximity) continue;
        if (l.at("t") >= from && l.at("t") <= to) found.push_back(l);
    }
    return found;
}

bool redInsideTheDisplay(const Image& image) {
    for (double y = kLayout.top + 1; y < kLayout.top + kLayout.height - 1; ++y) {
        for (double x = kLayout.left + 1; x < kLayout.left + kLayout.width - 1; ++x) {
            if (image.at(x, y).red()) return true;
        }
    }
    return false;
}

// The system's own events that reached applications are red: none without native input, none
// on the stroke while pen isolation holds them back, and there where a main thread more than
// the system's limit behind lets them through during the stroke (the system switches the filter
// off by timeout).
TEST(ReplaySvg, RedWhereTheSystemsOwnEventsGotThrough) {
    Drawn off = draw({"--no-native", sourcePath("examples/drawing.hid")});
    EXPECT_FALSE(redInsideTheDisplay(off.image));

    const auto redOnDrags = [](const Drawn& d) {
        int red = 0;
        for (const json& e : events(d, true, kLeftDragged)) {
            red += d.image.near(px(e.at("x")), py(e.at("y")), 2, [](Pixel p) { return p.red(); });
        }
        return red;
    };
    Drawn held = draw({sourcePath("examples/drawing.hid")});
    EXPECT_TRUE(nativeDuringTheStroke(held).empty());
    EXPECT_EQ(redOnDrags(held), 0);

    // The system's stroke comes a main thread's latency before the helper's, not during it.
    Drawn leaked = draw({"--main-latency", "1.5", sourcePath("examples/drawing.hid")});
    const std::vector<json> leakedNative = events(leaked, false, kLeftDragged);
    ASSERT_FALSE(leakedNative.empty());
    for (const json& l : leakedNative) {
        EXPECT_TRUE(
            leaked.image.near(px(l.at("x")), py(l.at("y")), 2, [](Pixel p) { return p.red(); }))
            << "no red at " << l.dump();
    }
    EXPECT_GT(redOnDrags(leaked), 0);
}

// Mouse assist's fallback clicks are rings, in their own colour, where the clicks were.
TEST(ReplaySvg, FallbackClicksAreRings) {
    Drawn d = draw({"--no-native", sourcePath("examples/mouse-buttons.hid")});
    std::vector<json> downs = events(d, true, kLeftDown);
    ASSERT_FALSE(downs.empty());
    const auto orange = [](Pixel p) { return p.r > 200 && p.g > 110 && p.g < 170 && p.b < 60; };
    for (const json& e : downs) {
        const double x = px(e.at("x"));
        const double y = py(e.at("y"));
        EXPECT_TRUE(d.image.near(x + 7, y, 1, orange)) << "no ring at " << e.at("x");
        EXPECT_FALSE(orange(d.image.at(x, y))) << "a ring, not a dot";
    }
}

// The README's picture is what pen-replay draws of the example today.
TEST(ReplaySvg, TheCommittedPictureIsCurrent) {
    testsupport::TempDir dir;
    const std::filesystem::path svg = dir.path() / "drawing.svg";
    const std::string path = svg.string();
    const std::string example = sourcePath("examples/drawing.hid");
    std::vector<const char*> argv = {"pen-replay", "--svg", path.c_str(), example.c_str()};
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(replay::replayMain(4, argv.data(), out, err), 0) << err.str();
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(svg), read(sourcePath("docs/replay-drawing.svg")))
        << "write it again: build/dev/tools/pen-replay --svg docs/replay-drawing.svg "
           "examples/drawing.hid";
}

}  // namespace
}  // namespace replaytest
