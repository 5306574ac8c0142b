// The whole helper launched on a simulated desktop, with a stroke or a click held when a failure
// comes, and a check on everything applications received: once the helper has stopped, it holds
// no button down and has left no proximity open.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "sim/native_input.h"
#include "soak/invariants.h"
#include "support/app_fixture.h"
#include "support/connected_desktop.h"

namespace faulttest {

using apptest::kHover;
using apptest::kTip;

inline const std::string kLevels = "Quillon USB · 4096 levels";
inline const std::string kPenUnavailable = "未检测到压感笔 / Pen unavailable";
inline const std::string kObserverWarning =
    "[warn] Mouse observer unavailable; native mouse fallback disabled";
inline const std::string kFilterWarning = "[warn] native tablet filter unavailable";
inline const std::string kFilterEnabled = "[ok] native tablet filter enabled";

class FaultTest : public apptest::LaunchedHelper {
  protected:
    // What applications received since the last call; the checks follow all of it.
    std::vector<sim::ReceivedEvent> seen() {
        std::vector<sim::ReceivedEvent> got = received();
        checks_.take(got, events().mainDisplay());
        return got;
    }

    // The helper's own events among them, by type.
    std::vector<platform::EventType> helperTypes() {
        std::vector<platform::EventType> types;
        for (const sim::ReceivedEvent& r : seen())
            if (!r.native) types.push_back(r.event.type);
        return types;
    }

    // After the helper stopped: it holds nothing down, every proximity enter has its exit, and
    // every event it posted carried its marker.
    void expectNothingHeld() {
        seen();
        ASSERT_EQ(bus().openManagerCount(), 0u) << "the helper has not stopped";
        checks_.checkStopped(process());
        EXPECT_EQ(checks_.violation(), std::nullopt);
    }

    // The pen comes into range and touches down, and stays down.
    void beginStroke(sim::DeviceID pen) {
        send(pen, kHover);
        send(pen, kTip, 2000);
        bus().sendReport(pen, testsupport::penReport(kTip, 1100, 1050, 2500));
        desk().advanceBy(0.005);
    }

    // A left press the system lost: the helper's fallback press stands in, and stays down.
    void holdFallbackLeft(sim::DeviceID device) {
        desk().native().dropEdges(platform::kMouseButtonLeft, true, 1);
        bus().sendReport(device, taptest::relativeMouse(taptest::kLeft));
        desk().advanceBy(0.05);
    }

    std::vector<std::string> stderrLines() { return services().standardErrorLines(); }
    std::vector<std::string> systemLog() { return services().systemLogLines(); }

    template <typename T, typename U>
    static bool contains(const std::vector<T>& list, const U& value) {
        for (const T& v : list)
            if (v == value) return true;
        return false;
    }

    soak::Invariants checks_;
};

}  // namespace faulttest
