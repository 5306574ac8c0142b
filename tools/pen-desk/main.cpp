// pen-desk: the helper on a simulated desktop in a terminal, in real time. The menu bar at the
// top carries the helper's status item and its menu; the terminal's mouse is the pen of a
// built-in Quillon device over a canvas that stands for the main display; the canvas shows
// what applications received.
#include "app/main.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/recording.h"
#include "desk.h"
#include "home.h"
#include "platform/hid.h"
#include "session_recording.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/scheduler.h"
#include "sim/services.h"
#include "terminal.h"

namespace {

// Returned for faults in what the user asked for: options that do not parse, a recording that
// cannot be read, or a folder given to --record. Other failures return EXIT_FAILURE.
constexpr int kBadArguments = 2;
// The shell convention for a program ended by a signal: SIGINT, number 2, gives 130.
constexpr int kSignalExitBase = 128;

// The main display the canvas stands for.
constexpr double kDisplayWidth = 1440;
constexpr double kDisplayHeight = 900;
constexpr int64_t kDefaultPressureMax = 8191;
constexpr int64_t kLargestPressureMax = 65535;  // the pen report's pressure field is 16 bits

struct Options {
    std::string replay;
    std::vector<std::string> deny;
    bool noNative = false;
    int64_t product = sim::kQuillonProductWithMouse;
    int64_t pressureMax = kDefaultPressureMax;
    std::string home;
    bool fresh = false;
    std::string record;
};

// Binds each option to a field of o by reference, so o must outlive the parse, which fills it in.
// The checks attached here also run during the parse, and a value that fails one ends in
// kBadArguments.
void defineOptions(CLI::App& cli, Options& o) {
    cli.description(
        "The pen helper on a simulated desktop in this terminal, in real time.\n"
        "\n"
        "The top line is the menu bar; the helper's status item is at its right. Click it, or\n"
        "press m (or Enter), for the helper's menu: arrows and Enter or the mouse choose, the\n"
        "key equivalents (s, q) work while it is open, Esc closes it. S (or a click on\n"
        "\"pen-desk\" at the left) opens the system menu: permissions, plugging the device, the\n"
        "system's own input handling, lost button edges.\n"
        "\n"
        "Over the canvas the mouse is the pen: moving hovers in range, the left button is the\n"
        "tip, the right button the barrel switch, leaving the canvas leaves range. Keys: +/- the\n"
        "pressure a held tip rises to (also the wheel), arrows tilt, c straightens the pen,\n"
        "b latches the barrel switch, o takes the pen away, n switches the system's own pen\n"
        "handling, e erases the canvas, r plays a recording again, ? shows what everything on\n"
        "the screen means. Pasted text is ignored. Ctrl-Z suspends (the pen leaves first).\n"
        "\n"
        "Quit with the menu's \"退出 / Quit\" (m, then q); Ctrl-C abandons the session.\n"
        "Needs a terminal of at least 100x24.");
    // The pointer is kept so that --record can be declared incompatible with this option below.
    CLI::Option* replay =
        cli.add_option("--replay", o.replay,
                       "play this hid-recorder recording into the desktop in real time, instead of "
                       "the built-in device")
            ->check(CLI::ExistingFile);
    // These names must match the strings grantOrDeny compares with; a name added here alone would
    // be accepted and then have no effect.
    cli.add_option("--deny", o.deny, "withhold a permission from the helper (repeatable)")
        ->check(CLI::IsMember({"accessibility", "post-events", "input-monitoring"}))
        ->take_all();
    cli.add_flag("--no-native", o.noNative,
                 "switch the system's own handling of the device's reports off");
    cli.add_option("--product", o.product, "product ID of the built-in device")
        ->check(CLI::IsMember({sim::kQuillonProductWithMouse, sim::kQuillonProductPenOnly}))
        ->capture_default_str();
    cli.add_option("--pressure-max", o.pressureMax,
                   "pressure maximum of the built-in device's descriptor")
        ->check(CLI::Range(int64_t{1}, kLargestPressureMax))
        ->capture_default_str();
    // A folder given here must already exist, unlike the default one, which prepareHome creates.
    // Left empty, it selects the default.
    cli.add_option("--home", o.home,
                   "the simulated user's home folder, which keeps the settings and the login item "
                   "from one session to the next (diagnostics go to its Documents/); default: "
                   "$XDG_STATE_HOME/pen-desk or ~/.local/state/pen-desk, created on first use")
        ->check(CLI::ExistingDirectory);
    cli.add_flag("--fresh", o.fresh,
                 "start as on first use: what earlier sessions kept in the home is not read, and "
                 "nothing is written unless a setting is changed in this session");
    cli.add_option("--record", o.record,
                   "write the built-in device's reports of this session to this file as a "
                   "hid-recorder recording, which pen-replay plays back")
        ->excludes(replay);
}

// Withdraws the named permissions and never grants one, so those not named keep the value the
// services already have. runDesk calls it after the home's state is restored or started fresh,
// which gives --deny the last word.
void grantOrDeny(sim::Services& services, const std::vector<std::string>& deny) {
    for (const std::string& permission : deny) {
        if (permission == "accessibility") services.setAccessibilityTrusted(false);
        if (permission == "post-events") services.setPostEventAllowed(false);
        if (permission == "input-monitoring") {
            services.setInputMonitoring(platform::HIDAccessType::Denied);
            services.setInputMonitoringAnswer(false);
        }
    }
}

// Sets exactly one of pen and replay, chosen by whether there is a recording. The recording is
// moved out, so the caller's object must not be used for its contents afterwards.
desk::Source makeSource(sim::Desktop& desktop, const Options& o, rec::Recording* recording) {
    desk::Source source;
    if (recording != nullptr) {
        // The label shows the file's name without its folders: "takes/stroke.rec" becomes
        // "stroke.rec".
        source.replayName = std::filesystem::path(o.replay).filename().string();
        source.replay = std::make_unique<desk::Replayer>(desktop.hid(), std::move(*recording));
    } else {
        source.pen = std::make_unique<desk::BuiltinPen>(desktop.hid(), o.product, o.pressureMax);
    }
    return source;
}

// The home given (made absolute, so that it names the same folder whatever the helper's
// current folder), or the default one, made ready; a message when there is none to be had.
struct PreparedHome {
    std::optional<desk::Home> home;
    std::optional<std::string> note;  // for the log
};

// The string alternative is an error that ends the program, while a note inside PreparedHome is
// carried on to the desk's log. A given home returns at once, because the option's check has
// already established that the folder exists.
std::variant<PreparedHome, std::string> prepareHome(const Options& o) {
    PreparedHome prepared;
    if (!o.home.empty()) {
        prepared.home.emplace(o.home);
        return prepared;
    }
    desk::DefaultHome found = desk::defaultHome();
    if (found.dir.empty()) {
        // A note from the search for a default home is put in front of the error, since there will
        // be no log to show it in.
        std::string why = found.note ? *found.note + "; " : "";
        return why + "no home: set XDG_STATE_HOME or HOME, or give --home";
    }
    prepared.home.emplace(found.dir);
    prepared.note = found.note;
    if (auto error = prepared.home->create()) return *error;
    return prepared;
}

// Runs one session and returns the exit status. It needs prepared.home to be set. The desktop is
// configured before the source and the desk are built on it, and the home and the recording are
// finished after the desk is gone.
int runDesk(const Options& o, rec::Recording* recording, PreparedHome& prepared, char* program) {
    desk::Home& home = *prepared.home;
    sim::Desktop desktop;
    desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    desktop.events().setMainDisplay({{0, 0}, kDisplayWidth, kDisplayHeight});
    desktop.services().setHomeDirectory(home.dir());
    home.claim();
    if (o.fresh) {
        home.startFresh(desktop.services());
    } else {
        home.restore(desktop.services());
    }
    // Comes after the restore, so that permissions denied on the command line override whatever
    // the home's state put into the services.
    grantOrDeny(desktop.services(), o.deny);
    desktop.native().setEnabled(!o.noNative);

    desk::Source source = makeSource(desktop, o, recording);
    std::optional<desk::SessionRecording> recorded;
    // Null before the desk exists and again once the helper returns. A report arriving at such a
    // time is still recorded, but its failure is not taken, as there is no desk to note it.
    desk::Desk* running = nullptr;  // for the log, once the desk is there
    if (!o.record.empty() && source.pen) {
        // Opened before the terminal session starts, so an error can be printed plainly and the
        // desk never appears.
        auto opened = desk::SessionRecording::open(o.record, source.pen->spec());
        if (const std::string* error = std::get_if<std::string>(&opened)) {
            std::cerr << "pen-desk: " << *error << "\n";
            return EXIT_FAILURE;
        }
        recorded.emplace(std::move(std::get<desk::SessionRecording>(opened)));
        // Captures recorded and running by reference. The pen that holds this callback is moved
        // into the Desk, which is destroyed at the end of the inner block, before either of them.
        source.pen->onReport([&recorded, &running](double time, const std::vector<uint8_t>& bytes) {
            recorded->report(time, bytes);
            if (running == nullptr) return;
            if (auto failure = recorded->takeFailure()) running->note("desk    " + *failure);
        });
    }

    // Installed before the session begins, so a signal during it is held for pendingSignal(),
    // which decides the exit status at the end.
    desk::term::installSignalHandlers();
    int status = 0;
    {
        // The session's scope ends before the messages below are written to stderr, so they are
        // not printed over the desk's screen.
        desk::term::Session terminal;
        desk::Desk desk(desktop, terminal, std::move(source), &home);
        running = &desk;
        desk.note("desk    home " + home.dir().string() + (o.fresh ? " (fresh)" : ""));
        if (prepared.note) desk.note("desk    " + *prepared.note);
        for (std::string& line : home.takeNotes()) desk.note(std::move(line));
        if (recorded) desk.note("desk    recording the device's reports to " + o.record);
        // Hands the application's run loop to the desk: helperMain starts the application, whose
        // run calls this driver, and desk.run() then keeps control until the session ends. It must
        // be set before helperMain, and its reference to desk is good only within this block.
        desktop.apps().setRunDriver([&desk] { desk.run(); });
        // The helper's own entry point; like the real one it takes no notice of arguments.
        char* helperArgs[] = {program, nullptr};
        status = helper::helperMain(1, helperArgs);
        running = nullptr;
    }
    // An ending may be just a message. It changes the status only when it is marked as failed,
    // which then replaces the helper's own result.
    if (auto ending = home.finish(desktop.services())) {
        std::cerr << "pen-desk: " << ending->message << "\n";
        if (ending->failed) status = EXIT_FAILURE;
    }
    // A recording that cannot be finished makes the whole run fail even if the helper succeeded.
    // The success message also goes to stderr.
    if (recorded) {
        if (auto error = recorded->finish()) {
            std::cerr << "pen-desk: " << *error << "\n";
            status = EXIT_FAILURE;
        } else {
            std::cerr << "pen-desk: recorded " << recorded->reports() << " reports to " << o.record
                      << "\n";
        }
    }
    // Checked last, so a session ended by a signal still finishes its home and its recording
    // first. The signal then outranks both the helper's status and any failure above.
    if (int signal = desk::term::pendingSignal(); signal != 0) return kSignalExitBase + signal;
    return status;
}

}  // namespace

// Works from cheap checks to lasting effects: arguments, the recording to replay, the record path
// and the terminal are all checked before prepareHome may create folders.
int main(int argc, char** argv) {
    CLI::App cli{"pen-desk", "pen-desk"};
    Options options;
    defineOptions(cli, options);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; its own exit code is dropped in favour of
        // kBadArguments.
        cli.exit(e);
        return kBadArguments;
    }

    // Lives here because runDesk receives a pointer to it. Without --replay it stays empty and a
    // null pointer is passed, which selects the built-in pen.
    rec::Recording recording;
    bool replaying = !options.replay.empty();
    if (replaying) {
        auto read = rec::readRecordingFile(options.replay);
        if (const rec::ReadError* error = std::get_if<rec::ReadError>(&read)) {
            std::cerr << "pen-desk: " << options.replay << ": " << rec::formatError(*error) << "\n";
            return kBadArguments;
        }
        recording = std::move(std::get<rec::Recording>(read));
    }
    if (!options.record.empty() && std::filesystem::is_directory(options.record)) {
        std::cerr << "pen-desk: --record " << options.record << ": is a folder\n";
        return kBadArguments;
    }
    // Before anything is made on disk.
    if (!desk::term::isTerminal()) {
        std::cerr << "pen-desk: " << desk::term::kNeedsTerminal << "\n";
        return EXIT_FAILURE;
    }
    auto home = prepareHome(options);
    if (const std::string* error = std::get_if<std::string>(&home)) {
        std::cerr << "pen-desk: " << *error << "\n";
        return EXIT_FAILURE;
    }
    // An exception leaving runDesk has already unwound the terminal session, so its message is
    // printed after the desk's screen is gone.
    try {
        return runDesk(options, replaying ? &recording : nullptr, std::get<PreparedHome>(home),
                       argv[0]);
    } catch (const std::exception& e) {
        std::cerr << "pen-desk: " << e.what() << "\n";
        return EXIT_FAILURE;
    }
}
