/*
 * Keeps account of whether what a pen device reported reached applications exactly once. Device
 * reports open expectations, a stroke when the tip goes down and an edge when a mouse button
 * changes, and received events are tallied against whichever expectation is open. An expectation
 * is scored when the next one of its kind replaces it, or in finish(), so late events still count
 * towards it. One device is followed at a time, and calls must come in the order things happened,
 * with finish() last.
 */
#include "replay/delivery.h"

#include "pen/events.h"
#include "platform/events.h"
#include "replay/explain.h"
#include "replay/json.h"
#include "sim/quillon_device.h"

namespace replay {

namespace {

constexpr std::size_t kSwitchByte = 1;  // after the report ID
constexpr std::size_t kButtonByte = 1;
// The index is the button number used throughout: it selects the slot in edges_ and must agree
// with the numbers buttonEdgeOf gives, 0 for left, 1 for right and 2 for the middle button.
constexpr std::array<std::uint8_t, 3> kButtonBits = {
    sim::kQuillonMouseLeft, sim::kQuillonMouseRight, sim::kQuillonMouseMiddle};

// Tells the helper's own events from others by the mark in their user data. The field is tested
// for first, as an event may not carry it.
bool helperMarked(const sim::EventData& e) {
    return e.has(platform::kEventSourceUserData) &&
           e.integer(platform::kEventSourceUserData) == helper::MAGIC;
}

// Pen input can also travel as an ordinary mouse event whose subtype says it came from a tablet.
bool tabletSubtype(const sim::EventData& e) {
    if (!e.has(platform::kMouseEventSubtype)) return false;
    const std::int64_t subtype = e.integer(platform::kMouseEventSubtype);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

bool tabletEvent(const sim::EventData& e) {
    return e.type == platform::kEventTabletPointer || e.type == platform::kEventTabletProximity ||
           tabletSubtype(e);
}

// The button and direction of a button event; none for any other event.
struct ButtonEdge {
    // Not limited to the buttons counted here: an "other" event can carry any number, so
    // received() checks the range before using it as an index.
    std::size_t button;
    bool down;
};
std::optional<ButtonEdge> buttonEdgeOf(const sim::EventData& e) {
    switch (e.type) {
        case platform::kEventLeftMouseDown:
            return ButtonEdge{0, true};
        case platform::kEventLeftMouseUp:
            return ButtonEdge{0, false};
        case platform::kEventRightMouseDown:
            return ButtonEdge{1, true};
        case platform::kEventRightMouseUp:
            return ButtonEdge{1, false};
        case platform::kEventOtherMouseDown:
        case platform::kEventOtherMouseUp:
            if (!e.has(platform::kMouseEventButtonNumber)) return std::nullopt;
            return ButtonEdge{
                static_cast<std::size_t>(e.integer(platform::kMouseEventButtonNumber)),
                e.type == platform::kEventOtherMouseDown};
        default:
            return std::nullopt;
    }
}

}  // namespace

// The first device the helper would take is followed, and further ones are ignored until it is
// detached. The pen report ID is read only after the verdict says the device is taken.
void Delivery::attached(std::size_t position, const rec::Device& device) {
    if (followed_) return;
    DeviceVerdict verdict = explainDevice(device);
    if (!verdict.taken) return;
    followed_ = position;
    penReportID_ = *verdict.penReportID;
    mouseReports_ = device.product == sim::kQuillonProductWithMouse;
}

// The stroke the device was making ends with it; buttons it held are not edges of its reports.
void Delivery::detached(std::size_t position, double time) {
    if (!followed_ || *followed_ != position) return;
    // The stroke is ended but not scored, so the helper's closing event can still arrive and be
    // counted.
    if (stroke_ && !stroke_->upAt) stroke_->upAt = time;
    tip_ = false;
    // Starting again from zero means a button held when the device comes back counts as a new
    // press.
    relativeButtons_ = absoluteButtons_ = buttons_ = 0;
    followed_.reset();
}

void Delivery::reportSent(double time, std::size_t position, std::span<const std::uint8_t> bytes) {
    // Also guarantees that the report ID and the byte after it exist before they are read.
    if (!followed_ || *followed_ != position || bytes.size() <= kSwitchByte) return;
    const std::uint8_t id = bytes[0];
    if (id == penReportID_) {
        // A report of any other length is ignored, not read in part.
        if (bytes.size() == 1 + sim::kQuillonPenPayloadBytes) penReport(time, bytes[kSwitchByte]);
        return;
    }
    if (!mouseReports_) return;
    if ((id == sim::kQuillonRelativeMouseReportID &&
         bytes.size() == 1 + sim::kQuillonRelativeMousePayloadBytes) ||
        (id == sim::kQuillonAbsoluteMouseReportID &&
         bytes.size() == 1 + sim::kQuillonAbsoluteMousePayloadBytes)) {
        mouseReport(time, id, bytes[kButtonByte]);
    }
}

void Delivery::penReport(double time, std::uint8_t switches) {
    const bool tip = (switches & sim::kQuillonSwitchTip) != 0;
    // Reports repeat while the pen moves; only a change of the tip switch starts or ends a stroke.
    if (tip == tip_) return;
    tip_ = tip;
    if (!tip) {
        if (stroke_ && !stroke_->upAt) stroke_->upAt = time;
        return;
    }
    closeStroke();
    stroke_ = Stroke{time, std::nullopt, 0, 0, false, 0};
    ++counts_.strokes;
}

void Delivery::mouseReport(double time, std::uint8_t reportID, std::uint8_t buttons) {
    (reportID == sim::kQuillonRelativeMouseReportID ? relativeButtons_ : absoluteButtons_) =
        buttons;
    // The two mouse reports each carry their own button state, and a button is down while either
    // says so. If both hold left and one lets go, the combined bit stays set and no edge is
    // counted; the edge comes when the second lets go.
    const std::uint8_t combined = relativeButtons_ | absoluteButtons_;
    for (std::size_t button = 0; button < kButtons; ++button) {
        const bool was = (buttons_ & kButtonBits[button]) != 0;
        const bool down = (combined & kButtonBits[button]) != 0;
        if (was == down) continue;
        // Scores the previous edge of the same button and direction before its slot is reused. A
        // press and its release have separate slots, so neither closes the other.
        closeEdge(button, down);
        edges_[button][down ? 1 : 0] = Edge{time, 0};
        ++counts_.buttonEdges;
    }
    buttons_ = combined;
}

void Delivery::closeStroke() {
    if (!stroke_) return;
    // Delivered once means one down followed by one up from the helper and no native pen event
    // during the stroke.
    if (stroke_->downs == 1 && stroke_->ups == 1 && !stroke_->upBeforeDown &&
        stroke_->native == 0) {
        ++counts_.strokesDeliveredOnce;
    }
    stroke_.reset();
}

void Delivery::closeEdge(std::size_t button, bool down) {
    std::optional<Edge>& edge = edges_[button][down ? 1 : 0];
    // Zero means the edge was lost and two or more that it was repeated; neither scores.
    if (edge && edge->received == 1) ++counts_.buttonEdgesDeliveredOnce;
    edge.reset();
}

void Delivery::received(const sim::ReceivedEvent& event) {
    // Tablet events are taken out first, because a pen's left down would otherwise also pass as a
    // mouse click.
    if (tabletEvent(event.event)) return penEvent(event);
    if (std::optional<ButtonEdge> edge = buttonEdgeOf(event.event)) {
        if (edge->button < kButtons) buttonEvent(edge->button, edge->down);
    }
}

void Delivery::penEvent(const sim::ReceivedEvent& event) {
    if (!stroke_ || event.time < stroke_->downAt) return;
    const sim::EventData& e = event.event;
    if (event.native) {
        // Native events count against the stroke up to and including the moment the tip lifts;
        // later ones do not.
        if (!stroke_->upAt || event.time <= *stroke_->upAt) {
            ++stroke_->native;
            ++counts_.nativeDuringStrokes;
        }
        return;
    }
    if (!helperMarked(e)) return;
    if (e.type == platform::kEventLeftMouseDown) ++stroke_->downs;
    if (e.type == platform::kEventLeftMouseUp) {
        // Order matters as well as number: an up followed by a down ends with one of each, yet the
        // stroke is not delivered once.
        if (stroke_->downs == 0) stroke_->upBeforeDown = true;
        ++stroke_->ups;
    }
}

// A pen's left button events are the stroke's, not a click's; they do not come here.
void Delivery::buttonEvent(std::size_t button, bool down) {
    std::optional<Edge>& edge = edges_[button][down ? 1 : 0];
    // The source is not checked, so a native click and a helper's copy of it make two. With no
    // edge open, the event is dropped.
    if (edge) ++edge->received;
}

// Closes what is still open, without which the last stroke and the last edges would never be
// scored. Closing empties the slots, so a second call returns the same counts.
DeliveryCounts Delivery::finish() {
    closeStroke();
    for (std::size_t button = 0; button < kButtons; ++button) {
        closeEdge(button, true);
        closeEdge(button, false);
    }
    return counts_;
}

std::string Delivery::json(const DeliveryCounts& counts) {
    std::string out;
    json::Object object(out);
    object.integer("strokes", static_cast<std::int64_t>(counts.strokes));
    object.integer("strokesDeliveredOnce", static_cast<std::int64_t>(counts.strokesDeliveredOnce));
    object.integer("nativeDuringStrokes", static_cast<std::int64_t>(counts.nativeDuringStrokes));
    object.integer("buttonEdges", static_cast<std::int64_t>(counts.buttonEdges));
    object.integer("buttonEdgesDeliveredOnce",
                   static_cast<std::int64_t>(counts.buttonEdgesDeliveredOnce));
    object.close();
    return out;
}

}  // namespace replay
