// Unplugging at any instant: the device leaves the bus just before, at and just after each of
// its edges, and just after the system's events for the edge have entered the stream, with the
// system ahead and behind, and comes back 20 ms later or not, on a system that reads both mouse
// reports and on one that reads only the relative one. Nothing the pen made is left held or
// lost, and inside mouse assist's window no mouse click is doubled or lost; a mouse button the
// system itself holds through the unplugging is the system's: only the system can release a
// button of a device that is gone, and the helper does not guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "replay/sweep.h"
#include "sweep/recordings.h"
#include "toolkit/temporary_home.h"

namespace {

namespace sweep = replay::sweep;

using sweeptest::Played;
using sweeptest::recordings;

// The system 0.04 s and 0.02 s ahead, on time, 0.01 s and 0.03 s behind (mouse assist's window)
// and 0.2 s behind (the pen's alone).
constexpr double kDelays[] = {-0.04, -0.02, 0.0, 0.01, 0.03, 0.2};
constexpr double kJustAfter = 1e-6;

// Each delay on a system that reads both mouse reports, and on one that reads only the relative
// one.
std::vector<std::pair<double, sim::ButtonSources>> conditions() {
    std::vector<std::pair<double, sim::ButtonSources>> all;
    for (sim::ButtonSources buttons :
         {sim::ButtonSources::Combined, sim::ButtonSources::RelativeOnly}) {
        for (double delay : kDelays) all.emplace_back(delay, buttons);
    }
    return all;
}
constexpr double kReplugAfter = 0.02;

// With the system ahead, the device can go after a report reached the system and before the
// helper's callback for it ran: the helper never has that report. A press in the absolute
// report then reaches nobody on a system that does not read that report's buttons; nothing can
// stand in for an edge that neither saw.
bool reportNeverHad(sim::ButtonSources buttons, double delay, const std::vector<double>& edges,
                    double unplug) {
    if (buttons != sim::ButtonSources::RelativeOnly) return false;
    return std::ranges::any_of(edges,
                               [&](double edge) { return edge < unplug && unplug < edge - delay; });
}

TEST(Unplugging, AroundEveryEdgeLeavesNothingHeldAndLosesNothing) {
    const toolkit::TemporaryHome home("unplug-", toolkit::TemporaryHome::Documents::Empty);
    int plays = 0;
    for (const Played& p : recordings()) {
        const std::vector<double> edges = sweep::edgeTimes(p.recording);
        ASSERT_FALSE(edges.empty()) << p.name;
        for (double edge : edges) {
            for (const auto& [delay, buttons] : conditions()) {
                for (double offset : {-kJustAfter, 0.0, kJustAfter, 0.003, delay + kJustAfter}) {
                    if (edge + offset < 0) continue;
                    for (bool replug : {false, true}) {
                        replay::Options options;
                        options.home = home.path();
                        options.nativeDelay = delay;
                        options.nativeButtons = buttons;
                        options.plugs.push_back({edge + offset, false, std::nullopt});
                        if (replug) {
                            options.plugs.push_back(
                                {edge + offset + kReplugAfter, true, std::nullopt});
                        }
                        const sweep::Cell cell = sweep::play(p.recording, options, true);
                        ++plays;
                        ASSERT_TRUE(cell.played) << cell.error;
                        const std::string where =
                            p.name + ", edge at " + std::to_string(edge) + " s, the system " +
                            std::to_string(delay) + " s behind" +
                            (buttons == sim::ButtonSources::RelativeOnly ? ", relative-only" : "") +
                            ", unplugged " + std::to_string(offset) + " s after it" +
                            (replug ? ", replugged" : "");
                        EXPECT_EQ(cell.penFaults, "") << where;
                        if (delay >= -0.04 && delay <= 0.03 &&
                            !reportNeverHad(buttons, delay, edges, edge + offset)) {
                            EXPECT_EQ(cell.mouseFaults, "") << where;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(plays, 10000);
}

}  // namespace
