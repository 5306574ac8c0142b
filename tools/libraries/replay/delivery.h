#pragma once

// The delivery account: what applications were left with, computed from the ordered stream of
// events they received (the helper's and the system's together) and from the reports the host
// sent, not from the helper's counters (docs/replay.md, "The delivery account", has the rules).
//
// Two questions are answered for each pen button, each mouse button of the device and the
// proximity of each tablet device ID. Is the stream sound: press and release alternating, no
// press while held, no release while not held, nothing held at the end? And did each thing the
// user did (a tip press, a barrel press, a mouse button edge) reach applications exactly once?
// Deliveries are attributed to the user's actions by order and source, never by a time window:
// each source's deliveries of a button go, in turn, to that button's edges in the order they
// were made, the button's own source (the helper for the pen, the system for the mouse) taking
// its next edge of the direction, the other its next one the own source has not delivered.
//
// It is kept as the replay goes, in constant memory: only the latest kOpenEdges edges of each
// button stay open to deliveries, and at most kProximityDevices tablet device IDs are followed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "recording/recording.h"
#include "sim/event_system.h"

namespace replay {

// One button as applications received it, and the user's actions on it.
struct ButtonAccount {
    std::uint64_t presses = 0;
    std::uint64_t releases = 0;
    std::uint64_t doubled = 0;  // a press while already held
    std::uint64_t lone = 0;     // a release while not held
    std::uint64_t stuck = 0;    // held when the recording ended
    // The user's actions (a pen button's presses; a mouse button's presses and releases), by
    // how many deliveries reached applications for each: none, one, two or more.
    std::uint64_t actions = 0;
    std::array<std::uint64_t, 3> delivered{};
    // Deliveries with no action left to be theirs: a press or release nobody made.
    std::uint64_t unattributed = 0;

    // Sound and every action delivered once.
    bool once() const {
        return doubled == 0 && lone == 0 && stuck == 0 && unattributed == 0 && delivered[0] == 0 &&
               delivered[2] == 0;
    }
};

// The proximity of one tablet device ID as applications received it.
struct ProximityAccount {
    std::int64_t device = 0;
    std::uint64_t enters = 0;
    std::uint64_t exits = 0;
    std::uint64_t doubled = 0;  // an enter while in proximity
    std::uint64_t lone = 0;     // an exit while not in proximity
    std::uint64_t stuck = 0;    // in proximity when the recording ended

    bool once() const { return doubled == 0 && lone == 0 && stuck == 0; }
};

inline constexpr std::size_t kMouseButtons = 3;      // left, right, middle
inline constexpr std::size_t kProximityDevices = 8;  // tablet device IDs followed at most

// The pen buttons of a tablet other than the followed device, as applications received them:
// its presses are no actions the account follows, but its stream must be sound all the same.
struct OtherTabletAccount {
    std::int64_t device = 0;  // its tablet device ID
    ButtonAccount tip;        // presses, releases, doubled, lone, stuck
    ButtonAccount barrel;
};

struct DeliveryCounts {
    ButtonAccount tip;     // the pen's left button
    ButtonAccount barrel;  // the pen's right button
    std::array<ButtonAccount, kMouseButtons> mouse;
    std::array<ProximityAccount, kProximityDevices> proximity;  // in the order first seen
    std::size_t proximityDevices = 0;                           // how many of them are used
    std::uint64_t proximityUntracked = 0;  // proximity events of further device IDs
    std::array<OtherTabletAccount, kProximityDevices> otherTablets;  // in the order first seen
    std::size_t otherTabletCount = 0;
    std::uint64_t otherTabletsUntracked = 0;  // button events of further ones
    // Recorded devices the helper took, one after another. With none, nothing is accounted:
    // what applications received is some other device's doing, not the helper's to answer for.
    std::size_t devices = 0;

    bool penOnce() const;
    bool mouseOnce() const;
    bool once() const { return penOnce() && mouseOnce(); }
};

// What applications received that broke a promise, found as the account goes, at the place it
// happened: where the pointer was when the event came, or for an action that never arrived,
// when the user made it.
struct DeliveryFault {
    enum class Kind {
        Doubled,       // a press while held, an enter while in range
        Lone,          // a release while not held, an exit while out of range
        Stuck,         // held (in range) when the recording ended
        Lost,          // an action of the user that never reached applications
        Twice,         // an action of the user that reached applications a second time
        Unattributed,  // a press or release nobody made
    };
    enum class Control { Tip, Barrel, Left, Right, Middle, Proximity };
    Kind kind = Kind::Doubled;
    Control control = Control::Tip;
    double time = 0;
    platform::Point at{};
};

class Delivery {
  public:
    // Hears each fault as it is found; the account's counts are the same with or without it.
    void onFault(std::function<void(const DeliveryFault&)> sink) { faultSink_ = std::move(sink); }
    // A recorded device joined the bus. Like the helper, the account follows one device: the
    // first one the helper takes to arrive while none is followed.
    void attached(std::size_t position, const rec::Device& device);
    // Its buttons come up with it: a release made by the unplugging, no action of the user.
    void detached(std::size_t position, double time);
    void reportSent(double time, std::size_t position, std::span<const std::uint8_t> bytes);
    // In the order applications received them.
    void received(const sim::ReceivedEvent& event);
    // Which recorded device (by position) the system's tablet of that device ID is, or none
    // when it cannot say. Without it every tablet is the followed device's.
    using TabletOwner = std::function<std::optional<std::size_t>(std::int64_t tablet)>;
    void setTabletOwner(TabletOwner owner) { tabletOwner_ = std::move(owner); }
    // Nothing more comes: what is held is stuck, and every open action counts as it stands.
    DeliveryCounts finish();
    // What finish gave, once it was called.
    const std::optional<DeliveryCounts>& finished() const { return finished_; }

    // {"once":true,"pen":{...},"mouse":{...},"proximity":[...]} for the summary.
    static std::string json(const DeliveryCounts& counts);

    // The edges of one button still open to deliveries.
    static constexpr std::size_t kOpenEdges = 64;

  private:
    enum Source { Helper, System, kSources };

    // One button's edges as the user made them, each open to one delivery from each source.
    class Edges {
      public:
        // `action`: one the user made (counted), not one the unplugging made, at `time` and
        // `place`. The edge it takes the place of is closed: where that one was made, when it
        // was an action that never reached applications. A delivery waiting for it (see
        // deliver) goes to it.
        std::optional<platform::Point> made(bool down, bool action, double time,
                                            platform::Point place, ButtonAccount& account);
        // The edge it went to; none when the source has no edge of that direction left.
        // `twice` when that edge is an action that had reached applications already. The
        // system's own delivery of a mouse button comes with the time of the report it was
        // made from (`made`): it answers no action from before that report, and waits for the
        // action of its direction that report's state leads to when it has not been made yet
        // (the edge it goes to is then the next one to be made).
        std::optional<std::uint64_t> deliver(Source source, Source own, bool down, bool& twice,
                                             std::optional<double> made = std::nullopt);
        // The system reached applications with the edge too (its tablet events inside the
        // helper's stroke), when the edge is still open and the system had not; true then.
        bool alsoBySystem(std::uint64_t edge);
        // The system's deliveries still waiting for the action they answer.
        std::uint64_t waiting() const { return waiting_[0] + waiting_[1]; }
        // Closes every open edge; `lost` hears where each action was made that never arrived.
        template <typename Lost>
        void finish(ButtonAccount& account, Lost&& lost);

      private:
        struct Edge {
            bool down = false;
            bool action = false;
            double time = 0;
            std::array<std::uint8_t, kSources> deliveries{};
            platform::Point place{};
        };
        // True when the edge was an action that never reached applications.
        bool close(const Edge& edge, ButtonAccount& account);
        void count(Source source, std::uint64_t at);
        std::optional<std::uint64_t> firstAnswered(double made, bool down) const;

        std::array<Edge, kOpenEdges> ring_{};
        std::uint64_t made_ = 0;                      // edges made so far
        std::array<std::uint64_t, kSources> next_{};  // each source's next edge it may have
        // The system's deliveries waiting for the action they answer, by direction (0 release,
        // 1 press).
        std::array<std::uint64_t, 2> waiting_{};
    };

    // What applications received of one button, and the edges it answers.
    struct Button {
        ButtonAccount account;
        Edges edges;
        bool held = false;
        bool pressActionsOnly = false;  // a pen button: its releases are not counted actions
        Source own = System;            // the source that makes its edges as a rule
        DeliveryFault::Control control = DeliveryFault::Control::Tip;
        platform::Point pressedAt{};  // where the press that holds it came
    };

    void penReport(std::uint8_t switches);
    void mouseReport(std::uint8_t reportID, std::uint8_t buttons);
    void edge(Button& button, bool down, bool action);
    std::optional<std::uint64_t> buttonEvent(Button& button, Source source, bool down,
                                             std::optional<double> made = std::nullopt);
    void proximityEvent(std::int64_t device, bool enter);
    bool followedTablet(std::int64_t tablet);
    void penButtonEvent(const sim::ReceivedEvent& event, std::int64_t button, bool down);
    void otherTabletEvent(std::int64_t tablet, std::int64_t button, bool down);
    void systemInsideStroke();
    void fault(DeliveryFault::Kind kind, DeliveryFault::Control control, platform::Point at);

    std::optional<std::size_t> followed_;    // position of the device the helper takes
    std::vector<std::size_t> everFollowed_;  // the positions followed so far
    TabletOwner tabletOwner_;
    std::optional<std::pair<std::int64_t, bool>> knownTablet_;  // the last answer of the owner
    // The helper's tip as applications hold it, and the edge its press went to: the system's
    // own tablet events of the device inside that stroke make it reach applications twice.
    bool helperTipHeld_ = false;
    std::optional<std::uint64_t> strokeEdge_;
    struct OtherTablet {
        OtherTabletAccount account;
        std::array<bool, 2> held{};
    };
    std::array<OtherTablet, kProximityDevices> otherTablets_{};
    std::size_t otherTabletCount_ = 0;
    std::uint64_t otherTabletsUntracked_ = 0;
    std::uint8_t penReportID_ = 0;
    bool mouseReports_ = false;
    bool tip_ = false;
    bool barrel_ = false;
    std::uint8_t relativeButtons_ = 0;  // the two mouse reports' buttons
    std::uint8_t absoluteButtons_ = 0;
    std::uint8_t buttons_ = 0;  // their combined state

    // The helper makes the pen's edges; the system makes the mouse buttons' own.
    Button tipButton_{{}, {}, false, true, Helper, DeliveryFault::Control::Tip};
    Button barrelButton_{{}, {}, false, true, Helper, DeliveryFault::Control::Barrel};
    std::array<Button, kMouseButtons> mouse_{{
        {{}, {}, false, false, System, DeliveryFault::Control::Left},
        {{}, {}, false, false, System, DeliveryFault::Control::Right},
        {{}, {}, false, false, System, DeliveryFault::Control::Middle},
    }};
    struct Proximity {
        ProximityAccount account;
        bool in = false;
    };
    std::array<Proximity, kProximityDevices> proximity_{};
    std::size_t proximityDevices_ = 0;
    std::uint64_t proximityUntracked_ = 0;
    double now_ = 0;           // the time of the latest report, event or unplugging
    platform::Point place_{};  // where the latest event that has a place came
    std::function<void(const DeliveryFault&)> faultSink_;
    std::optional<DeliveryCounts> finished_;
};

}  // namespace replay
