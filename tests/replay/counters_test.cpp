// The replay's views show the helper's counters from its one list: every counter, on the
// menu's line that holds it, with the value it ended at, in the JSON Lines, the text and the
// picture alike.
#include "core/counters.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "replay/delivery.h"
#include "replay/json_lines.h"
#include "replay/output.h"
#include "replay/svg.h"
#include "replay/text.h"
#include "support/desktop_fixture.h"

namespace {

using nlohmann::json;

class ReplayCounters : public testsupport::DesktopTest {};

TEST_F(ReplayCounters, EveryViewShowsEveryCounterOnItsMenuLine) {
    // A value of its own for each counter, so that one shown in another's place is seen, and
    // none the picture's coordinates could hold.
    helper::CounterValues values{};
    for (std::size_t i = 0; i < helper::kCounterCount; ++i) {
        values[i] = 7700000 + static_cast<std::int64_t>(i);
    }
    std::ostringstream jsonOut, textOut, svgOut;
    replay::JsonLines jsonLines(jsonOut);
    replay::TextView text(textOut);
    replay::svg::SvgView svg(svgOut, replay::RunFacts{});
    replay::View* views[] = {&jsonLines, &text, &svg};
    replay::Delivery delivery;
    replay::Timeline timeline(desk(), std::span<replay::View* const>(views), false, delivery);
    replay::SummaryFacts facts;
    facts.status = "status";
    facts.counters = values;
    timeline.summary(facts);
    for (replay::View* view : views) view->finish();

    std::string lastLine;
    std::istringstream lines(jsonOut.str());
    for (std::string line; std::getline(lines, line);) lastLine = line;
    const json summary = json::parse(lastLine);
    const std::string flow = helper::counterLine(helper::CounterLine::Flow, values);
    const std::string pen = helper::counterLine(helper::CounterLine::Pen, values);
    EXPECT_EQ(summary.at("counters"), flow);
    EXPECT_EQ(summary.at("penCounters"), pen);
    EXPECT_NE(textOut.str().find("\n  Counters: " + flow + "\n  Pen counters: " + pen + "\n"),
              std::string::npos)
        << textOut.str();
    for (std::size_t i = 0; i < helper::kCounterCount; ++i) {
        const helper::Counter& counter = helper::kCounters[i];
        SCOPED_TRACE(std::string(counter.name));
        const std::string shown = std::string(counter.label) + " " + std::to_string(values[i]);
        EXPECT_NE((counter.line == helper::CounterLine::Flow ? flow : pen).find(shown),
                  std::string::npos);
        // The picture breaks a long line between words where it must.
        EXPECT_NE(svgOut.str().find(std::to_string(values[i])), std::string::npos);
    }
}

}  // namespace
