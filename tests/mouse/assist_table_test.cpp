// docs/mouse-assist.md shows what the measurement gives, not what someone once typed.
#include "mouse-assist-table/assist_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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

TEST(MouseAssistTable, TheDocumentShowsWhatTheMeasurementGives) {
    std::string documented = documentedTable();
    ASSERT_FALSE(documented.empty()) << "docs/mouse-assist.md has no table between the markers";
    EXPECT_EQ(documented, assisttable::markdownTable())
        << "run mouse-assist-table and paste its output into docs/mouse-assist.md";
}

TEST(MouseAssistTable, APromptSystemEdgeArrivesOnceAndALostOneFromTheHelper) {
    // The two rows the assist exists for, independent of the document.
    auto rows = assisttable::scenarios();
    // Relies on the order of scenarios(): its first entry must be one where the system makes the
    // press.
    EXPECT_EQ(assisttable::measure(rows.front()).press, "once (system)");
    assisttable::Scenario lost{"missing", 0, true, true};
    assisttable::Row row = assisttable::measure(lost);
    EXPECT_EQ(row.press, "once (helper)");
    EXPECT_EQ(row.release, "once (helper)");
    // The helper's press comes only after its decision wait of 30 ms.
    EXPECT_EQ(row.firstPress, "0.03 s");
}

}  // namespace
