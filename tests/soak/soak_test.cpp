// A long random run of the whole helper: device arrivals and removals, valid and invalid
// reports, strokes, native input, menu commands, time, permission changes and refused system
// calls, with the helper's properties checked after every step (see soak/driven_helper.h).
//
// Seeded and reproducible: the same seed gives the same steps. It runs for a time rather than
// a number of steps, so a slow build runs fewer; a failure names its seed and step, and the
// same seed reaches that step again on any machine given the time.
//   PEN_SOAK_SECONDS  how long to run (default 3)
//   PEN_SOAK_SEED     the generator's seed (default a fixed one, so CI runs are repeatable)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "soak/driven_helper.h"
#include "toolkit/temporary_home.h"

namespace {

constexpr double kDefaultSeconds = 3.0;
constexpr uint64_t kDefaultSeed = 20240601;
// Random bytes handed to one step: more than the longest operation reads.
constexpr std::size_t kStepBytes = 32;
// Operations named in a failure message, the last one being the one that broke.
constexpr std::size_t kRecentSteps = 12;
// A run goes on past its time until it has taken this many steps, so that a slow or busy
// machine (valgrind on a loaded one takes seconds for what takes milliseconds) still runs a
// script long enough to reach the helper's paths; a normal run takes a hundred times more.
constexpr uint64_t kMinimumSteps = 2000;

double soakSeconds() {
    const char* text = std::getenv("PEN_SOAK_SECONDS");
    if (text == nullptr) return kDefaultSeconds;
    double seconds = std::strtod(text, nullptr);
    return seconds > 0 ? seconds : kDefaultSeconds;
}

uint64_t soakSeed() {
    const char* text = std::getenv("PEN_SOAK_SEED");
    if (text == nullptr) return kDefaultSeed;
    return std::strtoull(text, nullptr, 0);
}

std::string recentSteps(const std::deque<std::string>& steps) {
    std::string out;
    for (const std::string& step : steps) out += "\n  " + step;
    return out;
}

struct SoakResult {
    uint64_t steps = 0;
    int64_t helperEvents = 0;
};

// Runs steps until the time is up (and at least the minimum ran) or a property breaks; true
// when all held.
bool soak(uint64_t seed, double seconds, SoakResult& result) {
    toolkit::TemporaryHome home("pen-helper-soak-", toolkit::TemporaryHome::Documents::Empty);
    soak::DrivenHelper driven(home.path());
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(kStepBytes);
    std::deque<std::string> recent;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

    while (std::chrono::steady_clock::now() < deadline || result.steps < kMinimumSteps) {
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        soak::ScriptReader script(bytes.data(), bytes.size());
        std::optional<std::string> broken = driven.step(script);
        ++result.steps;
        result.helperEvents = driven.checks().helperEvents();
        recent.push_back("step " + std::to_string(result.steps) + ": " +
                         soak::opName(driven.lastOp()));
        if (recent.size() > kRecentSteps) recent.pop_front();
        if (broken) {
            ADD_FAILURE() << *broken << "\nseed " << seed << " (PEN_SOAK_SEED=" << seed
                          << "), failed at step " << result.steps
                          << "; the last steps:" << recentSteps(recent);
            return false;
        }
    }
    std::optional<std::string> broken = driven.finish();
    result.helperEvents = driven.checks().helperEvents();
    if (broken) {
        ADD_FAILURE() << *broken << "\nseed " << seed << " (PEN_SOAK_SEED=" << seed
                      << "), failed at the final Quit after " << result.steps << " steps";
        return false;
    }
    return true;
}

TEST(SoakRandomRun, EveryPropertyHoldsAfterEveryStep) {
    const uint64_t seed = soakSeed();
    const double seconds = soakSeconds();
    SoakResult result;
    bool held = soak(seed, seconds, result);
    std::printf("soak: seed %llu, %.1f s, %llu steps, %lld helper events received\n",
                static_cast<unsigned long long>(seed), seconds,
                static_cast<unsigned long long>(result.steps),
                static_cast<long long>(result.helperEvents));
    EXPECT_TRUE(held);
    // A run that never got the helper to post anything would have tested nothing.
    EXPECT_GT(result.helperEvents, 0);
}

}  // namespace
