#pragma once

// What holds of the helper whatever it was given, checked on what applications received, on the
// lines it wrote to standard error and on its process state. The driven helper checks it after
// every step and the fault tests after theirs; a broken property comes back as a text, so
// neither needs a test framework.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/counters.h"
#include "core/process.h"
#include "platform/events.h"
#include "sim/event_system.h"

namespace soak {

// Besides every counter of the helper (helper::kCounters), the two sequence numbers that only
// ever grow.
struct Sequence {
    const char* name;
    int64_t (*read)(const helper::Process& process);
};

inline constexpr std::array<Sequence, 2> kSequences = {{
    {"penEventSequence", [](const helper::Process& p) { return p.pen.penEventSequence; }},
    {"mouseGeneration", [](const helper::Process& p) { return p.assist.mouseGeneration; }},
}};

// Slack for comparing uptimes that went through additions.
inline constexpr double kTimeSlack = 1e-9;  // seconds

// Applications' view of the stream, and the properties checked on it.
class Invariants {
  public:
    // The events applications received since the last call, in order.
    void take(const std::vector<sim::ReceivedEvent>& events, platform::Rect display);

    // A line the helper wrote to standard error.
    void takeLog(std::string_view line);

    // Checked after every step, against the helper's process state.
    void checkState(const helper::Process& process);

    // Once the connection is closed (Stop, Quit, a restart that failed), the helper holds
    // nothing down and no proximity open, as applications saw it.
    void checkStopped(const helper::Process& process);

    // A new helper process: its counters start again from zero.
    void processRestarted();

    const std::optional<std::string>& violation() const { return violation_; }
    void fail(std::string what);

    int64_t helperEvents() const { return helperEvents_; }

  private:
    // Applications tell buttons apart by type, and "other" buttons by their number.
    static int64_t buttonOf(const sim::EventData& e);
    // What the native observer records: left and right edges, and the middle button's.
    static bool observedEdge(const sim::EventData& e);

    void followButtons(const sim::EventData& e, bool byHelper);

    void takeNative(const sim::ReceivedEvent& r);

    void takeHelper(const sim::ReceivedEvent& r, platform::Rect display);

    void followProximity(const sim::EventData& e);

    // The pen's own presses: downs and ups alternate, and drags only while pressed.
    void followPen(const sim::EventData& e);

    void press(bool& down, bool to, std::string wrong);

    static bool insideDisplay(platform::Point p, platform::Rect d);

    // The recorded native edges all lie within the edge lifetime of the newest one, and are no
    // more than the native edges applications received that the system made in that stretch.
    void checkNativeEdges(const helper::Process& process);

    // What each counter, then each sequence number, last stood at.
    std::array<int64_t, helper::kCounterCount + kSequences.size()> last_{};
    std::map<int64_t, bool> pressedBy_;  // button -> pressed last by the helper
    bool penLeftDown_ = false;
    bool penRightDown_ = false;
    bool proximityOpen_ = false;
    std::vector<double> nativeEdgeTimes_;  // of this process, made at, sorted
    int64_t helperEvents_ = 0;
    std::optional<std::string> violation_;
};

}  // namespace soak
