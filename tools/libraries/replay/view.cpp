/*
 * Puts the facts of a replay into the words its views share: who made an event, how hard the pen
 * pressed, how the user's actions were delivered and which options changed the run. The functions
 * keep no state between calls and write to no stream; they return values, names or sentences
 * without line feeds, and the view does its own layout. deliveryInWords() opens with a verdict,
 * then goes through the buttons, the followed proximity devices and the other tablets in turn.
 */
#include "replay/view.h"

#include <array>
#include <charconv>

#include "pen/events.h"
#include "platform/events.h"
#include "replay/replay.h"
#include "toolkit/event_names.h"

namespace replay {

// An event without the enter field counts as not entering, the same as one whose field is 0.
bool entersProximity(const sim::EventData& e) {
    return e.type == platform::kEventTabletProximity &&
           e.has(platform::kTabletProximityEventEnterProximity) &&
           e.integer(platform::kTabletProximityEventEnterProximity) != 0;
}

std::optional<double> pressureOf(const sim::EventData& e) {
    // The mouse event's field wins when both are present. An event with neither gives no value,
    // which callers can tell from a pressure of 0.
    if (e.has(platform::kMouseEventPressure)) return e.real(platform::kMouseEventPressure);
    if (e.has(platform::kTabletEventPointPressure)) {
        return e.real(platform::kTabletEventPointPressure);
    }
    return std::nullopt;
}

bool madeByHelper(const sim::EventData& e) {
    // Presence is asked first, so an event without user data is never taken for the helper's.
    return e.has(platform::kEventSourceUserData) &&
           e.integer(platform::kEventSourceUserData) == helper::MAGIC;
}

std::string_view sourceName(const sim::ReceivedEvent& event) {
    return toolkit::sourceName(madeByHelper(event.event), event.native);
}

std::string tabletName(std::int64_t device) {
    // Every ID but the helper's own is called the system's, so a device that is neither has to be
    // named by the caller, as deliveryInWords() does for other tablets.
    return device == helper::deviceID ? "the helper's pen" : "the system's tablet";
}

namespace {

// "each of them", "1 of them" and so on, for `once` out of `all`.
std::string howMany(std::uint64_t once, std::uint64_t all) {
    // Equality is tested first: 2 of 2 gives "both", 3 of 3 "each", 1 of 3 "1 of them". 0 of 0
    // would read "each", so buttonInWords() calls this only when there were actions.
    if (once == all) return all == 1 ? "it" : all == 2 ? "both" : "each";
    if (once == 0) return all == 1 ? "it did not" : "none of them";
    return std::to_string(once) + " of them";
}

// Appends one sentence on what became of the user's actions and, when applications saw something
// out of order, a second one, indented, that lists it.
void buttonInWords(const ButtonAccount& b, const std::string& name, bool penButton,
                   std::vector<std::string>& words) {
    // A button nobody touched gets no sentence, but one without user actions still does when
    // applications saw it pressed or released.
    if (b.actions == 0 && b.presses == 0 && b.releases == 0 && b.unattributed == 0) return;
    const std::string what = penButton
                                 ? counted(b.actions, "press", "presses")
                                 : counted(b.actions, "press or release", "presses and releases");
    std::string sentence = name + ": " + what + " by the user";
    // `delivered` is indexed by how often an action arrived: none, once, more often. With 5
    // actions and counts 1, 4, 0 the sentence goes on "; 4 reached applications exactly once, 1
    // not at all". With no actions it ends after the count.
    if (b.delivered[1] == b.actions) {
        if (b.actions != 0) {
            sentence += "; " + howMany(b.actions, b.actions) + " reached applications exactly once";
        }
    } else {
        sentence += "; " + std::to_string(b.delivered[1]) + " reached applications exactly once";
        if (b.delivered[0] > 0) sentence += ", " + std::to_string(b.delivered[0]) + " not at all";
        if (b.delivered[2] > 0) {
            sentence += ", " + std::to_string(b.delivered[2]) + " more than once";
        }
    }
    words.push_back(sentence + ".");
    std::vector<std::string> faults;
    if (b.doubled > 0) {
        faults.push_back(counted(b.doubled, "press", "presses") + " while already held");
    }
    if (b.lone > 0) faults.push_back(counted(b.lone, "release", "releases") + " while not held");
    if (b.stuck > 0) faults.push_back("still held when the recording ended");
    if (b.unattributed > 0) {
        faults.push_back(counted(b.unattributed, "delivery", "deliveries") + " that nobody made");
    }
    if (faults.empty()) return;
    std::string fault = "  Applications saw";
    for (std::size_t i = 0; i < faults.size(); ++i) {
        // Three faults are joined as "a, b and c". The first index is tested before the last, so a
        // single fault gets no "and".
        fault += (i == 0 ? " " : i + 1 == faults.size() ? " and " : ", ") + faults[i];
    }
    words.push_back(fault + ".");
}

}  // namespace

std::vector<std::string> deliveryInWords(const DeliveryCounts& d) {
    std::vector<std::string> words;
    // Returning here keeps the verdict below from claiming that every action arrived when no
    // device was followed.
    if (d.devices == 0) {
        words.push_back(
            "No recorded device is one the helper takes, so there is nothing of its to account "
            "for (pen-replay --explain says why).");
        return words;
    }
    words.push_back(d.once() ? "Every action of the user reached applications exactly once."
                             : "Not every action of the user reached applications exactly once.");
    buttonInWords(d.tip, "The pen's tip", true, words);
    buttonInWords(d.barrel, "The pen's barrel button", true, words);
    for (std::size_t button = 0; button < kMouseButtons; ++button) {
        buttonInWords(d.mouse[button],
                      "The " +
                          std::string(toolkit::mouseButtonName(static_cast<std::int64_t>(button))) +
                          " mouse button",
                      false, words);
    }
    for (std::size_t n = 0; n < d.proximityDevices; ++n) {
        const ProximityAccount& p = d.proximity[n];
        std::string whose = tabletName(p.device);
        // Makes the first letter a capital by its distance from 'a', which holds because both
        // names from tabletName() begin with a small ASCII letter.
        whose[0] = static_cast<char>(whose[0] - 'a' + 'A');
        words.push_back(whose + " (tablet device " + std::to_string(p.device) +
                        "): " + counted(p.enters, "proximity enter", "proximity enters") + " and " +
                        counted(p.exits, "exit", "exits") +
                        (p.once() ? ", in step."
                                  : ", out of step (an enter while in range, an exit while out of "
                                    "it, or in range at the end)."));
    }
    // Looks at the order of presses and releases alone; deliveries that nobody made do not count
    // against another tablet.
    const auto sound = [](const ButtonAccount& b) {
        return b.doubled == 0 && b.lone == 0 && b.stuck == 0;
    };
    for (std::size_t n = 0; n < d.otherTabletCount; ++n) {
        const OtherTabletAccount& t = d.otherTablets[n];
        words.push_back("Another tablet, device " + std::to_string(t.device) + ": " +
                        counted(t.tip.presses, "tip press", "tip presses") + " and " +
                        counted(t.barrel.presses, "barrel press", "barrel presses") +
                        (sound(t.tip) && sound(t.barrel)
                             ? ", each released."
                             : ", out of step (a press while held, a release while not, or held "
                               "at the end)."));
    }
    if (d.proximityUntracked > 0) {
        words.push_back(counted(d.proximityUntracked, "proximity event", "proximity events") +
                        " of further tablet devices were not followed.");
    }
    return words;
}

std::string tapsTimedOutInWords(std::size_t times) {
    if (times == 0) return {};
    return "The system switched the helper's taps off " + counted(times, "time", "times") +
           ": it waited for an answer longer than it allows.";
}

namespace {

std::string number(double value) {
    char text[32];
    // Without a format, to_chars writes the shortest text that reads back as the same double: 0.05
    // stays "0.05", and 1440 gets no decimal point.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc{} ? std::string(text, end) : std::string();
}

}  // namespace

std::string optionsInWords(const Options& o) {
    std::vector<std::string> parts;
    // A default Options is the yardstick, so a changed default needs no second edit in the
    // comparisons with it.
    const Options plain;
    // A change in either dimension names both, since the option takes them as a pair.
    if (o.displayWidth != plain.displayWidth || o.displayHeight != plain.displayHeight) {
        parts.push_back("--display " + number(o.displayWidth) + "x" + number(o.displayHeight));
    }
    if (!o.native) parts.push_back("--no-native");
    for (Permission permission : o.deny) {
        parts.push_back("--deny " + std::string(permissionName(permission)));
    }
    if (o.floor) parts.push_back("--floor " + number(*o.floor));
    if (o.realtime) parts.push_back("--realtime");
    // The longest gap is named only together with --realtime, even if it was changed without it.
    if (o.realtime && o.maxGap != plain.maxGap) parts.push_back("--max-gap " + number(o.maxGap));
    if (o.nativeDelay != 0) parts.push_back("--native-delay " + number(o.nativeDelay));
    if (o.nativeDropAll) parts.push_back("--native-drop all");
    for (const EdgeLoss& loss : o.nativeDrops)
        parts.push_back("--native-drop " + edgeLossName(loss));
    if (o.nativeButtons != plain.nativeButtons) {
        parts.push_back("--native-buttons " + std::string(buttonSourcesName(o.nativeButtons)));
    }
    if (o.mainLatency != 0) parts.push_back("--main-latency " + number(o.mainLatency));
    if (o.orderSeed) parts.push_back("--order " + std::to_string(*o.orderSeed));
    if (o.saveDiagnostics) parts.push_back("--save-diagnostics");
    for (const Plug& plug : o.plugs) {
        // Plugging in device 2 at 1.5 gives "--plug-at 1.5:2"; without a device the colon is left
        // out too.
        std::string part = std::string(plug.in ? "--plug-at " : "--unplug-at ") + number(plug.at);
        if (plug.device) part += ":" + std::to_string(*plug.device);
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
}

}  // namespace replay
