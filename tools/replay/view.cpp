/*
 * Reads the replay's JSON lines back while they are being written, and puts the summary's delivery
 * account into sentences. ViewStream is a stream buffer: what is written to it collects in held_
 * until a line feed completes a line, which is then parsed and handed to each view in turn.
 * SeenEvent gives views a typed form of an event line, with lookups that keep a missing field
 * apart from a zero one. finish() has to follow the last write, since it ends the views.
 */
#include "replay/view.h"

#include <array>

#include "platform/events.h"

namespace replay {

// Absent members take the defaults given here, so an incomplete event line still yields an event
// instead of an exception.
SeenEvent SeenEvent::from(const nlohmann::json& line) {
    SeenEvent e;
    e.t = line.value("t", 0.0);
    e.type = line.value("type", 0u);
    e.x = line.value("x", 0.0);
    e.y = line.value("y", 0.0);
    e.helper = line.value("helper", false);
    e.native = line.value("native", false);
    if (line.contains("fields")) e.fields = line.at("fields");
    return e;
}

// Fields are keyed by their number in decimal, as in "42". A missing or non-numeric field gives
// nullopt rather than 0, which leaves the default to the caller; a value written as an integer is
// accepted and converted.
std::optional<double> SeenEvent::real(int field) const {
    const auto found = fields.find(std::to_string(field));
    if (found == fields.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::optional<std::int64_t> SeenEvent::integer(int field) const {
    const auto found = fields.find(std::to_string(field));
    // Stricter than real(): a value parsed as floating point, even 1.0, gives nullopt instead of
    // being truncated.
    if (found == fields.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<double> SeenEvent::pressure() const {
    // This tests whether the field is there, not its value: a mouse pressure of 0 is returned as
    // it is, and the tablet point's pressure is used only when the mouse field is absent.
    if (auto p = real(platform::kMouseEventPressure)) return p;
    return real(platform::kTabletEventPointPressure);
}

bool SeenEvent::enters() const {
    return type == platform::kEventTabletProximity &&
           integer(platform::kTabletProximityEventEnterProximity).value_or(0) != 0;
}

bool SeenEvent::pen() const {
    if (type == platform::kEventTabletPointer || type == platform::kEventTabletProximity) {
        return true;
    }
    // An ordinary mouse event also belongs to the pen when its subtype says that it carries tablet
    // data. A missing subtype reads as 0.
    const std::int64_t subtype = integer(platform::kMouseEventSubtype).value_or(0);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

bool SeenEvent::buttonDown() const {
    return type == platform::kEventLeftMouseDown || type == platform::kEventRightMouseDown ||
           type == platform::kEventOtherMouseDown;
}

ViewStream::int_type ViewStream::overflow(int_type c) {
    // An eof argument means that there is no character to store. The answer must then be something
    // other than eof, because returning eof reports failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    return xsputn(&text, 1) == 1 ? c : traits_type::eof();
}

// The views get the text whether or not it is passed through, and even when out_ has failed.
// Returning 0 then makes the stream that writes here set its own error state, which is how the
// writer learns of the failure.
std::streamsize ViewStream::xsputn(const char* text, std::streamsize count) {
    if (passThrough_) out_.write(text, count);
    const std::size_t from = held_.size();
    held_.append(text, static_cast<std::size_t>(count));
    take(from);
    return out_ ? count : 0;
}

int ViewStream::sync() {
    out_.flush();
    return out_ ? 0 : -1;
}

void ViewStream::finish() {
    for (View* view : views_) view->finish();
    out_.flush();
}

// Each call leaves at most one unfinished line in held_, so no line feed can lie before `from` and
// the search starts there, while the line itself starts at 0. If held_ is {"a" (4 characters) and
// :1} with a feed and a { arrive, the feed is found at 7, characters 0 to 6 are parsed, and the {
// stays for the next call. A last line without a feed reaches no view.
void ViewStream::take(std::size_t from) {
    std::size_t begin = 0;
    for (std::size_t feed = held_.find('\n', from); feed != std::string::npos;
         feed = held_.find('\n', begin)) {
        const auto first = held_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = held_.begin() + static_cast<std::ptrdiff_t>(feed);
        // The final false turns parse exceptions off: a line that is not JSON comes back discarded
        // and is skipped.
        nlohmann::json parsed = nlohmann::json::parse(first, last, nullptr, false);
        if (!parsed.is_discarded()) {
            for (View* view : views_) view->line(parsed);
        }
        begin = feed + 1;
    }
    // Erased once after the loop, so the rest of the text is moved once per write and not once per
    // line.
    held_.erase(0, begin);
}

namespace {

// A missing, negative or fractional member counts as 0, so the wording below needs no checks of
// its own.
std::uint64_t member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// "each of them", "1 of them" and so on, for `once` out of `all`.
std::string howMany(std::uint64_t once, std::uint64_t all) {
    // One of one gives "it", two of two "both", and three of three "each".
    if (once == all) return all == 1 ? "it" : all == 2 ? "both" : "each";
    if (once == 0) return all == 1 ? "it did not" : "none of them";
    return std::to_string(once) + " of them";
}

}  // namespace

namespace {

// The account by button and proximity: {"once":..,"pen":{"tip":..},"mouse":{..},"proximity":[..]}.
void buttonInWords(const nlohmann::json& b, const std::string& name, bool penButton,
                   std::vector<std::string>& words) {
    // The callers pass null for a button the account does not have, which ends here without a
    // sentence.
    if (!b.is_object()) return;
    const std::uint64_t actions = member(b, "actions");
    const std::uint64_t presses = member(b, "presses");
    const std::uint64_t releases = member(b, "releases");
    const std::uint64_t doubled = member(b, "doubled");
    const std::uint64_t lone = member(b, "lone");
    const std::uint64_t stuck = member(b, "stuck");
    const std::uint64_t unattributed = member(b, "unattributed");
    if (actions == 0 && presses == 0 && releases == 0 && unattributed == 0) return;
    // Indexed by how often an action arrived: 0 not at all, 1 exactly once, 2 more than once. A
    // shorter array leaves the rest at zero, and entries past the third are ignored.
    std::array<std::uint64_t, 3> delivered{};
    if (b.contains("delivered") && b.at("delivered").is_array()) {
        for (std::size_t n = 0; n < delivered.size() && n < b.at("delivered").size(); ++n) {
            if (b.at("delivered")[n].is_number_unsigned()) delivered[n] = b.at("delivered")[n];
        }
    }
    const std::string what = penButton
                                 ? counted(actions, "press", "presses")
                                 : counted(actions, "press or release", "presses and releases");
    std::string sentence = name + ": " + what + " by the user";
    // With 5 actions and delivered as 1, 3, 1 the other branch adds "; 3 reached applications
    // exactly once, 1 not at all, 1 more than once". With no actions and nothing delivered once,
    // no clause is added: the sentence only says that the user did nothing, and the next one can
    // tell what applications saw all the same.
    if (delivered[1] == actions) {
        sentence += actions == 0 ? ""
                                 : std::string("; ") + howMany(actions, actions) +
                                       " reached applications exactly once";
    } else {
        sentence += "; " + std::to_string(delivered[1]) + " reached applications exactly once";
        if (delivered[0] > 0) sentence += ", " + std::to_string(delivered[0]) + " not at all";
        if (delivered[2] > 0) sentence += ", " + std::to_string(delivered[2]) + " more than once";
    }
    words.push_back(sentence + ".");
    std::vector<std::string> faults;
    if (doubled > 0) faults.push_back(counted(doubled, "press", "presses") + " while already held");
    if (lone > 0) faults.push_back(counted(lone, "release", "releases") + " while not held");
    if (stuck > 0) faults.push_back("still held when the recording ended");
    if (unattributed > 0) {
        faults.push_back(counted(unattributed, "delivery", "deliveries") + " that nobody made");
    }
    if (faults.empty()) return;
    std::string fault = "  Applications saw";
    // Joined as a list in prose: three faults read "a, b and c", two read "a and b", and one
    // stands alone.
    for (std::size_t i = 0; i < faults.size(); ++i) {
        fault += (i == 0 ? " " : i + 1 == faults.size() ? " and " : ", ") + faults[i];
    }
    words.push_back(fault + ".");
}

std::vector<std::string> accountInWords(const nlohmann::json& delivery) {
    std::vector<std::string> words;
    words.push_back(delivery.value("once", false)
                        ? "Every action of the user reached applications exactly once."
                        : "Not every action of the user reached applications exactly once.");
    if (const auto pen = delivery.find("pen"); pen != delivery.end() && pen->is_object()) {
        buttonInWords(pen->value("tip", nlohmann::json()), "The pen's tip", true, words);
        buttonInWords(pen->value("barrel", nlohmann::json()), "The pen's barrel button", true,
                      words);
    }
    if (const auto mouse = delivery.find("mouse"); mouse != delivery.end() && mouse->is_object()) {
        for (const char* button : {"left", "right", "middle"}) {
            buttonInWords(mouse->value(button, nlohmann::json()),
                          std::string("The ") + button + " mouse button", false, words);
        }
    }
    if (const auto near = delivery.find("proximity"); near != delivery.end() && near->is_array()) {
        for (const nlohmann::json& p : *near) {
            const std::uint64_t enters = member(p, "enters");
            const std::uint64_t exits = member(p, "exits");
            // One wording covers all three faults, so any of them being nonzero selects it, and
            // the sentence lists what it may mean rather than which it was.
            const bool sound =
                member(p, "doubled") == 0 && member(p, "lone") == 0 && member(p, "stuck") == 0;
            words.push_back("Tablet device " + std::to_string(p.value("device", 0LL)) + ": " +
                            counted(enters, "proximity enter", "proximity enters") + " and " +
                            counted(exits, "exit", "exits") +
                            (sound ? ", in step."
                                   : ", out of step (an enter while in range, an "
                                     "exit while out of it, or in range at the "
                                     "end)."));
        }
    }
    if (const auto others = delivery.find("otherTablets");
        others != delivery.end() && others->is_array()) {
        for (const nlohmann::json& t : *others) {
            const auto sound = [](const nlohmann::json& b) {
                return member(b, "doubled") == 0 && member(b, "lone") == 0 &&
                       member(b, "stuck") == 0;
            };
            // A tablet without an entry for its tip or barrel counts as having no presses and no
            // faults there, so it can still be called in step on the strength of the other.
            const nlohmann::json tip = t.value("tip", nlohmann::json::object());
            const nlohmann::json barrel = t.value("barrel", nlohmann::json::object());
            words.push_back("Another tablet, device " + std::to_string(t.value("device", 0LL)) +
                            ": " + counted(member(tip, "presses"), "tip press", "tip presses") +
                            " and " +
                            counted(member(barrel, "presses"), "barrel press", "barrel presses") +
                            (sound(tip) && sound(barrel) ? ", each released."
                                                         : ", out of step (a press while held, "
                                                           "a release while not, or held at "
                                                           "the end)."));
        }
    }
    if (member(delivery, "proximityUntracked") > 0) {
        words.push_back(
            counted(member(delivery, "proximityUntracked"), "proximity event", "proximity events") +
            " of further tablet devices were not followed.");
    }
    return words;
}

}  // namespace

// Written against the summary's "delivery" member, by button and proximity ("once", "pen",
// "mouse", "proximity"). What it does not carry is not said.
std::vector<std::string> deliveryInWords(const nlohmann::json& delivery) {
    if (!delivery.is_object()) return {};
    return accountInWords(delivery);
}

}  // namespace replay
