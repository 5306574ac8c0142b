/*
 * Writes what happened on the simulated desktop as JSON Lines, ordered by time within each batch.
 * A look lets the transcript report into this object, where each item is appended to one shared
 * text buffer and remembered as a time, a rank and a range of that buffer. The batch is then
 * sorted, written out and cleared. The summary goes through the same buffer, but only after the
 * last batch has been written, so it must be the final call.
 */
#include "common/replay_output.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "common/json_out.h"
#include "core/state.h"
#include "diagnostics/diagnostics.h"
#include "pen/events.h"
#include "platform/events.h"
#include "sim/desktop.h"

namespace replay {

namespace {

// The field keys as they are written, quotes and colon included, made once: an event line is
// written for nearly every report, and each carries a dozen fields or more.
const std::array<std::string, platform::kEventFieldLimit>& fieldKeys() {
    // Built on the first call and shared from then on. Entry 7 is "7": with the quotes and the
    // colon, ready to append.
    static const std::array<std::string, platform::kEventFieldLimit> keys = [] {
        std::array<std::string, platform::kEventFieldLimit> made;
        for (std::size_t i = 0; i < made.size(); ++i) made[i] = '"' + std::to_string(i) + "\":";
        return made;
    }();
    return keys;
}

// An event without the field counts as not the helper's; the presence test comes first so that the
// value is read only when there is one.
bool markedByHelper(const sim::EventData& event) {
    return event.has(platform::kEventSourceUserData) &&
           event.integer(platform::kEventSourceUserData) == helper::MAGIC;
}

}  // namespace

JsonLines::JsonLines(sim::Desktop& desktop, std::ostream& out, bool flushEachLine,
                     Delivery& delivery)
    : desktop_(desktop),
      delivery_(delivery),
      transcript_(desktop),
      out_(out),
      flushEachLine_(flushEachLine) {}

void JsonLines::look() {
    transcript_.look(*this);
    writeSorted();
}

// The leftovers are written in a batch of their own first, which keeps the summary last even if
// one of them has a later time. delivery_.finish() also has to wait for them, since received()
// feeds it.
void JsonLines::summary(const SummaryFacts& facts) {
    transcript_.finish(*this);
    writeSorted();
    Line& line = begin(desktop_.now(), Rank::Summary);
    json_out::Object object(text_);
    object.string("kind", "summary").real("t", line.time).string("status", facts.status);
    object.string("counters", helper::counters());
    object.string("penCounters", helper::penCounters());
    object.key("delivery") += Delivery::json(delivery_.finish());
    // Three cases: a null pointer leaves the key out, a pointer to an empty optional writes null,
    // and otherwise the path is written as a string.
    if (facts.diagnostics != nullptr) {
        std::string& value = object.key("diagnostics");
        if (*facts.diagnostics) {
            json_out::appendString(value, (*facts.diagnostics)->string());
        } else {
            value += "null";
        }
    }
    object.close();
    end(line);
    writeSorted();
    out_.flush();
}

// The reference points into lines_, so another begin() may invalidate it; finish each line with
// end() before starting the next. Positions are kept as offsets because text_ may move as it
// grows.
JsonLines::Line& JsonLines::begin(double time, Rank rank) {
    lines_.push_back(Line{time, rank, text_.size(), 0});
    return lines_.back();
}

void JsonLines::end(Line& line) {
    text_ += '\n';
    line.end = text_.size();
}

void JsonLines::log(double time, std::string_view text) {
    writeText(time, Rank::Log, "log", text);
}

void JsonLines::systemLog(double time, std::string_view text) {
    writeText(time, Rank::SystemLog, "syslog", text);
}

void JsonLines::status(double time, std::string_view text) {
    writeText(time, Rank::Status, "status", text);
}

// The event object written straight out, in the same form json_out::Object gives.
void JsonLines::received(const sim::ReceivedEvent& received) {
    // Counted before any output is made, so the delivery account includes events whose lines are
    // later dropped by muting.
    delivery_.received(received);
    const sim::EventData& e = received.event;
    Line& line = begin(received.time, Rank::Event);
    text_ += R"({"kind":"event","t":)";
    json_out::appendDouble(text_, received.time);
    text_ += R"(,"type":)";
    json_out::appendInteger(text_, e.type);
    text_ += R"(,"x":)";
    json_out::appendDouble(text_, e.location.x);
    text_ += R"(,"y":)";
    json_out::appendDouble(text_, e.location.y);
    text_ += R"(,"fields":{)";
    const auto& keys = fieldKeys();
    bool first = true;
    // Goes through the field numbers in ascending order and writes only those present. `first`
    // puts commas between entries only, so fields 1 and 7 come out as "1":0,"7":3.
    for (platform::EventField f = 0; f < platform::kEventFieldLimit; ++f) {
        if (!e.present[f]) continue;
        if (!first) text_ += ',';
        first = false;
        text_ += keys[f];
        if (e.isDouble[f]) {
            json_out::appendDouble(text_, e.storedDouble(f));
        } else {
            json_out::appendInteger(text_, e.storedInteger(f));
        }
    }
    text_ += R"(},"helper":)";
    json_out::appendBool(text_, markedByHelper(e));
    text_ += R"(,"native":)";
    json_out::appendBool(text_, received.native);
    text_ += '}';
    end(line);
}

void JsonLines::writeText(double time, Rank rank, std::string_view kind, std::string_view text) {
    Line& line = begin(time, rank);
    json_out::Object object(text_);
    object.string("kind", kind).real("t", time).string("text", text);
    object.close();
    end(line);
}

void JsonLines::writeSorted() {
    // Muted lines are thrown away here, the summary included, so the buffers do not grow and
    // nothing held back can appear later.
    if (muted_) {
        lines_.clear();
        text_.clear();
    }
    if (lines_.empty()) return;
    // Each source is in order already; the sort only interleaves them, and most looks find
    // nothing to interleave (a stable sort would still ask for a buffer).
    const auto earlier = [](const Line& a, const Line& b) {
        // At equal times the rank decides, and at equal rank the stable sort keeps the order of
        // arrival.
        return a.time != b.time ? a.time < b.time : a.rank < b.rank;
    };
    if (!std::is_sorted(lines_.begin(), lines_.end(), earlier)) {
        std::stable_sort(lines_.begin(), lines_.end(), earlier);
    }
    for (const Line& line : lines_) {
        // Sorting moved only the Line records, so their offsets into text_ still hold. Each range
        // includes its line feed.
        out_.write(text_.data() + line.begin, static_cast<std::streamsize>(line.end - line.begin));
        if (flushEachLine_) out_.flush();
    }
    written_ += lines_.size();
    lines_.clear();
    text_.clear();
}

}  // namespace replay
