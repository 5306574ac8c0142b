// docs/replay.md's table of the full sweep is what pen-sweep prints today, cell by cell: the
// page reads the table to explain what breaks outside the windows, so a table of an earlier
// helper would explain faults that are gone, or hide new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

namespace fs = std::filesystem;

// The lines of a Markdown table, from its heading row up to the first line that is not a row.
std::vector<std::string> tableFrom(std::istream& in, const std::string& heading) {
    std::vector<std::string> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (!inTable && line.rfind(heading, 0) != 0) continue;
        if (inTable && line.rfind("|", 0) != 0) break;
        inTable = true;
        rows.push_back(line);
    }
    return rows;
}

// What scripts/sweep plays: the examples, then the stroke shapes, each folder in name order.
std::vector<std::string> sweptRecordings() {
    std::vector<std::string> all;
    for (const char* folder : {"examples", "tests/data/sweep"}) {
        std::vector<std::string> paths;
        for (const auto& entry : fs::directory_iterator(fs::path(PEN_SOURCE_DIR) / folder))
            if (entry.path().extension() == ".hid") paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        all.insert(all.end(), paths.begin(), paths.end());
    }
    return all;
}

TEST(SweepDocs, TheFullTableIsWhatPenSweepPrintsNow) {
    const std::string heading = "| condition |";
    std::ifstream doc(fs::path(PEN_SOURCE_DIR) / "docs/replay.md");
    ASSERT_TRUE(doc) << "docs/replay.md cannot be read";
    const std::vector<std::string> documented = tableFrom(doc, heading);
    ASSERT_FALSE(documented.empty()) << "docs/replay.md has no table of the sweep";

    const testsupport::ProgramRun run = testsupport::runProgram("pen-sweep", sweptRecordings());
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream printed(run.out);
    const std::vector<std::string> measured = tableFrom(printed, heading);
    ASSERT_FALSE(measured.empty()) << run.out;

    EXPECT_EQ(documented, measured)
        << "docs/replay.md, \"The table\", is not what the sweep gives now: run scripts/sweep and "
           "put its table there, then read \"What breaks outside the windows\" against it";
}

}  // namespace
