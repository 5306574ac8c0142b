// pen-replay's command line: CLI11 options turned into the replay's terms, and refused in our
// own words; then the recording checked, explained, listed or played.
#include "cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_delegate.h"
#include "diagnostics/diagnostics.h"
#include "recording/stream.h"
#include "replay/explain.h"
#include "replay/json.h"
#include "replay/json_lines.h"
#include "replay/replay.h"
#include "replay/svg.h"
#include "replay/text.h"
#include "replay/view.h"
#include "terminal_text/printable.h"
#include "toolkit/checked_output.h"
#include "toolkit/command_line.h"
#include "toolkit/ending_signals.h"
#include "toolkit/file_identity.h"

namespace cli {

using namespace replay;

namespace {

// Takes a command line from its raw text to an exit status. The option parser only fills a
// CommandLine with strings and flags; finishOptions then refuses senseless combinations and turns
// the texts into Options, so that a bad value is refused before the recording is opened.
// replayMain next opens the recording, makes sure that no output it can identify is that same
// file, and hands the stream to check, explain, listDevices or play. These four read the stream to
// its end, a fault or an ending signal. After a signal they return a plain failure status, and
// main does the ending.
constexpr const char* kProgram = "pen-replay";
// Compared with the recording's path wherever standard input needs its own treatment, and with the
// --svg path, where the same sign is refused.
constexpr const char* kStandardInput = "-";

constexpr unsigned kMaxDisplayPoints = 100000;

// An ending signal caught by the program stops whatever is under way at its next step.
bool signalled() {
    // Also handed to the replay as its stop callback, so playing and the plain reading loops stop
    // on the same condition.
    return toolkit::endingSignal() != 0;
}

// Takes digits only, and all of the text: an empty text, a sign, a blank or trailing letters fail,
// and so does a number too large for unsigned. So "900" gives 900, while "900pt", "+900" and "0"
// give nothing.
std::optional<unsigned> parseDimension(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value == 0 || value > kMaxDisplayPoints) return std::nullopt;
    return value;
}

// "WxH" in points, each 1..kMaxDisplayPoints.
std::optional<std::pair<unsigned, unsigned>> parseDisplay(std::string_view text) {
    // Splits at the first x, so "1440x900" gives 1440 and 900. In "10x20x30" the second part is
    // "20x30", which parseDimension refuses because it does not end after the digits; "x900" fails
    // on its empty width.
    std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    std::optional<unsigned> width = parseDimension(text.substr(0, x));
    std::optional<unsigned> height = parseDimension(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

// The button edges --native-drop names, in the order the help lists them: each button's press,
// then its release.
std::vector<EdgeLoss> edgeLosses() {
    std::vector<EdgeLoss> losses;
    for (std::int64_t button = 0; button < kEdgeLossButtons; ++button) {
        // The last field is the count: 0 here stands for every time, and addEdgeLoss overwrites it
        // when the user gave :N. Since a count is parsed from 1 up, a typed value cannot be
        // mistaken for this 0.
        losses.push_back({button, true, 0});
        losses.push_back({button, false, 0});
    }
    return losses;
}
constexpr std::string_view kAllEdges = "all";

// A range of numbers an option takes, with the words its messages and help use.
struct Range {
    // Both ends belong to the range. The words are written by hand beside the numbers and go into
    // help and error messages, so a changed bound needs its words changed too.
    double low;
    double high;
    const char* words;  // "from -60 to 60"
};

// Times the fault options take, in seconds: large enough for any scenario, small enough that
// a typing slip does not stall a replay for hours.
constexpr Range kFaultDelay = {-60, 60, "from -60 to 60"};
constexpr Range kFaultLatency = {0, 60, "from 0 to 60"};
// A recording's length at most, about 31 years.
constexpr Range kOffset = {0, 1e9, "from 0 to 1000000000"};
// Both limits fit in an int, which is what parseCount reads into; a longer number such as
// 99999999999 fails in the conversion itself, before the range is looked at.
constexpr int kMaxEdgeCount = 1000000;
constexpr int kMaxOrderSeed = 1000000000;

// Gives the value only when the whole text is one number within the range, both ends included.
// With kFaultLatency "0.25" and "60" pass, while "60.5", "-1", "5s" and an empty text do not. The
// conversion also accepts "inf" and "nan" as numbers, so it is the range test that keeps them out.
std::optional<double> parseSeconds(std::string_view text, const Range& range) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (!(value >= range.low && value <= range.high)) return std::nullopt;  // NaN too
    return value;
}

// The whole-number counterpart of parseSeconds: "3" passes for 1 to 10, while "3.0" fails because
// the conversion stops at the point and leaves text behind.
std::optional<int> parseCount(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::string buttonSourcesNames() {
    std::string out;
    // The right-hand += runs first and joins separator and name in a temporary, which is then
    // appended to the list. The first name finds the list empty and gets no comma; each later one
    // brings ", " before it.
    for (sim::ButtonSources sources : kButtonSources)
        out += std::string(out.empty() ? "" : ", ") += buttonSourcesName(sources);
    return out;
}

// Returns an error text, or nothing when all is well; an empty text counts as the option not given
// and leaves the default in place. Names are compared with the same buttonSourcesName that the
// message lists, so what is accepted and what is offered cannot drift apart.
std::optional<std::string> buttonSourcesOption(const std::string& text, Options& options) {
    if (text.empty()) return std::nullopt;
    for (sim::ButtonSources sources : kButtonSources) {
        if (buttonSourcesName(sources) != text) continue;
        options.nativeButtons = sources;
        return std::nullopt;
    }
    return "--native-buttons: expected " + buttonSourcesNames() + ", got " +
           toolkit::quotedValue(text);
}

std::string edgeNames() {
    std::string out;
    for (const EdgeLoss& edge : edgeLosses())
        out += std::string(out.empty() ? "" : ", ") += edgeLossName(edge);
    return out;
}

// "EDGE" or "EDGE:N"; "all" alone.
std::optional<std::string> addEdgeLoss(std::string_view text, Options& options) {
    const std::size_t colon = text.find(':');
    // Without a colon the position is npos, and substr then yields the whole text, so "EDGE" and
    // "EDGE:N" share the lookup below.
    const std::string_view name = text.substr(0, colon);
    // Only the bare word is taken here. "all:2" goes on to the lookup among the single edges,
    // since a count belongs to one edge.
    if (name == kAllEdges && colon == std::string_view::npos) {
        options.nativeDropAll = true;
        return std::nullopt;
    }
    for (const EdgeLoss& edge : edgeLosses()) {
        if (edgeLossName(edge) != name) continue;
        // A copy, because the table's entry is const and its count has to be replaced when the
        // user gave one.
        EdgeLoss loss = edge;
        if (colon != std::string_view::npos) {
            std::optional<int> nth = parseCount(text.substr(colon + 1), 1, kMaxEdgeCount);
            if (!nth) {
                return "--native-drop: the count after " + std::string(name) +
                       ": is a whole number from 1 to " + std::to_string(kMaxEdgeCount) + ", got " +
                       toolkit::quotedValue(text.substr(colon + 1));
            }
            loss.nth = *nth;
        }
        // Each use of the option adds an entry, and repeats are kept: naming the same edge with :1
        // and with :3 makes two losses.
        options.nativeDrops.push_back(loss);
        return std::nullopt;
    }
    return "--native-drop: expected " + edgeNames() + " (each with an optional :N, N from 1 to " +
           std::to_string(kMaxEdgeCount) + "), or all; got " + toolkit::quotedValue(text);
}

// "SECONDS" or "SECONDS:DEVICE".
std::optional<std::string> addPlug(std::string_view text, bool in, Options& options) {
    const std::size_t colon = text.find(':');
    Plug plug;
    plug.in = in;
    // The time and the device are parsed before either is judged, so one message covers a fault in
    // both. "3.5:1" gives 3.5 seconds and device 1; "3.5" alone leaves the device unset.
    std::optional<double> at = parseSeconds(text.substr(0, colon), kOffset);
    std::optional<int> device;
    if (colon != std::string_view::npos) {
        device = parseCount(text.substr(colon + 1), 0, rec::kMaxDeviceIndex);
    }
    // A missing device is fine only when there was no colon. Without that second test "3.5:" would
    // pass as if no device had been asked for, and a mistyped index such as "3.5:x" would be
    // dropped in silence.
    if (!at || (colon != std::string_view::npos && !device)) {
        return std::string(in ? "--plug-at" : "--unplug-at") + ": expected SECONDS (" +
               kOffset.words + ") or SECONDS:DEVICE (a D: index from 0 to " +
               std::to_string(rec::kMaxDeviceIndex) + "), got " + toolkit::quotedValue(text);
    }
    plug.at = *at;
    plug.device = device;
    options.plugs.push_back(plug);
    return std::nullopt;
}

// Writes to the target only after a successful parse. With an empty text or an error it keeps what
// it held, which is how the defaults in Options survive an option that was not given.
std::optional<std::string> secondsOption(const std::string& name, const std::string& text,
                                         const Range& range, double& into) {
    if (text.empty()) return std::nullopt;
    std::optional<double> value = parseSeconds(text, range);
    if (!value) {
        return name + ": expected seconds " + range.words + ", got " + toolkit::quotedValue(text);
    }
    into = *value;
    return std::nullopt;
}

constexpr const char* kDescription =
    "Plays a hid-recorder recording of the Quillon drawing device through the whole pen "
    "helper on a simulated desktop, then quits the helper from its menu. Writes JSON Lines to "
    "standard output: every event applications received, the helper's standard-error and "
    "system-log lines, each change of the menu's status line, and a summary (see "
    "docs/replay.md). --text writes the same for a person to read; --svg draws it.";

// The statuses of 128 and up do not come from a return in this code: after a signal the functions
// below return kExitFailed, and main ends the program by the signal.
constexpr const char* kFooter =
    "Exit status:\n"
    "  0  the recording was played and the helper quit (or --check, --explain, --list-devices\n"
    "     found it sound)\n"
    "  1  the replay could not be completed (the helper had no usable Quit, or did not end),\n"
    "     its output or the --svg picture could not be written\n"
    "  2  bad arguments (nothing is played) or a bad recording (nothing is played when the\n"
    "     fault comes before the first report; after it, the replay stops at the bad line,\n"
    "     without a summary)\n"
    "  128 + N  ended by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP), with the\n"
    "     lines written so far and no summary\n"
    "\n"
    "Live use: a capture tool's text output piped in is played as it arrives, for example\n"
    "  hid-recorder /dev/hidraw0 | pen-replay --realtime --text -\n";

// What the parser fills in, before anything is judged. Values with a format of their own stay as
// text, so that finishOptions can parse them and word the refusal itself; plain switches such as
// realtime go straight into options. An empty string mostly means that the option was not given.
struct CommandLine {
    std::string recording;
    Options options;
    std::vector<std::string> deny;
    std::string display;
    std::string floor;
    std::string home;
    bool noNative = false;
    bool check = false;
    bool explain = false;
    bool listDevices = false;
    bool json = false;
    bool text = false;
    std::string svg;
    // Kept as text up to finishFaults, like the fault options after it; the numeric defaults live
    // in Options and are not repeated here.
    std::string nativeDelay;
    std::vector<std::string> nativeDrops;
    std::string nativeButtons;
    std::string mainLatency;
    std::string order;
    std::vector<std::string> unplugAt;
    std::vector<std::string> plugAt;
    std::string maxGap;
};

std::string permissionNames() {
    std::string out;
    for (Permission p : kPermissions)
        out += std::string(out.empty() ? "" : ", ") += permissionName(p);
    return out;
}

// Binds each option to a field of the command line by reference, so that object has to outlive the
// parse. Limits and value names in the help come from the same constants and functions the parsers
// use. An option that matters only when playing also needs its name in playOptionGiven, or the
// reading modes would accept and ignore it.
void addOptions(CLI::App& app, CommandLine& line) {
    app.add_option("RECORDING", line.recording,
                   "the hid-recorder recording to play; - reads standard input, line by line as "
                   "it arrives")
        ->type_name("")
        ->required();
    app.add_flag("--no-native", line.noNative,
                 "the system's own input handling off (on by default)");
    // An option bound to a vector would by default go on taking the words after its first value.
    // Without allow_extra_args(false), a recording named right after "--deny PERMISSION" would be
    // swallowed as a second permission; repeating the option is the way to give several. The other
    // repeatable options need it for the same reason.
    app.add_option("--deny", line.deny,
                   "withdraw a permission before launch: " + permissionNames() + " (repeatable)")
        ->allow_extra_args(false)
        ->type_name("PERMISSION");
    app.add_option("--floor", line.floor,
                   "store VALUE (a number) as the light-pressure setting (\"" +
                       std::string(helper::kLightPressureKey) +
                       "\") before launch; the helper clamps it as it always does")
        ->type_name("VALUE");
    app.add_option("--home", line.home,
                   "the user's home folder, an existing folder (default: a fresh temporary "
                   "folder, removed afterwards unless diagnostics were saved into it)")
        ->type_name("DIR");
    app.add_flag("--save-diagnostics", line.options.saveDiagnostics,
                 "choose \"" + std::string(helper::text::saveDiagnostics) +
                     "\" just before quitting; the file goes to Documents/ in the home folder");
    app.add_option("--display", line.display,
                   "the main display's size in points, each from 1 to " +
                       std::to_string(kMaxDisplayPoints) + " (default 1440x900)")
        ->type_name("WxH");
    app.add_flag("--text", line.text,
                 "write what happened for a person to read instead of JSON Lines: one line per "
                 "event applications received, its time in seconds since the helper started, "
                 "then the log, status and a summary in words");
    app.add_option("--svg", line.svg,
                   "also draw what applications received as one SVG picture into FILE: a caption "
                   "(the recording, the options, the verdict), the view fitted to where things "
                   "happened with the display's outline, strokes by pressure, hovering, barrel "
                   "presses, clicks by button and count, the system's own moves, in red only "
                   "what broke a promise; pressure strips, the account, a legend")
        ->type_name("FILE");
    app.add_flag("--check", line.check,
                 "read and validate the whole recording without playing it; print one JSON line "
                 "with its devices, reports and seconds");
    app.add_flag("--explain", line.explain,
                 "for each recorded device, say what the helper makes of it and why, without "
                 "playing anything");
    app.add_flag("--list-devices", line.listDevices,
                 "name each device in the recording: its D: index, vendor:product, bus, name, "
                 "and whether the helper takes it; without playing anything");
    app.add_flag("--json", line.json, "with --explain: one JSON object per device and line");
    app.add_flag("--realtime", line.options.realtime,
                 "play at the recorded pace in real time (default: virtual time, as fast as "
                 "the machine goes); a line that arrives live is played as it arrives");
    app.add_option("--max-gap", line.maxGap,
                   "with --realtime: a silence in the recording lasts at most this long, "
                   "seconds " +
                       std::string(kOffset.words) + " (default 2)")
        ->type_name("SECONDS");
    app.add_option("--native-delay", line.nativeDelay,
                   "the system's own events for a report enter the stream this long after the "
                   "helper's report callback; negative: that long before it. Seconds " +
                       std::string(kFaultDelay.words) + " (default 0)")
        ->type_name("SECONDS");
    app.add_option("--native-drop", line.nativeDrops,
                   "the system loses that button edge of the device's mouse reports, every time "
                   "or only the Nth time (N from 1 to " +
                       std::to_string(kMaxEdgeCount) + "); EDGE is " + edgeNames() +
                       ", or all (every edge) without :N "
                       "(repeatable)")
        ->allow_extra_args(false)
        ->type_name("EDGE[:N]");
    app.add_option("--native-buttons", line.nativeButtons,
                   "how the system makes the device's buttons from its two mouse reports: "
                   "combined (the OR of both, the default), separate (each report its own "
                   "presses and releases) or relative-only (report 2's alone, report 3's never "
                   "reaching the system, as Linux does)")
        ->type_name("HOW");
    app.add_option("--main-latency", line.mainLatency,
                   "the helper's main thread comes to every piece of its work (a report, an "
                   "event through its taps, a deferred task, a timer) this long after it fell "
                   "due, while the device and the system keep their pace. Seconds " +
                       std::string(kFaultLatency.words) + " (default 0)")
        ->type_name("SECONDS");
    app.add_option("--order", line.order,
                   "where independent paths (a report's callback, the system's events for it, "
                   "the main queue, ...) have work at the same instant, run them in the order "
                   "seed N picks instead of the order they were scheduled in; N from 1 to " +
                       std::to_string(kMaxOrderSeed))
        ->type_name("N");
    app.add_option("--unplug-at", line.unplugAt,
                   "the recorded device (or the one with that D: index, 0 to " +
                       std::to_string(rec::kMaxDeviceIndex) +
                       ") leaves the bus this long after the first report; seconds " +
                       kOffset.words + " (repeatable)")
        ->allow_extra_args(false)
        ->type_name("SECONDS[:DEVICE]");
    app.add_option("--plug-at", line.plugAt,
                   "the device joins the bus again, the same way (repeatable)")
        ->allow_extra_args(false)
        ->type_name("SECONDS[:DEVICE]");
}

// Turns the texts of the fault options, and of --max-gap, into Options and stops at the first
// problem. Entries added before that problem stay in the options, which does no harm because the
// caller gives up on any error.
std::optional<std::string> finishFaults(CommandLine& line) {
    Options& options = line.options;
    if (auto problem =
            secondsOption("--native-delay", line.nativeDelay, kFaultDelay, options.nativeDelay)) {
        return problem;
    }
    if (auto problem =
            secondsOption("--main-latency", line.mainLatency, kFaultLatency, options.mainLatency)) {
        return problem;
    }
    if (auto problem = secondsOption("--max-gap", line.maxGap, kOffset, options.maxGap)) {
        return problem;
    }
    if (!line.order.empty()) {
        // Seed 0 is refused like any number out of range. Since the accepted range starts at 1,
        // the conversion to an unsigned 64-bit value cannot meet a negative number.
        std::optional<int> seed = parseCount(line.order, 1, kMaxOrderSeed);
        if (!seed) {
            return "--order: expected a whole number from 1 to " + std::to_string(kMaxOrderSeed) +
                   ", got " + toolkit::quotedValue(line.order);
        }
        options.orderSeed = static_cast<std::uint64_t>(*seed);
    }
    for (const std::string& text : line.nativeDrops) {
        if (auto problem = addEdgeLoss(text, options)) return problem;
    }
    if (auto problem = buttonSourcesOption(line.nativeButtons, options)) return problem;
    // All unplugs are added before all plugs, whatever their order on the command line. "--plug-at
    // 2 --unplug-at 5" leaves the list as 5 (out), then 2 (in), so the list must not be taken as
    // sorted by time.
    for (const std::string& text : line.unplugAt) {
        if (auto problem = addPlug(text, false, options)) return problem;
    }
    for (const std::string& text : line.plugAt) {
        if (auto problem = addPlug(text, true, options)) return problem;
    }
    return std::nullopt;
}

// Options that only mean something when the recording is played.
std::optional<std::string> playOptionGiven(const CLI::App& app) {
    // Each name must be spelled as addOptions registers it, since CLI11 throws when asked to count
    // an option it does not know. When several were given, the first in this list is reported, not
    // the first on the command line.
    for (const char* name :
         {"--no-native", "--deny", "--floor", "--home", "--save-diagnostics", "--display", "--text",
          "--svg", "--realtime", "--max-gap", "--native-delay", "--native-drop", "--native-buttons",
          "--main-latency", "--order", "--unplug-at", "--plug-at"}) {
        if (app.count(name) > 0) return name;
    }
    return std::nullopt;
}

// The one of --check, --explain and --list-devices given, when one is.
const char* readingOnly(const CommandLine& line) {
    if (line.check) return "--check";
    if (line.explain) return "--explain";
    if (line.listDevices) return "--list-devices";
    return nullptr;
}

// Combinations that say nothing: refused, so that a user does not believe they did something.
std::optional<std::string> meaningless(const CLI::App& app, const CommandLine& line) {
    // The flags are added as 0 or 1, so a sum above 1 means that at least two were given. All
    // three together also get the message about --check and --explain, because that pair is tested
    // first.
    if (line.check + line.explain + line.listDevices > 1) {
        if (line.check && line.explain) {
            return "--check and --explain are two ways to read a recording without playing it; "
                   "choose one";
        }
        return "--check, --explain and --list-devices each read a recording without playing "
               "it; choose one";
    }
    if (line.json && !line.explain) {
        return "--json only goes with --explain (the replay's own output is JSON Lines already)";
    }
    // Runs after the test for several reading modes, so the mode named in the message is the only
    // one given.
    if (const char* reading = readingOnly(line)) {
        if (std::optional<std::string> given = playOptionGiven(app)) {
            return *given + " means nothing with " + reading + ", which plays nothing";
        }
    }
    if (line.noNative) {
        for (const char* name : {"--native-delay", "--native-drop"}) {
            if (app.count(name) > 0) {
                return std::string(name) +
                       " means nothing with --no-native: the system's own input handling is off";
            }
        }
    }
    // Asks whether the option was given, not what it holds, so that even a gap equal to the
    // default is refused without --realtime.
    if (app.count("--max-gap") > 0 && !line.options.realtime) {
        return "--max-gap only goes with --realtime (virtual time does not wait out silences)";
    }
    if (line.svg == kStandardInput) {
        return "--svg: give a file to write the picture to (standard output carries the replay)";
    }
    return std::nullopt;
}

// Options parsed by CLI11 into the replay's terms; an error text when they say nonsense.
std::optional<std::string> finishOptions(const CLI::App& app, CommandLine& line) {
    // Combinations come first, so a user who gave an option that cannot apply hears that, and not
    // a complaint about the option's value.
    if (auto problem = meaningless(app, line)) return problem;
    line.options.native = !line.noNative;
    for (const std::string& name : line.deny) {
        // Matches the exact name as permissionName spells it. A permission denied twice is entered
        // twice.
        const auto found =
            std::find_if(kPermissions.begin(), kPermissions.end(),
                         [&name](Permission p) { return permissionName(p) == name; });
        if (found == kPermissions.end()) {
            return "--deny: expected " + permissionNames() + ", got " + toolkit::quotedValue(name);
        }
        line.options.deny.push_back(*found);
    }
    // Goes by whether the option was given, not by an empty text, so an empty value is refused as
    // not being a number. Infinity and NaN parse as numbers and are turned away by isfinite; no
    // range is applied, because the help leaves clamping to the helper.
    if (app.count("--floor") > 0) {
        double value = 0;
        const std::string& text = line.floor;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
            return "--floor: expected a number, got " + toolkit::quotedValue(text);
        }
        line.options.floor = value;
    }
    if (!line.home.empty()) {
        // With an error code the file system queries return false on failure instead of throwing,
        // so a path that cannot be looked up ends in a message like other bad values.
        std::error_code ec;
        if (!std::filesystem::is_directory(line.home, ec)) {
            return "--home: " + toolkit::quotedValue(line.home) +
                   (std::filesystem::exists(line.home, ec) ? " is not a folder"
                                                           : ": there is no such folder");
        }
        // Absolute, as the helper takes only full paths for the files it saves.
        line.options.home = std::filesystem::absolute(line.home);
    }
    if (!line.display.empty()) {
        auto size = parseDisplay(line.display);
        if (!size) {
            return "--display: expected WxH in points, each from 1 to " +
                   std::to_string(kMaxDisplayPoints) + ", got " +
                   toolkit::quotedValue(line.display);
        }
        line.options.displayWidth = size->first;
        line.options.displayHeight = size->second;
    }
    return finishFaults(line);
}

// "NAME:LINE: what is wrong", or "NAME: what is wrong" for the recording as a whole.
int refuse(std::ostream& err, const std::string& path, const rec::ReadError& error) {
    const std::string name =
        path == kStandardInput ? "standard input" : terminal_text::printable(path);
    err << kProgram << ": " << name;
    if (error.line != 0) err << ":" << error.line;
    err << ": " << error.message << "\n";
    return kExitUsage;
}

// Whole microseconds, as the recording has them: no rounding noise in a difference.
std::int64_t micros(double seconds) {
    // Example: 1.1 - 1.0 in doubles is a little more than 0.1, while 1100000 - 1000000 is exactly
    // 100000, which divided by 1e6 prints as a plain 0.1.
    return std::llround(seconds * 1e6);
}

// Reads the whole recording without playing it: what a replay would refuse, this refuses too.
int check(rec::RecordingStream& stream, const std::string& path, std::ostream& out,
          std::ostream& err) {
    std::uint64_t reports = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    rec::ReportView report;
    // The signal is looked at before each read, so a stop takes effect between two reports.
    while (!signalled() && stream.next(report)) {
        // The span runs from the first report's time to the last one's. A recording with a single
        // report, or a sound one with none, gives 0 seconds.
        if (reports == 0) first = micros(report.time);
        last = micros(report.time);
        ++reports;
    }
    if (signalled()) return kExitFailed;  // main ends by the signal
    // The loop also ends when the stream meets a fault, so its error has to be asked for before
    // the counts are believed. Nothing has been written by then: a bad recording gives no JSON
    // line.
    if (const rec::ReadError* error = stream.error()) return refuse(err, path, *error);
    std::string text;
    json::Object object(text);
    object.string("kind", "check")
        .integer("devices", static_cast<std::int64_t>(stream.devices().size()))
        .integer("reports", static_cast<std::int64_t>(reports))
        .real("seconds", static_cast<double>(last - first) / 1e6);
    object.close();
    out << text << "\n";
    return kExitOk;
}

// The whole recording is read first: a device may be described after the reports began.
int explain(rec::RecordingStream& stream, const std::string& path, bool json, std::ostream& out,
            std::ostream& err) {
    rec::ReportView report;
    // The body is empty on purpose: reading is what makes the stream collect its devices, and the
    // reports themselves are not needed.
    while (!signalled() && stream.next(report)) {
    }
    if (signalled()) return kExitFailed;  // main ends by the signal
    if (const rec::ReadError* error = stream.error()) return refuse(err, path, *error);
    for (const rec::Device& device : stream.devices()) {
        DeviceVerdict verdict = explainDevice(device);
        // The JSON form gets its line end here; the text form is written just as explanationText
        // returns it.
        out << (json ? explanationJson(verdict) + "\n" : explanationText(verdict));
    }
    return kExitOk;
}

// One line per device: its D: index, vendor:product, bus, name, and what the helper makes of it.
int listDevices(rec::RecordingStream& stream, const std::string& path, std::ostream& out,
                std::ostream& err) {
    rec::ReportView report;
    // Reads to the end for the same reason as explain: a device described late would otherwise be
    // missing from the list.
    while (!signalled() && stream.next(report)) {
    }
    if (signalled()) return kExitFailed;  // main ends by the signal
    if (const rec::ReadError* error = stream.error()) return refuse(err, path, *error);
    for (const rec::Device& device : stream.devices()) out << deviceLine(explainDevice(device));
    return kExitOk;
}

// The recording as the caption names it: its file's name, or standard input.
std::string captionName(const std::string& path) {
    if (path == kStandardInput) return "standard input";
    // Only the last part of the path goes into the caption, so "/data/pen/a.txt" is shown as
    // "a.txt".
    return terminal_text::printable(std::filesystem::path(path).filename().string());
}

// The --svg file, opened without emptying it, so that it can be refused untouched when it is an
// input; emptied once it is known to be no one's input.
class Picture {
  public:
    Picture() = default;
    // The object owns a descriptor, and its stream points into its own output_. A copy would close
    // the descriptor twice and write through the first object's buffer.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        // The stream goes before the buffer it writes through, and both before the descriptor.
        // Left to the members' own destruction, they would end only after this body had closed the
        // descriptor, too late for the buffered rest.
        stream_.reset();
        output_.reset();  // what it still holds goes out before the descriptor closes
        if (fd_ >= 0) ::close(fd_);
    }
    // The reason when it cannot be opened.
    std::optional<std::string> open(const std::string& path) {
        // O_TRUNC is left out on purpose, as the file may turn out to be the recording; empty()
        // does the cutting later. O_NOCTTY keeps a terminal given as FILE from becoming the
        // program's controlling terminal.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ < 0) return std::generic_category().message(errno);
        return std::nullopt;
    }
    int fd() const { return fd_; }
    std::optional<std::string> empty() {
        if (::ftruncate(fd_, 0) != 0 && errno != EINVAL) {  // EINVAL: not a file, nothing to cut
            return std::generic_category().message(errno);
        }
        // The buffer has to exist before the stream that takes its address. Both live inside this
        // object, so the pointer holds as long as the object does.
        output_.emplace(fd_);
        stream_.emplace(&*output_);
        return std::nullopt;
    }
    // Valid only after empty() has succeeded; before that there is no stream to refer to.
    std::ostream& stream() { return *stream_; }
    // The reason when the picture could not be written whole.
    std::optional<std::string> close() {
        // Flushing comes first, since a write can fail as late as that and the error is read right
        // after. The close counts too, because some file systems report a failed write only there.
        // Exchanging the descriptor for -1 keeps the destructor from closing it again; when an
        // error was already found, closing is left to the destructor.
        stream_->flush();
        int error = output_->error();
        if (error == 0 && ::close(std::exchange(fd_, -1)) != 0) error = errno;
        if (error == 0) return std::nullopt;
        return std::generic_category().message(error);
    }

  private:
    int fd_ = -1;
    std::optional<toolkit::DescriptorOutput> output_;
    std::optional<std::ostream> stream_;
};

// The files the replay reads and writes, each output checked against the recording before
// anything is written: an output that is the recording would replace what is being read.
struct Files {
    std::optional<toolkit::FileIdentity> recording;
    std::optional<toolkit::FileIdentity> standardOutput;
};

Files filesOf(const CommandLine& line, int outFd) {
    Files files;
    // The identity of the file itself is taken, not its path, so that the same file reached under
    // another name is still recognised.
    files.recording = line.recording == kStandardInput ? toolkit::regularFileOf(STDIN_FILENO)
                                                       : toolkit::regularFileAt(line.recording);
    // A negative descriptor says that there is none behind the output stream; standard output then
    // has no identity to compare.
    if (outFd >= 0) files.standardOutput = toolkit::regularFileOf(outFd);
    return files;
}

std::string recordingName(const std::string& path) {
    return path == kStandardInput ? "standard input" : terminal_text::printable(path);
}

// What is wrong when an output of the replay is one of its inputs; none when none is.
std::optional<std::string> outputOverInput(const CommandLine& line, const Files& files) {
    // Needed before the comparisons below, as two empty optionals compare equal: with the
    // recording piped in and the output going to a pipe, both could be empty and would count as
    // the same file.
    if (!files.recording) return std::nullopt;
    const std::string name = recordingName(line.recording);
    if (files.standardOutput == files.recording) {
        return "standard output is the recording " + name +
               " itself: writing the replay would replace what it reads (write it elsewhere)";
    }
    // Only a home folder given by the user can already hold the recording under the diagnostics'
    // name; without --home the replay uses a fresh temporary folder.
    if (line.options.saveDiagnostics && line.options.home) {
        const std::filesystem::path diagnostics = *line.options.home / helper::kDiagnosticsFile;
        if (toolkit::regularFileAt(diagnostics) == files.recording) {
            return "--save-diagnostics: " + terminal_text::printable(diagnostics.string()) +
                   " is the recording " + name + " itself, which saving would replace";
        }
    }
    return std::nullopt;
}

// The replay, written as JSON Lines, as text, and or drawn.
int play(rec::RecordingStream& stream, const CommandLine& line, const Files& files,
         std::ostream& out, std::ostream& err) {
    // Declared before the views, so it is destroyed after them: the drawing writes to this
    // object's stream and must not outlive it.
    Picture picture;
    if (!line.svg.empty()) {
        const std::string name = terminal_text::printable(line.svg);
        if (auto problem = picture.open(line.svg)) {
            err << kProgram << ": cannot write " << name << ": " << *problem << "\n";
            return kExitUsage;
        }
        // Compared through the open descriptor, so what is checked is the very file that would be
        // written. The test that the recording has an identity keeps two empty identities from
        // counting as a match.
        if (files.recording && toolkit::regularFileOf(picture.fd()) == files.recording) {
            toolkit::refuse(err, kProgram,
                            "--svg " + line.svg + " is the recording " +
                                recordingName(line.recording) +
                                " itself: the picture would replace it (give another file)");
            return kExitUsage;
        }
        // The first step that changes an existing file, and so it stands after the comparison with
        // the recording.
        if (auto problem = picture.empty()) {
            err << kProgram << ": cannot write " << name << ": " << *problem << "\n";
            return kExitUsage;
        }
    }
    // The optionals own the views and the vector only points at them, so the optionals must stay
    // in place until the replay and the finish calls are done. One of the first two is always
    // filled; the drawing joins it only with --svg.
    std::optional<JsonLines> lines;
    std::optional<TextView> text;
    std::optional<svg::SvgView> drawing;
    std::vector<View*> views;
    if (line.text) {
        views.push_back(&text.emplace(out));
    } else {
        views.push_back(&lines.emplace(out));
    }
    if (!line.svg.empty()) {
        RunFacts facts{captionName(line.recording), optionsInWords(line.options),
                       line.options.displayWidth, line.options.displayHeight};
        views.push_back(&drawing.emplace(picture.stream(), std::move(facts)));
    }
    Outcome outcome = replay::replay(stream, line.options, views);
    // After a stop nothing more is wanted: the views say nothing of an end that did not come.
    if (!outcome.stopped) {
        // Reached after a refused or failed replay as well, so the views are finished before the
        // reason goes to the error stream.
        for (View* view : views) view->finish();
    }
    // A fault in the recording is reported first and alone: the notes and the replay's own error
    // below are then not printed.
    if (outcome.refused) return refuse(err, line.recording, *outcome.refused);
    for (const std::string& note : outcome.notes) err << kProgram << ": " << note << "\n";
    if (outcome.stopped) return kExitFailed;  // the host knows why and says so
    if (!outcome.ok) {
        err << kProgram << ": " << outcome.error << "\n";
        return kExitFailed;
    }
    if (!line.svg.empty()) {
        // Asked only after a replay that succeeded; on the earlier returns the destructor flushes
        // and closes without a report. The status is 1 here, not the 2 of a file that could not be
        // opened, because the recording has been played by now.
        if (auto problem = picture.close()) {
            err << kProgram << ": cannot write " << terminal_text::printable(line.svg) << ": "
                << *problem << "\n";
            return kExitFailed;
        }
    }
    return kExitOk;
}

}  // namespace

// The descriptor is the one behind the output stream, used only to tell which file it is; a
// negative value leaves that check out.
int replayMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err, int outFd) {
    CLI::App app{kDescription, kProgram};
    toolkit::prepareApp(app, kFooter);
    CommandLine line;
    addOptions(app, line);
    // A value means that the parser has settled the run, and it is the exit status to return.
    if (std::optional<int> done = toolkit::parse(app, argc, argv, 1, "RECORDING", out, err)) {
        return *done;
    }
    if (std::optional<std::string> problem = finishOptions(app, line)) {
        toolkit::refuse(err, kProgram, *problem);
        return kExitUsage;
    }
    // The replay gets the function, not its present answer, so it can ask again while it plays.
    line.options.stopRequested = signalled;

    auto opened = rec::RecordingStream::open(line.recording);
    // A signal that came while a FIFO waited for its writer ends the replay there.
    if (signalled()) return kExitFailed;  // main ends by the signal
    if (const rec::ReadError* error = std::get_if<rec::ReadError>(&opened)) {
        return refuse(err, line.recording, *error);
    }
    // The stream stays owned by the variant above, which lives to the end of this function and so
    // outlasts whichever mode is run below.
    rec::RecordingStream& stream = *std::get<std::unique_ptr<rec::RecordingStream>>(opened);
    const Files files = filesOf(line, outFd);
    // Stands before the choice of mode, so the reading modes are covered too: their output would
    // also land in the recording if standard output were that file.
    if (std::optional<std::string> problem = outputOverInput(line, files)) {
        err << kProgram << ": " << *problem << "\n";
        return kExitUsage;
    }
    // At most one of these three flags is set, as finishOptions has refused combinations, so the
    // order of the tests decides nothing.
    if (line.check) return check(stream, line.recording, out, err);
    if (line.explain) return explain(stream, line.recording, line.json, out, err);
    if (line.listDevices) return listDevices(stream, line.recording, out, err);
    return play(stream, line, files, out, err);
}

}  // namespace cli
