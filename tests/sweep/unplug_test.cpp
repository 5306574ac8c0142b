// Unplugging at any instant: the device leaves the bus just before, at and just after each of
// its edges (and after the system's events for it), with the system behind and ahead, and
// comes back or not. Nothing the pen made is left held or lost, and no mouse click doubled or
// lost; a mouse button the system itself holds through the unplugging is the system's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "recording/reader.h"
#include "replay/sweep.h"

namespace {

namespace sweep = replay::sweep;

struct Played {
    std::string name;
    rec::Recording recording;
};

std::vector<Played> recordings() {
    std::vector<std::filesystem::path> paths;
    for (const char* folder : {"examples", "tests/data/sweep"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(PEN_SOURCE_DIR) / folder)) {
            if (entry.path().extension() == ".hid") paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Played> played;
    for (const auto& path : paths) {
        auto read = rec::readRecordingFile(path.string());
        if (auto* recording = std::get_if<rec::Recording>(&read))
            played.push_back({path.stem().string(), std::move(*recording)});
    }
    return played;
}

TEST(UnplugAround, EveryEdge) {
    int played = 0, broken = 0;
    for (const Played& p : recordings()) {
        for (double edge : sweep::edgeTimes(p.recording)) {
            for (double delay : {-0.04, -0.02, -0.005, 0.0, 0.005, 0.01, 0.03, 0.1, 0.2}) {
                for (double offset : {-1e-6, 0.0, 1e-6, 0.003, delay + 1e-6}) {
                    if (edge + offset < 0) continue;
                    for (bool replug : {false, true}) {
                        replay::Options options;
                        options.nativeDelay = delay;
                        options.plugs.push_back({edge + offset, false, std::nullopt});
                        if (replug) options.plugs.push_back({edge + offset + 0.02, true, std::nullopt});
                        const sweep::Cell cell = sweep::play(p.recording, options, true);
                        ++played;
                        ASSERT_TRUE(cell.played) << cell.error;
                        const bool mouseKept = cell.mouseFaults.empty() || delay > 0.03 || delay < -0.04;
                        if (cell.penFaults.empty() && mouseKept) continue;
                        ++broken;
                        if (true)
                            ADD_FAILURE() << p.name << " edge " << edge << " delay " << delay
                                          << " unplug +" << offset << (replug ? " replug" : "")
                                          << ": pen " << cell.penFaults << " mouse " << cell.mouseFaults;
                    }
                }
            }
        }
    }
    std::printf("played %d broken %d\n", played, broken);
}

}  // namespace
