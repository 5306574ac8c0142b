// log: one tagged line on standard error per call, in a single write.
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/services.h"
#include "support/desktop_fixture.h"

namespace {

using CoreLog = testsupport::DesktopTest;

std::vector<std::string> writes(sim::Services& services) {
    std::vector<std::string> out;
    for (const sim::OutputChunk& chunk : services.standardErrorChunks()) out.push_back(chunk.bytes);
    return out;
}

TEST_F(CoreLog, OneWritePerLineWithItsLineFeed) {
    helper::log("[ok] started");
    helper::log("[warn] native tablet filter unavailable");
    EXPECT_EQ(
        writes(desk().services()),
        (std::vector<std::string>{"[ok] started\n", "[warn] native tablet filter unavailable\n"}));
}

TEST_F(CoreLog, TextGoesOutAsItIs) {
    // UTF-8 passes unchanged; no time stamp or prefix is added, and an empty text is an empty
    // line.
    helper::log("[..] Quillon USB \xC2\xB7 8192 levels \xE2\x9C\x8E");
    helper::log("");
    helper::log("100%s %d");
    EXPECT_EQ(writes(desk().services()),
              (std::vector<std::string>{"[..] Quillon USB \xC2\xB7 8192 levels \xE2\x9C\x8E\n",
                                        "\n", "100%s %d\n"}));
}

}  // namespace
