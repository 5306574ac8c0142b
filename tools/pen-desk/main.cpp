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
#include <string>
#include <variant>
#include <vector>

#include "common/recording.h"
#include "desk.h"
#include "platform/hid.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/scheduler.h"
#include "sim/services.h"
#include "terminal.h"

namespace {

constexpr int kBadArguments = 2;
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
};

std::string defaultHome() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? home : std::filesystem::current_path().string();
}

void defineOptions(CLI::App& cli, Options& o) {
    cli.description(
        "The pen helper on a simulated desktop in this terminal, in real time.\n"
        "\n"
        "The top line is the menu bar; the helper's status item is at its right. Click it, or\n"
        "press m (or Enter), for the helper's menu: arrows and Enter or the mouse choose, the\n"
        "key equivalents (s, q) work while it is open, Esc closes it.\n"
        "\n"
        "Over the canvas the mouse is the pen: moving hovers in range, the left button is the\n"
        "tip, the right button the barrel switch, leaving the canvas leaves range. Keys: +/- the\n"
        "pressure a held tip rises to (also the wheel), arrows tilt, c straightens the pen,\n"
        "b latches the barrel switch, o takes the pen away, n switches the system's own pen\n"
        "handling, e erases the canvas, r plays a recording again.\n"
        "\n"
        "Quit with the menu's \"退出 / Quit\"; Ctrl-C abandons the session.");
    cli.add_option("--replay", o.replay,
                   "play this hid-recorder recording into the desktop in real time, instead of "
                   "the built-in device")
        ->check(CLI::ExistingFile);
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
    cli.add_option("--home", o.home,
                   "the user's home folder on the desktop (diagnostics go to its Documents/); "
                   "default: $HOME")
        ->check(CLI::ExistingDirectory);
}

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

desk::Source makeSource(sim::Desktop& desktop, const Options& o, rec::Recording* recording) {
    desk::Source source;
    if (recording != nullptr) {
        source.replayName = std::filesystem::path(o.replay).filename().string();
        source.replay = std::make_unique<desk::Replayer>(desktop.hid(), std::move(*recording));
    } else {
        source.pen = std::make_unique<desk::BuiltinPen>(desktop.hid(), o.product, o.pressureMax);
    }
    return source;
}

int runDesk(const Options& o, rec::Recording* recording, char* program) {
    sim::Desktop desktop;
    desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    desktop.events().setMainDisplay({{0, 0}, kDisplayWidth, kDisplayHeight});
    desktop.services().setHomeDirectory(o.home.empty() ? defaultHome() : o.home);
    grantOrDeny(desktop.services(), o.deny);
    desktop.native().setEnabled(!o.noNative);

    desk::term::installSignalHandlers();
    int status = 0;
    {
        desk::term::Session terminal;
        desk::Desk desk(desktop, terminal, makeSource(desktop, o, recording));
        desktop.apps().setRunDriver([&desk] { desk.run(); });
        // The helper's own entry point; like the real one it takes no notice of arguments.
        char* helperArgs[] = {program, nullptr};
        status = helper::helperMain(1, helperArgs);
    }
    if (int signal = desk::term::pendingSignal(); signal != 0) return kSignalExitBase + signal;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"pen-desk", "pen-desk"};
    Options options;
    defineOptions(cli, options);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return kBadArguments;
    }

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
    try {
        return runDesk(options, replaying ? &recording : nullptr, argv[0]);
    } catch (const std::exception& e) {
        std::cerr << "pen-desk: " << e.what() << "\n";
        return EXIT_FAILURE;
    }
}
