// rk-judge: what libinput delivered for one played recording, against what the recording says
// the user did and what the helper delivered on the simulated desktop for the same recording.
//
//   rk-judge RECORDING LIBINPUT MODEL WRITES [LATENCIES]
//   rk-judge --latency LATENCIES...
//
// RECORDING is the hid-recorder file that was played; LIBINPUT what rk-libinput-read wrote while
// it was; MODEL what `pen-replay RECORDING` printed; WRITES the times rk-uhid-play wrote each
// report at. It prints, in words, each promise it checked and any difference, and exits 1 when
// there is one. LATENCIES, when given, gets one line per edge matched to the report that made
// it: microseconds from the report's write to libinput's event. With --latency it reads such
// files and prints their median, 90th and 99th percentile.
//
// Where the expectations come from (README, "The real-kernel test"):
// - What the user did is decoded from the recording itself, by the device's report layouts (the
//   pen report's switch byte, the two mouse reports' buttons): strokes, ranges, barrel presses
//   and mouse button edges.
// - The values are the model's: the pressure and tilt the helper posted on the simulated desktop
//   for the same recording (pen-replay), since the helper, not the device, decides the pressure
//   an application gets. The model's own counts must agree with the recording, or the model is
//   wrong and that is a difference too.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "recording/reader.h"

namespace {

using nlohmann::json;

// How libinput hands over the pressure the helper posted: it reads the lowest 1% of the axis as
// no pressure and stretches the rest over 0..1 (seen on every stroke of the recordings, to within
// 0.001; docs/porting.md). Tilt comes in degrees.
constexpr double kLibinputPressureFloor = 0.01;
double libinputPressure(double posted) {
    return std::max(0.0, (posted - kLibinputPressureFloor) / (1.0 - kLibinputPressureFloor));
}
// How close libinput's values must be to the model's: a little over what the round trip through
// the kernel's integer axes costs.
constexpr double kPressureTolerance = 0.003;
constexpr double kTiltToleranceDegrees = 1.0;
// The helper's tilt is a fraction of 90 degrees (the device reports degrees).
constexpr double kDegreesPerTiltUnit = 90.0;

// The helper's own pointer, through which mouse assist's added clicks leave (pen-helper --help).
constexpr const char* kHelperPointerName = "pen-helper pointer";

constexpr int kBtnLeft = 0x110;
constexpr int kBtnRight = 0x111;
constexpr int kBtnMiddle = 0x112;
constexpr int kBtnStylus = 0x14b;

// The device's report layouts: the pen report's ID by product, the mouse reports' IDs.
struct Layout {
    std::uint32_t product;
    std::uint8_t penReport;
    bool mouseReports;
};
constexpr Layout kLayouts[] = {{62998, 4, true}, {61456, 3, false}};
constexpr std::uint8_t kRelativeMouseReport = 2;
constexpr std::uint8_t kAbsoluteMouseReport = 3;
constexpr std::uint8_t kTip = 0x01, kInRange = 0x02, kBarrel = 0x04;

// One edge the user made, with the index of the report that made it.
struct Edge {
    bool down;
    std::size_t report;
};

struct UserActions {
    std::vector<Edge> tip, range, barrel;
    std::map<int, std::vector<Edge>> mouse;  // by evdev button code
};

void edgeIf(bool was, bool is, std::size_t report, std::vector<Edge>& into) {
    if (was != is) into.push_back({is, report});
}

UserActions decodeRecording(const rec::Recording& recording, const Layout& layout) {
    UserActions actions;
    std::uint8_t pen = 0;
    std::uint8_t relative = 0, absolute = 0;
    for (std::size_t i = 0; i < recording.reports.size(); ++i) {
        auto bytes = recording.reportBytes(recording.reports[i]);
        if (bytes.size() < 2) continue;
        std::uint8_t id = bytes[0];
        std::uint8_t bits = bytes[1] & 0x07;
        if (id == layout.penReport) {
            // The pen is in range while it says so or touches.
            auto near = [](std::uint8_t b) { return (b & (kInRange | kTip)) != 0; };
            edgeIf(near(pen), near(bits), i, actions.range);
            edgeIf(pen & kTip, bits & kTip, i, actions.tip);
            edgeIf(pen & kBarrel, bits & kBarrel, i, actions.barrel);
            pen = bits;
        } else if (layout.mouseReports &&
                   (id == kRelativeMouseReport || id == kAbsoluteMouseReport)) {
            // The user's buttons are what either report says is held.
            std::uint8_t before = relative | absolute;
            (id == kRelativeMouseReport ? relative : absolute) = bits;
            std::uint8_t after = relative | absolute;
            const int codes[] = {kBtnLeft, kBtnRight, kBtnMiddle};
            for (int b = 0; b < 3; ++b) {
                edgeIf(before & (1 << b), after & (1 << b), i, actions.mouse[codes[b]]);
            }
        }
    }
    return actions;
}

// What the helper posted on the simulated desktop, stroke by stroke.
// One sample of a stroke as an application gets it: pressure, and tilt in degrees.
struct Sample {
    double pressure = 0, tiltX = 0, tiltY = 0;
};

bool near(const Sample& a, const Sample& b) {
    return std::fabs(a.pressure - b.pressure) <= kPressureTolerance &&
           std::fabs(a.tiltX - b.tiltX) <= kTiltToleranceDegrees &&
           std::fabs(a.tiltY - b.tiltY) <= kTiltToleranceDegrees;
}

// The samples with each run of alike ones (an event that only moved the pen) kept once.
std::vector<Sample> changes(const std::vector<Sample>& samples) {
    std::vector<Sample> kept;
    for (const auto& s : samples) {
        if (kept.empty() || !near(kept.back(), s)) kept.push_back(s);
    }
    return kept;
}

struct ModelStroke {
    double downPressure = 0, maxPressure = 0, downTiltX = 0, downTiltY = 0;
    std::vector<Sample> samples;  // the tip down and every drag, as libinput is to give them
};
struct Model {
    std::vector<ModelStroke> strokes;
    int tipDowns = 0, tipUps = 0, proximityIn = 0, proximityOut = 0, barrelDowns = 0, barrelUps = 0;
};

constexpr int kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kLeftDragged = 6,
              kProximity = 24;
constexpr const char* kPressureField = "2";
constexpr const char* kTiltXField = "20";
constexpr const char* kTiltYField = "21";
constexpr const char* kEnterProximityField = "38";

double field(const json& event, const char* name) {
    const json& fields = event["fields"];
    return fields.contains(name) ? fields[name].get<double>() : 0.0;
}

std::optional<Model> readModel(const std::string& path, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    Model model;
    bool down = false;
    std::string line;
    while (std::getline(in, line)) {
        json event = json::parse(line, nullptr, false);
        if (event.is_discarded()) {
            why = path + ": not JSON Lines";
            return std::nullopt;
        }
        if (event.value("kind", "") != "event" || !event.value("helper", false)) continue;
        int type = event.value("type", 0);
        if (type == kLeftDown) {
            ++model.tipDowns;
            down = true;
            double pressure = field(event, kPressureField);
            ModelStroke stroke{pressure,
                               pressure,
                               field(event, kTiltXField) * kDegreesPerTiltUnit,
                               field(event, kTiltYField) * kDegreesPerTiltUnit,
                               {}};
            stroke.samples.push_back(
                {libinputPressure(pressure), stroke.downTiltX, stroke.downTiltY});
            model.strokes.push_back(stroke);
        } else if (type == kLeftDragged && down && !model.strokes.empty()) {
            auto& stroke = model.strokes.back();
            double pressure = field(event, kPressureField);
            stroke.maxPressure = std::max(stroke.maxPressure, pressure);
            stroke.samples.push_back({libinputPressure(pressure),
                                      field(event, kTiltXField) * kDegreesPerTiltUnit,
                                      field(event, kTiltYField) * kDegreesPerTiltUnit});
        } else if (type == kLeftUp) {
            ++model.tipUps;
            down = false;
        } else if (type == kRightDown) {
            ++model.barrelDowns;
        } else if (type == kRightUp) {
            ++model.barrelUps;
        } else if (type == kProximity) {
            ++(field(event, kEnterProximityField) != 0 ? model.proximityIn : model.proximityOut);
        }
    }
    return model;
}

// What libinput delivered.
struct Delivered {
    struct Tablet {
        std::string kind;  // tip, proximity, axis, button
        bool on = false;   // down, in, pressed
        int button = 0;
        std::int64_t t = 0;
        double pressure = 0, tiltX = 0, tiltY = 0;
    };
    struct Pointer {
        std::string kind;  // motion, motion-absolute, pointer-button, scroll
        std::string device;
        bool pressed = false;
        int button = 0;
        std::int64_t t = 0;
    };
    std::vector<Tablet> tablet;
    std::vector<Pointer> pointer;
    std::map<std::string, std::string> names;  // device sysname -> name
    std::vector<std::string> ignored;          // libinput's reasons for leaving a device alone
};

std::optional<Delivered> readLibinput(const std::string& path, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    Delivered d;
    std::string line;
    while (std::getline(in, line)) {
        json e = json::parse(line, nullptr, false);
        if (e.is_discarded()) continue;  // a line cut short when the reader was stopped
        std::string ev = e.value("ev", "");
        if (ev == "added") {
            d.names[e.value("dev", "")] = e.value("name", "");
        } else if (ev == "log") {
            std::string text = e.value("text", "");
            if (text.find("Ignoring this device") != std::string::npos) d.ignored.push_back(text);
        } else if (ev == "tip" || ev == "proximity" || ev == "axis" || ev == "button") {
            Delivered::Tablet t;
            t.kind = ev;
            t.on = e.value(ev == "tip" ? "down" : ev == "proximity" ? "in" : "pressed", false);
            t.button = e.value("button", 0);
            t.t = e.value("t", std::int64_t{0});
            t.pressure = e.value("pressure", 0.0);
            t.tiltX = e.value("tiltX", 0.0);
            t.tiltY = e.value("tiltY", 0.0);
            d.tablet.push_back(t);
        } else if (ev == "motion" || ev == "motion-absolute" || ev == "pointer-button" ||
                   ev == "scroll") {
            Delivered::Pointer p;
            p.kind = ev;
            p.device = e.value("dev", "");
            p.pressed = e.value("pressed", false);
            p.button = e.value("button", 0);
            p.t = e.value("t", std::int64_t{0});
            d.pointer.push_back(p);
        }
    }
    return d;
}

std::vector<std::int64_t> readWrites(const std::string& path) {
    std::vector<std::int64_t> times;
    std::ifstream in(path);
    std::size_t index = 0;
    long long time = 0;
    while (in >> index >> time) {
        if (times.size() <= index) times.resize(index + 1, -1);
        times[index] = time;
    }
    return times;
}

class Verdict {
  public:
    void check(bool ok, const std::string& what) {
        std::printf("  %s %s\n", ok ? "ok  " : "DIFF", what.c_str());
        if (!ok) ++differences_;
    }
    void note(const std::string& what) { std::printf("       %s\n", what.c_str()); }
    int differences() const { return differences_; }

  private:
    int differences_ = 0;
};

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The libinput edges of one kind (tip, proximity, or a button's), in order.
std::vector<const Delivered::Tablet*> tabletEdges(const Delivered& d, const std::string& kind,
                                                  int button = 0) {
    std::vector<const Delivered::Tablet*> edges;
    for (const auto& t : d.tablet) {
        if (t.kind == kind && t.button == button) edges.push_back(&t);
    }
    return edges;
}

// True when the edges go on, off, on, off ... and end off.
bool alternates(const std::vector<const Delivered::Tablet*>& edges) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (edges[i]->on != (i % 2 == 0)) return false;
    }
    return edges.size() % 2 == 0;
}

std::size_t countOn(const std::vector<Edge>& edges, bool down) {
    return static_cast<std::size_t>(
        std::count_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.down == down; }));
}

std::size_t countIf(const std::vector<const Delivered::Tablet*>& edges, bool on) {
    return static_cast<std::size_t>(
        std::count_if(edges.begin(), edges.end(), [&](const auto* e) { return e->on == on; }));
}

// One edge's time from its report's write to libinput's event, by what made it: the tip, the
// proximity, the barrel or a mouse button.
struct Latency {
    const char* kind;
    std::int64_t micros;
};

// An edge's latency from the write of the report it is paired with; none when that report was
// never written, or when the edge came before the write: an earlier report made it then (the
// system's own edge of a button that the device's other mouse report still held), and the pair
// says nothing of the delay.
std::optional<std::int64_t> latencyOf(std::int64_t delivered, std::size_t report,
                                      const std::vector<std::int64_t>& writes) {
    if (report >= writes.size() || writes[report] < 0 || delivered < writes[report]) {
        return std::nullopt;
    }
    return delivered - writes[report];
}

// Matches the k-th delivered edge to the k-th recorded one, for the latency.
void latencies(const char* kind, const std::vector<const Delivered::Tablet*>& delivered,
               const std::vector<Edge>& recorded, const std::vector<std::int64_t>& writes,
               std::vector<Latency>& into) {
    if (delivered.size() != recorded.size()) return;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        if (auto micros = latencyOf(delivered[i]->t, recorded[i].report, writes)) {
            into.push_back({kind, *micros});
        }
    }
}

void judgeTablet(const UserActions& user, const Model& model, const Delivered& d, Verdict& v,
                 const std::vector<std::int64_t>& writes, std::vector<Latency>& lat) {
    std::size_t strokes = countOn(user.tip, true);
    std::size_t ranges = countOn(user.range, true);
    std::size_t barrels = countOn(user.barrel, true);

    v.check(static_cast<std::size_t>(model.tipDowns) == strokes &&
                static_cast<std::size_t>(model.tipUps) == strokes &&
                static_cast<std::size_t>(model.proximityIn) == ranges &&
                static_cast<std::size_t>(model.proximityOut) == ranges &&
                static_cast<std::size_t>(model.barrelDowns) == barrels &&
                static_cast<std::size_t>(model.barrelUps) == barrels,
            format("the model agrees with the recording: pen-replay's helper made %d tip down "
                   "and %d up, %d proximity in and %d out, %d barrel press and %d release",
                   model.tipDowns, model.tipUps, model.proximityIn, model.proximityOut,
                   model.barrelDowns, model.barrelUps));

    auto tips = tabletEdges(d, "tip");
    v.check(tips.size() == 2 * strokes && alternates(tips),
            format("strokes: %s recorded, libinput delivered %zu tip down and %zu tip up%s",
                   plural(strokes, "stroke", "strokes").c_str(), countIf(tips, true),
                   countIf(tips, false), alternates(tips) ? "" : ", not in down-up pairs"));
    if (strokes > 0 && d.tablet.empty()) {
        for (const auto& reason : d.ignored) v.note("libinput: " + reason);
    }
    auto proximity = tabletEdges(d, "proximity");
    v.check(
        proximity.size() == 2 * ranges && alternates(proximity),
        format("proximity: %s recorded, libinput delivered %zu in and %zu out%s",
               plural(ranges, "range", "ranges").c_str(), countIf(proximity, true),
               countIf(proximity, false), alternates(proximity) ? "" : ", not in in-out pairs"));
    auto stylus = tabletEdges(d, "button", kBtnStylus);
    std::size_t otherButtons = 0;
    for (const auto& t : d.tablet) otherButtons += t.kind == "button" && t.button != kBtnStylus;
    v.check(stylus.size() == 2 * barrels && alternates(stylus) && otherButtons == 0,
            format("barrel: %s recorded, libinput delivered %zu stylus button press and %zu "
                   "release%s",
                   plural(barrels, "press", "presses").c_str(), countIf(stylus, true),
                   countIf(stylus, false),
                   otherButtons ? format(", and %zu of other buttons", otherButtons).c_str() : ""));

    // Values, stroke by stroke, where the strokes could be paired.
    if (tips.size() == 2 * strokes && model.strokes.size() == strokes) {
        for (std::size_t k = 0; k < strokes; ++k) {
            const auto& down = *tips[2 * k];
            std::int64_t upTime = tips[2 * k + 1]->t;
            double maxPressure = down.pressure;
            for (const auto& t : d.tablet) {
                if (t.t >= down.t && t.t <= upTime && t.kind != "proximity") {
                    maxPressure = std::max(maxPressure, t.pressure);
                }
            }
            const ModelStroke& m = model.strokes[k];
            double downExpected = libinputPressure(m.downPressure);
            double maxExpected = libinputPressure(m.maxPressure);
            bool ok = std::fabs(down.pressure - downExpected) <= kPressureTolerance &&
                      std::fabs(maxPressure - maxExpected) <= kPressureTolerance &&
                      std::fabs(down.tiltX - m.downTiltX) <= kTiltToleranceDegrees &&
                      std::fabs(down.tiltY - m.downTiltY) <= kTiltToleranceDegrees;
            v.check(ok, format("stroke %zu: pressure at tip down %.3f (expected %.3f), highest "
                               "%.3f (expected %.3f), tilt %.1f°, %.1f° (expected %.1f°, %.1f°)",
                               k + 1, down.pressure, downExpected, maxPressure, maxExpected,
                               down.tiltX, down.tiltY, m.downTiltX, m.downTiltY));

            // And the whole stroke: each change of pressure or tilt the helper posted, in order.
            std::vector<Sample> got{{down.pressure, down.tiltX, down.tiltY}};
            for (const auto& t : d.tablet) {
                if (t.kind == "axis" && t.t >= down.t && t.t <= upTime) {
                    got.push_back({t.pressure, t.tiltX, t.tiltY});
                }
            }
            auto gotChanges = changes(got);
            auto wantChanges = changes(m.samples);
            std::size_t same = 0;
            while (same < gotChanges.size() && same < wantChanges.size() &&
                   near(gotChanges[same], wantChanges[same])) {
                ++same;
            }
            bool whole = same == gotChanges.size() && same == wantChanges.size();
            std::string where;
            if (!whole && same < gotChanges.size()) {
                const Sample& g = gotChanges[same];
                where = format("; change %zu is pressure %.3f, tilt %.1f°, %.1f°", same + 1,
                               g.pressure, g.tiltX, g.tiltY);
            }
            if (!whole && same < wantChanges.size()) {
                const Sample& w = wantChanges[same];
                where += format("; the model's change %zu is pressure %.3f, tilt %.1f°, %.1f°",
                                same + 1, w.pressure, w.tiltX, w.tiltY);
            }
            v.check(whole, format("stroke %zu: %s of pressure and tilt, the model's %zu%s", k + 1,
                                  plural(gotChanges.size(), "change", "changes").c_str(),
                                  wantChanges.size(), where.c_str()));
        }
    }

    // Nothing of a pointer while the tip is down: the device's own mouse events would double
    // the stroke.
    std::size_t during = 0;
    for (std::size_t k = 0; k + 1 < tips.size(); k += 2) {
        for (const auto& p : d.pointer) during += p.t >= tips[k]->t && p.t <= tips[k + 1]->t;
    }
    if (strokes > 0) {
        v.check(during == 0,
                format("no pointer motion or click during a stroke: %zu seen", during));
    }

    latencies("tip", tips, user.tip, writes, lat);
    latencies("proximity", proximity, user.range, writes, lat);
    latencies("barrel", stylus, user.barrel, writes, lat);
}

// Which way a mouse button edge reached libinput: through the helper's pointer (a click mouse
// assist added) or any other way (the system's own, passed on).
const char* mouseSource(const Delivered& d, const Delivered::Pointer& edge) {
    auto name = d.names.find(edge.device);
    bool added = name != d.names.end() && name->second == kHelperPointerName;
    return added ? "mouse-added" : "mouse-system";
}

void judgeMouse(const UserActions& user, const Delivered& d, Verdict& v,
                const std::vector<std::int64_t>& writes, std::vector<Latency>& lat) {
    const std::pair<int, const char*> buttons[] = {
        {kBtnLeft, "left"}, {kBtnRight, "right"}, {kBtnMiddle, "middle"}};
    for (auto [code, name] : buttons) {
        auto found = user.mouse.find(code);
        std::size_t presses = found == user.mouse.end() ? 0 : countOn(found->second, true);
        std::vector<const Delivered::Pointer*> edges;
        for (const auto& p : d.pointer) {
            if (p.kind == "pointer-button" && p.button == code) edges.push_back(&p);
        }
        bool paired = edges.size() % 2 == 0;
        for (std::size_t i = 0; i < edges.size(); ++i) paired &= edges[i]->pressed == (i % 2 == 0);
        if (presses == 0 && edges.empty()) continue;
        v.check(edges.size() == 2 * presses && paired,
                format("%s button: %s recorded, libinput delivered %zu press and %zu release%s",
                       name, plural(presses, "click", "clicks").c_str(),
                       static_cast<std::size_t>(std::count_if(edges.begin(), edges.end(),
                                                              [](auto* e) { return e->pressed; })),
                       static_cast<std::size_t>(std::count_if(edges.begin(), edges.end(),
                                                              [](auto* e) { return !e->pressed; })),
                       paired ? "" : ", not in press-release pairs"));
        if (found != user.mouse.end() && edges.size() == found->second.size()) {
            for (std::size_t i = 0; i < edges.size(); ++i) {
                if (auto micros = latencyOf(edges[i]->t, found->second[i].report, writes)) {
                    lat.push_back({mouseSource(d, *edges[i]), *micros});
                }
            }
        }
    }
}

int judge(const std::string& recordingPath, const std::string& libinputPath,
          const std::string& modelPath, const std::string& writesPath,
          const std::optional<std::string>& latencyPath) {
    auto read = rec::readRecordingFile(recordingPath);
    if (auto* error = std::get_if<rec::ReadError>(&read)) {
        std::printf("%s: %s\n", recordingPath.c_str(), rec::formatError(*error).c_str());
        return 1;
    }
    const auto& recording = std::get<rec::Recording>(read);
    const Layout* layout = nullptr;
    for (const auto& l : kLayouts) {
        if (!recording.devices.empty() && recording.devices.front().product == l.product)
            layout = &l;
    }
    if (!layout) {
        std::printf("%s: not a recording of the device's products\n", recordingPath.c_str());
        return 1;
    }
    std::string why;
    auto model = readModel(modelPath, why);
    auto delivered = model ? readLibinput(libinputPath, why) : std::nullopt;
    if (!model || !delivered) {
        std::printf("%s: %s\n", recordingPath.c_str(), why.c_str());
        return 1;
    }
    UserActions user = decodeRecording(recording, *layout);
    std::size_t clicks = 0;
    for (const auto& [code, edges] : user.mouse) clicks += countOn(edges, true);
    std::printf("%s: %s, %s, %s, %s\n", recordingPath.c_str(),
                plural(countOn(user.tip, true), "stroke", "strokes").c_str(),
                plural(countOn(user.range, true), "range", "ranges").c_str(),
                plural(countOn(user.barrel, true), "barrel press", "barrel presses").c_str(),
                plural(clicks, "mouse click", "mouse clicks").c_str());

    Verdict verdict;
    auto writes = readWrites(writesPath);
    verdict.check(writes.size() == recording.reports.size(),
                  format("played: %zu of %zu reports written to /dev/uhid", writes.size(),
                         recording.reports.size()));
    std::vector<Latency> lat;
    judgeTablet(user, *model, *delivered, verdict, writes, lat);
    judgeMouse(user, *delivered, verdict, writes, lat);

    if (latencyPath) {
        std::ofstream out(*latencyPath, std::ios::app);
        for (const auto& l : lat) out << l.kind << ' ' << l.micros << '\n';
    }
    if (verdict.differences() == 0) {
        std::printf("  => as recorded\n");
        return 0;
    }
    std::printf("  => %s\n",
                plural(static_cast<std::size_t>(verdict.differences()), "difference", "differences")
                    .c_str());
    return 1;
}

void printLatency(const char* what, std::vector<std::int64_t> all) {
    if (all.empty()) {
        std::printf("latency, %s: no edge could be matched to its report\n", what);
        return;
    }
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
        auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(all.size()))) - 1;
        return static_cast<double>(all[std::min(i, all.size() - 1)]) / 1000.0;
    };
    std::printf(
        "latency, %s, from the report's write to /dev/uhid to libinput's event, over %zu "
        "edges: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        what, all.size(), at(0.5), at(0.9), at(0.99), static_cast<double>(all.back()) / 1000.0);
}

int summarizeLatency(int argc, char** argv) {
    std::map<std::string, std::vector<std::int64_t>> byKind;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        std::string kind;
        long long value = 0;
        while (in >> kind >> value) byKind[kind].push_back(value);
    }
    std::vector<std::int64_t> pen;
    for (const char* kind : {"tip", "proximity", "barrel"}) {
        pen.insert(pen.end(), byKind[kind].begin(), byKind[kind].end());
    }
    printLatency("pen edges (tip, proximity, barrel)", pen);
    printLatency("tip edges", byKind["tip"]);
    printLatency("proximity edges", byKind["proximity"]);
    printLatency("barrel edges", byKind["barrel"]);
    printLatency("mouse button edges the system made", byKind["mouse-system"]);
    printLatency("mouse button edges mouse assist added", byKind["mouse-added"]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--latency") return summarizeLatency(argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: rk-judge RECORDING LIBINPUT MODEL WRITES [LATENCIES]\n"
                     "       rk-judge --latency LATENCIES...\n");
        return 2;
    }
    std::optional<std::string> latency;
    if (argc == 6) latency = argv[5];
    return judge(argv[1], argv[2], argv[3], argv[4], latency);
}
