// pen-desk: the helper on a simulated desktop in a terminal, in real time. The menu bar at the
// top carries the helper's status item and its menu; the terminal's mouse is the pen of a
// built-in Quillon device over a canvas that stands for the main display; the canvas shows
// what applications received.
#include "app/main.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/process.h"
#include "desk.h"
#include "diagnostics/diagnostics.h"
#include "home.h"
#include "platform/hid.h"
#include "recording/reader.h"
#include "session_recording.h"
#include "sim/app_model.h"
#include "sim/desktop.h"
#include "sim/event_system.h"
#include "sim/native_input.h"
#include "sim/quillon_device.h"
#include "sim/scheduler.h"
#include "sim/services.h"
#include "terminal.h"
#include "terminal_text/printable.h"
#include "toolkit/command_line.h"
#include "toolkit/file_identity.h"

namespace {

constexpr int kBadArguments = 2;
constexpr int kSignalExitBase = 128;

// The main display the canvas stands for.
constexpr double kDisplayWidth = 1440;
constexpr double kDisplayHeight = 900;
constexpr int64_t kDefaultPressureMax = 8191;
constexpr int64_t kLargestPressureMax = 65535;  // the pen report's pressure field is 16 bits
constexpr const char* kStandardInput = "-";

// The options after checkOptions. An empty replay, home or record means that the option was not
// given; an empty value typed for one of them is refused there, so the two cases cannot be
// confused.
struct Options {
    std::string replay;
    std::vector<std::string> deny;
    bool noNative = false;
    int64_t product = sim::kQuillonProductWithMouse;
    int64_t pressureMax = kDefaultPressureMax;
    std::string home;
    bool fresh = false;
    std::string record;

    bool live() const { return replay == kStandardInput; }
};

// The options as typed, before they are checked: every one is text, so that whatever is wrong
// is said in the desk's own words.
struct Typed {
    // Lists even for options that take one value: a repeated option keeps all its values here, and
    // single() can then refuse the repetition by name.
    std::vector<std::string> replay, deny, product, pressureMax, home, record;
    bool noNative = false;
    bool fresh = false;
};

// The names --deny accepts. grantOrDeny compares with the same words, so a name added here also
// needs a branch there, or it would be accepted and have no effect.
constexpr const char* kPermissions[] = {"accessibility", "post-events", "input-monitoring"};

// Every message on standard error, in one form. Arguments echoed in it are written so that they
// cannot drive the terminal (control bytes as \xHH), as pen-replay writes them.
void say(const std::string& message) {
    std::cerr << "pen-desk: " << terminal_text::printable(message) << "\n";
}

const char* const kDescription =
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
    "handling, e erases the canvas, PgUp/PgDn scroll the events panel (the wheel over it\n"
    "too), Home and End go to its oldest and newest lines, f filters it (edges only, the\n"
    "helper's only, the system's only), Shift-PgUp/PgDn or the wheel over the log scroll the\n"
    "log, Ctrl-L draws the whole screen again, ? shows what everything on the screen means.\n"
    "With --replay FILE: Space pauses, < and > halve and double the speed (0.25x to 16x),\n"
    "r plays it from the start on a clean canvas. Pasted text is ignored. Ctrl-Z suspends\n"
    "(the pen leaves first).\n"
    "\n"
    "Quit with the menu's \"退出 / Quit\" (m, then q); Ctrl-C abandons the session.\n"
    "Needs a terminal of at least 80x24 (below 100 columns the events panel leaves out the\n"
    "tilt). NO_COLOR set (not empty) draws without colours, every colour's meaning kept by a\n"
    "glyph.\n";

const char* const kFooter =
    "\n"
    "Exit status: 0 after the helper's Quit; 1 when pen-desk cannot run (no terminal, no\n"
    "home, a recording that cannot be written or lost reports); 2 for a wrong option, an\n"
    "unreadable recording, or a file to record into or play that is one of the home's own;\n"
    "128 + the signal's number when a signal ended the session (130 for Ctrl-C, 143 for\n"
    "SIGTERM, 129 for SIGHUP or a terminal that went away).";

// Only collects text into `t`. CLI11 keeps references to these fields and fills them during parse,
// so `t` has to outlive the parse. What the values mean is settled later by checkOptions.
void defineOptions(CLI::App& cli, Typed& t) {
    cli.description(kDescription);
    cli.footer(kFooter);
    // Unknown arguments do not fail the parse; they stay in cli.remaining(), where checkOptions
    // words the message.
    cli.allow_extras();
    cli.set_help_flag("-h,--help", "show this help and end");
    cli.set_version_flag("--version", std::string("pen-desk ") + std::string(toolkit::kVersion),
                         "say which pen-desk this is and end");
    // All the value options share this set-up: each occurrence takes exactly one value, so a word
    // after it is not swallowed as a second one, and TakeAll keeps the values of repeated
    // occurrences.
    cli.add_option("--replay", t.replay,
                   "play this hid-recorder recording into the desktop in real time instead of the "
                   "built-in device; - reads a live stream from standard input, each report "
                   "played as its line arrives (the keys and mouse then come from /dev/tty)")
        ->type_name("RECORDING")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_option("--deny", t.deny,
                   "withhold a permission from the helper at launch: accessibility, post-events or "
                   "input-monitoring (repeatable)")
        ->type_name("PERMISSION")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_flag("--no-native", t.noNative,
                 "switch the system's own handling of the device's reports off");
    cli.add_option("--product", t.product,
                   "product ID of the built-in device: 62998 (pen and mouse reports, the default) "
                   "or 61456 (pen only)")
        ->type_name("ID")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_option("--pressure-max", t.pressureMax,
                   "pressure maximum of the built-in device's descriptor, 1 to 65535 (default "
                   "8191)")
        ->type_name("N")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_option("--home", t.home,
                   "an existing folder for the simulated user's home, which keeps the settings and "
                   "the login item from one session to the next (diagnostics go to its "
                   "Documents/); default: $XDG_STATE_HOME/pen-desk or ~/.local/state/pen-desk, "
                   "created on first use")
        ->type_name("DIR")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cli.add_flag("--fresh", t.fresh,
                 "start as on first use: what earlier sessions kept in the home is not read, and "
                 "nothing is written unless a setting is changed in this session");
    cli.add_option("--record", t.record,
                   "write the built-in device's reports of this session to this file as a "
                   "hid-recorder recording, which pen-replay plays back")
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The options that take a value, for saying which one came without it.
constexpr const char* kValueOptions[] = {"--replay",       "--deny", "--product",
                                         "--pressure-max", "--home", "--record"};

// CLI11 found an option without its value: which one, in our words.
std::string missingValue(int argc, char** argv) {
    // The exception does not go into the message, so the arguments are searched again for the
    // first option name with nothing usable after it. In "--home --fresh" the next word starts
    // with a dash, so --home is named; in "--replay -" the lone dash counts as a value.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        for (const char* name : kValueOptions) {
            if (arg != name) continue;
            bool valueFollows = i + 1 < argc && (std::string_view(argv[i + 1]) == kStandardInput ||
                                                 argv[i + 1][0] != '-');
            if (!valueFollows) return std::string(name) + " needs a value";
        }
    }
    // Reached when no argument that is exactly one of the names lacks its value; the message then
    // names no option.
    return "an option is missing its value";
}

// A whole number in `from`..`to`, or nothing.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t from, int64_t to) {
    // from_chars takes no leading blank or plus sign, and reports empty text and numbers too large
    // for 64 bits as errors. The check of `at` against the end refuses "12x", where the parse
    // itself succeeds after "12".
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || value < from || value > to) return std::nullopt;
    return value;
}

// At most one of a single-valued option; its value, if given.
std::variant<std::optional<std::string>, std::string> single(const std::vector<std::string>& given,
                                                             const char* name) {
    // In the result the plain string is the error message and the optional is the answer, empty
    // when the option was not given.
    if (given.size() > 1) return std::string(name) + " is given more than once; give it once";
    if (given.empty()) return std::optional<std::string>();
    // The optional is spelled out because a bare string would select the variant's error
    // alternative.
    return std::optional<std::string>(given.front());
}

// The options checked, each fault said in one line; an error message or the options.
std::variant<Options, std::string> checkOptions(const Typed& t, const CLI::App& cli) {
    // Stops at the first fault, so the order of the checks decides which message is seen: stray
    // arguments, repeated options, then the values, and last the options that exclude each other.
    Options o;
    o.noNative = t.noNative;
    o.fresh = t.fresh;
    for (const std::string& extra : cli.remaining()) {
        // A lone "-" is not an option name, so it gets the second message, as a plain word does.
        if (extra.size() > 1 && extra[0] == '-') {
            return "unknown option " + extra + " (pen-desk --help lists them)";
        }
        return "'" + extra + "': pen-desk takes options only (pen-desk --help lists them)";
    }
    std::optional<std::string> replay, product, pressureMax, home, record;
    // Pairs each typed list with the local that receives its value. An empty optional afterwards
    // still tells "not given" from "given with the default value", which the --replay check below
    // needs.
    for (auto [given, name, into] :
         {std::tuple{&t.replay, "--replay", &replay}, std::tuple{&t.product, "--product", &product},
          std::tuple{&t.pressureMax, "--pressure-max", &pressureMax},
          std::tuple{&t.home, "--home", &home}, std::tuple{&t.record, "--record", &record}}) {
        auto one = single(*given, name);
        if (const std::string* error = std::get_if<std::string>(&one)) return *error;
        *into = std::get<std::optional<std::string>>(one);
    }
    // Repeating a permission is allowed; it is listed twice and grantOrDeny makes the same setting
    // again.
    for (const std::string& permission : t.deny) {
        if (std::find(std::begin(kPermissions), std::end(kPermissions), permission) ==
            std::end(kPermissions)) {
            return "--deny " + permission +
                   ": not a permission (accessibility, post-events or input-monitoring)";
        }
        o.deny.push_back(permission);
    }
    if (product) {
        // The range only bounds the number to 16 bits; the comparison with the two known products
        // decides. "70000" fails the first test, "5" the second.
        auto id = wholeNumber(*product, 0, kLargestPressureMax);
        if (!id || (*id != sim::kQuillonProductWithMouse && *id != sim::kQuillonProductPenOnly)) {
            return "--product " + *product +
                   ": not a product of the built-in device (62998 with mouse reports, 61456 pen "
                   "only)";
        }
        o.product = *id;
    }
    if (pressureMax) {
        auto max = wholeNumber(*pressureMax, 1, kLargestPressureMax);
        if (!max) return "--pressure-max " + *pressureMax + ": not a whole number from 1 to 65535";
        o.pressureMax = *max;
    }
    if (home) {
        std::error_code error;
        // The overload with an error code is used so that a path that cannot be examined becomes
        // this message and not an exception.
        if (!std::filesystem::is_directory(*home, error)) {
            return "--home " + *home + ": no such folder (the home must exist)";
        }
        // As the kernel finds it: "a/.." where a is a link is the link's parent, not ".".
        std::filesystem::path real = std::filesystem::canonical(*home, error);
        if (error) return "--home " + *home + ": " + error.message();
        o.home = real.string();
    }
    if (replay) {
        if (replay->empty()) return "--replay needs a recording, or - for standard input";
        o.replay = *replay;
        // Names one conflicting option, in the order record, product, pressure maximum. It looks
        // at whether the option was typed, not at its value: --replay FILE --product 62998 is
        // refused although 62998 is the default.
        const char* device = record        ? "--record records"
                             : product     ? "--product chooses"
                             : pressureMax ? "--pressure-max sets up"
                                           : nullptr;
        if (device != nullptr) {
            return std::string(device) +
                   " the built-in device, which --replay replaces; give one or the other";
        }
    }
    if (record) {
        if (record->empty()) return "--record needs a file name";
        o.record = *record;
    }
    return o;
}

// "pen-desk: FILE:LINE: what is wrong", or without the line for the recording as a whole.
std::string recordingError(const std::string& path, const rec::ReadError& error) {
    // A line number above zero gives, for example, "a.rec:12: message"; zero stands for the
    // recording as a whole.
    if (error.line > 0) {
        return terminal_text::printable(path) + ":" + std::to_string(error.line) + ": " +
               error.message;
    }
    // The file's own troubles (it cannot be opened or read) name it already.
    if (error.message.find(path) != std::string::npos) return error.message;
    return terminal_text::printable(path) + ": " + error.message;
}

// Only takes permissions away; one that is not listed keeps the state it already has in the
// services. It therefore has to run after the home has been restored, so that a denial on the
// command line wins over what was kept.
void grantOrDeny(sim::Services& services, const std::vector<std::string>& deny) {
    for (const std::string& permission : deny) {
        if (permission == "accessibility") services.setAccessibilityTrusted(false);
        if (permission == "post-events") services.setPostEventAllowed(false);
        // Input monitoring has two settings, the access type and the answer, and a denial changes
        // both.
        if (permission == "input-monitoring") {
            services.setInputMonitoring(platform::HIDAccessType::Denied);
            services.setInputMonitoringAnswer(false);
        }
    }
}

// Sets exactly one of replay, live and pen in the source. A recording pointer means a file was
// read, and its contents are moved out, so the caller must not use the recording afterwards.
desk::Source makeSource(sim::Desktop& desktop, const Options& o, rec::Recording* recording) {
    desk::Source source;
    if (recording != nullptr) {
        source.replayName = std::filesystem::path(o.replay).filename().string();
        source.replay = std::make_unique<desk::Replayer>(desktop.hid(), std::move(*recording));
    } else if (o.live()) {
        source.replayName = "standard input";
        source.live = std::make_unique<desk::LiveReplayer>(desktop.hid());
    } else {
        source.pen = std::make_unique<desk::BuiltinPen>(desktop.hid(), o.product, o.pressureMax);
    }
    return source;
}

// The home given (resolved, so that it names the same folder whatever the helper's current
// folder), or the default one, made ready; a message when there is none to be had.
struct PreparedHome {
    // Optional only so that it can be constructed in place once the folder is known. prepareHome
    // fills it on every path that returns a PreparedHome, and runDesk relies on that when it
    // dereferences it without a test.
    std::optional<desk::Home> home;
    std::optional<std::string> note;  // for the log
};

// Where the home will be, before anything is made there.
std::variant<desk::DefaultHome, std::string> findHome(const Options& o) {
    // Only looks and creates nothing, so that main can still refuse the options without leaving a
    // new folder behind. A folder given with --home was already checked and resolved by
    // checkOptions.
    if (!o.home.empty()) return desk::DefaultHome{o.home, std::nullopt};
    desk::DefaultHome found = desk::defaultHome();
    // An empty folder is how defaultHome says it found none; its note, if there is one, goes in
    // front of the message.
    if (found.dir.empty()) {
        std::string why = found.note ? *found.note + "; " : "";
        return why + "no home: set XDG_STATE_HOME or HOME, or give --home";
    }
    return found;
}

std::variant<PreparedHome, std::string> prepareHome(const Options& o,
                                                    const desk::DefaultHome& found) {
    PreparedHome prepared;
    prepared.home.emplace(found.dir);
    // A home given by the user already exists and is not created; only the default one goes
    // through create(), and only it has a note to pass on.
    if (!o.home.empty()) return prepared;
    prepared.note = found.note;
    if (auto error = prepared.home->create()) return *error;
    return prepared;
}

// The home's own files, which no recording may be read from or written over.
std::vector<desk::KeptFile> homeFiles(const std::filesystem::path& dir) {
    // Home serves here only to name its files. Those for which regularFileAt finds nothing, as
    // before a first session, are left out. main asks for the list before the home is made and
    // runDesk asks again when it opens the recording, because files may have appeared in between.
    std::vector<desk::KeptFile> kept;
    desk::Home home(dir);
    for (const auto& [file, what] :
         {std::pair{home.stateFile(), "the home's state file"},
          std::pair{home.lockFile(), "the home's lock"},
          std::pair{dir / helper::kDiagnosticsFile, "the home's diagnostics file"}}) {
        if (auto identity = toolkit::regularFileAt(file)) {
            kept.push_back({*identity, std::string(what) + " " + file.string()});
        }
    }
    return kept;
}

// An output that is one of the inputs would replace what is read: refused before anything is
// written. The recording (--record) is written, the home's files are read and written, and
// --replay FILE is read.
std::optional<std::string> outputOverInput(const Options& o,
                                           const std::vector<desk::KeptFile>& kept) {
    // A live stream is turned into an empty path and skipped, since "-" names no file. The third
    // word completes the message: "--record x is the home's lock /h/lock, which recording would
    // replace".
    for (const auto& [path, option, does] :
         {std::tuple{o.record, "--record", "recording"},
          std::tuple{o.live() ? std::string() : o.replay, "--replay", "the desk"}}) {
        if (path.empty()) continue;
        std::optional<toolkit::FileIdentity> identity = toolkit::regularFileAt(path);
        for (const desk::KeptFile& keep : kept) {
            // The path's identity is empty when there is no regular file yet, and an empty
            // optional equals no identity, so a new file to record into passes. Comparing
            // identities and not spellings means that two ways of writing one path still match.
            if (identity == keep.identity) {
                return std::string(option) + " " + path + " is " + keep.what + ", which " + does +
                       " would replace";
            }
        }
    }
    return std::nullopt;
}

// Runs one session and returns the exit status. The order matters: the home is claimed and its
// settings are loaded, the source is made, the terminal is taken, the helper runs, and only after
// the terminal has been given back are the home and the recording finished and messages printed.
int runDesk(const Options& o, rec::Recording* recording, PreparedHome& prepared, char* program) {
    desk::term::installSignalHandlers();
    desk::Home& home = *prepared.home;
    sim::Desktop desktop;
    desktop.scheduler().useClock(sim::Scheduler::Clock::RealTime);
    desktop.events().setMainDisplay({{0, 0}, kDisplayWidth, kDisplayHeight});
    desktop.services().setHomeDirectory(home.dir());
    // Claimed before anything is read from the home or a fresh start is made in it.
    home.claim();
    if (o.fresh) {
        home.startFresh(desktop.services());
    } else {
        home.restore(desktop.services());
    }
    // After the restore, so that this session's --deny and --no-native have the last word over the
    // settings just loaded.
    grantOrDeny(desktop.services(), o.deny);
    desktop.native().setEnabled(!o.noNative);

    desk::Source source = makeSource(desktop, o, recording);
    // These outlive the block below on purpose: the recording is finished, and a failure to open
    // it is reported, only after the terminal session has ended.
    std::optional<desk::SessionRecording> recorded;
    std::optional<std::string> cannotRecord;
    int status = 0;
    {
        // The block bounds the terminal session. Its destructor has run before the first say()
        // below, so those messages do not land on the desk's screen.
        desk::term::Session terminal(o.live());
        // Only now that the terminal is known to work: a desk that cannot start leaves the file
        // as it was.
        if (!o.record.empty() && source.pen) {
            auto opened =
                desk::SessionRecording::open(o.record, source.pen->spec(), homeFiles(home.dir()));
            if (const std::string* error = std::get_if<std::string>(&opened)) {
                cannotRecord = *error;
            } else {
                recorded.emplace(std::move(std::get<desk::SessionRecording>(opened)));
                // The callback refers to `recorded` itself, which must outlive the pen. It does:
                // the pen moves into the desk, and the desk is destroyed at the end of the block,
                // while `recorded` is declared outside it.
                source.pen->onReport([&recorded](double time, const std::vector<uint8_t>& bytes) {
                    recorded->report(time, bytes);
                });
            }
        }
        if (!cannotRecord) {
            // Declared before the desk, which is given a reference to it, so the desk is destroyed
            // first.
            helper::Process process;
            desk::Desk desk(desktop, process, terminal, std::move(source), &home,
                            recorded ? &*recorded : nullptr);
            desk.note("desk    home " + home.dir().string() + (o.fresh ? " (fresh)" : ""));
            if (prepared.note) desk.note("desk    " + *prepared.note);
            for (std::string& line : home.takeNotes()) desk.note(std::move(line));
            if (recorded) {
                desk.note("desk    recording the device's reports to " + o.record);
                for (std::string& line : recorded->takeNotes()) desk.note(std::move(line));
            }
            // The desk's loop is not called from here. It is handed to the simulated applications
            // as their run driver, and this must be done before helperMain is entered.
            desktop.apps().setRunDriver([&desk] { desk.run(); });
            // The helper's own entry point; like the real one it takes no notice of arguments.
            char* helperArgs[] = {program, nullptr};
            status = helper::helperMain(process, 1, helperArgs);
        }
    }
    // In this case the helper did not run, so home.finish() is left out and nothing is finished
    // for the recording either.
    if (cannotRecord) {
        say(*cannotRecord);
        return EXIT_FAILURE;
    }
    // A message alone does not mean failure: it is said in either case, and only `failed` changes
    // the exit status.
    if (auto ending = home.finish(desktop.services())) {
        say(ending->message);
        if (ending->failed) status = EXIT_FAILURE;
    }
    if (recorded) {
        // A signal ends the session at once: what the reader has not taken by then is lost.
        if (auto error = recorded->finish(desk::term::pendingSignal() != 0)) {
            say(*error);
            status = EXIT_FAILURE;
        } else {
            say("recorded " + std::to_string(recorded->reports()) + " reports to " + o.record);
        }
    }
    // Tested last, so that a signal overrides the status from the helper, the home and the
    // recording. SIGINT is 2, which gives 130; SIGTERM is 15, which gives 143.
    if (int signal = desk::term::pendingSignal(); signal != 0) return kSignalExitBase + signal;
    return status;
}

}  // namespace

// The checks run from the cheapest to those with effects: options, the recording to play, the
// place of the home, files that would be replaced, the terminal. The home is made only after all
// of them. What the user can put right in the command ends with 2; a missing home or terminal ends
// with 1.
int main(int argc, char** argv) {
    CLI::App cli{"pen-desk", "pen-desk"};
    Typed typed;
    defineOptions(cli, typed);
    try {
        // The order of the handlers matters: help, version and argument mismatch all derive from
        // ParseError, so the general handler has to come last or it would catch them too.
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // For help and version, exit() prints the text and returns 0.
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ArgumentMismatch&) {
        say(missingValue(argc, argv));
        return kBadArguments;
    } catch (const CLI::ParseError& e) {
        say(e.what());
        return kBadArguments;
    }
    auto checked = checkOptions(typed, cli);
    if (const std::string* error = std::get_if<std::string>(&checked)) {
        say(*error);
        return kBadArguments;
    }
    Options& options = std::get<Options>(checked);

    // Lives here for the whole session, and runDesk gets a pointer to it. The pointer is null for
    // the built-in pen and for a live stream, which is how makeSource tells a file from the
    // others.
    rec::Recording recording;
    bool replaying = !options.replay.empty() && !options.live();
    // A live stream needs standard input for the reports; a terminal there would mean that nothing
    // is piped in.
    if (options.live() && ::isatty(STDIN_FILENO) != 0) {
        say("--replay - plays what is piped into standard input, and this is a terminal");
        return kBadArguments;
    }
    if (replaying) {
        auto read = rec::readRecordingFile(options.replay);
        if (const rec::ReadError* error = std::get_if<rec::ReadError>(&read)) {
            say(recordingError(options.replay, *error));
            return kBadArguments;
        }
        recording = std::move(std::get<rec::Recording>(read));
    }
    if (!options.record.empty() && std::filesystem::is_directory(options.record)) {
        say("--record " + options.record + ": is a folder");
        return kBadArguments;
    }
    auto found = findHome(options);
    if (const std::string* error = std::get_if<std::string>(&found)) {
        say(*error);
        return EXIT_FAILURE;
    }
    // Refers into `found`, which therefore has to stay in place until prepareHome has used it.
    const desk::DefaultHome& where = std::get<desk::DefaultHome>(found);
    if (auto problem = outputOverInput(options, homeFiles(where.dir))) {
        say(*problem);
        return kBadArguments;
    }
    // Before anything is made on disk.
    if (!desk::term::isTerminal(options.live())) {
        say(desk::term::kNeedsTerminal);
        return EXIT_FAILURE;
    }
    auto home = prepareHome(options, where);
    if (const std::string* error = std::get_if<std::string>(&home)) {
        say(*error);
        return EXIT_FAILURE;
    }
    // An exception that leaves runDesk destroys its objects before the handler runs, the terminal
    // session among them, so the message is printed after the desk's screen is gone.
    try {
        return runDesk(options, replaying ? &recording : nullptr, std::get<PreparedHome>(home),
                       argv[0]);
    } catch (const std::exception& e) {
        say(e.what());
        return EXIT_FAILURE;
    }
}
