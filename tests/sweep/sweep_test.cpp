// The fault sweep's short grid: the examples and the stroke-shape recordings played under each
// condition, in the order of scheduling and in sampled orders, judged by the delivery account.
// Everywhere: no pen button or proximity lone or stuck, no pen press doubled, every stroke and
// barrel click delivered once. Inside the window mouse assist promises: every mouse click delivered
// once and in order. Virtual time: the result does not depend on the machine's speed.
#include "replay/sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/scheduler.h"
#include "sweep/recordings.h"

namespace replay::sweep {
void PrintTo(const Condition& condition, std::ostream* os) {
    *os << condition.name;
}
}  // namespace replay::sweep

namespace {

namespace sweep = replay::sweep;

using sweeptest::Played;
using sweeptest::recordings;

class Sweep : public ::testing::TestWithParam<sweep::Condition> {};

// Each cell in the order its work was scheduled in, then in a few sampled orders of the
// independent paths at each instant.
constexpr std::uint64_t kSampledOrders = 3;

TEST_P(Sweep, KeepsThePromises) {
    const sweep::Condition& condition = GetParam();
    ASSERT_GE(recordings().size(), 14u);
    int applied = 0;
    for (const Played& played : recordings()) {
        for (std::uint64_t seed = 0; seed <= kSampledOrders; ++seed) {
            SCOPED_TRACE(condition.name + " × " + played.name + ", order " + std::to_string(seed));
            const sweep::Cell cell = sweep::play(played.recording, condition,
                                                 seed == 0 ? nullptr : sim::seededOrder(seed));
            if (!cell.applies) continue;
            ++applied;
            ASSERT_TRUE(cell.played) << cell.error;
            if (condition.penWithinPromise()) {
                EXPECT_EQ(cell.penFaults, "") << "pen";
            }
            if (!condition.mouseWithinPromise()) continue;
            EXPECT_EQ(cell.mouseFaults, "") << "mouse";
        }
    }
    EXPECT_GT(applied, 0) << "the condition applies to no recording";
}

INSTANTIATE_TEST_SUITE_P(ShortGrid, Sweep, ::testing::ValuesIn(sweep::shortGrid()),
                         [](const ::testing::TestParamInfo<sweep::Condition>& info) {
                             std::string name;
                             for (char c : info.param.name) {
                                 if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                                     name += c;
                                 } else if (c == '-' && !name.empty() && name.back() == 'y') {
                                     name += "Minus";
                                 } else {
                                     name += '_';
                                 }
                             }
                             return name + "_" + std::to_string(info.index);
                         });

}  // namespace
