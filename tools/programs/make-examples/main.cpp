// make-examples: writes the project's example recordings (examples/*.hid) and the recordings of
// unusable devices the replay tests use (tests/data/replay/*.hid).
//
//   make-examples [ROOT]    ROOT is the source tree (default: the current folder)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "examples/examples.h"
#include "recording/writer.h"
#include "terminal_text/printable.h"
#include "toolkit/checked_output.h"
#include "toolkit/command_line.h"
#include "toolkit/wording.h"

namespace {

constexpr const char* kDescription =
    "Writes the example recordings (examples/*.hid) and the replay tests' recordings of "
    "unusable devices (tests/data/replay/*.hid) into the source tree ROOT (default: the current "
    "folder), and says what each holds.";

constexpr const char* kFooter =
    "Exit status: 0 when every file was written, 1 when one could not be, 2 for bad arguments.";

}  // namespace

// Writes the examples one after another and stops at the first that fails; files written before it
// stay in place, and later ones are not touched.
int main(int argc, char** argv) {
    toolkit::holdClosedStandardDescriptors();
    CLI::App app{kDescription, "make-examples"};
    toolkit::prepareApp(app, kFooter);
    std::string rootText = ".";
    app.add_option("ROOT", rootText, "the source tree to write into")->type_name("ROOT");
    // A value here means the run is already over, and it is the exit status to return.
    if (std::optional<int> done =
            toolkit::parse(app, argc, argv, 1, "ROOT", std::cout, std::cerr)) {
        return *done;
    }
    const std::filesystem::path root = rootText;
    for (const examples::Example& example : examples::all()) {
        std::filesystem::path path = root / example.path;
        std::error_code ec;
        // The error code is not looked at: if the folder is missing afterwards, opening the file
        // fails and is reported below.
        std::filesystem::create_directories(path.parent_path(), ec);
        // Cleared so that a leftover value from an earlier call is not reported as this file's
        // reason.
        errno = 0;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << rec::writeRecording(example.recording);
        // Closing flushes what is still buffered and records a failure in the stream, so the
        // single test below covers opening, writing and closing. Streams need not set errno, hence
        // EIO as the fallback.
        file.close();
        if (!file) {
            return toolkit::outputFailed("make-examples", terminal_text::printable(path.string()),
                                         errno != 0 ? errno : EIO);
        }
        const std::string reports =
            toolkit::counted(example.recording.reports.size(), "report", "reports");
        std::printf("%s: %s, %s\n", example.path.c_str(), reports.c_str(), example.about.c_str());
    }
    return toolkit::finishStandardOutput("make-examples");
}
