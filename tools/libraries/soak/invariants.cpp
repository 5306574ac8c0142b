/*
 * Follows the helper's output as applications receive it and turns the first broken rule into a
 * text that stays put. Native and helper events both update one record of held buttons, while the
 * pen flags and the proximity flag follow helper events alone. The state checks then compare the
 * process's counters and lists with what was gathered here. Received events therefore have to be
 * handed in before the process state is checked, because the native edge check counts the edges
 * already delivered.
 */
#include "soak/invariants.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/event_outlet.h"
#include "core/trace.h"
#include "hid/connection.h"
#include "mouse/observer.h"
#include "platform/event_kinds.h"

namespace soak {

namespace {

// What the helper's log lines begin with.
constexpr std::array<std::string_view, 4> kLogTags = {"[ok] ", "[warn] ", "[err] ", "[..] "};

}  // namespace

// Stops at the first violation, even in the middle of a batch. Later events are not followed, so
// the button, pen and proximity state is stale from then on, and the other checks return early
// too.
void Invariants::take(const std::vector<sim::ReceivedEvent>& events, platform::Rect display) {
    for (const sim::ReceivedEvent& r : events) {
        if (violation_) return;
        if (r.native) {
            takeNative(r);
        } else {
            takeHelper(r, display);
        }
    }
}

// Every line the helper writes goes through its log, which tags it.
void Invariants::takeLog(std::string_view line) {
    if (violation_) return;
    for (std::string_view tag : kLogTags)
        if (line.substr(0, tag.size()) == tag) return;
    fail("a standard-error line without a tag: \"" + std::string(line) + "\"");
}

void Invariants::checkState(const helper::Process& process) {
    if (violation_) return;
    // An equal value passes; only a drop fails. The stored value moves up on success alone, so the
    // message can name both numbers.
    auto grew = [this](std::size_t i, std::string_view name, int64_t value) {
        if (value < last_[i]) {
            fail(std::string(name) + " went down from " + std::to_string(last_[i]) + " to " +
                 std::to_string(value));
            return false;
        }
        last_[i] = value;
        return true;
    };
    for (std::size_t i = 0; i < helper::kCounterCount; ++i) {
        if (!grew(i, helper::kCounters[i].name, helper::kCounters[i].read(process))) return;
    }
    // Sequences sit behind the counters in last_, so sequence 1 uses slot kCounterCount + 1.
    // Adding to either table shifts or extends these slots, and the array's size follows from
    // both.
    for (std::size_t i = 0; i < kSequences.size(); ++i) {
        const Sequence& sequence = kSequences[i];
        if (!grew(helper::kCounterCount + i, sequence.name, sequence.read(process))) return;
    }
    const helper::Pen& pen = process.pen;
    if (pen.leftPenNumber > pen.penEventSequence || pen.rightPenNumber > pen.penEventSequence)
        return fail("a press number is above the event sequence");
    if (helper::activeMax(process.connection.device) < 0) return fail("activeMax is negative");
    if (process.penTrace.size() > helper::PenTrace::kCapacity)
        return fail("the pen trace holds " + std::to_string(process.penTrace.size()) + " lines");
    checkNativeEdges(process);
}

// Does nothing while the connection runs, since buttons may rightly be down then. A button last
// pressed by a native event may also stay down after the stop.
void Invariants::checkStopped(const helper::Process& process) {
    if (violation_ || helper::isRunning(process.connection)) return;
    for (const auto& [button, byHelper] : pressedBy_) {
        if (byHelper) {
            return fail("button " + std::to_string(button) +
                        " is still down from the helper after it stopped");
        }
    }
    // Asked separately from pressedBy_: a native release of the same button erases its entry there
    // but leaves the pen flags as they were.
    if (penLeftDown_ || penRightDown_) return fail("a pen button is down after the stop");
    if (proximityOpen_) return fail("a proximity enter has no exit after the stop");
}

// Buttons, pen flags and proximity are kept, because applications outlive the helper process and
// still see what the old one left down. The edge times go, since the new process has recorded none
// of them.
void Invariants::processRestarted() {
    last_.fill(0);
    nativeEdgeTimes_.clear();
}

void Invariants::fail(std::string what) {
    if (!violation_) violation_ = std::move(what);
}

// Asked of presses and releases, which always have a button.
int64_t Invariants::buttonOf(const sim::EventData& e) {
    const int64_t number = e.integer(platform::kMouseEventButtonNumber);
    return platform::eventButton(e.type, number).value_or(number);
}

bool Invariants::observedEdge(const sim::EventData& e) {
    if (!platform::isButtonEdge(e.type)) return false;
    if (platform::isOtherButton(e.type))
        return e.integer(platform::kMouseEventButtonNumber) == platform::kMouseButtonCenter;
    return true;
}

// The latest press decides who owns a button, and a release from either side clears it. A helper
// press followed by a native release thus leaves nothing held.
void Invariants::followButtons(const sim::EventData& e, bool byHelper) {
    if (platform::hasEdge(e.type, platform::EventEdge::Press)) pressedBy_[buttonOf(e)] = byHelper;
    if (platform::hasEdge(e.type, platform::EventEdge::Release)) pressedBy_.erase(buttonOf(e));
}

void Invariants::takeNative(const sim::ReceivedEvent& r) {
    if (r.event.has(platform::kEventSourceUserData) &&
        r.event.integer(platform::kEventSourceUserData) == helper::MAGIC)
        return fail("a native event carries the helper's marker");
    // Done before the filter below, so a button the observer ignores still counts as held or
    // released.
    followButtons(r.event, false);
    if (!observedEdge(r.event)) return;
    // The observer goes by the time the system made the edge, which need not follow the order
    // the edges arrived in.
    const double made = r.event.timestamp;
    // Equal times are all kept, because the check on the list counts edges. With 1.0 and 1.2
    // stored, a late arrival made at 1.1 goes between them; the binary searches in
    // checkNativeEdges need this order.
    nativeEdgeTimes_.insert(
        std::upper_bound(nativeEdgeTimes_.begin(), nativeEdgeTimes_.end(), made), made);
}

void Invariants::takeHelper(const sim::ReceivedEvent& r, platform::Rect display) {
    const sim::EventData& e = r.event;
    ++helperEvents_;
    if (e.integer(platform::kEventSourceUserData) != helper::MAGIC)
        return fail("a helper event of type " + std::to_string(e.type) + " lacks MAGIC");
    // Proximity events leave here, before the display and button checks, which concern pointer
    // events.
    if (e.type == platform::kEventTabletProximity) return followProximity(e);
    if (!insideDisplay(e.location, display))
        return fail("a helper event of type " + std::to_string(e.type) + " at (" +
                    std::to_string(e.location.x) + ", " + std::to_string(e.location.y) +
                    ") is off the display");
    followButtons(e, true);
    if (e.integer(platform::kMouseEventSubtype) == platform::kEventMouseSubtypeTabletPoint)
        followPen(e);
}

void Invariants::followProximity(const sim::EventData& e) {
    bool enter = e.integer(platform::kTabletProximityEventEnterProximity) != 0;
    if (enter == proximityOpen_)
        return fail(enter ? "proximity entered twice" : "proximity exit without enter");
    proximityOpen_ = enter;
}

void Invariants::followPen(const sim::EventData& e) {
    double pressure = e.real(platform::kMouseEventPressure);
    // Written as a negated range so that NaN, which fails every comparison, is reported as well.
    if (!(pressure >= 0.0 && pressure <= 1.0))
        return fail("pen pressure " + std::to_string(pressure) + " outside 0..1");
    // The pen's events are mouse events of its two buttons, the left and the right, or moves.
    const platform::EventKind* kind = platform::eventKind(e.type);
    const std::optional<platform::MouseButton> button = platform::namedButton(e.type);
    if (kind == nullptr || kind->tablet || platform::isOtherButton(e.type))
        return fail("a pen event of type " + std::to_string(e.type));
    if (kind->edge == platform::EventEdge::Move) {
        if (penLeftDown_ || penRightDown_) fail("pen moved while a button is down");
        return;
    }
    // Reading the button relies on the checks above having turned away moves, tablet kinds and
    // other buttons.
    const bool left = *button == platform::kMouseButtonLeft;
    bool& down = left ? penLeftDown_ : penRightDown_;
    const std::string pen = left ? "pen left" : "pen right";
    switch (kind->edge) {
        case platform::EventEdge::Press:
            return press(down, true, pen + " down twice");
        case platform::EventEdge::Release:
            return press(down, false, pen + " up without a down");
        case platform::EventEdge::Drag:
            if (!down) fail(pen + " dragged without a down");
            return;
        case platform::EventEdge::Move:
        case platform::EventEdge::Proximity:
            return;  // told apart above
    }
}

// The flag must change with each call: a press while it is already true, or a release while it is
// false, fails and leaves it alone.
void Invariants::press(bool& down, bool to, std::string wrong) {
    if (down == to) return fail(std::move(wrong));
    down = to;
}

bool Invariants::insideDisplay(platform::Point p, platform::Rect d) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    // The far edges are the last whole pixel, inclusive: on a display starting at 0 and 1440 wide,
    // x = 1439 passes and 1439.5 does not.
    return p.x >= platform::rectMinX(d) && p.y >= platform::rectMinY(d) &&
           p.x <= platform::rectMinX(d) + platform::rectWidth(d) - 1 &&
           p.y <= platform::rectMinY(d) + platform::rectHeight(d) - 1;
}

void Invariants::checkNativeEdges(const helper::Process& process) {
    const std::vector<helper::MouseEdge>& edges = process.assist.nativeEdges;
    if (edges.empty()) return;
    // The newest time is searched for, as the list need not be in time order.
    double newest = edges.front().time;
    for (const helper::MouseEdge& e : edges) newest = std::max(newest, e.time);
    for (const helper::MouseEdge& e : edges) {
        if (newest - e.time > helper::kNativeEdgeLifetime + kTimeSlack)
            return fail("a native edge older than the lifetime stayed in the list");
    }
    auto from = std::lower_bound(nativeEdgeTimes_.begin(), nativeEdgeTimes_.end(),
                                 newest - helper::kNativeEdgeLifetime - kTimeSlack);
    auto to =
        std::upper_bound(nativeEdgeTimes_.begin(), nativeEdgeTimes_.end(), newest + kTimeSlack);
    auto delivered = static_cast<std::size_t>(std::distance(from, to));
    // Holding fewer edges than were delivered is accepted; holding more means an edge was recorded
    // twice or without a native event behind it.
    if (edges.size() > delivered)
        return fail("nativeEdges holds " + std::to_string(edges.size()) + " edges; only " +
                    std::to_string(delivered) + " arrived in its window");
}

}  // namespace soak
