// docs/mouse-assist.md shows what mouse-assist-table measures, not what someone once typed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

// The newline belongs to the marker, so the extracted text starts on the line after it; the
// table's own last newline stays, as kEnd has none.
constexpr const char* kBegin = "<!-- mouse-assist-table:begin -->\n";
constexpr const char* kEnd = "<!-- mouse-assist-table:end -->";

// An unreadable file leaves the text empty, so it ends like a missing marker: in an empty string,
// which the caller must check.
std::string documentedTable() {
    std::ifstream in(std::string(PEN_SOURCE_DIR) + "/docs/mouse-assist.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    auto begin = doc.find(kBegin);
    auto end = doc.find(kEnd);
    // Positions are unsigned: with the markers swapped, end - begin would wrap around and substr
    // would return the rest of the document.
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    begin += std::string(kBegin).size();
    return doc.substr(begin, end - begin);
}

// The table's cells of the row whose first cell is `edge`: press, release, first press.
std::vector<std::string> row(const std::string& table, const std::string& edge) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| " + edge + " |", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(edge.size() + 4));
        for (std::string cell; std::getline(parts, cell, '|');) {
            if (cell.size() > 2) cells.push_back(cell.substr(1, cell.size() - 2));
        }
        return cells;
    }
    return {};
}

TEST(MouseAssistTable, TheDocumentShowsWhatTheMeasurementGives) {
    const testsupport::ProgramRun run = testsupport::runProgram("mouse-assist-table", {});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string documented = documentedTable();
    ASSERT_FALSE(documented.empty()) << "docs/mouse-assist.md has no table between the markers";
    EXPECT_EQ(documented, run.out)
        << "run mouse-assist-table and paste its output into docs/mouse-assist.md";
}

TEST(MouseAssistTable, APromptSystemEdgeArrivesOnceAndALostOneFromTheHelper) {
    // The two rows the assist exists for, independent of the document.
    const testsupport::ProgramRun run = testsupport::runProgram("mouse-assist-table", {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(row(run.out, "0.00 s after the report"),
              (std::vector<std::string>{"once (system)", "once (system)", "0.00 s"}));
    EXPECT_EQ(row(run.out, "missing"),
              (std::vector<std::string>{"once (helper)", "once (helper)", "0.03 s"}));
}

}  // namespace
