#include "replay/delivery.h"

#include <algorithm>

#include "platform/event_kinds.h"
#include "platform/events.h"
#include "replay/explain.h"
#include "replay/json.h"
#include "sim/quillon_device.h"
#include "toolkit/event_names.h"

namespace replay {

namespace {

constexpr std::size_t kSwitchByte = 1;  // after the report ID
constexpr std::size_t kButtonByte = 1;
constexpr std::array<std::uint8_t, kMouseButtons> kButtonBits = {
    sim::kQuillonMouseLeft, sim::kQuillonMouseRight, sim::kQuillonMouseMiddle};

// The button (0 left, 1 right, 2 and up by their number) and direction of a button event;
// none for any other event.
struct ButtonEdge {
    std::int64_t button;
    bool down;
};
std::optional<ButtonEdge> buttonEdgeOf(const sim::EventData& e) {
    if (!platform::isButtonEdge(e.type)) return std::nullopt;
    const std::optional<std::int64_t> button = toolkit::buttonOf(e);
    if (!button) return std::nullopt;
    return ButtonEdge{*button, platform::hasEdge(e.type, platform::EventEdge::Press)};
}

// How a button stands: what applications received of it.
void writeSoundness(json::Object& object, const ButtonAccount& b) {
    object.integer("presses", static_cast<std::int64_t>(b.presses));
    object.integer("releases", static_cast<std::int64_t>(b.releases));
    object.integer("doubled", static_cast<std::int64_t>(b.doubled));
    object.integer("lone", static_cast<std::int64_t>(b.lone));
    object.integer("stuck", static_cast<std::int64_t>(b.stuck));
}

void appendButton(std::string& out, const ButtonAccount& b) {
    json::Object object(out);
    writeSoundness(object, b);
    object.integer("actions", static_cast<std::int64_t>(b.actions));
    std::string& delivered = object.key("delivered");
    delivered += '[';
    for (std::size_t n = 0; n < b.delivered.size(); ++n) {
        if (n > 0) delivered += ',';
        json::appendInteger(delivered, static_cast<std::int64_t>(b.delivered[n]));
    }
    delivered += ']';
    object.integer("unattributed", static_cast<std::int64_t>(b.unattributed));
    object.close();
}

void appendSoundness(std::string& out, const ButtonAccount& b) {
    json::Object object(out);
    writeSoundness(object, b);
    object.close();
}

// Applications keep one state per button, held or not: a second press while held changes
// nothing but is a fault, and the one release after it lets go. The fault, when there is one.
std::optional<DeliveryFault::Kind> followButton(ButtonAccount& account, bool& held, bool down) {
    std::optional<DeliveryFault::Kind> fault;
    if (down) {
        ++account.presses;
        if (held) {
            ++account.doubled;
            fault = DeliveryFault::Kind::Doubled;
        }
    } else {
        ++account.releases;
        if (!held) {
            ++account.lone;
            fault = DeliveryFault::Kind::Lone;
        }
    }
    held = down;
    return fault;
}

// The entry of a tablet device ID in a table that follows the first few seen: found, or taken
// while there is room; none (and counted) past it.
template <typename Entry, std::size_t N>
Entry* entryFor(std::array<Entry, N>& entries, std::size_t& used, std::uint64_t& untracked,
                std::int64_t device) {
    for (std::size_t n = 0; n < used; ++n) {
        if (entries[n].account.device == device) return &entries[n];
    }
    if (used == N) {
        ++untracked;
        return nullptr;
    }
    Entry& entry = entries[used++];
    entry.account.device = device;
    return &entry;
}

void appendProximity(std::string& out, const ProximityAccount& p) {
    json::Object object(out);
    object.integer("device", p.device);
    object.integer("enters", static_cast<std::int64_t>(p.enters));
    object.integer("exits", static_cast<std::int64_t>(p.exits));
    object.integer("doubled", static_cast<std::int64_t>(p.doubled));
    object.integer("lone", static_cast<std::int64_t>(p.lone));
    object.integer("stuck", static_cast<std::int64_t>(p.stuck));
    object.close();
}

}  // namespace

bool DeliveryCounts::penOnce() const {
    if (!tip.once() || !barrel.once() || proximityUntracked != 0) return false;
    if (otherTabletsUntracked != 0) return false;
    const auto sound = [](const ButtonAccount& b) {
        return b.doubled == 0 && b.lone == 0 && b.stuck == 0;
    };
    if (!std::all_of(otherTablets.begin(), otherTablets.begin() + otherTabletCount,
                     [&](const OtherTabletAccount& t) { return sound(t.tip) && sound(t.barrel); }))
        return false;
    return std::all_of(proximity.begin(), proximity.begin() + proximityDevices,
                       [](const ProximityAccount& p) { return p.once(); });
}

bool DeliveryCounts::mouseOnce() const {
    return std::all_of(mouse.begin(), mouse.end(), [](const ButtonAccount& b) { return b.once(); });
}

// --- One button's edges ---

std::optional<platform::Point> Delivery::Edges::made(bool down, bool action, double time,
                                                     platform::Point place,
                                                     ButtonAccount& account) {
    Edge& slot = ring_[made_ % kOpenEdges];
    std::optional<platform::Point> lost;
    if (made_ >= kOpenEdges && close(slot, account)) lost = slot.place;
    slot = Edge{down, action, time, {}, place};
    ++made_;
    if (action) ++account.actions;
    if (waiting_[down ? 1 : 0] > 0) {
        --waiting_[down ? 1 : 0];
        count(System, made_ - 1);
    }
    return lost;
}

void Delivery::Edges::count(Source source, std::uint64_t at) {
    Edge& edge = ring_[at % kOpenEdges];
    if (edge.deliveries[source] < 2) ++edge.deliveries[source];
    next_[source] = at + 1;
}

// The first edge a delivery of this direction made from a report of time `made` can answer:
// the button's last edge up to that report when it is of this direction (the report made it,
// or the button stood so by then), else the one after it, which may be still to come (the
// report let go of the button in one of the device's reports while the other held it: the
// user's release comes with the other). None when no edge was made by then.
std::optional<std::uint64_t> Delivery::Edges::firstAnswered(double made, bool down) const {
    const std::uint64_t oldest = made_ > kOpenEdges ? made_ - kOpenEdges : 0;
    for (std::uint64_t at = made_; at > oldest; --at) {
        const Edge& edge = ring_[(at - 1) % kOpenEdges];
        if (edge.time <= made) return edge.down == down ? at - 1 : at;
    }
    return std::nullopt;
}

// The button's own source (the one that makes its edges as a rule) has its deliveries
// attributed in its own order: each to its next edge of that direction, so that one it skipped
// (the system lost it, the helper left it to the system) is gone past with its next delivery of
// the other direction. The other source only fills in (mouse assist's fallback for an edge the
// system lost) or copies (the system's own pen edges): each of its deliveries goes to its next
// edge of that direction that the own source has not delivered, or when there is none, to its
// next edge of that direction, as a copy.
std::optional<std::uint64_t> Delivery::Edges::deliver(Source source, Source own, bool down,
                                                      bool& twice, std::optional<double> made) {
    const std::uint64_t oldest = made_ > kOpenEdges ? made_ - kOpenEdges : 0;
    std::uint64_t from = std::max(next_[source], oldest);
    // The system goes past the actions it made nothing of (a report whose buttons it does not
    // read), and a release it made ahead of the user's waits for it.
    const std::optional<std::uint64_t> answered = made ? firstAnswered(*made, down) : std::nullopt;
    if (answered && *answered >= from) {
        if (*answered == made_) {
            ++waiting_[down ? 1 : 0];
            return made_;
        }
        from = *answered;
    }
    std::optional<std::uint64_t> to;
    for (std::uint64_t at = from; at < made_ && !to; ++at) {
        const Edge& edge = ring_[at % kOpenEdges];
        if (edge.down == down && (source == own || edge.deliveries[own] == 0)) to = at;
    }
    for (std::uint64_t at = from; at < made_ && !to; ++at) {
        if (ring_[at % kOpenEdges].down == down) to = at;
    }
    if (!to) return std::nullopt;
    const Edge& edge = ring_[*to % kOpenEdges];
    twice = edge.action && edge.deliveries[Helper] + edge.deliveries[System] == 1;
    count(source, *to);
    return to;
}

bool Delivery::Edges::alsoBySystem(std::uint64_t at) {
    const std::uint64_t oldest = made_ > kOpenEdges ? made_ - kOpenEdges : 0;
    if (at < oldest || at >= made_) return false;
    Edge& edge = ring_[at % kOpenEdges];
    if (edge.deliveries[System] != 0) return false;
    edge.deliveries[System] = 1;
    return true;
}

bool Delivery::Edges::close(const Edge& edge, ButtonAccount& account) {
    if (!edge.action) return false;
    const unsigned total = edge.deliveries[Helper] + edge.deliveries[System];
    ++account.delivered[std::min(total, 2u)];
    return total == 0;
}

template <typename Lost>
void Delivery::Edges::finish(ButtonAccount& account, Lost&& lost) {
    const std::uint64_t oldest = made_ > kOpenEdges ? made_ - kOpenEdges : 0;
    for (std::uint64_t at = oldest; at < made_; ++at) {
        const Edge& edge = ring_[at % kOpenEdges];
        if (close(edge, account)) lost(edge.place);
    }
    made_ = 0;
    next_ = {};
    waiting_ = {};
}

// --- What the host sent ---

void Delivery::attached(std::size_t position, const rec::Device& device) {
    if (followed_) return;
    DeviceVerdict verdict = explainDevice(device);
    if (!verdict.taken) return;
    followed_ = position;
    if (std::find(everFollowed_.begin(), everFollowed_.end(), position) == everFollowed_.end())
        everFollowed_.push_back(position);
    knownTablet_.reset();
    penReportID_ = *verdict.penReportID;
    mouseReports_ = device.product == sim::kQuillonProductWithMouse;
}

void Delivery::detached(std::size_t position, double time) {
    if (!followed_ || *followed_ != position) return;
    now_ = time;
    if (tip_) edge(tipButton_, false, false);
    if (barrel_) edge(barrelButton_, false, false);
    for (std::size_t button = 0; button < kMouseButtons; ++button) {
        if ((buttons_ & kButtonBits[button]) != 0) edge(mouse_[button], false, false);
    }
    tip_ = barrel_ = false;
    relativeButtons_ = absoluteButtons_ = buttons_ = 0;
    followed_.reset();
}

void Delivery::reportSent(double time, std::size_t position, std::span<const std::uint8_t> bytes) {
    now_ = time;
    if (!followed_ || *followed_ != position || bytes.size() <= kSwitchByte) return;
    const std::uint8_t id = bytes[0];
    if (id == penReportID_) {
        if (bytes.size() == 1 + sim::kQuillonPenPayloadBytes) penReport(bytes[kSwitchByte]);
        return;
    }
    if (!mouseReports_) return;
    if ((id == sim::kQuillonRelativeMouseReportID &&
         bytes.size() == 1 + sim::kQuillonRelativeMousePayloadBytes) ||
        (id == sim::kQuillonAbsoluteMouseReportID &&
         bytes.size() == 1 + sim::kQuillonAbsoluteMousePayloadBytes)) {
        mouseReport(id, bytes[kButtonByte]);
    }
}

// A pen button's press is the user's action; its release only marks where the next press's
// deliveries begin.
void Delivery::penReport(std::uint8_t switches) {
    const bool tip = (switches & sim::kQuillonSwitchTip) != 0;
    const bool barrel = (switches & sim::kQuillonSwitchBarrel) != 0;
    if (tip != tip_) edge(tipButton_, tip, tip);
    if (barrel != barrel_) edge(barrelButton_, barrel, barrel);
    tip_ = tip;
    barrel_ = barrel;
}

// A button is held while either mouse report holds it; every edge of that is the user's.
void Delivery::mouseReport(std::uint8_t reportID, std::uint8_t buttons) {
    (reportID == sim::kQuillonRelativeMouseReportID ? relativeButtons_ : absoluteButtons_) =
        buttons;
    const std::uint8_t combined = relativeButtons_ | absoluteButtons_;
    for (std::size_t button = 0; button < kMouseButtons; ++button) {
        const bool was = (buttons_ & kButtonBits[button]) != 0;
        const bool down = (combined & kButtonBits[button]) != 0;
        if (was != down) edge(mouse_[button], down, true);
    }
    buttons_ = combined;
}

void Delivery::edge(Button& button, bool down, bool action) {
    const std::optional<platform::Point> lost = button.edges.made(
        down, action && (down || !button.pressActionsOnly), now_, place_, button.account);
    if (lost) fault(DeliveryFault::Kind::Lost, button.control, *lost);
}

void Delivery::fault(DeliveryFault::Kind kind, DeliveryFault::Control control, platform::Point at) {
    if (faultSink_) faultSink_(DeliveryFault{kind, control, now_, at});
}

// --- What applications received ---

// The system's tablet events of the followed device: the helper's own events are all its.
bool Delivery::followedTablet(std::int64_t tablet) {
    if (!tabletOwner_) return true;
    // A tablet device ID keeps its device; the last one asked about is nearly always the next.
    if (knownTablet_ && knownTablet_->first == tablet) return knownTablet_->second;
    const std::optional<std::size_t> owner = tabletOwner_(tablet);
    if (!owner) return true;
    const bool followed =
        std::find(everFollowed_.begin(), everFollowed_.end(), *owner) != everFollowed_.end();
    knownTablet_ = std::pair{tablet, followed};
    return followed;
}

void Delivery::received(const sim::ReceivedEvent& event) {
    // Until the helper has taken a device, what applications receive is some other device's
    // doing, which the helper does not answer for.
    if (everFollowed_.empty()) return;
    const sim::EventData& e = event.event;
    now_ = event.time;
    if (platform::hasEdge(e.type, platform::EventEdge::Proximity)) {
        if (!e.has(platform::kTabletProximityEventEnterProximity)) return;
        const std::int64_t device = e.has(platform::kTabletProximityEventDeviceID)
                                        ? e.integer(platform::kTabletProximityEventDeviceID)
                                        : 0;
        if (event.native && followedTablet(device)) systemInsideStroke();
        return proximityEvent(device,
                              e.integer(platform::kTabletProximityEventEnterProximity) != 0);
    }
    place_ = e.location;
    // The pen's events are tablet events or carry a tablet subtype; the device's mouse buttons'
    // do not.
    const bool tablet = toolkit::penEvent(e);
    const std::int64_t tabletID = e.integer(platform::kTabletEventDeviceID);
    std::optional<ButtonEdge> edge = buttonEdgeOf(e);
    if (!edge) {
        // A move or drag of the pen's: the system's, of the device, inside the helper's stroke.
        if (tablet && event.native && followedTablet(tabletID)) systemInsideStroke();
        return;
    }
    if (tablet) {
        if (event.native && !followedTablet(tabletID))
            return otherTabletEvent(tabletID, edge->button, edge->down);
        return penButtonEvent(event, edge->button, edge->down);
    }
    const Source source = event.native ? System : Helper;
    // The system stamps its own events with the time it received the report they came from.
    const std::optional<double> made =
        event.native && e.timestamp != 0 ? std::optional<double>(e.timestamp) : std::nullopt;
    if (edge->button >= 0 && edge->button < static_cast<std::int64_t>(kMouseButtons)) {
        buttonEvent(mouse_[static_cast<std::size_t>(edge->button)], source, edge->down, made);
    }
}

void Delivery::penButtonEvent(const sim::ReceivedEvent& event, std::int64_t button, bool down) {
    const Source source = event.native ? System : Helper;
    if (source == System) systemInsideStroke();
    if (button == platform::kMouseButtonRight) {
        buttonEvent(barrelButton_, source, down);
        return;
    }
    if (button != platform::kMouseButtonLeft) return;
    const std::optional<std::uint64_t> to = buttonEvent(tipButton_, source, down);
    if (source != Helper) return;
    helperTipHeld_ = down;
    strokeEdge_ = down ? to : std::nullopt;
}

// Applications saw the pen twice there: the stroke reached them more than once.
void Delivery::systemInsideStroke() {
    if (!helperTipHeld_ || !strokeEdge_) return;
    if (tipButton_.edges.alsoBySystem(*strokeEdge_)) {
        fault(DeliveryFault::Kind::Twice, DeliveryFault::Control::Tip, place_);
    }
}

void Delivery::otherTabletEvent(std::int64_t tablet, std::int64_t button, bool down) {
    if (button != platform::kMouseButtonLeft && button != platform::kMouseButtonRight) return;
    OtherTablet* entry = entryFor(otherTablets_, otherTabletCount_, otherTabletsUntracked_, tablet);
    if (entry == nullptr) return;
    const bool tip = button == platform::kMouseButtonLeft;
    if (auto found = followButton(tip ? entry->account.tip : entry->account.barrel,
                                  entry->held[tip ? 0 : 1], down)) {
        fault(*found, tip ? DeliveryFault::Control::Tip : DeliveryFault::Control::Barrel, place_);
    }
}

std::optional<std::uint64_t> Delivery::buttonEvent(Button& button, Source source, bool down,
                                                   std::optional<double> made) {
    if (auto found = followButton(button.account, button.held, down)) {
        fault(*found, button.control, place_);
    }
    if (down) button.pressedAt = place_;
    bool twice = false;
    const std::optional<std::uint64_t> to =
        button.edges.deliver(source, button.own, down, twice, made);
    // A pen button's releases are not actions: one with nothing to answer is already lone.
    if (!to && (down || !button.pressActionsOnly)) {
        ++button.account.unattributed;
        fault(DeliveryFault::Kind::Unattributed, button.control, place_);
    } else if (twice) {
        fault(DeliveryFault::Kind::Twice, button.control, place_);
    }
    return to;
}

void Delivery::proximityEvent(std::int64_t device, bool enter) {
    Proximity* entry = entryFor(proximity_, proximityDevices_, proximityUntracked_, device);
    if (entry == nullptr) return;
    ProximityAccount& account = entry->account;
    using Kind = DeliveryFault::Kind;
    if (enter) {
        ++account.enters;
        if (entry->in) {
            ++account.doubled;
            fault(Kind::Doubled, DeliveryFault::Control::Proximity, place_);
        }
    } else {
        ++account.exits;
        if (!entry->in) {
            ++account.lone;
            fault(Kind::Lone, DeliveryFault::Control::Proximity, place_);
        }
    }
    entry->in = enter;
}

DeliveryCounts Delivery::finish() {
    DeliveryCounts counts;
    const auto take = [this](Button& button) {
        if (button.held) {
            ++button.account.stuck;
            fault(DeliveryFault::Kind::Stuck, button.control, button.pressedAt);
        }
        button.held = false;
        // A release of the system's made ahead of the user's that none followed.
        for (std::uint64_t n = button.edges.waiting(); n > 0; --n) {
            ++button.account.unattributed;
            fault(DeliveryFault::Kind::Unattributed, button.control, place_);
        }
        button.edges.finish(button.account, [this, &button](platform::Point at) {
            fault(DeliveryFault::Kind::Lost, button.control, at);
        });
        ButtonAccount account = button.account;
        button.account = {};
        return account;
    };
    counts.tip = take(tipButton_);
    counts.barrel = take(barrelButton_);
    for (std::size_t button = 0; button < kMouseButtons; ++button) {
        counts.mouse[button] = take(mouse_[button]);
    }
    for (std::size_t n = 0; n < proximityDevices_; ++n) {
        if (proximity_[n].in) {
            ++proximity_[n].account.stuck;
            fault(DeliveryFault::Kind::Stuck, DeliveryFault::Control::Proximity, place_);
        }
        counts.proximity[n] = proximity_[n].account;
    }
    counts.proximityDevices = proximityDevices_;
    counts.proximityUntracked = proximityUntracked_;
    for (std::size_t n = 0; n < otherTabletCount_; ++n) {
        OtherTablet& other = otherTablets_[n];
        if (other.held[0]) {
            ++other.account.tip.stuck;
            fault(DeliveryFault::Kind::Stuck, DeliveryFault::Control::Tip, place_);
        }
        if (other.held[1]) {
            ++other.account.barrel.stuck;
            fault(DeliveryFault::Kind::Stuck, DeliveryFault::Control::Barrel, place_);
        }
        counts.otherTablets[n] = other.account;
    }
    counts.otherTabletCount = otherTabletCount_;
    counts.otherTabletsUntracked = otherTabletsUntracked_;
    counts.devices = everFollowed_.size();
    finished_ = counts;
    return counts;
}

std::string Delivery::json(const DeliveryCounts& counts) {
    std::string out;
    json::Object object(out);
    object.boolean("once", counts.once());
    {
        std::string& pen = object.key("pen");
        json::Object inner(pen);
        appendButton(inner.key("tip"), counts.tip);
        appendButton(inner.key("barrel"), counts.barrel);
        inner.close();
    }
    {
        std::string& mouse = object.key("mouse");
        json::Object inner(mouse);
        for (std::size_t button = 0; button < kMouseButtons; ++button) {
            appendButton(inner.key(toolkit::mouseButtonName(static_cast<std::int64_t>(button))),
                         counts.mouse[button]);
        }
        inner.close();
    }
    std::string& proximity = object.key("proximity");
    proximity += '[';
    for (std::size_t n = 0; n < counts.proximityDevices; ++n) {
        if (n > 0) proximity += ',';
        appendProximity(proximity, counts.proximity[n]);
    }
    proximity += ']';
    object.integer("proximityUntracked", static_cast<std::int64_t>(counts.proximityUntracked));
    // Only when another tablet's pen reached applications, so that the account of a replay of
    // the device alone reads as it always has.
    if (counts.otherTabletCount > 0 || counts.otherTabletsUntracked > 0) {
        std::string& others = object.key("otherTablets");
        others += '[';
        for (std::size_t n = 0; n < counts.otherTabletCount; ++n) {
            if (n > 0) others += ',';
            const OtherTabletAccount& t = counts.otherTablets[n];
            json::Object tablet(others);
            tablet.integer("device", t.device);
            appendSoundness(tablet.key("tip"), t.tip);
            appendSoundness(tablet.key("barrel"), t.barrel);
            tablet.close();
        }
        others += ']';
        object.integer("otherTabletsUntracked",
                       static_cast<std::int64_t>(counts.otherTabletsUntracked));
    }
    // Only when the helper took no recorded device, so that the account of a replay of the
    // device reads as it always has.
    if (counts.devices == 0) object.boolean("noDeviceTaken", true);
    object.close();
    return out;
}

}  // namespace replay
