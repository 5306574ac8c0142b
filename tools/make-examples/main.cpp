// make-examples: writes the project's example recordings (examples/*.hid) and the recordings of
// unusable devices the replay tests use (tests/data/replay/*.hid).
//
//   make-examples [ROOT]    ROOT is the source tree (default: the current folder)
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/checked_output.h"
#include "common/recording.h"
#include "make-examples/examples.h"

int main(int argc, char** argv) {
    toolkit::holdClosedStandardDescriptors();
    if (argc > 2) {
        std::fprintf(stderr, "usage: make-examples [ROOT]\n");
        return 2;
    }
    std::filesystem::path root = argc == 2 ? argv[1] : ".";
    for (const examples::Example& example : examples::all()) {
        std::filesystem::path path = root / example.path;
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        errno = 0;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << rec::writeRecording(example.recording);
        file.close();
        if (!file) {
            return toolkit::outputFailed("make-examples", rec::printable(path.string()),
                                         errno != 0 ? errno : EIO);
        }
        std::printf("%s: %zu reports, %s\n", example.path.c_str(), example.recording.reports.size(),
                    example.about.c_str());
    }
    return toolkit::finishStandardOutput("make-examples");
}
