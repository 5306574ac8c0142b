// The command line: CLI11 options turned into the replay's terms.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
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
#include "common/json_out.h"
#include "common/recording.h"
#include "common/replay.h"

namespace replay {

namespace {

std::optional<Permission> permissionNamed(std::string_view name) {
    if (name == "accessibility") return Permission::Accessibility;
    if (name == "post-events") return Permission::PostEvents;
    if (name == "input-monitoring") return Permission::InputMonitoring;
    return std::nullopt;
}

constexpr unsigned kMaxDisplayPoints = 100000;
constexpr const char* kStandardInput = "-";

std::optional<unsigned> parseDimension(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value == 0 || value > kMaxDisplayPoints) return std::nullopt;
    return value;
}

// "WxH" in points, each 1..kMaxDisplayPoints.
std::optional<std::pair<unsigned, unsigned>> parseDisplay(std::string_view text) {
    std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    std::optional<unsigned> width = parseDimension(text.substr(0, x));
    std::optional<unsigned> height = parseDimension(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

constexpr const char* kDescription =
    "Plays a hid-recorder recording of the Quillon drawing device through the whole pen "
    "helper on a simulated desktop, then quits the helper from its menu. Writes JSON Lines to "
    "standard output: every event applications received, the helper's standard-error and "
    "system-log lines, each change of the menu's status line, and a summary (see "
    "docs/replay.md). Exit status 0 on success, 2 on bad arguments or a bad recording.";

struct CommandLine {
    std::string recording;
    Options options;
    std::vector<std::string> deny;
    std::string display;
    double floor = 0;
    CLI::Option* floorGiven = nullptr;
    std::string home;
    bool check = false;
};

void addOptions(CLI::App& app, CommandLine& line) {
    app.add_option("RECORDING", line.recording,
                   "the hid-recorder recording to play; - reads standard input")
        ->required();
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
    app.add_flag("--realtime", line.options.realtime,
                 "play at the recorded pace in real time (default: virtual time, as fast as "
                 "the machine goes)");
}

// Options parsed by CLI11 into the replay's terms; an error text when they say nonsense.
std::optional<std::string> finishOptions(CommandLine& line) {
    for (const std::string& name : line.deny) {
        if (std::optional<Permission> permission = permissionNamed(name)) {
            line.options.deny.push_back(*permission);
        }
    }
    if (line.floorGiven->count() > 0) line.options.floor = line.floor;
    if (!line.home.empty()) line.options.home = line.home;
    if (!line.display.empty()) {
        auto size = parseDisplay(line.display);
        if (!size) {
            return "--display: expected WxH in points, each 1 to " +
                   std::to_string(kMaxDisplayPoints) + ", got \"" + line.display + "\"";
        }
        line.options.displayWidth = size->first;
        line.options.displayHeight = size->second;
    }
    return std::nullopt;
}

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
    while (stream.next(report)) {
        if (reports == 0) first = report.time;
        last = report.time;
        ++reports;
    }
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

}  // namespace

int replayMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{kDescription, "pen-replay"};
    CommandLine line;
    addOptions(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "pen-replay: " << rec::printable(e.what()) << "\n"
            << "Run with --help for more information.\n";
        return kExitUsage;
    }
    if (std::optional<std::string> problem = finishOptions(line)) {
        err << "pen-replay: " << rec::printable(*problem) << "\n";
        return kExitUsage;
    }

    auto opened = rec::RecordingStream::open(line.recording);
    if (const rec::ReadError* error = std::get_if<rec::ReadError>(&opened)) {
        return refuse(err, line.recording, *error);
    }
    rec::RecordingStream& stream = *std::get<std::unique_ptr<rec::RecordingStream>>(opened);
    if (line.check) return check(stream, line.recording, out, err);
    Outcome outcome = replay(stream, line.options, out);
    if (outcome.refused) return refuse(err, line.recording, *outcome.refused);
    if (!outcome.ok) {
        err << "pen-replay: " << outcome.error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace replay
