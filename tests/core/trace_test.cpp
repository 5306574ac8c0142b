// The pen trace: at most 8000 lines, the oldest 1000 dropped to make room, each line stamped
// with the uptime.
#include "core/trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/run_loop.h"
#include "support/desktop_fixture.h"

namespace {

using helper::PenTrace;
using helper::tracePen;

std::string numbered(std::size_t i) {
    return "line " + std::to_string(i);
}

// The text after the "%.6f " prefix.
std::string textOf(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

class CoreTrace : public testsupport::DesktopTest {
  protected:
    PenTrace& trace() { return process().penTrace; }
};

TEST_F(CoreTrace, StampsEachLineWithTheUptime) {
    tracePen(trace(), "IN tip=true range=true p=123 x=1 y=2");
    desk().advanceBy(0.25);
    tracePen(trace(), "second");
    desk().advanceBy(1e-7);  // below the printed precision
    tracePen(trace(), "");
    ASSERT_EQ(trace().size(), 3u);
    // Virtual time starts at 1000 s.
    EXPECT_EQ(trace().line(0), "1000.000000 IN tip=true range=true p=123 x=1 y=2");
    EXPECT_EQ(trace().line(1), "1000.250000 second");
    EXPECT_EQ(trace().line(2), "1000.250000 ");
}

TEST_F(CoreTrace, FullTraceDropsItsOldestThousand) {
    for (std::size_t i = 1; i <= PenTrace::kCapacity; ++i) tracePen(trace(), numbered(i));
    ASSERT_EQ(trace().size(), 8000u);
    EXPECT_EQ(textOf(trace().line(0)), "line 1");
    EXPECT_EQ(textOf(trace().line(7999)), "line 8000");

    tracePen(trace(), numbered(8001));
    ASSERT_EQ(trace().size(), 7001u);
    EXPECT_EQ(textOf(trace().line(0)), "line 1001");
    EXPECT_EQ(textOf(trace().line(6999)), "line 8000");
    EXPECT_EQ(textOf(trace().line(7000)), "line 8001");
}

TEST_F(CoreTrace, KeepsOrderOverManyRounds) {
    // Against the plain rule on a list, through several rounds of dropping.
    std::deque<std::string> model;
    for (std::size_t i = 1; i <= 30'000; ++i) {
        if (model.size() >= 8000) model.erase(model.begin(), model.begin() + 1000);
        model.push_back(numbered(i));
        tracePen(trace(), model.back());
    }
    ASSERT_EQ(trace().size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(textOf(trace().line(i)), model[i]) << "at " << i;
    }
}

void writeNumbered(const helper::TraceFields& f, helper::TraceLine& line) {
    line.text("deferred ").integer(f.integers[0]).text(" ").flag(f.flags[0]);
    line.text(" ").shortest(f.real);
}

// Lines whose text is written when read sit among written ones, in one order, each with the
// uptime of its tracing, however the slots they land in were used before and whenever read.
TEST_F(CoreTrace, DeferredLinesReadAsIfWrittenAtOnce) {
    std::deque<std::string> model;
    for (std::size_t i = 1; i <= 20'000; ++i) {
        if (model.size() >= 8000) model.erase(model.begin(), model.begin() + 1000);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f ", platform::systemUptime());
        // Runs of each kind of different lengths, so that slots change kind both ways.
        if ((i / 7 + i / 3) % 2 == 0) {
            helper::TraceFields fields;
            fields.integers[0] = static_cast<int64_t>(i);
            fields.flags[0] = i % 3 == 0;
            fields.real = static_cast<double>(i) + 0.5;
            tracePen(trace(), writeNumbered, fields);
            model.push_back(std::string(stamp) + "deferred " + std::to_string(i) + " " +
                            (fields.flags[0] ? "true" : "false") + " " + std::to_string(i) + ".5");
        } else {
            tracePen(trace(), numbered(i));
            model.push_back(stamp + numbered(i));
        }
        desk().advanceBy(0.0004);
        if (i % 997 == 0) {
            ASSERT_EQ(trace().line(trace().size() - 1), model.back()) << i;
        }
    }
    desk().advanceBy(5);  // read long after
    ASSERT_EQ(trace().size(), model.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(trace().line(i), model[i]) << "at " << i << ", pass " << pass;
        }
    }
}

TEST_F(CoreTrace, StartsEmpty) {
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(trace().size(), 0u);
}

// A line longer than the builder's 160 bytes is cut there, whatever piece reaches the end.
TEST(CoreTraceLine, ALongLineIsCutShortNeverOverrun) {
    const std::string first(100, 'a');
    const std::string second(100, 'b');
    helper::TraceLine line;
    line.text(first).text(second);
    const std::string full = first + std::string(60, 'b');
    EXPECT_EQ(line.view(), full);
    line.integer(123).flag(true).shortest(0.5).text("c");
    EXPECT_EQ(line.view(), full) << "nothing fits after a full line";

    // Every double gets a fractional part or an exponent; a negative zero keeps its sign. The
    // infinities are written as the library writes them, with nothing after.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (auto [value, text] : {std::pair{0.0, "0.0"},
                               {-0.0, "-0.0"},
                               {1.0, "1.0"},
                               {0.5, "0.5"},
                               {-2.0, "-2.0"},
                               {1e300, "1e+300"},
                               {kInfinity, "inf"},
                               {-kInfinity, "-inf"}}) {
        EXPECT_EQ(helper::TraceLine().shortest(value).view(), text) << value;
    }

    helper::TraceLine numbers;
    numbers.text(std::string(157, 'n')).integer(1234);
    EXPECT_EQ(numbers.view(), std::string(157, 'n')) << "a number that does not fit is left out";
    numbers.shortest(0.25);
    EXPECT_EQ(numbers.view(), std::string(157, 'n'));
    numbers.text("n").shortest(1.0);
    EXPECT_EQ(numbers.view(), std::string(158, 'n'))
        << "a whole double keeps its \".0\" or is left out";
    numbers.shortest(5e-324).shortest(-0.0);
    EXPECT_EQ(numbers.view(), std::string(158, 'n'));
    numbers.integer(1).text("xyz");
    EXPECT_EQ(numbers.view(), std::string(158, 'n') + "1x");
}

}  // namespace
