// pen-replay --svg: the picture rendered by a real SVG renderer (rsvg-convert), and its pixels
// checked against what the replay's JSON Lines say applications received.
#include "replay/svg.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "recording/writer.h"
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
    std::string svg;          // the picture's text
    Image image;
    // Where the picture puts a display point, as the picture says: its view's corner in display
    // points, its scale, and where it is drawn.
    double viewX = 0, viewY = 0, scale = 0, left = 0, top = 0;
    double px(double x) const { return left + (x - viewX) * scale; }
    double py(double y) const { return top + (y - viewY) * scale; }
    bool says(const std::string& text) const { return svg.find(text) != std::string::npos; }
};

double attribute(const std::string& svg, const std::string& name) {
    const std::string key = name + "=\"";
    const std::size_t at = svg.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the picture has no " << name;
        return 0;
    }
    return std::stod(svg.substr(at + key.size()));
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Image render(const std::filesystem::path& svg, const std::filesystem::path& png) {
    Image rendered;
    const std::string command = "rsvg-convert -o '" + png.string() + "' '" + svg.string() + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "rsvg-convert could not render the picture (scripts/install-deps "
                         "installs it): "
                      << command;
        return rendered;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.string().c_str())) {
        ADD_FAILURE() << "cannot read " << png;
        return rendered;
    }
    image.format = PNG_FORMAT_RGBA;
    rendered.rgba.resize(PNG_IMAGE_SIZE(image));
    rendered.width = static_cast<int>(image.width);
    rendered.height = static_cast<int>(image.height);
    png_image_finish_read(&image, nullptr, rendered.rgba.data(), 0, nullptr);
    return rendered;
}

// Replays with --svg, renders the picture with rsvg-convert and reads its pixels.
Drawn draw(std::vector<std::string> args) {
    testsupport::TempDir dir;
    const std::filesystem::path svg = dir.path() / "replay.svg";
    const std::filesystem::path png = dir.path() / "replay.png";
    args.insert(args.begin(), {"--svg", svg.string()});
    Drawn drawn;
    const CliRun run = runCli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) drawn.lines.push_back(json::parse(line));
    drawn.svg = fileText(svg);
    drawn.viewX = attribute(drawn.svg, "data-view-x");
    drawn.viewY = attribute(drawn.svg, "data-view-y");
    drawn.scale = attribute(drawn.svg, "data-view-scale");
    drawn.left = attribute(drawn.svg, "data-view-left");
    drawn.top = attribute(drawn.svg, "data-view-top");
    drawn.image = render(svg, png);
    return drawn;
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

bool isRed(Pixel p) {
    return p.red();
}

// The view's extent in pixels, from the JSON Lines' places.
struct Area {
    double x0, y0, x1, y1;
};
Area placesOf(const Drawn& d) {
    Area a{1e9, 1e9, -1e9, -1e9};
    for (const json& l : d.lines) {
        if (l.at("kind") != "event" || l.at("type") == kProximity) continue;
        a.x0 = std::min(a.x0, d.px(l.at("x")));
        a.y0 = std::min(a.y0, d.py(l.at("y")));
        a.x1 = std::max(a.x1, d.px(l.at("x")));
        a.y1 = std::max(a.y1, d.py(l.at("y")));
    }
    return a;
}

// Ink along the stroke the JSON Lines say the helper drew, and none where nothing happened;
// the view fitted to the stroke, larger than the whole display would draw it.
TEST(ReplaySvg, InkAlongTheStrokeAndNoneElsewhere) {
    Drawn d = draw({sourcePath("examples/drawing.hid")});
    ASSERT_GT(d.image.width, 0);
    std::vector<json> drags = events(d, true, kLeftDragged);
    ASSERT_GT(drags.size(), 10u);
    for (const json& e : drags) {
        const double x = d.px(e.at("x").get<double>());
        const double y = d.py(e.at("y").get<double>());
        EXPECT_TRUE(d.image.near(x, y, 1, [](Pixel p) { return p.ink(); }))
            << "no ink at the drag to " << e.at("x") << ", " << e.at("y");
    }
    const Area places = placesOf(d);
    EXPECT_GT(d.scale, 900.0 / 1440 * 1.5) << "the view is not fitted to the stroke";
    EXPECT_GT(places.x1 - places.x0, 600) << "the stroke is small in its frame";
    // Every place of the view at least 16 pixels from any event is bare.
    std::vector<std::pair<double, double>> near;
    for (const json& l : d.lines) {
        if (l.at("kind") == "event") near.emplace_back(d.px(l.at("x")), d.py(l.at("y")));
    }
    int bare = 0;
    for (double y = places.y0 - 30; y < places.y1 + 30; y += 10) {
        for (double x = places.x0 - 30; x < places.x1 + 30; x += 10) {
            bool close = false;
            for (auto [ex, ey] : near) close = close || std::hypot(ex - x, ey - y) < 16;
            if (close) continue;
            ++bare;
            EXPECT_TRUE(d.image.at(x, y).background()) << "something drawn at " << x << ", " << y;
        }
    }
    EXPECT_GT(bare, 400);
}

// The system's own events that reached applications during the helper's stroke.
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

bool redInside(const Drawn& d) {
    const Area a = placesOf(d);
    for (double y = a.y0 - 20; y < a.y1 + 20; ++y) {
        for (double x = a.x0 - 20; x < a.x1 + 20; ++x) {
            if (d.image.at(x, y).red()) return true;
        }
    }
    return false;
}

// Red only for what broke a promise: none without the system's own events, none when pen
// isolation holds them back (though its hover moves reach applications, drawn in their own
// colour), and there where a main thread more than the system's limit behind lets them through
// during the stroke (the system switches the filter off by timeout).
TEST(ReplaySvg, RedOnlyWhereAPromiseBroke) {
    EXPECT_FALSE(redInside(draw({"--no-native", sourcePath("examples/drawing.hid")})));

    Drawn held = draw({sourcePath("examples/drawing.hid")});
    EXPECT_TRUE(nativeDuringTheStroke(held).empty());
    ASSERT_FALSE(held.lines.empty());
    EXPECT_FALSE(redInside(held));
    const auto system = [](Pixel p) {
        return p.r > 200 && p.g > 160 && p.b < 180 && p.r > p.b + 40;
    };
    bool systemDrawn = false;
    for (const json& e : held.lines) {
        if (e.at("kind") != "event" || !e.at("native") || e.at("type") == kProximity) continue;
        systemDrawn =
            systemDrawn || held.image.near(held.px(e.at("x")), held.py(e.at("y")), 1, system);
    }
    EXPECT_TRUE(systemDrawn) << "the system's hover moves are not drawn";

    // The system's stroke comes a main thread's latency before the helper's, not during it.
    Drawn leaked = draw({"--main-latency", "1.5", sourcePath("examples/drawing.hid")});
    const std::vector<json> leakedNative = events(leaked, false, kLeftDragged);
    ASSERT_FALSE(leakedNative.empty());
    for (const json& l : leakedNative) {
        EXPECT_TRUE(leaked.image.near(leaked.px(l.at("x")), leaked.py(l.at("y")), 2, isRed))
            << "no red at " << l.dump();
    }
}

bool slate(Pixel p) {
    return p.r < 110 && p.g < 130 && p.b < 150 && p.b > p.r + 10;
}

// The system's own stroke is red only as a second copy: a tablet the helper does not take is
// the system's to draw, in its own colour.
TEST(ReplaySvg, TheSystemsOwnStrokeIsRedOnlyAsASecondCopy) {
    testsupport::TempDir dir;
    rec::Recording recording = loadRecording("examples/drawing.hid");
    recording.devices.front().vendor = 0x046D;
    const std::filesystem::path path = dir.path() / "another-vendor.hid";
    std::ofstream(path) << rec::writeRecording(recording);
    Drawn d = draw({path.string()});
    const std::vector<json> drags = events(d, false, kLeftDragged);
    ASSERT_GT(drags.size(), 10u);
    EXPECT_FALSE(redInside(d));
    const auto system = [](Pixel p) {
        return p.r > 180 && p.g > 140 && p.b < 160 && p.r > p.b + 40;
    };
    for (const json& e : drags) {
        EXPECT_TRUE(d.image.near(d.px(e.at("x")), d.py(e.at("y")), 1, system))
            << "the system's stroke is not drawn at " << e.dump();
    }
    EXPECT_EQ(d.svg.find("second copy of the user's (drawn red)"), std::string::npos);
}

// Mouse clicks are neutral marks by button with their counts: rings where mouse assist added
// them, dots where the system made them; ten on one place say how many and which.
TEST(ReplaySvg, MouseClicksAreNeutralMarksWithTheirCounts) {
    for (bool native : {false, true}) {
        SCOPED_TRACE(native);
        std::vector<std::string> args = {sourcePath("examples/mouse-buttons.hid")};
        if (!native) args.insert(args.begin(), "--no-native");
        Drawn d = draw(args);
        std::vector<json> downs = events(d, !native, kLeftDown);
        ASSERT_FALSE(downs.empty());
        for (const json& e : downs) {
            const double x = d.px(e.at("x"));
            const double y = d.py(e.at("y"));
            EXPECT_TRUE(d.image.near(x, y, 7, slate)) << "no click at " << e.at("x");
            EXPECT_FALSE(d.image.near(x, y, 7, isRed)) << "a click is no fault";
            // A ring has its middle bare; a dot does not.
            EXPECT_EQ(slate(d.image.at(x, y)), native) << "at " << e.at("x");
        }
        const std::string prefix = native ? "" : "added: ";
        EXPECT_TRUE(d.says(">" + prefix + "left ×3, left double<")) << d.svg;
        EXPECT_TRUE(d.says(">" + prefix + "right<")) << d.svg;
    }
}

// The barrel button's presses are marked where they happened, in hover and mid-stroke.
TEST(ReplaySvg, BarrelPressesAreMarkedWhereTheyHappened) {
    Drawn d = draw({sourcePath("examples/barrel.hid")});
    std::vector<json> presses = events(d, true, kRightDown);
    ASSERT_EQ(presses.size(), 2u);
    const auto purple = [](Pixel p) { return p.r > 130 && p.g < 100 && p.b > 170; };
    for (const json& e : presses) {
        EXPECT_TRUE(d.image.near(d.px(e.at("x")), d.py(e.at("y")), 2, purple))
            << "no barrel press at " << e.at("x");
    }
    EXPECT_TRUE(d.says("The pen's barrel button: 2 presses by the user")) << d.svg;
}

// What broke a promise is red where it happened, with its count: the system's clicks, later
// than the device's clicks last, come after the fallbacks, every click twice.
TEST(ReplaySvg, BrokenPromisesAreRedWithTheirCount) {
    Drawn d = draw({"--native-delay", "0.2", sourcePath("examples/mouse-buttons.hid")});
    std::vector<json> downs = events(d, true, kLeftDown);
    ASSERT_FALSE(downs.empty());
    for (const json& e : downs) {
        EXPECT_TRUE(d.image.near(d.px(e.at("x")), d.py(e.at("y")), 6, isRed))
            << "no red at " << e.at("x");
    }
    EXPECT_TRUE(d.says(">left twice ×")) << d.svg;
    EXPECT_TRUE(d.says(">Not every action of the user reached applications exactly once.<"));
}

// The caption says which recording and which options made the picture, and the verdict; the
// tablets are named by whose they are; an overview holds the whole display.
TEST(ReplaySvg, TheCaptionSaysWhatMadeThePicture) {
    Drawn plain = draw({sourcePath("examples/drawing.hid")});
    EXPECT_TRUE(plain.says(">pen-replay: drawing.hid<")) << plain.svg;
    EXPECT_TRUE(plain.says(">Options: none (the defaults)<"));
    EXPECT_TRUE(plain.says(">Every action of the user reached applications exactly once.<"));
    EXPECT_TRUE(plain.says(">The helper's pen (tablet device 1095975473): 1 proximity enter"));
    EXPECT_TRUE(plain.says("<g id=\"overview\">"));
    Drawn late = draw(
        {"--main-latency", "0.05", "--display", "1920x1080", sourcePath("examples/drawing.hid")});
    EXPECT_TRUE(late.says(">Options: --display 1920x1080 --main-latency 0.05<")) << late.svg;
    EXPECT_TRUE(late.says("main display's 1920 × 1080 points"));
}

// The README's picture is what pen-replay draws of the example today.
TEST(ReplaySvg, TheCommittedPictureIsCurrent) {
    testsupport::TempDir dir;
    const std::filesystem::path svg = dir.path() / "drawing.svg";
    const std::string path = svg.string();
    const std::string example = sourcePath("examples/drawing.hid");
    const CliRun run = runCli({"--svg", path, example});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileText(svg), fileText(sourcePath("docs/replay-drawing.svg")))
        << "write it again: build/dev/tools/pen-replay --svg docs/replay-drawing.svg "
           "examples/drawing.hid";
}

}  // namespace
}  // namespace replaytest
