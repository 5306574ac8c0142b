// pen-sweep: plays recordings through the whole helper under the sweep's grid of faults and
// prints one table, condition by recording, of what the delivery account found
// (docs/replay.md, "The sweep"). Exit status 1 when a cell breaks a promise the helper makes.
//
//   pen-sweep [--short] RECORDING...
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/checked_output.h"
#include "common/command_line.h"
#include "recording/reader.h"
#include "replay/sweep.h"

namespace {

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
    "\n"
    "Exit status: 0 when every cell kept the helper's promises, 1 when a cell broke one, 2 for a\n"
    "wrong argument or a recording that cannot be read.\n";

struct Column {
    std::string name;
    rec::Recording recording;
};

}  // namespace

// Reads every recording before playing any, so a wrong argument or an unreadable file ends with 2
// and no partial table. Arguments are handled in order: --help after an unreadable file is not
// reached.
int main(int argc, char** argv) {
    bool shortGrid = false;
    std::vector<Column> columns;
    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (arg == "--short") {
            shortGrid = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            // Help that could not be written out counts as a failure, so the status is then 1.
            return toolkit::finishStandardOutput("pen-sweep") == 0 ? 0 : 1;
        }
        if (arg == "--version") {
            std::printf("pen-sweep %s\n", std::string(toolkit::kVersion).c_str());
            return toolkit::finishStandardOutput("pen-sweep") == 0 ? 0 : 1;
        }
        // Catches every other argument that starts with a dash, a lone "-" included. A recording
        // whose name starts with one can be given as ./-name.
        if (arg.starts_with("-")) {
            std::fprintf(stderr, "usage: pen-sweep [--short] RECORDING...\n");
            return 2;
        }
        auto read = rec::readRecordingFile(std::string(arg));
        if (const rec::ReadError* error = std::get_if<rec::ReadError>(&read)) {
            std::fprintf(stderr, "pen-sweep: %s: line %zu: %s\n", argv[n], error->line,
                         error->message.c_str());
            return 2;
        }
        // The heading is the file name without folder or last extension: takes/arc.hid becomes
        // "arc", and files of the same name in different folders share a heading.
        columns.push_back({std::filesystem::path(arg).stem().string(),
                           std::get<rec::Recording>(std::move(read))});
    }
    if (columns.empty()) {
        std::fprintf(stderr, "usage: pen-sweep [--short] RECORDING...\n");
        return 2;
    }

    // Chosen after the loop, so --short works before, between or after the recordings.
    const std::vector<replay::sweep::Condition> grid =
        shortGrid ? replay::sweep::shortGrid() : replay::sweep::fullGrid();
    std::vector<std::string> broken;
    std::string header = "| condition |";
    // The markdown separator needs one group per column: two recordings give |---|---|---|.
    std::string rule = "|---|";
    for (const Column& column : columns) {
        header += " " + column.name + " |";
        rule += "---|";
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    for (const replay::sweep::Condition& condition : grid) {
        // The star marks a condition outside the mouse promise. Its cells are still printed, and
        // the pen is still held to its promise there, but mouse faults are not collected.
        std::string row =
            "| " + condition.name + (condition.mouseWithinPromise() ? "" : " *") + " |";
        for (const Column& column : columns) {
            const replay::sweep::Cell cell = replay::sweep::play(column.recording, condition);
            row += " " + cell.text() + " |";
            // A cell that does not apply shows its text in the table but cannot affect the exit
            // status.
            if (!cell.applies) continue;
            // A cell that was not played has an error to show instead of faults. Pen and mouse are
            // checked separately, so one cell can add two lines.
            if (!cell.penKept()) {
                broken.push_back(condition.name + " × " + column.name + ": pen " +
                                 (cell.played ? cell.penFaults : cell.error));
            }
            if (condition.mouseWithinPromise() && !cell.mouseKept()) {
                broken.push_back(condition.name + " × " + column.name + ": mouse " +
                                 (cell.played ? cell.mouseFaults : cell.error));
            }
        }
        std::printf("%s\n", row.c_str());
        // Standard output to a file or pipe is buffered in blocks; flushing shows each row as soon
        // as its condition has been played.
        std::fflush(stdout);
    }
    std::printf("\n%zu cells break a promise\n", broken.size());
    for (const std::string& line : broken) std::printf("  %s\n", line.c_str());
    // Any collected line turns the status to 1, whether it came from the pen or the mouse.
    return broken.empty() ? 0 : 1;
}
