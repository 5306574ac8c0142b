// The recordings the sweep plays: the examples and the stroke shapes, by name, in name order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "recording/reader.h"

namespace sweeptest {

struct Played {
    std::string name;
    rec::Recording recording;
};

// The folders are read once, on the first call, and later calls share that list. A file that
// cannot be read therefore fails only the test that called first.
inline const std::vector<Played>& recordings() {
    static const std::vector<Played> all = [] {
        std::vector<std::filesystem::path> paths;
        for (const char* folder : {"examples", "tests/data/sweep"}) {
            for (const auto& entry : std::filesystem::directory_iterator(
                     std::filesystem::path(PEN_SOURCE_DIR) / folder)) {
                if (entry.path().extension() == ".hid") paths.push_back(entry.path());
            }
        }
        // Directory iteration has no fixed order. Sorting whole paths puts everything in examples
        // before tests/data/sweep, and orders by file name within each folder.
        std::sort(paths.begin(), paths.end());
        std::vector<Played> played;
        for (const auto& path : paths) {
            auto read = rec::readRecordingFile(path.string());
            if (auto* recording = std::get_if<rec::Recording>(&read)) {
                played.push_back({path.stem().string(), std::move(*recording)});
            } else {
                // An unreadable recording is reported and left out, so the others are still played
                // and the list is shorter.
                ADD_FAILURE() << path << ": " << std::get<rec::ReadError>(read).message;
            }
        }
        return played;
    }();
    return all;
}

}  // namespace sweeptest
