// The command line: CLI11 options turned into the replay's terms.
#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_delegate.h"
#include "common/json_out.h"
#include "common/recording.h"
#include "common/replay.h"
#include "common/replay_explain.h"

namespace replay {

namespace {

// Maps a --deny value to its Permission. The three names are the same ones the IsMember check in
// addOptions lets through, so the two lists must change together: a name added only there would
// pass CLI11 and then be skipped without a message in finishOptions.
std::optional<Permission> permissionNamed(std::string_view name) {
    if (name == "accessibility") return Permission::Accessibility;
    if (name == "post-events") return Permission::PostEvents;
    if (name == "input-monitoring") return Permission::InputMonitoring;
    return std::nullopt;
}

// Upper limit for one side of the display, in points. The --display error text in finishOptions is
// built from it, so message and check agree.
constexpr unsigned kMaxDisplayPoints = 100000;
// Matters only for wording in refuse; the path itself is handed to RecordingStream::open
// unchanged.
constexpr const char* kStandardInput = "-";

// Takes plain decimal digits only: from_chars skips no blanks and, for an unsigned type, accepts
// no sign. Empty text and a number too large for unsigned both come back as an error code.
std::optional<unsigned> parseDimension(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "1440.5" parses as 1440 but stops at the point,
    // so it is turned down rather than shortened.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value == 0 || value > kMaxDisplayPoints) return std::nullopt;
    return value;
}

// "WxH" in points, each 1..kMaxDisplayPoints.
std::optional<std::pair<unsigned, unsigned>> parseDisplay(std::string_view text) {
    // Splits at the first x. "1440x900" gives 1440 and 900, while "1440x900x2" leaves "900x2" as
    // the height, which parseDimension refuses. A capital X is not a separator.
    std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    std::optional<unsigned> width = parseDimension(text.substr(0, x));
    std::optional<unsigned> height = parseDimension(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

// The button edges --native-drop names.
struct EdgeName {
    std::string_view name;
    // Copied into EdgeLoss as is; in the table below 0 is left, 1 is right and 2 is middle.
    int64_t button;
    bool down;
};
constexpr std::array<EdgeName, 6> kEdgeNames = {{
    {"left-down", 0, true},
    {"left-up", 0, false},
    {"right-down", 1, true},
    {"right-up", 1, false},
    {"middle-down", 2, true},
    {"middle-up", 2, false},
}};
// Kept out of kEdgeNames because it sets a flag of its own instead of adding an EdgeLoss, and
// because it takes no count.
constexpr std::string_view kAllEdges = "all";

// Times the fault options take, in seconds: large enough for any scenario, small enough that
// a typing slip does not stall a replay for hours.
constexpr double kMaxFaultSeconds = 60;
constexpr double kMaxOffsetSeconds = 1e9;  // a recording's length at most, about 31 years
constexpr int kMaxEdgeCount = 1000000;

// Both bounds are inclusive. from_chars ignores the locale, so the decimal sign is a point
// everywhere, and it also reads "1e3", "inf" and "nan"; the last two get past the parse and are
// stopped by the range test.
std::optional<double> parseSeconds(std::string_view text, double low, double high) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (!(value >= low && value <= high)) return std::nullopt;  // NaN too
    return value;
}

// The whole-number counterpart of parseSeconds, with inclusive bounds too. "3x" and "3.5" fail
// because characters are left over, and a value beyond int fails through the error code.
std::optional<int> parseCount(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// "EDGE" or "EDGE:N"; "all" alone.
std::optional<std::string> addEdgeLoss(std::string_view text, Options& options) {
    // Without a colon, find gives npos and substr(0, npos) is the whole text. "left-up:3" splits
    // into the name left-up and the count 3. "all:3" fails the test below, matches no table entry
    // and so ends in the error text.
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    if (name == kAllEdges && colon == std::string_view::npos) {
        options.nativeDropAll = true;
        return std::nullopt;
    }
    for (const EdgeName& edge : kEdgeNames) {
        if (edge.name != name) continue;
        // The count stays 0 when no :N was given. The user cannot ask for 0, since parseCount
        // starts at 1 here, so 0 is free to mean every time.
        EdgeLoss loss{edge.button, edge.down, 0};
        if (colon != std::string_view::npos) {
            std::optional<int> nth = parseCount(text.substr(colon + 1), 1, kMaxEdgeCount);
            // A bad count leaves the loop for the same message an unknown name gets, and nothing
            // has been added to the options by then.
            if (!nth) break;
            loss.nth = *nth;
        }
        options.nativeDrops.push_back(loss);
        return std::nullopt;
    }
    return "--native-drop: expected left-down, left-up, right-down, right-up, middle-down or "
           "middle-up, each with an optional :N (N from 1), or all; got \"" +
           std::string(text) + "\"";
}

// "SECONDS" or "SECONDS:DEVICE".
std::optional<std::string> addPlug(std::string_view text, bool in, Options& options) {
    const std::size_t colon = text.find(':');
    Plug plug;
    plug.in = in;
    std::optional<double> at = parseSeconds(text.substr(0, colon), 0, kMaxOffsetSeconds);
    // Stays empty when the text names no device, which is different from device 0. "2.5" gives
    // only a time; "2.5:1" gives that time and the device with index 1.
    std::optional<int> device;
    if (colon != std::string_view::npos) {
        device = parseCount(text.substr(colon + 1), 0, rec::kMaxDeviceIndex);
    }
    // An empty device is an error only when a colon was typed, so the colon has to be tested again
    // here. "3:" is refused, as parseCount does not take empty text.
    if (!at || (colon != std::string_view::npos && !device)) {
        return std::string(in ? "--plug-at" : "--unplug-at") +
               ": expected SECONDS (0 or more) or SECONDS:DEVICE (a D: index, 0 to " +
               std::to_string(rec::kMaxDeviceIndex) + "), got \"" + std::string(text) + "\"";
    }
    plug.at = *at;
    plug.device = device;
    options.plugs.push_back(plug);
    return std::nullopt;
}

// The result has the opposite sense to the parse functions: nullopt means all is well, and a
// string is the error to show. Empty text counts as "option not given" and leaves the default in
// `into` untouched, as does a failure.
std::optional<std::string> secondsOption(const std::string& name, const std::string& text,
                                         double low, double high, double& into) {
    if (text.empty()) return std::nullopt;
    std::optional<double> value = parseSeconds(text, low, high);
    if (!value) {
        // A stream prints 60 as "60", where std::to_string would print "60.000000".
        std::ostringstream range;
        range << low << " to " << high;
        return name + ": expected seconds from " + range.str() + ", got \"" + text + "\"";
    }
    into = *value;
    return std::nullopt;
}

constexpr const char* kDescription =
    "Plays a hid-recorder recording of the Quillon drawing device through the whole pen "
    "helper on a simulated desktop, then quits the helper from its menu. Writes JSON Lines to "
    "standard output: every event applications received, the helper's standard-error and "
    "system-log lines, each change of the menu's status line, and a summary (see "
    "docs/replay.md). Exit status 0 on success, 2 on bad arguments or a bad recording.";

// What CLI11 fills in. addOptions binds references to these fields, so the object must stay where
// it is until app.parse has returned. Options with a syntax or range of their own are kept as text
// for finishOptions, while plain flags go straight into `options`.
struct CommandLine {
    std::string recording;
    Options options;
    std::vector<std::string> deny;
    std::string display;
    double floor = 0;
    // Points at the option owned by the CLI::App and is set by addOptions, so finishOptions may
    // run only after that and while the app is alive. It tells "--floor 0" from no --floor at all,
    // which the value alone cannot.
    CLI::Option* floorGiven = nullptr;
    std::string home;
    bool check = false;
    bool explain = false;
    bool json = false;
    std::string nativeDelay;
    std::vector<std::string> nativeDrops;
    std::string mainLatency;
    std::vector<std::string> unplugAt;
    std::vector<std::string> plugAt;
    std::string maxGap;
};

// Only declares the options; values arrive in `line` during app.parse. The repeatable options are
// vectors, which CLI11 would let take several values at once. allow_extra_args(false) limits each
// use to one value, so that in "--deny accessibility pen.hid" the file name is still read as
// RECORDING.
void addOptions(CLI::App& app, CommandLine& line) {
    app.add_option("RECORDING", line.recording,
                   "the hid-recorder recording to play; - reads standard input")
        ->required();
    // A callback is used because the flag turns off something that is on by default; a plain flag
    // bound to the field would set it to true.
    app.add_flag_callback(
        "--no-native", [&line] { line.options.native = false; },
        "the system's own input handling off (on by default)");
    app.add_option("--deny", line.deny, "withdraw a permission before launch (repeatable)")
        ->check(CLI::IsMember({"accessibility", "post-events", "input-monitoring"}))
        ->allow_extra_args(false)
        ->type_name("PERMISSION");
    line.floorGiven =
        app.add_option("--floor", line.floor,
                       "the stored light-pressure setting (\"" +
                           std::string(helper::kLightPressureKey) + "\") before launch")
            ->type_name("VALUE");
    // The check works on a copy of CLI11's directory validator with its description emptied, so
    // that the help shows just the DIR type name. The folder must already exist when the arguments
    // are parsed.
    app.add_option("--home", line.home,
                   "the user's home folder (default: a fresh temporary folder)")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
        ->type_name("DIR");
    app.add_flag("--save-diagnostics", line.options.saveDiagnostics,
                 "choose \"" + std::string(helper::text::saveDiagnostics) +
                     "\" just before quitting; the file goes to Documents/ in the home folder");
    app.add_option("--display", line.display,
                   "the main display's size in points (default 1440x900)")
        ->type_name("WxH");
    app.add_flag("--check", line.check,
                 "read and validate the whole recording without playing it; print one JSON line "
                 "with its devices, reports and seconds");
    app.add_flag("--explain", line.explain,
                 "for each recorded device, say what the helper makes of it and why, without "
                 "playing anything");
    app.add_flag("--json", line.json, "with --explain, one JSON object per device");
    app.add_flag("--realtime", line.options.realtime,
                 "play at the recorded pace in real time (default: virtual time, as fast as "
                 "the machine goes)");
    // Taken as text, like the other time options, so that finishFaults checks the range and words
    // the error.
    app.add_option("--max-gap", line.maxGap,
                   "with --realtime, a silence in the recording lasts at most this long "
                   "(default 2)")
        ->type_name("SECONDS");
    app.add_option("--native-delay", line.nativeDelay,
                   "the system's own events for a report enter the stream this long after the "
                   "helper's report callback; negative: that long before it")
        ->type_name("SECONDS");
    app.add_option("--native-drop", line.nativeDrops,
                   "the system loses that button edge of the device's mouse reports, every time "
                   "or only the Nth time; all: every button edge (repeatable)")
        ->allow_extra_args(false)
        ->type_name("EDGE[:N]");
    app.add_option("--main-latency", line.mainLatency,
                   "every piece of main-thread work costs this long, so deferred tasks run late")
        ->type_name("SECONDS");
    app.add_option("--unplug-at", line.unplugAt,
                   "the recorded device (or the one with that D: index) leaves the bus this long "
                   "after the first report (repeatable)")
        ->allow_extra_args(false)
        ->type_name("SECONDS[:DEVICE]");
    app.add_option("--plug-at", line.plugAt, "the device joins the bus again (repeatable)")
        ->allow_extra_args(false)
        ->type_name("SECONDS[:DEVICE]");
}

// Reads the fault options in a fixed order and stops at the first problem. Values stored before
// that stay in `options`, which does no harm because replayMain then refuses to run. All unplugs
// are appended before all plugs, whatever their times or order on the command line: "--plug-at 1
// --unplug-at 2" puts the unplug at 2 first in the list.
std::optional<std::string> finishFaults(CommandLine& line) {
    Options& options = line.options;
    if (auto problem = secondsOption("--native-delay", line.nativeDelay, -kMaxFaultSeconds,
                                     kMaxFaultSeconds, options.nativeDelay)) {
        return problem;
    }
    if (auto problem = secondsOption("--main-latency", line.mainLatency, 0, kMaxFaultSeconds,
                                     options.mainLatency)) {
        return problem;
    }
    if (auto problem =
            secondsOption("--max-gap", line.maxGap, 0, kMaxOffsetSeconds, options.maxGap)) {
        return problem;
    }
    for (const std::string& text : line.nativeDrops) {
        if (auto problem = addEdgeLoss(text, options)) return problem;
    }
    for (const std::string& text : line.unplugAt) {
        if (auto problem = addPlug(text, false, options)) return problem;
    }
    for (const std::string& text : line.plugAt) {
        if (auto problem = addPlug(text, true, options)) return problem;
    }
    return std::nullopt;
}

// Options parsed by CLI11 into the replay's terms; an error text when they say nonsense.
std::optional<std::string> finishOptions(CommandLine& line) {
    for (const std::string& name : line.deny) {
        if (std::optional<Permission> permission = permissionNamed(name)) {
            line.options.deny.push_back(*permission);
        }
    }
    // Left unset, options.floor makes prepareDesktop write no light-pressure setting at all, which
    // is not the same as storing 0.
    if (line.floorGiven->count() > 0) line.options.floor = line.floor;
    // Absolute, as the helper takes only full paths for the files it saves.
    if (!line.home.empty()) line.options.home = std::filesystem::absolute(line.home);
    // No --display keeps the size that Options starts with.
    if (!line.display.empty()) {
        auto size = parseDisplay(line.display);
        if (!size) {
            return "--display: expected WxH in points, each 1 to " +
                   std::to_string(kMaxDisplayPoints) + ", got \"" + line.display + "\"";
        }
        line.options.displayWidth = size->first;
        line.options.displayHeight = size->second;
    }
    return finishFaults(line);
}

// Names the input, prints the read error and returns the exit status, so callers can end with
// `return refuse(...)`. Check, explain and a real replay all report a bad recording through it.
int refuse(std::ostream& err, const std::string& path, const rec::ReadError& error) {
    const std::string name = path == kStandardInput ? "standard input" : rec::printable(path);
    err << "pen-replay: " << name << ": " << rec::formatError(error) << "\n";
    return kExitUsage;
}

// Reads the whole recording without playing it: what a replay would refuse, this refuses too.
int check(rec::RecordingStream& stream, const std::string& path, std::ostream& out,
          std::ostream& err) {
    std::uint64_t reports = 0;
    double first = 0;
    double last = 0;
    rec::ReportView report;
    while (endingSignal() == 0 && stream.next(report)) {
        // The length runs from the first report, not from time 0: reports at 5.0 and 7.5 give 2.5
        // seconds. With no reports or just one, the result is 0.
        if (reports == 0) first = report.time;
        last = report.time;
        ++reports;
    }
    if (endingSignal() != 0) return kExitFailed;  // the host ends by the signal
    // next() returns false both at the end of the recording and at a bad line; error() tells the
    // two apart. Without this test a broken recording would be summed up as if it were complete.
    if (const rec::ReadError* error = stream.error()) return refuse(err, path, *error);
    std::string text;
    json_out::Object object(text);
    object.string("kind", "check")
        .integer("devices", static_cast<std::int64_t>(stream.devices().size()))
        .integer("reports", static_cast<std::int64_t>(reports))
        .real("seconds", last - first);
    object.close();
    out << text << "\n";
    return kExitOk;
}

// The whole recording is read first: a device may be described after the reports began.
int explain(rec::RecordingStream& stream, const std::string& path, bool json, std::ostream& out,
            std::ostream& err) {
    rec::ReportView report;
    // The body is empty on purpose: reading is what fills stream.devices(), and the reports
    // themselves are not needed.
    while (endingSignal() == 0 && stream.next(report)) {
    }
    if (endingSignal() != 0) return kExitFailed;  // the host ends by the signal
    if (const rec::ReadError* error = stream.error()) return refuse(err, path, *error);
    for (const rec::Device& device : stream.devices()) {
        DeviceVerdict verdict = explainDevice(device);
        // The line feed is added for JSON only; the text form is written exactly as
        // explanationText returns it.
        out << (json ? explanationJson(verdict) + "\n" : explanationText(verdict));
    }
    return kExitOk;
}

}  // namespace

// Arguments are parsed and checked first, then the recording is opened, then one of check, explain
// or replay runs. Results go to `out` and complaints to `err`, and the return value is the exit
// status. With both --check and --explain, --check wins.
int replayMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{kDescription, "pen-replay"};
    CommandLine line;
    addOptions(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is itself a ParseError, so its handler has to come first; otherwise --help
        // would be reported as a bad argument. exit() prints the help to `out` and returns 0.
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "pen-replay: " << rec::printable(e.what()) << "\n"
            << "Run with --help for more information.\n";
        return kExitUsage;
    }
    // Done before the recording is opened, so a bad option is refused without reading any input.
    if (std::optional<std::string> problem = finishOptions(line)) {
        err << "pen-replay: " << rec::printable(*problem) << "\n";
        return kExitUsage;
    }

    auto opened = rec::RecordingStream::open(line.recording);
    if (const rec::ReadError* error = std::get_if<rec::ReadError>(&opened)) {
        return refuse(err, line.recording, *error);
    }
    // `opened` keeps ownership through its unique_ptr; the reference is good until this function
    // returns. The error alternative was handled above, so std::get cannot throw here.
    rec::RecordingStream& stream = *std::get<std::unique_ptr<rec::RecordingStream>>(opened);
    if (line.check) return check(stream, line.recording, out, err);
    if (line.explain) return explain(stream, line.recording, line.json, out, err);
    Outcome outcome = replay(stream, line.options, out);
    if (outcome.refused) return refuse(err, line.recording, *outcome.refused);
    for (const std::string& note : outcome.notes) err << "pen-replay: " << note << "\n";
    // Tested before `ok`, so a replay that was stopped ends without an error line of its own.
    // Notes have been printed by then in either case.
    if (outcome.stopped) return kExitFailed;  // the host knows why and says so
    if (!outcome.ok) {
        err << "pen-replay: " << outcome.error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace replay
