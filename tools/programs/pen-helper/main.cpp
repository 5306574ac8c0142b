// pen-helper: the helper on a Linux machine with the device. It makes the Linux backend, runs
// the helper on it, and is the helper's status item: the status on standard error as it
// changes, the menu on standard input (a terminal menu; a desktop's status notifier is not
// there yet).
//
//   menu (or m)   lists the menu, numbered, and keeps it open (the run loop in its event-
//                 tracking mode, as while a status menu is open) until the next line
//   N, N.M        chooses entry N, or entry M of entry N's submenu
//   s, q          the entries' key equivalents: Start/Stop and Quit
//   an empty line closes the menu
//
// SIGINT, SIGTERM and SIGHUP choose Quit, so the helper's own stop runs first (the stroke
// ends, every button it pressed goes up, the pen leaves proximity); a second one ends at once.
// Standard input at its end is left alone.
#include "app/main.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "core/process.h"
#include "linux/app_model.h"
#include "linux/hid_system.h"
#include "linux/system.h"
#include "pen/decode.h"
#include "platform/hid.h"

namespace {

constexpr const char* kUsage =
    "usage: pen-helper [--display WIDTHxHEIGHT[+X+Y]] [--report-costs]\n"
    "\n"
    "Runs the pen helper for the Quillon drawing device on this machine: the device's pen\n"
    "becomes a tablet pen with pressure and tilt (\"pen-helper tablet\"), its own mouse input\n"
    "passes on through \"<node> (pen-helper)\", and the helper's added clicks through\n"
    "\"pen-helper pointer\". The helper's log and its status go to standard error.\n"
    "\n"
    "The menu, on standard input: 'menu' lists it, a number chooses an entry (N.M one of a\n"
    "submenu), 's' and 'q' are Start/Stop and Quit, an empty line closes it.\n"
    "SIGINT, SIGTERM and SIGHUP quit as Quit does.\n"
    "\n"
    "  --display WxH[+X+Y]  the main display the pen maps onto, in points (default: the\n"
    "                       first connected display of /sys/class/drm, else 1920x1080)\n"
    "  --report-costs       at the end, say what a report cost from its read() to the end of\n"
    "                       the frames its events went out in (median and 90th percentile)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 after Quit or a signal, 2 for a bad command line, 1 when the system\n"
    "cannot be used (no udev).\n";

std::optional<platform::Rect> parseDisplay(const std::string& text) {
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    char end = 0;
    int read = std::sscanf(text.c_str(), "%dx%d+%d+%d%c", &w, &h, &x, &y, &end);
    if (read != 2 && read != 4) return std::nullopt;
    if (w < 2 || h < 2) return std::nullopt;
    return platform::Rect{{static_cast<double>(x), static_cast<double>(y)},
                          static_cast<double>(w),
                          static_cast<double>(h)};
}

// The devices the helper's HID manager looks for: the permissions are about them.
std::vector<platform::Dictionary> helperDevices() {
    std::vector<platform::Dictionary> matching;
    for (const helper::PenProfile& profile : helper::profiles)
        matching.push_back(
            {{platform::kIOHIDVendorIDKey, helper::VID},
             {platform::kIOHIDProductIDKey, profile.productID},
             {platform::kIOHIDTransportKey, std::string(platform::kIOHIDTransportUSBValue)}});
    return matching;
}

void say(const std::string& line) {
    std::string out = "pen-helper: " + line + "\n";
    ssize_t written = ::write(STDERR_FILENO, out.data(), out.size());
    (void)written;
}

void sayCosts(std::vector<lnx::Nanos> costs) {
    if (costs.empty()) {
        say("report costs: no report was read");
        return;
    }
    std::sort(costs.begin(), costs.end());
    auto at = [&](double share) {
        return costs[static_cast<std::size_t>(share * static_cast<double>(costs.size() - 1))];
    };
    constexpr double kMicro = 1000.0;
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(),
                  "report costs: %zu reports, read() to written: median %.1f us, 90th "
                  "percentile %.1f us",
                  costs.size(), static_cast<double>(at(0.5)) / kMicro,
                  static_cast<double>(at(0.9)) / kMicro);
    say(text.data());
}

platform::MenuRef statusMenu(lnx::AppModel& apps) {
    for (const auto& item : apps.statusItems())
        if (item->menu) return item->menu;
    return nullptr;
}

std::string checkMark(const platform::MenuItem& item) {
    switch (item.state) {
        case platform::ControlState::On:
            return "✓ ";
        case platform::ControlState::Mixed:
            return "- ";
        case platform::ControlState::Off:
            return "  ";
    }
    return "  ";
}

void printMenu(const platform::Menu& menu, const std::string& prefix) {
    int number = 0;
    for (const auto& item : menu.items) {
        ++number;
        if (item->separator) {
            say(prefix + "  ────");
            continue;
        }
        std::string line = prefix + std::to_string(number) + ". " + checkMark(*item) + item->title;
        if (!item->keyEquivalent.empty()) line += "   [" + item->keyEquivalent + "]";
        if (!item->enabled) line += "   (not available)";
        if (item->submenu) line += "   ▸";
        say(line);
        if (item->submenu) printMenu(*item->submenu, prefix + std::to_string(number) + ".");
    }
}

// What a status item shows: its button, and the menu's first line, the status line.
class StatusEcho {
  public:
    explicit StatusEcho(lnx::AppModel& apps) : apps_(apps) {}
    void update() {
        std::string now;
        for (const auto& item : apps_.statusItems()) {
            now = item->button ? item->button->title : "";
            if (item->menu && !item->menu->items.empty())
                now += " " + item->menu->items.front()->title;
        }
        if (now == shown_) return;
        shown_ = now;
        say("status " + now);
    }

  private:
    lnx::AppModel& apps_;
    std::string shown_;
};

class TerminalMenu {
  public:
    explicit TerminalMenu(lnx::System& system) : system_(system) {}

    void line(std::string text) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
        bool wasOpen = open_;
        close();
        platform::MenuRef menu = statusMenu(system_.apps());
        if (!menu) return;
        if (text.empty()) return;
        if (text == "menu" || text == "m") {
            if (!wasOpen) openMenu(*menu);
            return;
        }
        if (auto* item = byKey(*menu, text)) {
            choose(*item);
            return;
        }
        if (auto* item = byNumber(*menu, text)) {
            choose(*item);
            return;
        }
        say("no such entry: " + text + " ('menu' lists them)");
    }

    // The application's Quit, as the system's own quit request reaches it.
    bool quit() {
        platform::MenuRef menu = statusMenu(system_.apps());
        if (!menu) return false;
        for (const auto& item : menu->items) {
            if (item->action != helper::selector::quit) continue;
            close();
            return system_.apps().choose(*item);
        }
        return false;
    }

  private:
    void openMenu(const platform::Menu& menu) {
        printMenu(menu, "");
        open_ = true;
        system_.loop().setMode(platform::RunLoopMode::EventTracking);
    }
    void close() {
        if (!open_) return;
        open_ = false;
        system_.loop().setMode(platform::RunLoopMode::Default);
    }
    platform::MenuItem* byKey(const platform::Menu& menu, const std::string& key) {
        for (const auto& item : menu.items)
            if (!item->keyEquivalent.empty() && item->keyEquivalent == key) return item.get();
        return nullptr;
    }
    platform::MenuItem* byNumber(const platform::Menu& menu, const std::string& text) {
        const platform::Menu* at = &menu;
        platform::MenuItem* found = nullptr;
        std::size_t from = 0;
        while (from <= text.size()) {
            std::size_t dot = text.find('.', from);
            std::string part = text.substr(from, dot == std::string::npos ? dot : dot - from);
            if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
                part.size() > 3 || at == nullptr)
                return nullptr;
            std::size_t index = std::stoul(part);
            if (index < 1 || index > at->items.size()) return nullptr;
            found = at->items[index - 1].get();
            at = found->submenu.get();
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        return found;
    }
    void choose(platform::MenuItem& item) {
        if (!system_.apps().choose(item)) say("not available: " + item.title);
    }

    lnx::System& system_;
    bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    lnx::Config config;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("pen-helper %s\n", PEN_VERSION);
            return 0;
        }
        if (arg == "--report-costs") {
            config.measureReports = true;
            continue;
        }
        if (arg == "--display" && i + 1 < argc) {
            config.display = parseDisplay(argv[++i]);
            if (!config.display) {
                std::fprintf(stderr,
                             "pen-helper: --display wants WIDTHxHEIGHT or "
                             "WIDTHxHEIGHT+X+Y, at least 2x2, not '%s'\n",
                             argv[i]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "pen-helper: unknown argument '%s' (--help lists them)\n", argv[i]);
        return 2;
    }
    config.permissionDevices = helperDevices();

    // The signals are read from the run loop, so that quitting is the helper's own Quit.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);

    int status = 0;
    {
        lnx::System system(config);
        if (!system.hid().ready()) {
            std::fprintf(stderr, "pen-helper: %s\n", system.hid().failure().c_str());
            return 1;
        }
        if (!system.outputsReady())
            say("cannot make the tablet and pointer: " + system.outputFailure() +
                " (the udev rule of the README's pen-helper section gives /dev/uinput)");

        // Shown once a burst of changes settled: a launch sets several titles in a row.
        StatusEcho echo(system.apps());
        bool echoDue = false;
        system.apps().onChange([&] {
            if (std::exchange(echoDue, true)) return;
            system.loop().schedule(lnx::uptimeNanos(), lnx::kModesCommon, [&] {
                echoDue = false;
                echo.update();
            });
        });
        TerminalMenu menu(system);

        lnx::Loop::WatchID input = 0;
        std::string pending;
        input = system.loop().watch(STDIN_FILENO, lnx::kModesCommon, [&] {
            char buffer[512];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                system.loop().unwatch(input);
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                menu.line(line);
            }
        });

        int signalsSeen = 0;
        lnx::Loop::WatchID signalWatch = 0;
        if (signalFd >= 0) {
            signalWatch = system.loop().watch(signalFd, lnx::kModesCommon, [&] {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    ++signalsSeen;
                    if (signalsSeen > 1 || !menu.quit()) system.terminate();
                }
            });
        }

        // The helper's process; it goes at the end of this block, before the system that its
        // handles came from, whose end then ends what the process made on it.
        helper::Process process;
        helper::helperMain(process, argc, argv);
        if (config.measureReports) sayCosts(system.reportCosts());
        if (signalWatch != 0) system.loop().unwatch(signalWatch);
        system.loop().unwatch(input);
        status = 0;
    }
    if (signalFd >= 0) ::close(signalFd);
    return status;
}
