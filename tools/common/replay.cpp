#include "common/replay.h"

#include <stdlib.h>  // mkdtemp

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/main.h"
#include "common/json_out.h"
#include "core/state.h"
#include "diagnostics/diagnostics.h"
#include "pen/events.h"
#include "platform/app.h"
#include "platform/events.h"
#include "platform/hid.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/hid_bus.h"
#include "sim/native_input.h"
#include "sim/scheduler.h"
#include "sim/services.h"

namespace replay {

namespace {

// What the user reads in the helper's menu.
constexpr std::string_view kQuitTitle = "退出 / Quit";
constexpr std::string_view kSaveDiagnosticsTitle = "导出笔迹诊断 / Save pen diagnostics";

// The helper's one stored setting.
constexpr const char* kLightPressureKey = "lightPressureFloor";

// How long the helper runs on after the last report before the user quits.
constexpr double kSettleAfterLastReport = 1.0;
// In real time the host looks at what happened this often while it waits.
constexpr double kRealTimeLookInterval = 0.01;

constexpr const char* kDocumentsFolder = "Documents";

// Linux bus numbers as hid-recorder writes them, and the transport the HID manager names.
struct Bus {
    std::uint32_t number;
    const char* transport;
};
constexpr std::array<Bus, 6> kBuses = {{
    {0x03, platform::kIOHIDTransportUSBValue},
    {0x05, "Bluetooth"},
    {0x06, "Virtual"},
    {0x18, "I2C"},
    {0x19, "Host"},
    {0x1C, "SPI"},
}};
constexpr const char* kUnknownTransport = "Unknown";

const char* transportOf(std::uint32_t bus) {
    for (const Bus& known : kBuses) {
        if (known.number == bus) return known.transport;
    }
    return kUnknownTransport;
}

// The field keys as they are written, quotes and colon included, made once: an event line is
// written for nearly every report, and each carries a dozen fields or more.
const std::array<std::string, platform::kEventFieldLimit>& fieldKeys() {
    static const std::array<std::string, platform::kEventFieldLimit> keys = [] {
        std::array<std::string, platform::kEventFieldLimit> made;
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = '"' + std::to_string(i) + "\":";
        return made;
    }();
    return keys;
}

bool markedByHelper(const sim::EventData& event) {
    return event.has(platform::kEventSourceUserData) &&
           event.integer(platform::kEventSourceUserData) == helper::MAGIC;
}

// A home folder for one replay: the one given, or a fresh temporary one that goes with the
// replay unless the diagnostics saved into it are to be kept.
class Home {
  public:
    explicit Home(const std::optional<std::filesystem::path>& given) {
        if (given) {
            path_ = *given;
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pen-replay-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        temporary_ = true;
        std::error_code ec;
        std::filesystem::create_directory(path_ / kDocumentsFolder, ec);
    }
    ~Home() {
        if (!temporary_ || keep_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    bool temporary_ = false;
    bool keep_ = false;
};

// Looks at what the system saw since the last look and writes it out in the order it happened.
// Everything a look finds is sorted by time; at the same instant standard error and the system
// log come first (they are written inside the callback that also posts), then what applications
// received (delivered from the run loop after the callback), then the status line (its change
// is applied from the main queue).
class Observer {
  public:
    Observer(sim::Desktop& desktop, std::ostream& out, bool flushEachLine)
        : desktop_(desktop), out_(out), flushEachLine_(flushEachLine) {}

    void look() {
        takeLog();
        takeSystemLog();
        takeEvents();
        takeStatus();
        writeSorted();
    }

    // The last line: the status the helper reported before it quit and the final counters.
    void summary(const std::string& status, const std::optional<std::filesystem::path>* saved) {
        look();
        takePartialLogLine();
        writeSorted();
        Line& line = begin(desktop_.now(), Rank::Summary);
        json_out::Object object(text_);
        object.string("kind", "summary").real("t", line.time).string("status", status);
        object.string("counters", helper::counters());
        object.string("penCounters", helper::penCounters());
        if (saved != nullptr) {
            std::string& value = object.key("diagnostics");
            if (*saved) {
                json_out::appendString(value, (*saved)->string());
            } else {
                value += "null";
            }
        }
        object.close();
        end(line);
        writeSorted();
        out_.flush();
    }

    std::size_t lines() const { return written_; }

  private:
    enum class Rank { Log, SystemLog, Event, Status, Summary };
    struct Line {
        double time;
        Rank rank;
        std::size_t begin;
        std::size_t end;
    };

    Line& begin(double time, Rank rank) {
        lines_.push_back(Line{time, rank, text_.size(), 0});
        return lines_.back();
    }
    void end(Line& line) {
        text_ += '\n';
        line.end = text_.size();
    }

    // Read in place and cleared, rather than taken: the event system keeps its buffer and
    // does not grow a new one for every delivery.
    void takeEvents() {
        sim::EventSystem& events = desktop_.events();
        if (events.received().empty()) return;
        for (const sim::ReceivedEvent& r : events.received()) writeEvent(r);
        events.clearReceived();
    }

    // The event object written straight out, in the same form json_out::Object gives.
    void writeEvent(const sim::ReceivedEvent& received) {
        const sim::EventData& e = received.event;
        Line& line = begin(received.time, Rank::Event);
        text_ += R"({"kind":"event","t":)";
        json_out::appendDouble(text_, received.time);
        text_ += R"(,"type":)";
        json_out::appendInteger(text_, e.type);
        text_ += R"(,"x":)";
        json_out::appendDouble(text_, e.location.x);
        text_ += R"(,"y":)";
        json_out::appendDouble(text_, e.location.y);
        text_ += R"(,"fields":{)";
        const auto& keys = fieldKeys();
        bool first = true;
        for (platform::EventField f = 0; f < platform::kEventFieldLimit; ++f) {
            if (!e.present[f]) continue;
            if (!first) text_ += ',';
            first = false;
            text_ += keys[f];
            if (e.isDouble[f]) {
                json_out::appendDouble(text_, e.doubles[f]);
            } else {
                json_out::appendInteger(text_, e.integers[f]);
            }
        }
        text_ += R"(},"helper":)";
        json_out::appendBool(text_, markedByHelper(e));
        text_ += R"(,"native":)";
        json_out::appendBool(text_, received.native);
        text_ += '}';
        end(line);
    }

    // Standard error comes in writes; each line is written out once its line feed is there.
    void takeLog() {
        const std::vector<sim::OutputChunk>& chunks = desktop_.services().standardErrorChunks();
        for (; chunksSeen_ < chunks.size(); ++chunksSeen_) {
            const sim::OutputChunk& chunk = chunks[chunksSeen_];
            std::string_view bytes = chunk.bytes;
            std::size_t feed;
            while ((feed = bytes.find('\n')) != std::string_view::npos) {
                partialLog_.append(bytes.substr(0, feed));
                writeText(chunk.time, Rank::Log, "log", partialLog_);
                partialLog_.clear();
                bytes.remove_prefix(feed + 1);
            }
            if (!bytes.empty()) {
                if (partialLog_.empty()) partialLogTime_ = chunk.time;
                partialLog_.append(bytes);
            }
        }
    }

    // A last line without its line feed still counts once the helper has ended.
    void takePartialLogLine() {
        if (partialLog_.empty()) return;
        writeText(partialLogTime_, Rank::Log, "log", partialLog_);
        partialLog_.clear();
    }

    void takeSystemLog() {
        const std::vector<sim::LogLine>& log = desktop_.services().systemLog();
        for (; systemLogSeen_ < log.size(); ++systemLogSeen_) {
            writeText(log[systemLogSeen_].time, Rank::SystemLog, "syslog",
                      log[systemLogSeen_].text);
        }
    }

    // The status line is the first entry of the helper's status menu.
    void takeStatus() {
        const platform::MenuItem* entry = statusLine();
        if (entry == nullptr) return;
        if (status_ && *status_ == entry->title) return;
        status_ = entry->title;
        writeText(desktop_.now(), Rank::Status, "status", *status_);
    }

    const platform::MenuItem* statusLine() {
        std::shared_ptr<platform::StatusItem> item = statusItem_.lock();
        if (!item) {
            std::vector<platform::StatusItemRef> items = desktop_.apps().statusItems();
            if (items.empty()) return nullptr;
            item = items.front();
            statusItem_ = item;
        }
        if (!item->menu || item->menu->items.empty()) return nullptr;
        const platform::MenuItem& first = *item->menu->items.front();
        return first.separator ? nullptr : &first;
    }

    void writeText(double time, Rank rank, std::string_view kind, std::string_view text) {
        Line& line = begin(time, rank);
        json_out::Object object(text_);
        object.string("kind", kind).real("t", time).string("text", text);
        object.close();
        end(line);
    }

    void writeSorted() {
        if (lines_.empty()) return;
        // Each source is in order already; the sort only interleaves them.
        std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
            return a.time != b.time ? a.time < b.time : a.rank < b.rank;
        });
        for (const Line& line : lines_) {
            out_.write(text_.data() + line.begin,
                       static_cast<std::streamsize>(line.end - line.begin));
            if (flushEachLine_) out_.flush();
        }
        written_ += lines_.size();
        lines_.clear();
        text_.clear();
    }

    sim::Desktop& desktop_;
    std::ostream& out_;
    bool flushEachLine_;
    std::string text_;  // the lines of this look, back to back
    std::vector<Line> lines_;
    std::size_t chunksSeen_ = 0;
    std::string partialLog_;
    double partialLogTime_ = 0;
    std::size_t systemLogSeen_ = 0;
    std::weak_ptr<platform::StatusItem> statusItem_;
    std::optional<std::string> status_;
    std::size_t written_ = 0;
};

void prepareDesktop(sim::Desktop& desktop, const Options& options, const Home& home) {
    if (options.realtime) desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    platform::Rect display{{0, 0}, options.displayWidth, options.displayHeight};
    desktop.events().setMainDisplay(display);
    desktop.events().setPointer({options.displayWidth / 2, options.displayHeight / 2});
    desktop.native().setEnabled(options.native);

    sim::Services& services = desktop.services();
    for (Permission permission : options.deny) {
        switch (permission) {
            case Permission::Accessibility:
                services.setAccessibilityTrusted(false);
                break;
            case Permission::PostEvents:
                services.setPostEventAllowed(false);
                break;
            case Permission::InputMonitoring:
                services.setInputMonitoring(platform::HIDAccessType::Denied);
                services.setInputMonitoringAnswer(false);
                break;
        }
    }
    if (options.floor) services.setDefaultsObject(kLightPressureKey, *options.floor);
    services.setHomeDirectory(home.path());
}

}  // namespace

sim::DeviceSpec recordedDeviceSpec(const rec::Device& device) {
    sim::DeviceSpec spec;
    spec.vendorID = device.vendor;
    spec.productID = device.product;
    spec.transport = transportOf(device.bus);
    spec.product = device.name;
    spec.descriptor = device.descriptor;
    return spec;
}

namespace {

std::vector<sim::DeviceID> attachDevices(sim::Desktop& desktop, const rec::Recording& recording) {
    std::vector<sim::DeviceID> ids;
    for (const rec::Device& device : recording.devices)
        ids.push_back(desktop.hid().attach(recordedDeviceSpec(device)));
    return ids;
}

// Runs the launched helper through the recording, from inside its application run.
class Session {
  public:
    Session(sim::Desktop& desktop, Observer& observer, const rec::Recording& recording,
            const Options& options, std::vector<sim::DeviceID> ids)
        : desktop_(desktop),
          observer_(observer),
          recording_(recording),
          options_(options),
          ids_(std::move(ids)) {}

    void drive() {
        driven_ = true;
        settle();
        playReports();
        advanceTo(desktop_.now() + kSettleAfterLastReport);
        if (options_.saveDiagnostics) saveDiagnostics();
        statusBeforeQuit_ = helper::reportStatus();
        quitChosen_ = chooseFromMenu(kQuitTitle);
    }

    bool driven() const { return driven_; }
    bool quitChosen() const { return quitChosen_; }
    const std::string& statusBeforeQuit() const { return statusBeforeQuit_; }
    const std::optional<std::filesystem::path>& diagnostics() const { return diagnostics_; }

  private:
    void settle() {
        desktop_.runUntilIdle();
        observer_.look();
    }

    void playReports() {
        if (recording_.reports.empty()) return;
        double start = desktop_.now();
        double first = recording_.reports.front().time;
        sim::HIDBus& bus = desktop_.hid();
        for (const rec::Report& report : recording_.reports) {
            advanceTo(start + (report.time - first));
            std::span<const std::uint8_t> bytes = recording_.reportBytes(report);
            bus.sendReport(ids_[static_cast<std::size_t>(report.device)],
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            settle();
        }
    }

    // Moves time on to `time`, looking after each instant at which something was due, so that
    // status changes are written at the time they happened.
    void advanceTo(double time) {
        sim::Scheduler& scheduler = desktop_.scheduler();
        if (options_.realtime) {
            while (desktop_.now() < time) {
                scheduler.advanceTo(std::min(time, desktop_.now() + kRealTimeLookInterval));
                observer_.look();
            }
            settle();
            return;
        }
        double previous = -std::numeric_limits<double>::infinity();
        for (std::optional<double> due = scheduler.nextDue(); due && *due < time;
             due = scheduler.nextDue()) {
            if (*due <= previous) break;  // due but not running: nothing more to look at
            previous = *due;
            scheduler.advanceTo(*due);
            observer_.look();
        }
        scheduler.advanceTo(time);
        observer_.look();
    }

    // As a user does it: click the status item, then the entry in the menu that opened.
    bool chooseFromMenu(std::string_view title) {
        sim::AppModel& apps = desktop_.apps();
        platform::MenuItemRef entry = apps.findItem({std::string(title)});
        if (!entry || !apps.openMenu()) return false;
        settle();
        bool sent = apps.choose(entry);
        settle();
        return sent;
    }

    void saveDiagnostics() {
        const auto& shown = desktop_.services().fileViewerSelections();
        std::size_t before = shown.size();
        chooseFromMenu(kSaveDiagnosticsTitle);
        // The helper shows the file it wrote in the file viewer; that is where it went.
        if (shown.size() > before && !shown.back().files.empty()) {
            diagnostics_ = shown.back().files.front();
        }
    }

    sim::Desktop& desktop_;
    Observer& observer_;
    const rec::Recording& recording_;
    const Options& options_;
    std::vector<sim::DeviceID> ids_;
    bool driven_ = false;
    bool quitChosen_ = false;
    std::string statusBeforeQuit_;
    std::optional<std::filesystem::path> diagnostics_;
};

Outcome failed(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

// --- The command line ---

std::optional<Permission> permissionNamed(std::string_view name) {
    if (name == "accessibility") return Permission::Accessibility;
    if (name == "post-events") return Permission::PostEvents;
    if (name == "input-monitoring") return Permission::InputMonitoring;
    return std::nullopt;
}

constexpr unsigned kMaxDisplayPoints = 100000;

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
};

void addOptions(CLI::App& app, CommandLine& line) {
    app.add_option("RECORDING", line.recording, "the hid-recorder recording to play")->required();
    app.add_flag_callback(
        "--no-native", [&line] { line.options.native = false; },
        "the system's own input handling off (on by default)");
    app.add_option("--deny", line.deny, "withdraw a permission before launch (repeatable)")
        ->check(CLI::IsMember({"accessibility", "post-events", "input-monitoring"}))
        ->allow_extra_args(false)
        ->type_name("PERMISSION");
    line.floorGiven =
        app.add_option("--floor", line.floor,
                       "the stored light-pressure setting (\"lightPressureFloor\") before launch")
            ->type_name("VALUE");
    app.add_option("--home", line.home,
                   "the user's home folder (default: a fresh temporary folder)")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
        ->type_name("DIR");
    app.add_flag("--save-diagnostics", line.options.saveDiagnostics,
                 "choose \"导出笔迹诊断 / Save pen diagnostics\" just before quitting; the file "
                 "goes to Documents/ in the home folder");
    app.add_option("--display", line.display,
                   "the main display's size in points (default 1440x900)")
        ->type_name("WxH");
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

}  // namespace

Outcome replayRecording(const rec::Recording& recording, const Options& options,
                        std::ostream& out) {
    if (sim::Desktop::exists()) return failed("another simulated desktop is running");
    Home home(options.home);
    if (!home.ready()) return failed("cannot make a temporary home folder");

    sim::Desktop desktop;
    helper::resetProcessState();
    prepareDesktop(desktop, options, home);
    Observer observer(desktop, out, options.realtime);
    Session session(desktop, observer, recording, options, attachDevices(desktop, recording));
    desktop.apps().setRunDriver([&session] { session.drive(); });

    char name[] = "pen-helper";
    char* argv[] = {name, nullptr};
    helper::helperMain(1, argv);
    bool terminated = desktop.apps().terminated();

    // The process is gone; what it posted on the way out still reaches applications.
    desktop.endProcess();
    desktop.runUntilIdle();
    const std::optional<std::filesystem::path>& saved = session.diagnostics();
    observer.summary(session.statusBeforeQuit(), options.saveDiagnostics ? &saved : nullptr);
    helper::resetProcessState();  // the helper's handles go before the desktop that made them

    Outcome outcome;
    outcome.lines = observer.lines();
    outcome.diagnostics = saved;
    if (saved) home.keep();
    if (!session.driven()) return failed("the helper did not run its application");
    if (!session.quitChosen()) return failed("the helper's menu has no usable \"退出 / Quit\"");
    if (!terminated) return failed("the helper did not terminate after Quit");
    outcome.ok = true;
    return outcome;
}

int replayMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{kDescription, "pen-replay"};
    CommandLine line;
    addOptions(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        err << "pen-replay: " << e.what() << "\n"
            << "Run with --help for more information.\n";
        return kExitUsage;
    }
    if (std::optional<std::string> problem = finishOptions(line)) {
        err << "pen-replay: " << *problem << "\n";
        return kExitUsage;
    }

    auto read = rec::readRecordingFile(line.recording);
    if (const rec::ReadError* error = std::get_if<rec::ReadError>(&read)) {
        err << "pen-replay: " << line.recording << ": " << rec::formatError(*error) << "\n";
        return kExitUsage;
    }
    Outcome outcome = replayRecording(std::get<rec::Recording>(read), line.options, out);
    if (!outcome.ok) {
        err << "pen-replay: " << outcome.error << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace replay
