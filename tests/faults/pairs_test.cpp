// What applications are left with, read from the ordered stream they received alone, the
// helper's events and the system's together: for each button (by type, the "other" buttons by
// number) presses and releases alternate, for each tablet device ID proximity enters and exits
// alternate, nothing is held once the user has let go, and each press the user made reached
// applications once. Played through the whole helper with the system's own input handling on,
// in the timings that used to break it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "faults/fault_fixture.h"
#include "platform/event_kinds.h"

namespace {

using namespace platform;

// --- The account ---

struct Account {
    // Counts each press seen, faulty or not, so a press that arrived twice shows as 2. A button
    // never pressed has no entry.
    std::map<int64_t, int64_t> presses;  // by button
    // One line per broken rule in stream order, followed by whatever is still held or in proximity
    // when the stream ends.
    std::vector<std::string> faults;
};

// The button of a press or release, and whether it is a press.
std::optional<std::pair<int64_t, bool>> buttonEdge(const sim::EventData& e) {
    if (!isButtonEdge(e.type)) return std::nullopt;
    const std::optional<int64_t> button = eventButton(e.type, e.integer(kMouseEventButtonNumber));
    if (!button) return std::nullopt;
    return std::pair<int64_t, bool>{*button, hasEdge(e.type, EventEdge::Press)};
}

// The suffix names which side sent the event, since a doubled press usually comes once from each.
std::string whose(const sim::ReceivedEvent& r) {
    return (r.native ? " (system's, at " : " (helper's, at ") + std::to_string(r.time) + ")";
}

// Walks the stream once, keeping the last known state of each button and each tablet. For down,
// down, up of one button it gives one fault (the second down), two presses and nothing held at the
// end.
Account account(const std::vector<sim::ReceivedEvent>& events) {
    Account a;
    std::map<int64_t, bool> held;
    std::map<int64_t, bool> inProximity;
    for (const sim::ReceivedEvent& r : events) {
        if (auto edge = buttonEdge(r.event)) {
            const auto [button, down] = *edge;
            const std::string name = "button " + std::to_string(button);
            // A button not met before starts as up, because the map creates it as false: a first
            // press is right and a first release is a fault.
            if (down && held[button]) a.faults.push_back(name + " pressed while held" + whose(r));
            if (!down && !held[button]) a.faults.push_back(name + " released while up" + whose(r));
            // The state follows the event even after a fault, so one wrong event is reported once
            // and does not make the correct ones after it look wrong.
            held[button] = down;
            if (down) ++a.presses[button];
        }
        if (r.event.type == kEventTabletProximity) {
            const int64_t device = r.event.integer(kTabletProximityEventDeviceID);
            const bool enter = r.event.integer(kTabletProximityEventEnterProximity) != 0;
            const std::string name = "tablet " + std::to_string(device);
            // Kept by device ID, so two tablets may be in proximity at once without a fault.
            if (enter && inProximity[device])
                a.faults.push_back(name + " entered while in proximity" + whose(r));
            if (!enter && !inProximity[device])
                a.faults.push_back(name + " left while out of proximity" + whose(r));
            inProximity[device] = enter;
        }
    }
    // Alternation alone would accept a stream that stops after a press, so what is left down has
    // to be looked for here.
    for (const auto& [button, down] : held)
        if (down) a.faults.push_back("button " + std::to_string(button) + " held at the end");
    for (const auto& [device, in] : inProximity)
        if (in) a.faults.push_back("tablet " + std::to_string(device) + " in proximity at the end");
    return a;
}

// The account itself catches each way a stream can be wrong.
sim::ReceivedEvent edge(EventType type, bool native, int64_t button = 0) {
    sim::EventData e;
    e.type = type;
    // Left and right edges ignore this field, so the default of 0 does not turn a right press into
    // a left one.
    e.setInteger(kMouseEventButtonNumber, button);
    // The time is 0 for every made-up event: the account goes by position in the vector and uses
    // the time just in its messages.
    return {0, native, e};
}

sim::ReceivedEvent proximity(bool enter, int64_t device) {
    sim::EventData e;
    e.type = kEventTabletProximity;
    e.setInteger(kTabletProximityEventDeviceID, device);
    e.setInteger(kTabletProximityEventEnterProximity, enter ? 1 : 0);
    return {0, true, e};
}

TEST(PairsAccount, CatchesEachWayAStreamIsWrong) {
    struct Case {
        const char* what;
        std::vector<sim::ReceivedEvent> stream;
        // How many faults are expected; their wording is not compared.
        std::size_t faults;
    };
    const Case cases[] = {
        {"a click", {edge(kEventLeftMouseDown, true), edge(kEventLeftMouseUp, true)}, 0},
        {"a press twice",
         {edge(kEventLeftMouseDown, false), edge(kEventLeftMouseDown, true),
          edge(kEventLeftMouseUp, false)},
         1},
        {"a lone release", {edge(kEventRightMouseUp, true)}, 1},
        {"a press never released", {edge(kEventRightMouseDown, true)}, 1},
        {"other buttons apart",
         {edge(kEventOtherMouseDown, true, 2), edge(kEventOtherMouseDown, true, 3),
          edge(kEventOtherMouseUp, true, 2), edge(kEventOtherMouseUp, true, 3)},
         0},
        {"an enter never left", {proximity(true, 257)}, 1},
        {"tablets apart",
         {proximity(true, 257), proximity(true, 258), proximity(false, 257), proximity(false, 258)},
         0},
        {"an enter twice, a lone exit",
         {proximity(true, 257), proximity(true, 257), proximity(false, 257), proximity(false, 257)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(account(c.stream).faults.size(), c.faults);
    }
    // Index 1 is the case "a press twice", so the order of the table matters here. Its helper
    // press and system press both count for button 0, giving 2.
    EXPECT_EQ(account(cases[1].stream).presses.at(0), 2);
}

// --- Through the whole helper ---

enum class Kind { Pen, Mouse, Unplug };

struct Step {
    // Measured from the start, not from the step before, so steps must be listed in rising order.
    double at;  // seconds from the first step
    Kind kind;
    uint8_t bits = 0;  // the pen's switches, or the mouse's buttons
};

Step pen(double at, uint8_t switches) {
    return {at, Kind::Pen, switches};
}
Step mouse(double at, uint8_t buttons) {
    return {at, Kind::Mouse, buttons};
}
Step unplug(double at) {
    return {at, Kind::Unplug};
}

constexpr uint8_t kAway = sim::kQuillonPenAway;
constexpr uint8_t kHover = sim::kQuillonPenHover;
constexpr uint8_t kTip = sim::kQuillonPenTip;
constexpr uint8_t kHoverBarrel = sim::kQuillonPenHoverBarrel;
constexpr uint8_t kTipBarrel = sim::kQuillonPenTipBarrel;

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    // Compared as a whole map: a button missing here must not be pressed at all. The tip is button
    // 0, the barrel 1 and the mouse's middle button 2.
    std::map<int64_t, int64_t> presses;  // what the user pressed, by button
    // Seconds by which the system's events follow the report; negative puts them ahead of the
    // helper.
    double nativeDelay = 0;
    // Seconds of main thread cost. Fields are filled by position, so a scenario that sets this
    // must also write the delay before it, even when that is 0.
    double mainLatency = 0;
};

// The last report with the tip pressed is at 0.015, so the filter's 0.15 s window closes at about
// 0.165. A system 0.145 s behind delivers its release right at that edge; one 0.2 s behind
// delivers even its press, at 0.205, after it. Must stay above kScenarios, which copies it during
// initialization.
const std::vector<Step> kStroke = {pen(0, kHover),   pen(0.005, kTip),   pen(0.010, kTip),
                                   pen(0.015, kTip), pen(0.020, kHover), pen(0.3, kHover),
                                   pen(0.305, kAway)};

const Scenario kScenarios[] = {
    {"the barrel held across a stroke, released 0.1 s after the tip lifts",
     {pen(0, kHover), pen(0.005, kHoverBarrel), pen(0.010, kTipBarrel), pen(0.015, kTipBarrel),
      pen(0.020, kHoverBarrel), pen(0.120, kHover), pen(0.4, kAway)},
     {{0, 1}, {1, 1}}},
    {"the pen leaves range 0.05 s after the tip lifts",
     {pen(0, kHover), pen(0.005, kTip), pen(0.010, kTip), pen(0.015, kHover), pen(0.065, kAway)},
     {{0, 1}}},
    {"a barrel click while hovering",
     {pen(0, kHover), pen(0.005, kHoverBarrel), pen(0.010, kHoverBarrel), pen(0.015, kHover),
      pen(0.3, kAway)},
     {{1, 1}}},
    {"a stroke that begins without hover",
     {pen(0, kTip), pen(0.005, kTip), pen(0.010, kHover), pen(0.3, kAway)},
     {{0, 1}}},
    {"a stroke, the system 1 ms ahead", kStroke, {{0, 1}}, -0.001},
    {"a stroke, the system 50 ms ahead", kStroke, {{0, 1}}, -0.05},
    {"a stroke, the system 0.145 s behind", kStroke, {{0, 1}}, 0.145},
    {"a stroke, the system 0.2 s behind", kStroke, {{0, 1}}, 0.2},
    {"unplugged with a stroke open",
     {pen(0, kHover), pen(0.005, kTip), pen(0.010, kTip), unplug(0.012)},
     {{0, 1}}},
    // The system's press and enter come after the device left; they were made while it was
    // there, for reports the helper had, and are dropped as they would have been then.
    {"unplugged just after the tip went down, the system 0.01 s behind",
     {pen(0, kHover), pen(0.005, kTip), unplug(0.005001)},
     {{0, 1}},
     0.01},
    {"unplugged just after the pen came into range, the system 0.01 s behind",
     {pen(0, kHover), unplug(0.000001)},
     {},
     0.01},
    // Within the longest the system may lag, 1 s.
    {"unplugged just after the tip went down, the system 0.99 s behind",
     {pen(0, kHover), pen(0.005, kTip), unplug(0.005001)},
     {{0, 1}},
     0.99},
    // The system's press came and was dropped before the helper had its report, and the device
    // left before it could: the helper posts its own, so the stroke does not vanish.
    {"unplugged just after the tip went down, the system 0.02 s ahead",
     {pen(0, kHover), pen(0.005, kTip), unplug(0.005001)},
     {{0, 1}},
     -0.02},
    {"a tap the helper never had, then unplugged, the system 0.02 s ahead",
     {pen(0, kHover), pen(0.005, kTip), pen(0.010, kHover), pen(0.015, kTip), pen(0.020, kHover),
      unplug(0.021)},
     {{0, 2}},
     -0.02},
    {"a barrel click the helper never had, then unplugged, the system 0.02 s ahead",
     {pen(0, kHover), pen(0.005, kHoverBarrel), pen(0.010, kHover), unplug(0.011)},
     {{1, 1}},
     -0.02},
    {"a short click on a busy main thread",
     {mouse(0, taptest::kLeft), mouse(0.008, taptest::kNoButton)},
     {{0, 1}},
     0,
     0.035},
    {"a short click, the system 0.04 s ahead",
     {mouse(0, taptest::kLeft), mouse(0.008, taptest::kNoButton)},
     {{0, 1}},
     -0.04},
    {"clicks on a busy main thread, the system 0.02 s ahead",
     {mouse(0, taptest::kLeft), mouse(0.09, taptest::kNoButton), mouse(0.9, taptest::kRight),
      mouse(0.908, taptest::kNoButton)},
     {{0, 1}, {1, 1}},
     -0.02,
     0.035},
    {"clicks on a busy main thread, the system 0.025 s behind",
     {mouse(0, taptest::kLeft), mouse(0.09, taptest::kNoButton), mouse(0.9, taptest::kMiddle),
      mouse(0.908, taptest::kNoButton)},
     {{0, 1}, {2, 1}},
     0.025,
     0.035},
};

class FaultPairs : public apptest::LaunchedHelper {};

TEST_F(FaultPairs, EveryPressIsReleasedAndEveryActionArrivesOnce) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.what);
        // The test framework has already set up the fixture once, so it is torn down first; each
        // scenario then gets a desktop and helper of its own.
        TearDown();
        SetUp();
        const sim::DeviceID device = plug();
        launch();
        // Set after the launch, so that the delay and the thread cost bear on the scenario's
        // reports and not on starting up.
        desk().native().setDelay(s.nativeDelay);
        desk().scheduler().setMainThreadCost(sim::ticksFromSeconds(s.mainLatency));
        const double start = desk().now();
        for (const Step& step : s.steps) {
            // Advances to an absolute time, so time already spent is not added again. When the
            // moment has come, as for a step at 0, the report goes out without running anything
            // first.
            if (start + step.at > desk().now()) desk().advanceBy(start + step.at - desk().now());
            switch (step.kind) {
                case Kind::Pen:
                    bus().sendReport(device,
                                     testsupport::penReport(step.bits, 1000, 1000,
                                                            (step.bits & 1) != 0 ? 2000 : 0));
                    break;
                case Kind::Mouse:
                    bus().sendReport(device, taptest::relativeMouse(step.bits));
                    break;
                case Kind::Unplug:
                    // No release report follows, yet the account still demands that the open press
                    // be released.
                    bus().detach(device);
                    break;
            }
        }
        // Longer than the largest system delay, 0.2 s, so late events and pending decisions are in
        // before anything still held counts as a fault.
        desk().advanceBy(1.0);
        const Account a = account(received());
        // Comparing with an empty list, not a size, makes a failure print the fault lines.
        EXPECT_EQ(a.faults, std::vector<std::string>{});
        // Needed beside the faults: a click lost entirely, press and release, breaks no
        // alternation and shows up just as a missing count.
        EXPECT_EQ(a.presses, s.presses);
    }
}

}  // namespace
