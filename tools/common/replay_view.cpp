/*
 * Turns the replay's stream of JSON lines into calls on views. Text written to a ViewStream
 * collects in held_ until a line feed completes a line, which is parsed once and handed to each
 * view in turn; finish() tells the views that the stream has ended, so it belongs after the last
 * write. A view can pass an event line to SeenEvent::from() and query the result by field number.
 * deliveryInWords() separately turns the summary's delivery counts into sentences.
 */
#include "common/replay_view.h"

#include "platform/events.h"

namespace replay {

// The line must be a JSON object, as value() throws on other types. A missing key takes the
// default given here, so a sparse line still makes an event.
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

std::optional<double> SeenEvent::real(int field) const {
    // JSON keys are strings, so field 2 is looked up as "2".
    const auto found = fields.find(std::to_string(field));
    if (found == fields.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::optional<std::int64_t> SeenEvent::integer(int field) const {
    const auto found = fields.find(std::to_string(field));
    // Stricter than real(): a number written as 1.0 is a float in JSON and gives no value here,
    // while real() also takes integers.
    if (found == fields.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

std::optional<double> SeenEvent::pressure() const {
    // The test is whether the field is present, not whether it is zero: a mouse pressure of 0 is
    // returned and does not fall through to the tablet field.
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
    // A mouse event counts as the pen's when its subtype says that it carries tablet data.
    const std::int64_t subtype = integer(platform::kMouseEventSubtype).value_or(0);
    return subtype == platform::kEventMouseSubtypeTabletPoint ||
           subtype == platform::kEventMouseSubtypeTabletProximity;
}

bool SeenEvent::buttonDown() const {
    return type == platform::kEventLeftMouseDown || type == platform::kEventRightMouseDown ||
           type == platform::kEventOtherMouseDown;
}

ViewStream::int_type ViewStream::overflow(int_type c) {
    // An eof argument carries no character to store; not_eof() returns a value that means success,
    // where eof would report a failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char text = traits_type::to_char_type(c);
    return xsputn(&text, 1) == 1 ? c : traits_type::eof();
}

std::streamsize ViewStream::xsputn(const char* text, std::streamsize count) {
    if (passThrough_) out_.write(text, count);
    // What was held before has no line feed in it, so take() needs to search only from the newly
    // added text.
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

// Example: with {"a":1}, a line feed and {"b" held, the feed is at 7, the first line goes to the
// views, and begin becomes 8. The erase then leaves {"b" to be completed by a later write.
void ViewStream::take(std::size_t from) {
    std::size_t begin = 0;
    for (std::size_t feed = held_.find('\n', from); feed != std::string::npos;
         feed = held_.find('\n', begin)) {
        const auto first = held_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = held_.begin() + static_cast<std::ptrdiff_t>(feed);
        // With exceptions turned off, a line that is not JSON comes back as discarded and is
        // skipped for the views.
        nlohmann::json parsed = nlohmann::json::parse(first, last, nullptr, false);
        if (!parsed.is_discarded()) {
            for (View* view : views_) view->line(parsed);
        }
        begin = feed + 1;
    }
    // Erased once after the loop, because erasing inside it would shift the positions that begin
    // and feed refer to.
    held_.erase(0, begin);
}

std::string counted(std::uint64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {

std::uint64_t member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    // The parser stores non-negative integers as unsigned, so a missing, negative or fractional
    // count reads as 0.
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// "each of them", "1 of them" and so on, for `once` out of `all`.
std::string howMany(std::uint64_t once, std::uint64_t all) {
    // Callers deal with a total of 0 first, so equal counts here mean that all were delivered
    // once.
    if (once == all) return all == 1 ? "it" : all == 2 ? "both" : "each";
    if (once == 0) return all == 1 ? "it did not" : "none of them";
    return std::to_string(once) + " of them";
}

std::string others(std::uint64_t count) {
    return count == 1 ? "the other did not." : "the others did not.";
}

}  // namespace

// Written against the summary's "delivery" member; what it does not carry is not said.
std::vector<std::string> deliveryInWords(const nlohmann::json& delivery) {
    std::vector<std::string> words;
    if (!delivery.is_object()) return words;
    const std::uint64_t strokes = member(delivery, "strokes");
    const std::uint64_t strokesOnce = member(delivery, "strokesDeliveredOnce");
    if (strokes == 0) {
        words.push_back("The pen made no stroke.");
    } else if (strokesOnce == strokes) {
        words.push_back("The pen made " + counted(strokes, "stroke", "strokes") + "; " +
                        howMany(strokesOnce, strokes) + " reached applications exactly once.");
    } else {
        // With 3 strokes of which 2 were delivered once, this ends "2 of them reached applications
        // exactly once, the other did not." The unsigned subtraction relies on the delivered count
        // not exceeding the total.
        words.push_back("The pen made " + counted(strokes, "stroke", "strokes") + "; " +
                        (strokesOnce == 0 && strokes == 1
                             ? std::string("it did not reach applications exactly once.")
                             : howMany(strokesOnce, strokes) +
                                   " reached applications exactly once, " +
                                   others(strokes - strokesOnce)));
    }
    const std::uint64_t native = member(delivery, "nativeDuringStrokes");
    // Without a stroke there is no "during" to speak of, so the sentence is left out.
    if (strokes > 0) {
        words.push_back(native == 0
                            ? "No native tablet event reached applications during a stroke."
                            : counted(native, "native tablet event", "native tablet events") +
                                  " reached applications during strokes.");
    }
    const std::uint64_t edges = member(delivery, "buttonEdges");
    const std::uint64_t edgesOnce = member(delivery, "buttonEdgesDeliveredOnce");
    if (edges == 0) {
        words.push_back("The device's mouse reports pressed or released no button.");
    } else {
        words.push_back("The device's mouse reports made " +
                        counted(edges, "button edge", "button edges") + "; " +
                        (edgesOnce == edges
                             ? howMany(edgesOnce, edges) + " reached applications exactly once."
                         : edgesOnce == 0 && edges == 1
                             ? std::string("it did not reach applications exactly once.")
                             : howMany(edgesOnce, edges) + " reached applications exactly once, " +
                                   others(edges - edgesOnce)));
    }
    return words;
}

}  // namespace replay
