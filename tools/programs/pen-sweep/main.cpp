// pen-sweep: plays recordings through the whole helper under the sweep's grid of faults and
// prints one table, condition by recording, of what the delivery account found
// (docs/replay.md, "The sweep", reads it). Exit status 1 when a cell breaks a promise the helper
// makes: every stroke, barrel click and mouse click reaching applications once, each inside the
// window of conditions it is made for.
//
//   pen-sweep [--short] [--orders N] RECORDING...
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recording/reader.h"
#include "replay/sweep.h"
#include "sim/scheduler.h"
#include "toolkit/checked_output.h"
#include "toolkit/command_line.h"
#include "toolkit/temporary_home.h"

namespace {

constexpr const char* kUsage = "usage: pen-sweep [--short] [--orders N] RECORDING...\n";
// Upper bound that parseOrders enforces and the error text prints. The help text spells out the
// same number by hand, so a change here needs one there.
constexpr std::uint64_t kMaxOrders = 100000;

constexpr const char* kHelp =
    "Plays each recording through the whole pen helper under the sweep's grid of faults (the\n"
    "system's own events late or early, button edges it loses, a busy main thread, the device\n"
    "unplugged and plugged in again) and prints one table, a row per condition and a column per\n"
    "recording, each cell the delivery account written short (docs/replay.md, \"The sweep\").\n"
    "\n"
    "Usage: pen-sweep [OPTIONS] RECORDING...\n"
    "\n"
    "Options:\n"
    "  -h,--help    show this help and end\n"
    "  --version    say which pen-sweep this is and end\n"
    "  --short      the short grid the sweep's test runs, instead of the full one\n"
    "  --orders N   also play every cell in N sampled orders of the independent paths at each\n"
    "               instant (seeds 1 to N, as pen-replay --order takes them), N from 0 to 100000\n"
    "\n"
    "Exit status: 0 when every cell kept the helper's promises, 1 when a cell broke one, 2 for a\n"
    "wrong argument or a recording that cannot be read.\n";

// One recording, read once and kept in memory, because the table runs condition by condition and
// comes back to every recording on each row.
struct Column {
    std::string name;
    rec::Recording recording;
};

// Accepts plain decimal digits filling the whole argument. "12x" fails because parsing stops
// before the end, "-1" and "" because no unsigned number starts there, and 100001 because it
// passes the limit. "0" is valid and means no sampled orders.
std::optional<std::uint64_t> parseOrders(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > kMaxOrders) {
        return std::nullopt;
    }
    return value;
}

// What broke in one cell under one order, or nothing.
std::vector<std::string> brokenIn(const replay::sweep::Condition& condition,
                                  const replay::sweep::Cell& cell) {
    std::vector<std::string> broken;
    // A condition that does not apply to this recording promises nothing, so it can break nothing.
    if (!cell.applies) return broken;
    // Pen and mouse are judged separately, each only where the condition lies within its own
    // promise, so one cell can give two entries. When the replay did not play, its error takes the
    // place of the fault list.
    if (condition.penWithinPromise() && !cell.penKept())
        broken.push_back("pen " + (cell.played ? cell.penFaults : cell.error));
    if (condition.mouseWithinPromise() && !cell.mouseKept()) {
        broken.push_back("mouse " + (cell.played ? cell.mouseFaults : cell.error));
    }
    return broken;
}

}  // namespace

int main(int argc, char** argv) {
    bool shortGrid = false;
    std::uint64_t orders = 0;
    std::vector<Column> columns;
    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (arg == "--short") {
            shortGrid = true;
            continue;
        }
        if (arg == "--orders") {
            // A missing value after --orders becomes the same empty result as a malformed one, so
            // both end in the message below.
            std::optional<std::uint64_t> count =
                n + 1 < argc ? parseOrders(argv[n + 1]) : std::nullopt;
            if (!count) {
                std::fprintf(stderr,
                             "pen-sweep: --orders: expected a whole number from 0 to %llu\n",
                             static_cast<unsigned long long>(kMaxOrders));
                return 2;
            }
            orders = *count;
            // Steps over the value just used, which would otherwise be read as a recording path.
            ++n;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            // Help that could not be written in full ends with 1, not 0.
            return toolkit::finishStandardOutput("pen-sweep") == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::printf("pen-sweep %s\n", std::string(toolkit::kVersion).c_str());
            return toolkit::finishStandardOutput("pen-sweep") == 0 ? 0 : 1;
        }
        // Comes after the known options, so what reaches it is an unknown one. A lone "-" is
        // refused here too; it does not mean standard input.
        if (arg.starts_with("-")) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // Recordings are read while the arguments are walked, so a bad file ends the program with
        // 2 before anything is played or any later argument is looked at.
        auto read = rec::readRecordingFile(std::string(arg));
        if (const rec::ReadError* error = std::get_if<rec::ReadError>(&read)) {
            std::fprintf(stderr, "pen-sweep: %s: line %zu: %s\n", argv[n], error->line,
                         error->message.c_str());
            return 2;
        }
        // The heading is the file name without directory or last extension: "runs/tap.v2.txt"
        // becomes "tap.v2".
        columns.push_back({std::filesystem::path(arg).stem().string(),
                           std::get<rec::Recording>(std::move(read))});
    }
    // Options alone are not enough to run. Checked before the temporary home is made and before
    // any table output.
    if (columns.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // One home for every play: a fresh one for each would cost more than the play.
    const toolkit::TemporaryHome home("pen-sweep-", toolkit::TemporaryHome::Documents::Empty);
    const std::vector<replay::sweep::Condition> grid =
        shortGrid ? replay::sweep::shortGrid() : replay::sweep::fullGrid();
    std::vector<std::string> broken;
    // Header and rule grow together, one column per recording, as a Markdown table needs: two
    // recordings give "|---|---|---|".
    std::string header = "| condition |";
    std::string rule = "|---|";
    for (const Column& column : columns) {
        header += " " + column.name + " |";
        rule += "---|";
    }
    if (orders > 0) {
        std::printf("Each cell in the order of scheduling, then in %llu sampled orders.\n\n",
                    static_cast<unsigned long long>(orders));
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    for (const replay::sweep::Condition& condition : grid) {
        // Two stars mark a condition outside the pen's promise, one star a condition outside the
        // mouse's alone. Faults in a starred part show in the cell but do not count as broken.
        std::string row = "| " + condition.name +
                          (!condition.penWithinPromise()     ? " **"
                           : !condition.mouseWithinPromise() ? " *"
                                                             : "") +
                          " |";
        for (const Column& column : columns) {
            // Empty when the condition gives no options for this recording; nothing is then
            // played, in the order of scheduling or in a sampled one.
            std::optional<replay::Options> options =
                replay::sweep::optionsFor(column.recording, condition);
            if (options) options->home = home.path();
            const bool held = condition.unplug == replay::sweep::Unplug::MidClick;
            // Seed 0 stands for the order of scheduling, passed as a null order, which is why
            // sampled seeds start at 1. Every call overwrites the order in the shared options, so
            // plays of one cell must run one after another.
            const auto play = [&](std::uint64_t seed) {
                if (!options) return replay::sweep::Cell{};
                options->order = seed == 0 ? nullptr : sim::seededOrder(seed);
                return replay::sweep::play(column.recording, *options, held);
            };
            // The play in the order of scheduling is the baseline: its text fills the cell, and
            // sampled orders are compared with it.
            const replay::sweep::Cell cell = play(0);
            std::string text = cell.text();
            for (const std::string& what : brokenIn(condition, cell)) {
                broken.push_back(condition.name + " × " + column.name + ": " + what);
            }
            // A sampled order that breaks what the order of scheduling kept is shown with it.
            for (std::uint64_t seed = 1; seed <= orders && options; ++seed) {
                const replay::sweep::Cell sampled = play(seed);
                const std::vector<std::string> faults = brokenIn(condition, sampled);
                // A baseline that already broke has been recorded above, so sampled orders add
                // nothing to it.
                if (faults.empty() || !brokenIn(condition, cell).empty()) continue;
                text += " (order " + std::to_string(seed) + ": " + sampled.text() + ")";
                for (const std::string& what : faults) {
                    broken.push_back(condition.name + " × " + column.name + ", order " +
                                     std::to_string(seed) + ": " + what);
                }
                // The first failing seed is enough to reproduce the fault. With 5 orders where
                // seeds 3 and 4 fail, only order 3 is shown and seeds 4 and 5 are not played.
                break;
            }
            row += " " + text + " |";
        }
        std::printf("%s\n", row.c_str());
        // Lets each row appear as soon as its plays are done, even when the output is a pipe or a
        // file.
        std::fflush(stdout);
    }
    std::printf("\n%zu cells break a promise\n", broken.size());
    for (const std::string& line : broken) std::printf("  %s\n", line.c_str());
    return broken.empty() ? 0 : 1;
}
